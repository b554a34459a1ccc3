#include "Integration/FixtureProgram.h"
#include "Integration/X11TestSupport.h"

#include "Base/Clock.h"
#include "Core/DictationTrace.h"
#include "Core/Insertion/PasteInserter.h"
#include "Core/Insertion/TextInserter.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "Platform/X11/X11Pasteboard.h"
#include "TestSupport/PasteOutcomes.h"
#include "TestSupport/X11SelectionClient.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <optional>

namespace PasteKinshipTests {

// The clipboard owner with a paste's words for a document window whose Ctrl+V is fetched by a
// child process of its own (as Wine's clipboard process fetches for a Wine program), while racers
// run: fresh processes of another program that ask for the clipboard's text the moment any Ctrl+V
// is pressed on the display, or forge a request in the server's name at that moment. The keys are
// a user's, through XTest. The words must reach the document alone.
namespace {

const QString words = QStringLiteral("dictated words");
const QString usersCopy = QStringLiteral("the user's copy");

// The document window fixture, focused: it says its window on its standard error as it starts.
class DocumentWindow
{
public:
    explicit DocumentWindow(const QString &document)
    {
        m_process.start(FixtureProgram::path(u"sonorvelle_document_window"),
                        {QStringLiteral("child"), document});
        static const QRegularExpression started(QStringLiteral("window=0x([0-9a-f]+)"));
        QString said;
        // Not there in time: no window, which the test reports.
        (void)QTest::qWaitFor(
            [&] {
                said += QString::fromUtf8(m_process.readAllStandardError());
                return started.match(said).hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            10000);
        const QRegularExpressionMatch match = started.match(said);
        window = match.hasMatch() ? match.captured(1).toUInt(nullptr, 16) : 0;
    }
    ~DocumentWindow()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // Gives the window the keyboard, as a user's click would.
    bool focus() const
    {
        XcbConnection connection(xcb_connect(nullptr, nullptr));
        xcb_connection_t *x = connection.get();
        const auto focused = [x, this] {
            std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> reply(
                xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr), &free);
            return reply && reply->focus == window;
        };
        return window != 0 && askToActivate(window)
            && QTest::qWaitFor(
                   [&] {
                       xcb_set_input_focus(x, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
                       return focused();
                   },
                   10000);
    }

    xcb_window_t window = 0;

private:
    QProcess m_process;
};

QString textOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The racer fixture: it listens for Ctrl+V on the display for a few seconds and, at each, sets
// `perPaste` fresh processes on the clipboard; what each got is a line of its output.
class Racers
{
public:
    Racers(bool forge, int pastes, int perPaste)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WORDS_MARK"), words);
        environment.insert(QStringLiteral("USER_MARK"), usersCopy);
        environment.insert(QStringLiteral("RACER_GHOST"),
                           forge ? QStringLiteral("1") : QStringLiteral("0"));
        m_process.setProcessEnvironment(environment);
        m_process.start(FixtureProgram::path(u"sonorvelle_paste_racer"),
                        {QStringLiteral("4"), QString::number(pastes * perPaste),
                         QStringLiteral("0"), QString::number(perPaste)});
    }
    ~Racers()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool ready()
    {
        return QTest::qWaitFor([&] { return m_process.canReadLine(); }, 10000)
            && m_process.readLine().startsWith("READY");
    }

    // What each racer got ("USER", "WORDS", "GHOST_SENT" for a forged request...), once all ended.
    QStringList results()
    {
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 20000)) {
            return {};
        }
        QStringList got;
        for (const QString &line : QString::fromUtf8(m_process.readAll()).split(u'\n')) {
            if (line.startsWith(QStringLiteral("FETCH "))) {
                got.append(line.section(u' ', 3, 3));
            }
        }
        return got;
    }

private:
    QProcess m_process;
};

// A script that reads the clipboard's text on a timer, a new process each time, each of another
// program than the document's.
class TimerReader
{
public:
    TimerReader()
    {
        m_process.start(QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("while :; do \"$0\" UTF8_STRING; sleep 0.1; done"),
                         FixtureProgram::path(u"sonorvelle_clipboard_requestor")});
    }
    ~TimerReader()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    QString got() { return m_got += QString::fromUtf8(m_process.readAllStandardOutput()); }

private:
    QProcess m_process;
    QString m_got;
};

TEST(PasteKinshipTest, TheWordsGoToTheTargetsProgramAloneWhileOthersRaceForThem)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    ASSERT_FALSE(FixtureProgram::path(u"sonorvelle_paste_racer").isEmpty());
    ASSERT_FALSE(FixtureProgram::path(u"sonorvelle_clipboard_requestor").isEmpty());
    const quint32 control = keycodeFor(XKB_KEY_Control_L);
    const quint32 v = keycodeFor(XKB_KEY_v);
    ASSERT_NE(control, 0u);
    ASSERT_NE(v, 0u);
    enum class Others { racers, forgers, timerReader };
    const struct
    {
        const char *name;
        Others others;
    } cases[] = {
        {"fresh processes fetching at each V", Others::racers},
        {"requests forged at each V for a window nobody has", Others::forgers},
        {"a reader on a timer, a new process each time", Others::timerReader},
    };
    constexpr int pastes = 3;
    constexpr int racersPerPaste = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString document = dir.filePath(QStringLiteral("document"));
        DocumentWindow target(document);
        ASSERT_TRUE(target.focus()) << "the document window never got the focus";
        X11Pasteboard pasteboard;
        ASSERT_TRUE(pasteboard.isAvailable());
        ASSERT_TRUE(pasteboard.writeItems({{{Pasteboard::plainTextType, usersCopy.toUtf8()}}}));
        const quint64 application = pasteboard.applicationOf(target.window);
        ASSERT_NE(application, 0u);
        pasteboard.setPrivateItems(
            {{1, application, {{Pasteboard::plainTextType, words.toUtf8()}}}});
        std::optional<Racers> racers;
        std::optional<TimerReader> reader;
        if (c.others == Others::timerReader) {
            reader.emplace();
            ASSERT_TRUE(QTest::qWaitFor([&] { return reader->got().contains(usersCopy); }, 10000));
        } else {
            racers.emplace(c.others == Others::forgers, pastes, racersPerPaste);
            ASSERT_TRUE(racers->ready());
        }

        for (int paste = 1; paste <= pastes; ++paste) {
            ASSERT_TRUE(FixtureProgram::injectKeys({QStringLiteral("down:%1").arg(control),
                                                    QStringLiteral("tap:%1").arg(v),
                                                    QStringLiteral("up:%1").arg(control)},
                                                   10000));
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return textOf(document) == words.repeated(paste); }, 10000))
                << "paste " << paste << ": the document holds \"" << textOf(document).toStdString()
                << "\"";
        }
        if (racers) {
            const QString expected =
                c.others == Others::forgers ? QStringLiteral("GHOST_SENT") : QStringLiteral("USER");
            EXPECT_EQ(racers->results(), QStringList(pastes * racersPerPaste, expected));
        } else {
            EXPECT_FALSE(reader->got().contains(words)) << reader->got().toStdString();
        }
        EXPECT_EQ(pasteboard.privateFetchCount(1), pastes) << "the document's fetches alone";
    }
}

// A dictation through the whole paste into a Wine-like program while a reader on a timer runs, a
// new process of another program each time. The program's window is one of this process's; its
// clipboard process, a child of this one, fetches `wineDelayMs` after the V. The words go to the
// program alone, the record follows its fetch, and the reader gets the user's copy throughout.
TEST(PasteKinshipTest, AWineLikePasteWhileAReaderOnATimerRuns)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    const QString requestor = FixtureProgram::path(u"sonorvelle_clipboard_requestor");
    ASSERT_FALSE(requestor.isEmpty());
    for (const int wineDelayMs : {20, 60, 150}) {
        SCOPED_TRACE("the clipboard process fetches " + std::to_string(wineDelayMs)
                     + " ms after the V");
        X11Pasteboard user;
        ASSERT_TRUE(user.writeItems({{{Pasteboard::plainTextType, usersCopy.toUtf8()}}}));
        X11Pasteboard pasteboard;
        ASSERT_TRUE(pasteboard.isAvailable());
        X11SelectionClient program;
        ASSERT_TRUE(program.connected());
        FakeSyntheticKeyboard keyboard(Clock::system());
        keyboard.windowIdentifier = program.window;
        QString wineGot;
        keyboard.onPasteKeyDown = [&] {
            QTimer::singleShot(wineDelayMs, [&] {
                QProcess helper;
                helper.start(requestor, {QStringLiteral("UTF8_STRING")});
                (void)QTest::qWaitFor([&] { return helper.state() == QProcess::NotRunning; },
                                      10000);
                wineGot = QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
            });
        };
        TimerReader reader;
        ASSERT_TRUE(QTest::qWaitFor([&] { return reader.got().contains(usersCopy); }, 10000));
        std::optional<InsertionOutcome> settled;
        {
            TextInserter inserter(pasteboard, keyboard, Clock::system());
            SessionContext session;
            session.trace = std::make_shared<DictationTrace>(1);
            inserter.readClipboardAhead();
            const PasteInserter::SnapshotTask snapshot = inserter.beginSnapshot();
            const InsertionResult result =
                QCoro::waitFor(inserter.paste(words, true, 300, snapshot, session));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return PasteOutcomes::settled(result).has_value(); },
                int(PasteInserter::answerBound.count()) + 5000));
            settled = PasteOutcomes::settled(result);
        }
        EXPECT_EQ(wineGot, QStringLiteral("UTF8_STRING = ") + words);
        EXPECT_EQ(settled, InsertionOutcome::inserted);
        EXPECT_FALSE(reader.got().contains(words)) << reader.got().toStdString();
    }
}

} // namespace

} // namespace PasteKinshipTests
