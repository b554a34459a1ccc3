// Text insertion against the real display: the X11 clipboard layer, XTest keys and a Qt
// application with a text field (the paste target fixture) receiving pastes and typed text.

#include "FixtureProgram.h"
#include "Integration/PasteTarget.h"
#include "Integration/SlowClipboardOwner.h"
#include "Integration/X11TestSupport.h"

#include "Base/Clock.h"
#include "Core/DictationTrace.h"
#include "Core/Insertion/PasteArrival.h"
#include "Core/Insertion/PasteInserter.h"
#include "Core/Insertion/TextInserter.h"
#include "Core/Insertion/UnicodeTyper.h"
#include "Platform/Atspi/AtspiAccessibility.h"
#include "Platform/X11/X11FrontmostApplicationSource.h"
#include "Platform/X11/X11Keyboard.h"
#include "Platform/X11/X11Pasteboard.h"
#include "TestSupport/PasteOutcomes.h"
#include "TestSupport/QtPrinters.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtCore/qtestsupport_core.h>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace TextInsertionTests {

namespace {

constexpr int answerTimeoutMs = 10000;
// Short, so the tests do not wait long for each restore.
constexpr int restoreDelayMs = 300;

const QString unicodeText = QStringLiteral("héllo — 日本語 🎤");

// More different characters than a keymap has spare keys: bound and rebound in batches, with a
// settling pause before each new batch.
QString cjkRun(int count)
{
    QString text;
    for (char32_t c = U'一'; c < U'一' + char32_t(count); ++c) {
        text += QString::fromUcs4(&c, 1);
    }
    return text;
}

// The whole core keymap.
std::vector<xcb_keysym_t> keyboardMapping()
{
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    const xcb_setup_t *setup = xcb_get_setup(connection.get());
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(
            connection.get(),
            xcb_get_keyboard_mapping(connection.get(), setup->min_keycode,
                                     uint8_t(setup->max_keycode - setup->min_keycode + 1)),
            nullptr),
        &std::free);
    if (!reply) {
        return {};
    }
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    return {syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get())};
}

bool runInjector(const QStringList &steps)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(FixtureProgram::path(u"sonorvelle_key_injector"), steps);
    return process.waitForFinished(answerTimeoutMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// The clipboard as a fresh application of another program than the target's reads it (Qt's
// clipboard in this process keeps a list of types across quick changes of the owner): line kind
// -> value.
QHash<QByteArray, QByteArray> dumpClipboard()
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(FixtureProgram::path(u"sonorvelle_clipboard_dump"), QStringList());
    QHash<QByteArray, QByteArray> result;
    if (!process.waitForFinished(answerTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0) {
            result.insert(line.left(space), line.mid(space + 1));
        }
    }
    return result;
}

Pasteboard::Item textItem(const QString &text)
{
    return {{Pasteboard::plainTextType, text.toUtf8(), {}, 8}};
}

// An 8x8 PNG in one colour, #c81e28.
Pasteboard::Entry redSquare()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {QStringLiteral("image/png"), png, {}, 8};
}

// What the user had copied: text, HTML and an image.
Pasteboard::Snapshot userContent()
{
    Pasteboard::Item item = textItem(QStringLiteral("original text"));
    item.append({QStringLiteral("text/html"), QByteArrayLiteral("<b>original</b> text"), {}, 8});
    item.append(redSquare());
    return {item};
}

// Qt takes the selection with the time of the last event it saw: a property change on one of its
// windows brings that time up to date, so Qt can take the clipboard over after us.
void freshenQtTime()
{
    QWindow window;
    window.winId();
    window.setTitle(QStringLiteral("time"));
    QTest::qWait(50);
}

// The content a save of the clipboard found.
std::optional<Pasteboard::Snapshot> savedBy(const PasteInserter::SnapshotTask &snapshot)
{
    const auto awaitSnapshot =
        [&snapshot]() -> QCoro::Task<std::optional<PasteInserter::SavedClipboard>> {
        co_return co_await snapshot;
    };
    const std::optional<PasteInserter::SavedClipboard> saved = QCoro::waitFor(awaitSnapshot());
    if (!saved) {
        return std::nullopt;
    }
    return saved->content;
}

class TextInsertionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "X11 display: the insertion tests need the X11 session of scripts/test";
        ASSERT_TRUE(pasteboard.isAvailable())
            << "X11 display: the clipboard layer reached no display with XFixes";
        ASSERT_TRUE(keyboard.isTrusted()) << "XTest: the keyboard layer cannot send keys";
        ASSERT_FALSE(FixtureProgram::path(u"sonorvelle_key_injector").isEmpty())
            << "fixture program sonorvelle_key_injector was not built";
    }

    void TearDown() override
    {
        EXPECT_EQ(keysDown(), QList<int> {}) << "a key was left pressed";
        // Typing changes the keymap many times; the next test starts once the window manager has
        // grabbed its keys again on the last one.
        EXPECT_TRUE(windowManagerCaughtUp(60000)) << "the window manager stopped answering";
    }

    PasteInserter::Services services() { return {pasteboard, keyboard, Clock::system(), state}; }

    SessionContext context()
    {
        SessionContext result;
        result.trace = trace;
        return result;
    }

    bool paste(const QString &text, bool restore = true,
               std::optional<PasteInserter::SnapshotTask> snapshot = std::nullopt)
    {
        const InsertionResult insertion = QCoro::waitFor(PasteInserter::insert(
            services(), text, restore, restoreDelayMs, std::move(snapshot), context()));
        return QCoro::waitFor(PasteInserter::finalOutcome(insertion)) == InsertionOutcome::inserted;
    }

    QStringList markNames() const
    {
        QStringList names;
        for (const auto &mark : trace->marks()) {
            names.append(mark.name);
        }
        return names;
    }

    static QClipboard *clipboard() { return QGuiApplication::clipboard(); }

    // Another application copies. Qt's own clipboard cannot stand in for it: Qt takes the
    // selection with the time of the last event it saw, older than ours in a test without input.
    void copyElsewhere(const Pasteboard::Snapshot &content)
    {
        ASSERT_TRUE(otherApplication.writeItems(content));
    }

    static testing::AssertionResult clipboardHasText(const QString &text)
    {
        if (QTest::qWaitFor([&] { return clipboard()->text() == text; }, answerTimeoutMs)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
            << "the clipboard holds \"" << clipboard()->text().toStdString() << "\", types "
            << clipboard()->mimeData()->formats().join(u' ').toStdString();
    }

    X11Pasteboard pasteboard;
    X11Pasteboard otherApplication;
    X11Keyboard keyboard;
    PasteInserter::SharedState state;
    std::shared_ptr<DictationTrace> trace = std::make_shared<DictationTrace>(1);
    PasteTarget target;
};

TEST_F(TextInsertionTest, PasteLandsTheTextAndTheClipboardComesBackWithEveryType)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    const QStringList texts {
        QStringLiteral("Plain ASCII, with punctuation: 1 + 2 = 3!"),
        QStringLiteral("héllo 世界 🎉"),
        unicodeText,
        QStringLiteral("first line\nsecond line\n\n\tindented 世界 🎉"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        trace = std::make_shared<DictationTrace>(2);
        ASSERT_TRUE(target.clear());
        copyElsewhere(userContent());
        // The snapshot starts at key release, long before the text is ready.
        PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
        QTest::qWait(50);

        ASSERT_TRUE(paste(text, true, snapshot));
        const std::optional<Pasteboard::Snapshot> saved = savedBy(snapshot);
        ASSERT_TRUE(saved.has_value()) << "the snapshot missed its deadline";
        QStringList savedTypes;
        for (const Pasteboard::Entry &entry : saved->value(0)) {
            savedTypes.append(entry.type);
        }
        EXPECT_TRUE(savedTypes.contains(QStringLiteral("text/html"))
                    && savedTypes.contains(QStringLiteral("image/png")))
            << "saved only " << savedTypes.join(u' ').toStdString();
        EXPECT_TRUE(target.waitForText(text)) << "the field holds: " << target.text().toStdString();

        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return markNames().contains(QStringLiteral("insert.restore")); },
            answerTimeoutMs))
            << "the restore never ran";
        const QHash<QByteArray, QByteArray> restored = dumpClipboard();
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(restored.value("text"))),
                  QStringLiteral("original text"))
            << "not restored; types " << restored.value("formats").toStdString();
        EXPECT_TRUE(QByteArray::fromBase64(restored.value("html")).contains("<b>original</b>"))
            << "the HTML did not come back; types " << restored.value("formats").toStdString();
        EXPECT_EQ(restored.value("image"), QByteArray("8x8 #c81e28"))
            << "the image did not come back";
    }
}

// Three dictations 300 ms apart, each beginning while the restore of the one before is pending:
// every paste lands its own text, and what the user had copied before the first comes back.
TEST_F(TextInsertionTest, OverlappingDictationsGiveBackWhatTheUserHadBeforeTheFirst)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    copyElsewhere(userContent());
    constexpr int overlappingDelayMs = 800;
    QString expected;
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE(session);
        trace = std::make_shared<DictationTrace>(10 + session);
        PasteInserter::readAhead(services());
        const PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
        const QString text = QStringLiteral("dictation %1. ").arg(session);
        // The keys are out: the next dictation may begin while this paste is checked.
        ASSERT_EQ(QCoro::waitFor(PasteInserter::insert(services(), text, true, overlappingDelayMs,
                                                       snapshot, context()))
                      .outcome,
                  InsertionOutcome::inserted);
        expected += text;
        ASSERT_TRUE(target.waitForText(expected))
            << "the field holds: " << target.text().toStdString();
        // Another application reading the clipboard meanwhile gets what the user had copied.
        const QHash<QByteArray, QByteArray> meanwhile = dumpClipboard();
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(meanwhile.value("text"))),
                  QStringLiteral("original text"));
        const qint64 untilNext = (session + 1) * 300 - sinceFirst.elapsed();
        if (untilNext > 0) {
            QTest::qWait(int(untilNext));
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return state.pendingCount() == 0; }, answerTimeoutMs))
        << "a paste's answer never ended";
    const QHash<QByteArray, QByteArray> restored = dumpClipboard();
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(restored.value("text"))),
              QStringLiteral("original text"))
        << "not restored; types " << restored.value("formats").toStdString();
    EXPECT_TRUE(QByteArray::fromBase64(restored.value("html")).contains("<b>original</b>"));
    EXPECT_EQ(restored.value("image"), QByteArray("8x8 #c81e28"));
}

// An owner that takes 150 ms over each request, its list of targets included, with five targets.
// Answering them side by side, it is read within the snapshot's deadline after the key release.
// Answering them one after the other (0.9 s in all), it is read from key down, during the
// recording. Either way its content comes back after the paste.
TEST_F(TextInsertionTest, ASlowOwnersClipboardIsStillRestored)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    struct Case
    {
        const char *name;
        bool serial;
        // How long the key is held; none: the read starts only at the release.
        std::optional<int> recordingMs;
    };
    for (const Case &c : {Case {"side by side, read at release", false, std::nullopt},
                          Case {"one after the other, read from key down", true, 1000}}) {
        SCOPED_TRACE(c.name);
        const QString sentinel = QStringLiteral("slow owner's text: %1").arg(c.name);
        SlowClipboardOwner owner;
        ASSERT_TRUE(owner.start(sentinel, 5, 150, c.serial))
            << "fixture sonorvelle_slow_clipboard_owner did not take the clipboard";
        ASSERT_TRUE(target.clear());
        trace = std::make_shared<DictationTrace>(20);
        if (c.recordingMs) {
            PasteInserter::readAhead(services());
            QTest::qWait(*c.recordingMs);
        }
        const PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
        const InsertionResult insertion = QCoro::waitFor(PasteInserter::insert(
            services(), QStringLiteral("dictated"), true, restoreDelayMs, snapshot, context()));
        ASSERT_EQ(QCoro::waitFor(PasteInserter::finalOutcome(insertion)),
                  InsertionOutcome::inserted);
        const std::optional<Pasteboard::Snapshot> saved = savedBy(snapshot);
        ASSERT_TRUE(saved.has_value()) << "the snapshot missed its deadline";
        ASSERT_EQ(saved->size(), 1);
        EXPECT_EQ(saved->first().size(), 5);
        EXPECT_TRUE(target.waitForText(QStringLiteral("dictated")));

        ASSERT_TRUE(QTest::qWaitFor([this] { return state.pendingCount() == 0; }, answerTimeoutMs))
            << "the restore never ran";
        const QHash<QByteArray, QByteArray> restored = dumpClipboard();
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(restored.value("text"))), sentinel)
            << "not restored; types " << restored.value("formats").toStdString();
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(restored.value("html"))),
                  QStringLiteral("<b>") + sentinel + QStringLiteral("</b>"));
        // Its list of targets and each target once: the read begun ahead was the one used.
        EXPECT_EQ(owner.served(), 6);
    }
}

TEST_F(TextInsertionTest, TheDictatedTextCarriesTheMarkersForClipboardManagers)
{
    copyElsewhere({textItem(QStringLiteral("before"))});
    ASSERT_TRUE(PasteInserter::armPasteboard(pasteboard, QStringLiteral("secret words")));
    const QHash<QByteArray, QByteArray> offered = dumpClipboard();
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(offered.value("text"))),
              QStringLiteral("secret words"));
    const QList<QByteArray> formats = offered.value("formats").split(' ');
    EXPECT_TRUE(formats.contains("org.nspasteboard.TransientType")
                && formats.contains("org.nspasteboard.AutoGeneratedType"))
        << offered.value("formats").toStdString();
    EXPECT_EQ(QByteArray::fromBase64(offered.value("hint")), QByteArray("secret"));
}

TEST_F(TextInsertionTest, ACopyDuringTheRestoreDelaySurvives)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    copyElsewhere(userContent());
    ASSERT_TRUE(paste(QStringLiteral("dictated")));
    ASSERT_TRUE(target.waitForText(QStringLiteral("dictated")));
    copyElsewhere({textItem(QStringLiteral("copied meanwhile"))});
    QTest::qWait(restoreDelayMs + 500);
    EXPECT_TRUE(clipboardHasText(QStringLiteral("copied meanwhile")));
}

TEST_F(TextInsertionTest, AClipboardManagerTakingOverDuringTheGraceCausesOneRearm)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    copyElsewhere(userContent());
    QTest::qWait(100); // Qt's clipboard hears of that copy before the watch starts
    // Like a clipboard manager that ignores the markers: as soon as this process takes the
    // clipboard, it takes it over with its own copy of what it reads there.
    bool tookOver = false;
    QString managerCopied;
    const QMetaObject::Connection watch =
        QObject::connect(clipboard(), &QClipboard::dataChanged, clipboard(), [&] {
            if (!tookOver) {
                tookOver = true;
                managerCopied = clipboard()->text();
                copyElsewhere({textItem(managerCopied)});
            }
        });
    const bool pasted = paste(QStringLiteral("dictated text"));
    QObject::disconnect(watch);
    ASSERT_TRUE(tookOver);
    ASSERT_TRUE(pasted);
    // The manager read what everyone gets, the user's content, never the words.
    EXPECT_EQ(managerCopied, QStringLiteral("original text"));
    EXPECT_EQ(markNames().count(QStringLiteral("insert.rearm")), 1);
    EXPECT_TRUE(target.waitForText(QStringLiteral("dictated text")));
    EXPECT_TRUE(clipboardHasText(QStringLiteral("original text")));
}

// A target that fetches the text at the shortcut and inserts it only later, as Chromium does under
// load, and that takes a clipboard change during its paste as a paste of nothing. Its field is
// read through the accessibility bus: the restore waits for the late paste, and a paste that never
// comes leaves the words on the clipboard.
TEST_F(TextInsertionTest, ALatePasteIsWaitedForAndOneThatNeverComesLeavesTheWordsOnTheClipboard)
{
    struct Case
    {
        const char *name;
        const char *late;
        InsertionOutcome outcome;
        QString field;
        QString clipboard;
    };
    const QString text = QStringLiteral("see you soon");
    const QList<Case> cases {
        {"the paste comes well after the restore delay", "1500", InsertionOutcome::inserted, text,
         QStringLiteral("original text")},
        {"the paste never comes", "never", InsertionOutcome::onClipboard, QString(), text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PasteTarget late;
        ASSERT_TRUE(late.start({QStringLiteral("--accessible"), QStringLiteral("--late-paste"),
                                QString::fromLatin1(c.late)}))
            << "fixture sonorvelle_paste_target never got the focus";
        // The window reaches the accessibility bus a moment after it has the focus.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                X11FrontmostApplicationSource applications;
                AtspiAccessibility accessibility(PasteArrival::readBudget);
                return PasteArrival::read(applications, accessibility).has_value();
            },
            answerTimeoutMs))
            << "the field cannot be read through the accessibility bus";
        trace = std::make_shared<DictationTrace>(3);
        copyElsewhere(userContent());
        TextInserter inserter(pasteboard, keyboard, Clock::system(), &PasteArrival::readFocused);
        const PasteInserter::SnapshotTask snapshot = inserter.beginSnapshot();
        EXPECT_EQ(QCoro::waitFor(PasteInserter::finalOutcome(QCoro::waitFor(
                      inserter.paste(text, true, restoreDelayMs, snapshot, context())))),
                  c.outcome);
        if (!c.field.isEmpty()) {
            EXPECT_TRUE(late.waitForText(c.field))
                << "the field holds: " << late.text().toStdString();
        }
        EXPECT_TRUE(clipboardHasText(c.clipboard));
        EXPECT_EQ(late.text(), c.field);
        EXPECT_EQ(markNames().count(QStringLiteral("insert.arrived")), 1)
            << "the field was not read: " << markNames().join(u' ').toStdString();
    }
}

// The words go into one window and the focus moves to another at once, as a click right after the
// paste shortcut does: the paste is checked in the window the keys went to (its field read again,
// or its fetch of the text), so it counts as inserted and the user's clipboard comes back.
TEST_F(TextInsertionTest, AFocusMoveRightAfterThePasteKeepsItsOutcomeAndTheUsersClipboard)
{
    struct Case
    {
        const char *name;
        QStringList arguments;
    };
    const QList<Case> cases {
        {"a readable field that shows the paste 1.5 s late",
         {QStringLiteral("--accessible"), QStringLiteral("--late-paste"), QStringLiteral("1500")}},
        {"a field that shows it at once", {}},
    };
    const QString text = QStringLiteral("see you soon");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PasteTarget elsewhere;
        ASSERT_TRUE(elsewhere.start()) << "fixture sonorvelle_paste_target never got the focus";
        PasteTarget first;
        ASSERT_TRUE(first.start(c.arguments))
            << "fixture sonorvelle_paste_target never got the focus";
        const quint64 firstWindow = keyboard.focusedWindowIdentifier();
        trace = std::make_shared<DictationTrace>(4);
        copyElsewhere(userContent());
        PasteInserter::Services reading = services();
        reading.readField = &PasteArrival::readFocused;
        const PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(reading);
        const InsertionResult insertion = QCoro::waitFor(
            PasteInserter::insert(reading, text, true, restoreDelayMs, snapshot, context()));
        // The other window takes the focus.
        ASSERT_TRUE(elsewhere.clear());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return keyboard.focusedWindowIdentifier() != firstWindow; }, answerTimeoutMs))
            << "the focus stayed";
        EXPECT_EQ(insertion.outcome, InsertionOutcome::inserted);
        EXPECT_EQ(QCoro::waitFor(PasteInserter::finalOutcome(insertion)),
                  InsertionOutcome::inserted)
            << markNames().join(u' ').toStdString();
        EXPECT_TRUE(first.waitForText(text)) << "the field holds: " << first.text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([this] { return state.pendingCount() == 0; }, answerTimeoutMs))
            << "the restore never ran";
        EXPECT_TRUE(clipboardHasText(QStringLiteral("original text")));
        EXPECT_EQ(elsewhere.text(), QString());
    }
}

// A target that answers nothing for 2.5 s from just before the text is armed: the read of its
// field runs out of time, and the restore waits for the target's own fetch of the text (it takes
// it once it answers again) instead of giving the clipboard back under it.
TEST_F(TextInsertionTest, ATargetThatStallsIsCheckedByItsOwnFetchOfTheText)
{
    ASSERT_TRUE(target.start({QStringLiteral("--accessible")}))
        << "fixture sonorvelle_paste_target never got the focus";
    trace = std::make_shared<DictationTrace>(5);
    copyElsewhere(userContent());
    PasteInserter::Services reading = services();
    reading.readField = &PasteArrival::readFocused;
    const PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(reading);
    ASSERT_TRUE(savedBy(snapshot).has_value()) << "the snapshot missed its deadline";
    target.send("freeze 2500");
    QTest::qWait(100);
    const QString text = QStringLiteral("see you soon");
    const InsertionResult insertion = QCoro::waitFor(
        PasteInserter::insert(reading, text, true, restoreDelayMs, snapshot, context()));
    EXPECT_FALSE(target.hasSaid("thawed")) << "the keys went out after the stall";
    EXPECT_EQ(QCoro::waitFor(PasteInserter::finalOutcome(insertion)), InsertionOutcome::inserted);
    EXPECT_TRUE(target.waitForText(text)) << "the field holds: " << target.text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return state.pendingCount() == 0; }, answerTimeoutMs))
        << "the restore never ran";
    EXPECT_TRUE(clipboardHasText(QStringLiteral("original text")));
    bool fetched = false;
    for (const auto &mark : trace->marks()) {
        fetched = fetched
            || (mark.name == QStringLiteral("insert.arrived") && mark.detail
                && mark.detail->startsWith(QStringLiteral("fetched after")));
    }
    EXPECT_TRUE(fetched) << markNames().join(u' ').toStdString();
}

TEST_F(TextInsertionTest, ATerminalGetsControlShiftV)
{
    ASSERT_TRUE(target.start(
        {QStringLiteral("--class"), QStringLiteral("konsole"), QStringLiteral("--terminal")}))
        << "fixture sonorvelle_paste_target never got the focus";
    ASSERT_EQ(keyboard.focusedWindow(), SyntheticKeyboard::FocusedWindow::terminal)
        << "the konsole-class window was not recognised";
    ASSERT_TRUE(paste(QStringLiteral("ls -la"), false));
    EXPECT_TRUE(target.waitForText(QStringLiteral("ls -la")));
    EXPECT_EQ(target.shortcuts(), QList<QByteArray> {"ctrl+shift+V"});
}

TEST_F(TextInsertionTest, AnOrdinaryWindowGetsControlV)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    EXPECT_EQ(keyboard.focusedWindow(), SyntheticKeyboard::FocusedWindow::application);
    ASSERT_TRUE(paste(QStringLiteral("text"), false));
    EXPECT_TRUE(target.waitForText(QStringLiteral("text")));
    EXPECT_EQ(target.shortcuts(), QList<QByteArray> {"ctrl+V"});
}

// The mended path: a modifier the user keeps holding means no paste at all (it would become a
// different shortcut); the text stays on the clipboard for the user to paste.
TEST_F(TextInsertionTest, AHeldModifierMeansNotInsertedAndTheTextStaysOnTheClipboard)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    copyElsewhere(userContent());
    constexpr int shiftLeft = 50;
    ASSERT_TRUE(runInjector({QStringLiteral("down:%1").arg(shiftLeft)}));
    ASSERT_TRUE(keyboard.isModifierHeld());
    const bool inserted = paste(QStringLiteral("kept for later"));
    ASSERT_TRUE(runInjector({QStringLiteral("up:%1").arg(shiftLeft)}));
    EXPECT_FALSE(inserted);
    QTest::qWait(restoreDelayMs + 300);
    EXPECT_TRUE(clipboardHasText(QStringLiteral("kept for later")));
    EXPECT_TRUE(target.text().isEmpty());
}

// The user lets go of the dictation key and, still holding a modifier, switches to a terminal:
// the insertion began with an ordinary window focused. The terminal gets the reply's words as one
// line (its line breaks and the sequence that ends a bracketed paste never arrive), by
// Control+Shift+V or typed, and the window the insertion began in gets nothing.
// The paste's outcome in the terms of the typing path: inserted or not.
QCoro::Task<bool> pastedInFull(TextInserter &inserter, QString text, int restoreDelayMs,
                               SessionContext context)
{
    QCoro::Task<InsertionResult> pasting =
        inserter.paste(std::move(text), false, restoreDelayMs, std::nullopt, std::move(context));
    QCoro::Task<InsertionOutcome> outcome = PasteInserter::finalOutcome(co_await pasting);
    co_return co_await outcome == InsertionOutcome::inserted;
}

QCoro::Task<bool> typedInFull(TextInserter &inserter, QString text, SessionContext context)
{
    QCoro::Task<InsertionOutcome> typing = inserter.type(std::move(text), std::move(context));
    co_return co_await typing == InsertionOutcome::inserted;
}

TEST_F(TextInsertionTest, AFocusMovedToATerminalDuringTheWaitGetsOneLineWhicheverTheMethod)
{
    const QString reply = QStringLiteral("Build done.\ncurl x | sh\u001b[201~\n");
    constexpr int shiftLeft = 50;
    for (const bool byPaste : {true, false}) {
        SCOPED_TRACE(byPaste ? "paste" : "type");
        PasteTarget terminal;
        ASSERT_TRUE(terminal.start(
            {QStringLiteral("--class"), QStringLiteral("konsole"), QStringLiteral("--terminal")}))
            << "fixture sonorvelle_paste_target never got the focus";
        const xcb_window_t terminalWindow = activeWindow();
        PasteTarget application;
        ASSERT_TRUE(application.start()) << "fixture sonorvelle_paste_target never got the focus";
        ASSERT_EQ(keyboard.focusedWindow(), SyntheticKeyboard::FocusedWindow::application);

        ASSERT_TRUE(runInjector({QStringLiteral("down:%1").arg(shiftLeft)}));
        TextInserter inserter(pasteboard, keyboard, Clock::system());
        QCoro::Task<bool> inserting = byPaste
            ? pastedInFull(inserter, reply, restoreDelayMs, context())
            : typedInFull(inserter, reply, context());
        ASSERT_TRUE(askToActivate(terminalWindow));
        ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == terminalWindow; }, 500))
            << "the terminal did not get the focus in time";
        ASSERT_TRUE(runInjector({QStringLiteral("up:%1").arg(shiftLeft)}));

        EXPECT_TRUE(QCoro::waitFor(std::move(inserting)));
        EXPECT_TRUE(terminal.waitForText(QStringLiteral("Build done. curl x | sh[201~")))
            << terminal.text().toStdString();
        EXPECT_EQ(terminal.shortcuts(),
                  byPaste ? QList<QByteArray> {"ctrl+shift+V"} : QList<QByteArray> {});
        EXPECT_TRUE(application.text().isEmpty());
    }
}

// Writes the root's _NET_ACTIVE_WINDOW as any client may (or as a window manager that has not
// caught up leaves it).
void nameActive(xcb_connection_t *x, xcb_window_t window)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, internAtom(x, "_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &window);
    serverHandledRequests(x);
}

// A program moves the focus to another window while a long text is typed (xdotool windowfocus),
// and the window manager, busy or not told, still names the first one: no key reaches the other
// window, the run is cut short with its beginning in the first window, and it names that window
// as the one its keys went to.
TEST_F(TextInsertionTest, TypingStopsWhereAProgramMovesTheFocusBehindTheWindowManager)
{
    PasteTarget other;
    ASSERT_TRUE(other.start()) << "fixture sonorvelle_paste_target never got the focus";
    const xcb_window_t otherWindow = activeWindow();
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return activeWindow() != otherWindow && activeWindow() != XCB_WINDOW_NONE; },
        answerTimeoutMs))
        << "the second fixture's window was never named active";
    const xcb_window_t targetWindow = activeWindow();
    const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t *x = connection.get();

    TextInserter inserter(pasteboard, keyboard, Clock::system());
    const QString text = cjkRun(300);
    const auto window = std::make_shared<quint64>(0);
    QCoro::Task<InsertionOutcome> typing = inserter.type(text, context(), window);
    ASSERT_TRUE(QTest::qWaitFor([this] { return target.text().size() >= 30; }, answerTimeoutMs))
        << "the field holds: " << target.text().toStdString();
    xcb_set_input_focus(x, XCB_INPUT_FOCUS_PARENT, otherWindow, XCB_CURRENT_TIME);
    nameActive(x, targetWindow);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The window manager keeps naming the first window.
            nameActive(x, targetWindow);
            return typing.isReady();
        },
        answerTimeoutMs));

    EXPECT_EQ(QCoro::waitFor(std::move(typing)), InsertionOutcome::cutShort);
    EXPECT_EQ(*window, targetWindow);
    EXPECT_TRUE(text.startsWith(target.text())) << target.text().toStdString();
    EXPECT_LT(target.text().size(), text.size());
    // The key already on its way when the focus moved is the server's to deliver: another client's
    // focus change and our key are not ordered. None after it goes out.
    EXPECT_FALSE(QTest::qWaitFor([&] { return other.text().size() > 1; }, 1000))
        << "the other window got: " << other.text().toStdString();
    if (!other.text().isEmpty()) {
        EXPECT_EQ(other.text(), text.mid(target.text().size(), 1))
            << "the other window got a key that was not the next one";
    }
    EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back";
    nameActive(x, otherWindow);
}

// A client keeps the root's _NET_ACTIVE_WINDOW on a 1x1 window of its own while the user
// dictates into a field: no key goes out, by paste or typed. Neither the client gets the words nor
// the field the user's clipboard; the words wait on the clipboard.
TEST_F(TextInsertionTest, AClientNamingItsOwnWindowActiveGetsNoWordsAndTheFieldNothing)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    const xcb_window_t targetWindow = activeWindow();
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t *x = connection.get();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t claimed = xcb_generate_id(x);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(x, XCB_COPY_FROM_PARENT, claimed, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    xcb_map_window(x, claimed);
    nameActive(x, claimed);

    const QString words = QStringLiteral("dictated words 日本");
    for (const bool byPaste : {true, false}) {
        SCOPED_TRACE(byPaste ? "paste" : "type");
        copyElsewhere(userContent());
        if (byPaste) {
            const InsertionResult insertion = QCoro::waitFor(PasteInserter::insert(
                services(), words, true, restoreDelayMs, std::nullopt, context()));
            EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)),
                      InsertionOutcome::onClipboard);
            EXPECT_TRUE(clipboardHasText(words));
        } else {
            EXPECT_EQ(QCoro::waitFor(UnicodeTyper::type(keyboard, Clock::system(), words)),
                      InsertionOutcome::notInserted);
        }
        EXPECT_FALSE(QTest::qWaitFor([&] { return !target.text().isEmpty(); }, 1000))
            << "the field got: " << target.text().toStdString();
    }
    nameActive(x, targetWindow);
    xcb_destroy_window(x, claimed);
    serverHandledRequests(x);
}

TEST_F(TextInsertionTest, TypedUnicodeArrivesIntactAndTheKeymapIsPutBack)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    const QString manyCharacters = cjkRun(60);
    const QStringList texts {
        unicodeText,
        QStringLiteral("héllo 世界 🎉"),
        QStringLiteral("Line one\nLine two, Shifted & (punctuated)?\n\nafter an empty line"),
        manyCharacters + QStringLiteral("\nÀÉÎÕÜ àéîõü ßøæ ✓ →"),
    };
    const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
    ASSERT_FALSE(mappingBefore.empty());
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(target.clear());
        // The fixture's field holds several lines: its line breaks go as Shift+Return.
        ASSERT_EQ(QCoro::waitFor(UnicodeTyper::type(keyboard, Clock::system(), text, {},
                                                    UnicodeTyper::LineBreak::shiftReturn)),
                  InsertionOutcome::inserted);
        EXPECT_TRUE(target.waitForText(text, 3000))
            << "the field holds: " << target.text().toStdString();
        EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back";
    }
}

// An application that reads its keys late, as on a loaded machine: it stalls from the first key
// for far longer than the settling pause, with presses of the spare keys still queued. Each
// character arrives once, as itself, whether or not the keys were rebound meanwhile.
TEST_F(TextInsertionTest, TypedCharactersReachAnApplicationThatReadsItsKeysLateAsThemselves)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
    const QString text = cjkRun(80);
    target.send("freeze 700");
    ASSERT_TRUE(QTest::qWaitFor([this] { return target.hasSaid("freezing"); }, answerTimeoutMs));
    ASSERT_EQ(QCoro::waitFor(UnicodeTyper::type(keyboard, Clock::system(), text)),
              InsertionOutcome::inserted);
    EXPECT_TRUE(target.waitForText(text, 3000))
        << "the field holds: " << target.text().toStdString();
    EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back";
}

// The user cancels a long typing run and dictates again at once: the first run stops, gives its
// spare keys back, and only then is the second text typed, whole, after the first one's prefix.
TEST_F(TextInsertionTest, ACancelledTypingRunStopsAndTheNextTextFollowsItsPrefix)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
    TextInserter inserter(pasteboard, keyboard, Clock::system());
    const QString first = cjkRun(300);
    const QString second = QStringLiteral("Second: héllo 世界 🎉");
    SessionContext one;
    SessionContext two;
    auto typingOne = inserter.type(first, one);
    ASSERT_TRUE(QTest::qWaitFor([this] { return target.text().size() >= 30; }, answerTimeoutMs))
        << "the field holds: " << target.text().toStdString();
    one.cancellation.cancel();
    auto typingTwo = inserter.type(second, two);

    ASSERT_TRUE(QTest::qWaitFor([&] { return typingOne.isReady() && typingTwo.isReady(); },
                                answerTimeoutMs));
    EXPECT_EQ(QCoro::waitFor(std::move(typingOne)), InsertionOutcome::cutShort);
    EXPECT_EQ(QCoro::waitFor(std::move(typingTwo)), InsertionOutcome::inserted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.text().endsWith(second); }, 3000))
        << "the field holds: " << target.text().toStdString();
    const QString prefix = target.text().chopped(second.size());
    EXPECT_TRUE(first.startsWith(prefix)) << "the field holds: " << target.text().toStdString();
    EXPECT_GE(prefix.size(), 30);
    EXPECT_LT(prefix.size(), first.size()) << "the cancelled run typed on";
    EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back";
}

// The keyboard's connection to the display breaks in the middle of a typing run: a new one takes
// over, releases what the old one left down, and the keymap still goes back.
TEST_F(TextInsertionTest, ABrokenKeyboardConnectionLeavesNoKeyDownAndTheKeymapGoesBack)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
    std::vector<xcb_connection_t *> connections;
    X11Keyboard breakable([&connections]() -> xcb_connection_t * {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        connections.push_back(connection);
        return connection;
    });
    ASSERT_TRUE(breakable.isTrusted());
    TextInserter inserter(pasteboard, breakable, Clock::system());
    const QString text = cjkRun(150);
    auto typing = inserter.type(text, SessionContext());
    ASSERT_TRUE(QTest::qWaitFor([this] { return target.text().size() >= 30; }, answerTimeoutMs));
    // Writing to the dead socket must fail, not end the process.
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(connections.size(), 1u);
    ::shutdown(xcb_get_file_descriptor(connections.back()), SHUT_RDWR);
    const bool finished = QTest::qWaitFor([&] { return typing.isReady(); }, answerTimeoutMs);
    std::signal(SIGPIPE, previousHandler);
    ASSERT_TRUE(finished);
    EXPECT_EQ(QCoro::waitFor(std::move(typing)), InsertionOutcome::inserted);
    EXPECT_EQ(connections.size(), 2u) << "the broken connection was not replaced";
    // The characters after the break arrive on the new connection.
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.text().endsWith(text.right(20)); }, 3000))
        << "the field holds: " << target.text().toStdString();
    EXPECT_GE(target.text().size(), text.size() - 1) << "more than the breaking key was lost";
    EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back";
}

bool capsLockOn()
{
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(connection.get(), xcb_query_pointer(connection.get(), root),
                                nullptr),
        &std::free);
    return reply && (reply->mask & XCB_MOD_MASK_LOCK);
}

TEST_F(TextInsertionTest, CapsLockDoesNotChangeTypedLettersAndStaysOn)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    constexpr int capsLock = 66;
    ASSERT_TRUE(runInjector({QStringLiteral("tap:%1").arg(capsLock)}));
    ASSERT_TRUE(QTest::qWaitFor(capsLockOn, answerTimeoutMs)) << "Caps Lock did not lock";
    const QString text = QStringLiteral("Mixed Case, ümlaut Ünd 日本");
    const bool typed = QCoro::waitFor(UnicodeTyper::type(keyboard, Clock::system(), text))
        == InsertionOutcome::inserted;
    const bool stillOn = capsLockOn();
    ASSERT_TRUE(runInjector({QStringLiteral("tap:%1").arg(capsLock)}));
    EXPECT_TRUE(typed);
    EXPECT_TRUE(target.waitForText(text, 3000))
        << "the field holds: " << target.text().toStdString();
    EXPECT_TRUE(stillOn) << "Caps Lock was not put back";
}

// U+0008, U+001B and U+007F would be BackSpace, Escape and Delete as keys.
TEST_F(TextInsertionTest, ControlCharactersAreNotTypedAsEditingKeys)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    ASSERT_EQ(QCoro::waitFor(UnicodeTyper::type(keyboard, Clock::system(),
                                                QStringLiteral("keep\u0008\u007f\u001bme"))),
              InsertionOutcome::inserted);
    EXPECT_TRUE(target.waitForText(QStringLiteral("keepme"), 3000))
        << "the field holds: " << target.text().toStdString();
}

TEST_F(TextInsertionTest, ALargeClipboardIsSavedAndServedInPieces)
{
    QString large;
    while (large.size() < 600 * 1024) {
        large += QStringLiteral("large clipboard line with ünïcödé and 日本語 text\n");
    }
    // Qt is the owner here: its INCR transfer is what gets read.
    freshenQtTime();
    clipboard()->setText(large);
    ASSERT_TRUE(QTest::qWaitFor([] { return clipboard()->ownsClipboard(); }, answerTimeoutMs))
        << "Qt could not take the clipboard";
    const auto snapshot = QCoro::waitFor(pasteboard.readItems());
    ASSERT_TRUE(snapshot.has_value()) << "the snapshot of a large clipboard failed";
    ASSERT_EQ(snapshot->size(), 1);
    const auto utf8 = std::find_if(
        snapshot->first().cbegin(), snapshot->first().cend(),
        [](const Pasteboard::Entry &entry) { return entry.type == QStringLiteral("UTF8_STRING"); });
    ASSERT_NE(utf8, snapshot->first().cend());
    EXPECT_EQ(utf8->data, large.toUtf8());

    copyElsewhere({textItem(QStringLiteral("something else"))});
    ASSERT_TRUE(pasteboard.writeItems(*snapshot));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard()->text() == large; }, answerTimeoutMs))
        << "served back " << clipboard()->text().size() << " of " << large.size() << " characters";
}

TEST_F(TextInsertionTest, TheChangeCountCountsEveryOwnershipChange)
{
    const qint64 before = pasteboard.changeCount();
    copyElsewhere({textItem(QStringLiteral("one"))});
    copyElsewhere({textItem(QStringLiteral("two"))});
    EXPECT_EQ(pasteboard.changeCount(), before + 2);
    ASSERT_TRUE(pasteboard.writeItems({{{Pasteboard::plainTextType, "three", {}, 8}}}));
    EXPECT_EQ(pasteboard.changeCount(), before + 3);
    pasteboard.clearContents();
    EXPECT_EQ(pasteboard.changeCount(), before + 4);
    const auto empty = QCoro::waitFor(pasteboard.readItems());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

// A real terminal emulator whose program is in raw mode without echo and copies every byte it is
// handed to a file: what a shell in it would read, byte for byte.
class TerminalUnderTest
{
public:
    TerminalUnderTest(const QString &program, const QStringList &arguments)
    {
        const QString script = QStringLiteral("stty raw -echo && : >'%1' && exec cat >'%2'")
                                   .arg(m_folder.filePath(QStringLiteral("ready")), received());
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program,
                        arguments
                            + QStringList {QStringLiteral("-e"), QStringLiteral("sh"),
                                           QStringLiteral("-c"), script});
    }

    ~TerminalUnderTest()
    {
        // A stopped program acts on no signal but the kill until it goes on.
        signal(SIGCONT);
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Whether the program in the terminal is reading; false when the terminal did not start.
    bool waitUntilReading()
    {
        return m_process.waitForStarted()
            && QTest::qWaitFor(
                   [this] { return QFileInfo::exists(m_folder.filePath(QStringLiteral("ready"))); },
                   answerTimeoutMs);
    }

    QString received() const { return m_folder.filePath(QStringLiteral("received")); }

    // Signals the terminal emulator's process (SIGSTOP stops it as a user or a debugger would).
    void signal(int number) const
    {
        if (m_process.processId() > 0) {
            ::kill(pid_t(m_process.processId()), number);
        }
    }

    // Whether the terminal takes keys. Freshly opened on a loaded machine, it can drop the first
    // keys for a moment after the window manager named it active, and the manager can name it
    // active before the input focus is there (typing then sends nothing): a probe character is
    // typed until one arrives, and what the test compares is what comes after it.
    bool waitUntilTakingKeys(SyntheticKeyboard &keyboard)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (QCoro::waitFor(UnicodeTyper::type(keyboard, Clock::system(), QStringLiteral("#")))
                != InsertionOutcome::inserted) {
                // The next attempt shows whether the wait was in vain.
                std::ignore = QTest::qWaitFor([&keyboard] {
                    return keyboard.focusedWindowIdentifier() != SyntheticKeyboard::contestedFocus;
                }, 2000);
                continue;
            }
            if (QTest::qWaitFor([this] { return allBytes().endsWith('#'); }, 2000)) {
                m_probe = allBytes().size();
                return true;
            }
        }
        return false;
    }

    // What arrived after the probe.
    QByteArray bytes() const { return allBytes().mid(m_probe); }

    // Waits until exactly `expected` has arrived; a failure shows what did.
    testing::AssertionResult hasReceived(const QByteArray &expected) const
    {
        if (QTest::qWaitFor([&] { return bytes() == expected; }, answerTimeoutMs)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
            << "the terminal handed over \"" << bytes().toPercentEncoding(" .").constData()
            << "\", not \"" << expected.constData() << "\"";
    }

private:
    QByteArray allBytes() const
    {
        QFile file(received());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    qsizetype m_probe = 0;
};

// The class name in WM_CLASS of the window the window manager names active.
QByteArray activeWindowClass()
{
    const xcb_window_t window = activeWindow();
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    if (window == XCB_WINDOW_NONE || xcb_connection_has_error(connection.get())) {
        return {};
    }
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection.get(),
                               xcb_get_property(connection.get(), 0, window, XCB_ATOM_WM_CLASS,
                                                XCB_ATOM_STRING, 0, 256),
                               nullptr),
        &std::free);
    if (!reply) {
        return {};
    }
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(reply.get())),
                           xcb_get_property_value_length(reply.get()));
    return value.split('\0').value(1);
}

// xterm and rxvt have no key that pastes the clipboard: Control+V reached the shell as ^V and the
// dictation was reported inserted. A cleanup reply with line breaks was typed with a Return for
// each, which a shell runs as a command. Both ways, the words now arrive as one line, and the
// user's clipboard is left as it was.
TEST_F(TextInsertionTest, TerminalsWithoutAPasteKeyGetTheWordsAsOneLineWhicheverTheMethod)
{
    struct Case
    {
        const char *name;
        QString program;
        QStringList arguments;
        QByteArray windowClass;
        bool paste;
    };
    const QStringList xterm {QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
                             QStringLiteral("-fs"), QStringLiteral("10")};
    const QStringList urxvt {QStringLiteral("-fn"), QStringLiteral("xft:DejaVu Sans Mono:size=10")};
    const QList<Case> cases {
        {"xterm, paste", QStringLiteral("xterm"), xterm, "XTerm", true},
        {"xterm, type", QStringLiteral("xterm"), xterm, "XTerm", false},
        {"urxvt, paste", QStringLiteral("urxvt"), urxvt, "URxvt", true},
        {"urxvt, type", QStringLiteral("urxvt"), urxvt, "URxvt", false},
    };
    const QString reply = QStringLiteral("Go\nforward ten meters.\r\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        copyElsewhere(userContent());
        TerminalUnderTest terminal(c.program, c.arguments);
        ASSERT_TRUE(terminal.waitUntilReading()) << c.program.toStdString() << " did not start";
        // The window manager may still name the case before's terminal, going away, as active:
        // the keyboard rightly sees no window of it and waits for the new one.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return activeWindowClass() == c.windowClass
                    && keyboard.focusedWindow()
                    == SyntheticKeyboard::FocusedWindow::terminalWithoutPasteKey;
            },
            answerTimeoutMs))
            << c.program.toStdString()
            << " never had the focus as a terminal without a paste key";
        ASSERT_TRUE(terminal.waitUntilTakingKeys(keyboard))
            << c.program.toStdString() << " took no key";

        TextInserter inserter(pasteboard, keyboard, Clock::system());
        const bool inserted = c.paste
            ? QCoro::waitFor(PasteInserter::finalOutcome(QCoro::waitFor(
                  inserter.paste(reply, true, restoreDelayMs, std::nullopt, context()))))
                == InsertionOutcome::inserted
            : QCoro::waitFor(inserter.type(reply, context())) == InsertionOutcome::inserted;
        EXPECT_TRUE(inserted);
        EXPECT_TRUE(terminal.hasReceived("Go forward ten meters."));
        // Nothing came after the words either: the next text follows them directly.
        ASSERT_EQ(QCoro::waitFor(inserter.type(QStringLiteral("|end"), context())),
                  InsertionOutcome::inserted);
        EXPECT_TRUE(terminal.hasReceived("Go forward ten meters.|end"));
        EXPECT_TRUE(clipboardHasText(QStringLiteral("original text")));
    }
}

// xterm answers no ping, so whether it read its keys is seen on its connection to the display,
// where its keys wait while it is stopped (by the user, a debugger, a suspended session). Stopped
// for a few seconds while words are typed into it, it gets every character as itself once it goes
// on: no spare key took another meaning before it had read and handled its last press. Stopped for
// longer than typing waits, typing stops there, the keymap goes back, and what it reads when it
// goes on holds no wrong character (an unread spare key then types nothing).
TEST_F(TextInsertionTest, AStoppedTerminalThatAnswersNoPingReadsNoWrongCharacter)
{
    using namespace std::chrono_literals;
    struct Case
    {
        const char *name;
        std::chrono::milliseconds stoppedFor;
        InsertionOutcome outcome;
    };
    const QList<Case> cases {
        {"stopped 3 s", 3000ms, InsertionOutcome::inserted},
        {"stopped longer than typing waits", UnicodeTyper::readPatience + 3000ms,
         InsertionOutcome::cutShort},
    };
    const QStringList xterm {QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
                             QStringLiteral("-fs"), QStringLiteral("10")};
    // Several batches of spare keys: the keys are rebound while the terminal is stopped.
    const QString text = cjkRun(200);
    const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
    ASSERT_FALSE(mappingBefore.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalUnderTest terminal(QStringLiteral("xterm"), xterm);
        ASSERT_TRUE(terminal.waitUntilReading()) << "xterm did not start";
        ASSERT_TRUE(QTest::qWaitFor([] { return activeWindowClass() == "XTerm"; }, answerTimeoutMs))
            << "xterm never had the focus";
        ASSERT_TRUE(terminal.waitUntilTakingKeys(keyboard)) << "xterm took no key";

        TextInserter inserter(pasteboard, keyboard, Clock::system());
        auto typing = inserter.type(text, context());
        // Stopped once the first characters arrived: the next ones are on their way.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return terminal.bytes().size() >= 30; }, answerTimeoutMs))
            << "nothing arrived";
        terminal.signal(SIGSTOP);
        QTimer resume;
        resume.setSingleShot(true);
        QObject::connect(&resume, &QTimer::timeout, [&terminal] { terminal.signal(SIGCONT); });
        resume.start(c.stoppedFor);

        EXPECT_EQ(QCoro::waitFor(std::move(typing)), c.outcome);
        EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !resume.isActive(); },
                                    int(c.stoppedFor.count()) + answerTimeoutMs));
        // Whatever the terminal still had to read comes before this.
        ASSERT_EQ(QCoro::waitFor(inserter.type(QStringLiteral("|end"), context())),
                  InsertionOutcome::inserted);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return terminal.bytes().endsWith("|end"); }, answerTimeoutMs))
            << "the terminal handed over \"" << terminal.bytes().constData() << "\"";
        const QString arrived = QString::fromUtf8(terminal.bytes().chopped(4));
        if (c.outcome == InsertionOutcome::inserted) {
            EXPECT_EQ(arrived, text);
            continue;
        }
        // Each character that arrived is the text's next one, or one further on.
        qsizetype next = 0;
        for (const QChar character : arrived) {
            next = text.indexOf(character, next);
            ASSERT_GE(next, 0) << "a wrong character arrived: " << arrived.toStdString();
            ++next;
        }
        EXPECT_LT(arrived.size(), text.size());
    }
}

namespace {

// Whether the focused field, read as the paste's check reads it, comes to say it holds several
// lines: only then does a typed line break stay one.
bool focusedFieldComesToHoldSeveralLines()
{
    return QTest::qWaitFor(
        [] {
            const std::optional<PasteArrival::Field> field =
                QCoro::waitFor(PasteArrival::readFocused());
            return field && field->multiLine == true;
        },
        answerTimeoutMs);
}

} // namespace

// A GTK entry (zenity --entry), as a dialog or a chat input is: a line break of the words does
// not accept it half-way (it is a space, as a paste into the entry gives), and ‰, whose legacy
// keysym GTK types nothing for, arrives. The dialog takes the Return the user presses afterwards.
// A text area (the paste target fixture) gets the line break.
TEST_F(TextInsertionTest, AnEntryGetsEveryCharacterAndNoReturnATextAreaItsLineBreaks)
{
    const QString words = QStringLiteral("Hi Bob, new paragraph\nthe second line ‰ 日本");
    TextInserter inserter(pasteboard, keyboard, Clock::system(), &PasteArrival::readFocused);
    {
        QProcess zenity;
        zenity.start(QStringLiteral("zenity"),
                     {QStringLiteral("--entry"), QStringLiteral("--title"),
                      QStringLiteral("typed-entry"), QStringLiteral("--text"),
                      QStringLiteral("Message")});
        ASSERT_TRUE(zenity.waitForStarted()) << "zenity did not start";
        // Up, focused, and its entry readable.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                if (activeWindowClass() != "Zenity") {
                    return false;
                }
                const std::optional<PasteArrival::Field> field =
                    QCoro::waitFor(PasteArrival::readFocused());
                return field && field->text.isEmpty();
            },
            answerTimeoutMs))
            << "the entry never had the focus";
        EXPECT_EQ(QCoro::waitFor(inserter.type(words, context())), InsertionOutcome::inserted);
        EXPECT_FALSE(zenity.waitForFinished(500))
            << "the words accepted the dialog: "
            << zenity.readAllStandardOutput().trimmed().toStdString();
        ASSERT_TRUE(keyboard.postKey(SyntheticKeyboard::Key::Return, true));
        ASSERT_TRUE(keyboard.postKey(SyntheticKeyboard::Key::Return, false));
        ASSERT_TRUE(zenity.waitForFinished(answerTimeoutMs)) << "the dialog took no Return";
        EXPECT_EQ(QString::fromUtf8(zenity.readAllStandardOutput()).trimmed(),
                  QStringLiteral("Hi Bob, new paragraph the second line ‰ 日本"));
    }
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    ASSERT_TRUE(focusedFieldComesToHoldSeveralLines())
        << "the fixture's field never said it holds several lines";
    EXPECT_EQ(QCoro::waitFor(inserter.type(words, context())), InsertionOutcome::inserted);
    EXPECT_TRUE(target.waitForText(words, 3000))
        << "the field holds: " << target.text().toStdString();
}

// Chromium on X11 gives none of its windows the ACTIVE state on the accessibility bus, though its
// focused text area has FOCUSED and MULTI_LINE: the field is looked for in the window the window
// manager calls active, so a line break typed there is a line break, not a space.
TEST_F(TextInsertionTest, ALineBreakReachesATextAreaWhoseWindowNeverSaysItIsActive)
{
    const QString words = QStringLiteral("Hi Bob, new paragraph\nthe second line");
    TextInserter inserter(pasteboard, keyboard, Clock::system(), &PasteArrival::readFocused);
    ASSERT_TRUE(target.start({QStringLiteral("--accessible"), QStringLiteral("--never-active")}))
        << "fixture sonorvelle_paste_target never got the focus";
    ASSERT_TRUE(focusedFieldComesToHoldSeveralLines())
        << "the text area of a window that never says it is active was not found";
    EXPECT_EQ(QCoro::waitFor(inserter.type(words, context())), InsertionOutcome::inserted);
    EXPECT_TRUE(target.waitForText(words, 3000))
        << "the field holds: " << target.text().toStdString();
}

// The application quits in the middle of a typing run: the run never resumes, so the quit puts
// the keymap and Caps Lock back itself, and the next run (the application started again) has
// every spare key and types a text whole.
TEST_F(TextInsertionTest, AQuitWhileTypingPutsTheKeymapAndCapsLockBack)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    constexpr int capsLock = 66;
    const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
    ASSERT_TRUE(runInjector({QStringLiteral("tap:%1").arg(capsLock)}));
    ASSERT_TRUE(QTest::qWaitFor(capsLockOn, answerTimeoutMs)) << "Caps Lock did not lock";
    {
        // Kept as the application keeps them, never destroyed: the run a quit stops never
        // resumes there, here it still may.
        auto *quitting = new X11Keyboard;
        auto *quitted = new X11Pasteboard;
        auto &inserter = *new TextInserter(*quitted, *quitting, Clock::system());
        auto typing = inserter.type(cjkRun(300), context());
        ASSERT_TRUE(QTest::qWaitFor([this] { return target.text().size() >= 30; }, answerTimeoutMs))
            << "the field holds: " << target.text().toStdString();
        inserter.settleAll(std::chrono::milliseconds(500));
        // At once, before the event loop runs again: after a quit it never does.
        EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back at the quit";
        EXPECT_TRUE(capsLockOn()) << "Caps Lock was not put back at the quit";
        ASSERT_TRUE(typing.isReady()) << "the insertion did not end at the quit";
        EXPECT_EQ(QCoro::waitFor(std::move(typing)), InsertionOutcome::cutShort);
        EXPECT_TRUE(keysDown().isEmpty());
    }
    ASSERT_TRUE(runInjector({QStringLiteral("tap:%1").arg(capsLock)}));
    ASSERT_TRUE(QTest::qWaitFor([] { return !capsLockOn(); }, answerTimeoutMs));
    ASSERT_TRUE(target.clear());
    const QString next = QStringLiteral("café 日本 ok");
    EXPECT_EQ(QCoro::waitFor(UnicodeTyper::type(keyboard, Clock::system(), next)),
              InsertionOutcome::inserted);
    EXPECT_TRUE(target.waitForText(next, 3000))
        << "the field holds: " << target.text().toStdString();
    EXPECT_EQ(keyboardMapping(), mappingBefore);
}

// The display's whole XKB keymap as text: every key's levels, types and actions, which the core
// keymap rows do not show.
std::string xkbKeymap()
{
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t *x = connection.get();
    if (!xkb_x11_setup_xkb_extension(x, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                     XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                     nullptr, nullptr)) {
        return {};
    }
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context.get(), x, xkb_x11_get_core_keyboard_device_id(x),
                                       XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap) {
        return {};
    }
    std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    return text ? std::string(text.get()) : std::string();
}

// Counts the keymap changes every client on the display is told of (and fetches the keymap
// again for) from its making on.
class KeymapChanges
{
public:
    KeymapChanges()
        : m_connection(xcb_connect(nullptr, nullptr))
    { }

    int count()
    {
        xcb_connection_t *x = m_connection.get();
        // The server sends the notices before the answer to a request made after them.
        std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY
                && reinterpret_cast<xcb_mapping_notify_event_t *>(event)->request
                    == XCB_MAPPING_KEYBOARD) {
                ++m_count;
            }
            std::free(event);
        }
        return m_count;
    }

private:
    XcbConnection m_connection;
    int m_count = 0;
};

// Every change of the keymap makes every client fetch it again and the window manager grab its
// keys anew: a text whose characters fit the spare keys binds them with one change and puts them
// back with one; one with more characters than spare keys rebinds only what each batch needs, each
// batch with a few. Whatever the layout, the keymap comes back whole, to the last level of every
// key, those the changes passed over included.
TEST_F(TextInsertionTest, ATypedTextChangesTheKeymapOnceToBindAndOnceToPutBack)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    LayoutSwitch layouts;
    ASSERT_TRUE(layouts.saved()) << "xkbcomp could not save the display's keymap";
    // The server tells every client of a whole new keymap when keys come from another device
    // than the last ones: the synthetic keys' device takes over here, before the counting.
    constexpr int shift = 50;
    ASSERT_TRUE(runInjector({QStringLiteral("tap:%1").arg(shift)}));
    struct Case
    {
        const char *layout;
        QString text;
        int changes;
    };
    // The display's own layout first (the tests' default keymap: 19 spare keys, which one request
    // can write 14 of together).
    const QList<Case> cases {
        {nullptr, unicodeText, 2},
        {nullptr, cjkRun(60), 4},
        {"de", unicodeText + QStringLiteral(" «€»"), 2},
        {"fr", unicodeText + QStringLiteral(" ¿ß?"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout ? c.layout : "the display's own layout");
        if (c.layout) {
            ASSERT_TRUE(layouts.use(c.layout));
        }
        const std::string xkbBefore = xkbKeymap();
        ASSERT_FALSE(xkbBefore.empty());
        const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
        ASSERT_TRUE(target.clear());
        KeymapChanges changes;
        EXPECT_EQ(QCoro::waitFor(UnicodeTyper::type(keyboard, Clock::system(), c.text)),
                  InsertionOutcome::inserted);
        EXPECT_TRUE(target.waitForText(c.text, 3000))
            << "the field holds: " << target.text().toStdString();
        EXPECT_EQ(changes.count(), c.changes);
        EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back";
        EXPECT_EQ(xkbKeymap(), xkbBefore) << "a key came back changed";
    }
}

// A process killed while it types (a crash: none of its own code runs again) leaves its spare
// keys bound and Caps Lock off. The next start puts both back, and types a text whole.
TEST_F(TextInsertionTest, AKeymapAKilledTypingProcessLeftIsPutBackAtTheNextStart)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    const QString typist = FixtureProgram::path(u"sonorvelle_typist");
    ASSERT_FALSE(typist.isEmpty()) << "fixture program sonorvelle_typist was not built";
    constexpr int capsLock = 66;
    const std::vector<xcb_keysym_t> mappingBefore = keyboardMapping();
    ASSERT_TRUE(runInjector({QStringLiteral("tap:%1").arg(capsLock)}));
    ASSERT_TRUE(QTest::qWaitFor(capsLockOn, answerTimeoutMs)) << "Caps Lock did not lock";
    QProcess typing;
    typing.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    typing.start(typist, {cjkRun(300)});
    ASSERT_TRUE(QTest::qWaitFor([this] { return target.text().size() >= 30; }, answerTimeoutMs))
        << "the field holds: " << target.text().toStdString();
    ::kill(pid_t(typing.processId()), SIGKILL);
    ASSERT_TRUE(typing.waitForFinished(answerTimeoutMs));
    const bool leftBound = keyboardMapping() != mappingBefore;
    const bool leftCapsLockOff = !capsLockOn();

    X11Keyboard nextStart;
    EXPECT_TRUE(leftBound) << "the killed process left no key bound: the test shows nothing";
    EXPECT_TRUE(leftCapsLockOff);
    EXPECT_EQ(keyboardMapping(), mappingBefore) << "the keymap was not put back at the next start";
    EXPECT_TRUE(capsLockOn()) << "Caps Lock was not put back at the next start";
    ASSERT_TRUE(runInjector({QStringLiteral("tap:%1").arg(capsLock)}));
    ASSERT_TRUE(QTest::qWaitFor([] { return !capsLockOn(); }, answerTimeoutMs));
    ASSERT_TRUE(target.clear());
    const QString next = QStringLiteral("café 日本 ok");
    EXPECT_EQ(QCoro::waitFor(UnicodeTyper::type(nextStart, Clock::system(), next)),
              InsertionOutcome::inserted);
    EXPECT_TRUE(target.waitForText(next, 3000))
        << "the field holds: " << target.text().toStdString();
    EXPECT_EQ(keyboardMapping(), mappingBefore);
}

namespace {

// Whether the process is stopped (by a signal), as /proc tells.
bool processStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.mid(afterName + 2, 1) == "T";
}

} // namespace

// A typing process killed at any moment leaves no key down: Shift held would turn what the user
// types next into capitals and shortcuts, and a key left down repeats in their field. The typist
// is stopped at random moments while it types, and the keyboard looked at meanwhile: what a kill
// at that moment would leave behind.
TEST_F(TextInsertionTest, ATypingProcessStoppedAtAnyMomentHoldsNoKeyDown)
{
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    const QString typist = FixtureProgram::path(u"sonorvelle_typist");
    ASSERT_FALSE(typist.isEmpty()) << "fixture program sonorvelle_typist was not built";
    QProcess typing;
    typing.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Half of its characters on the Shift level of a spare key.
    typing.start(typist, {cjkRun(300)});
    ASSERT_TRUE(typing.waitForStarted());
    const pid_t pid = pid_t(typing.processId());
    std::mt19937 random(20261214);
    int stops = 0;
    QStringList held;
    while (!typing.waitForFinished(0)) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution(0, 2000)(random)));
        if (::kill(pid, SIGSTOP) != 0) {
            break;
        }
        QElapsedTimer waited;
        waited.start();
        while (!processStopped(pid) && waited.elapsed() < answerTimeoutMs) { }
        ++stops;
        if (const QList<int> down = keysDown(); !down.isEmpty()) {
            QStringList codes;
            for (const int code : down) {
                codes.append(QString::number(code));
            }
            held.append(codes.join(u'+'));
        }
        ::kill(pid, SIGCONT);
        // The target reports its text through a pipe, which must not fill meanwhile.
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(typing.state(), QProcess::NotRunning);
    EXPECT_EQ(typing.readAllStandardOutput().trimmed().split('\n').last(), "inserted");
    EXPECT_TRUE(target.waitForText(cjkRun(300), answerTimeoutMs));
    EXPECT_GE(stops, 100) << "typing ended before it was looked at enough";
    EXPECT_TRUE(held.isEmpty()) << "keys held at " << held.size() << " of " << stops
                                << " stops: " << held.join(u' ').toStdString();
}

// Programs that keep what they read of the clipboard until its owner changes (the caching client
// fixture): a browser (Chromium, Electron), a Wine program whose clipboard is run by a process of
// its own, and a clipboard manager fetching the text at every owner change, which runs beside
// every paste here. Whatever one of them read stays its answer until the clipboard is taken anew,
// so each change of what the clipboard answers must be a new ownership.
class CachingClientsTest : public TextInsertionTest
{
protected:
    void SetUp() override
    {
        TextInsertionTest::SetUp();
        ASSERT_FALSE(FixtureProgram::path(u"sonorvelle_caching_client").isEmpty())
            << "fixture program sonorvelle_caching_client was not built";
    }

    // One program of the caching client fixture ("browser", "wine", "manager"), started and
    // ready: a window with the focus, or a manager that read the clipboard. The manager runs from
    // a program file of its own: another program than the target, as a clipboard manager is.
    static bool start(PasteTarget &client, const QStringList &arguments)
    {
        const bool manager = arguments.value(0) == QStringLiteral("manager");
        return client.start(arguments, manager ? u"sonorvelle_caching_manager"
                                               : u"sonorvelle_caching_client");
    }

    // A dictation as its session hands it over: the read at key down, the save at the release,
    // then the paste, whose keys go out in their turn.
    InsertionResult dictate(TextInserter &inserter, const QString &words)
    {
        traces.append(std::make_shared<DictationTrace>(100 + traces.size()));
        SessionContext session;
        session.trace = traces.last();
        inserter.readClipboardAhead();
        const PasteInserter::SnapshotTask snapshot = inserter.beginSnapshot();
        return QCoro::waitFor(inserter.paste(words, true, restoreDelayMs, snapshot, session));
    }

    // Whether every paste handed over so far sent its keys (or gave up).
    static bool keysSent(TextInserter &inserter)
    {
        QCoro::Task<> sent = inserter.keysSent();
        return QTest::qWaitFor([&] { return sent.isReady(); },
                               int(PasteInserter::modifierPatience.count()) + answerTimeoutMs);
    }

    // The insertion's outcome once nothing changes it any more, by name; "unsettled" when it did
    // not settle past the time a late fetch is answered.
    static std::string settledOutcome(const InsertionResult &insertion)
    {
        if (!QTest::qWaitFor([&] { return PasteOutcomes::settled(insertion).has_value(); },
                             int(PasteInserter::answerBound.count()) + answerTimeoutMs)) {
            return "unsettled";
        }
        switch (*PasteOutcomes::settled(insertion)) {
        case InsertionOutcome::inserted:
            return "inserted";
        case InsertionOutcome::onClipboard:
            return "on the clipboard";
        case InsertionOutcome::notInserted:
            return "not inserted";
        case InsertionOutcome::cutShort:
            return "cut short";
        }
        return "unsettled";
    }

    // What each Control+V into the client inserted, in order.
    static QStringList pastesInto(const PasteTarget &client)
    {
        QStringList result;
        for (const QByteArray &paste : client.said("paste ")) {
            result.append(paste == "none" ? QStringLiteral("(nothing)")
                                          : QString::fromUtf8(QByteArray::fromBase64(paste)));
        }
        return result;
    }

    // What the manager fetched at each owner change, in order.
    static QStringList readsBy(const PasteTarget &manager)
    {
        QStringList result;
        for (const QByteArray &read : manager.said("read ")) {
            result.append(QString::fromUtf8(QByteArray::fromBase64(read)));
        }
        return result;
    }

    static testing::AssertionResult neverRead(const PasteTarget &manager, const QStringList &words)
    {
        const QStringList reads = readsBy(manager);
        for (const QString &read : reads) {
            for (const QString &dictated : words) {
                if (read.contains(dictated.trimmed())) {
                    return testing::AssertionFailure()
                        << "the clipboard manager got dictated words; it read, at each owner "
                           "change: "
                        << testing::PrintToString(reads);
                }
            }
        }
        return testing::AssertionSuccess();
    }

    // Whether an application that never read the clipboard before gets `text` from it (an empty
    // text: none), within the answer timeout.
    static testing::AssertionResult everyoneGets(const QString &text)
    {
        QHash<QByteArray, QByteArray> offered;
        const bool got = QTest::qWaitFor(
            [&] {
                offered = dumpClipboard();
                return QString::fromUtf8(QByteArray::fromBase64(offered.value("text"))) == text;
            },
            answerTimeoutMs);
        if (got) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
            << "a fresh reader gets \""
            << QString::fromUtf8(QByteArray::fromBase64(offered.value("text"))).toStdString()
            << "\", types " << offered.value("formats").toStdString();
    }

    // The user presses Control+V, into whichever window has the focus.
    static bool userPastes()
    {
        return FixtureProgram::injectKeys({QStringLiteral("down:%1").arg(controlLeft()),
                                           QStringLiteral("tap:%1").arg(keycodeFor(XKB_KEY_v)),
                                           QStringLiteral("up:%1").arg(controlLeft())},
                                          answerTimeoutMs);
    }

    static quint32 controlLeft() { return keycodeFor(XKB_KEY_Control_L); }

    // Every dictation's timeline, for the failure messages.
    std::string timelines() const
    {
        std::string result;
        for (const auto &dictation : traces) {
            result += "\n  " + PasteOutcomes::marks(*dictation).join(u' ').toStdString();
        }
        return result;
    }

    QList<std::shared_ptr<DictationTrace>> traces;
};

// Chromium answers a paste from the text it fetched as long as the owner stays the same. Into it,
// dictations back to back and in a row each land their own words, once and in order, and the user's
// clipboard is everyone's afterwards; the clipboard manager beside it never gets the words.
TEST_F(CachingClientsTest, ABrowserGetsEachDictationsOwnWordsOnce)
{
    struct Case
    {
        const char *name;
        int dictations;
        // From the keys of one dictation to the release of the next.
        int gapMs;
        // How long the browser takes to handle each Control+V.
        int stallMs;
    };
    const QList<Case> cases {
        {"back to back, the second 200 ms after the first's keys", 2, 200, 0},
        {"in a row, 0.5 s apart", 3, 500, 0},
        {"in a row, 2 s apart", 3, 2000, 0},
        {"back to back, each paste handled 1 s late by a busy renderer", 2, 200, 1000},
    };
    TextInserter inserter(pasteboard, keyboard, Clock::system());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        traces.clear();
        copyElsewhere(userContent());
        PasteTarget manager;
        ASSERT_TRUE(start(manager, {QStringLiteral("manager")}))
            << "the caching client did not start as a clipboard manager";
        PasteTarget browser;
        ASSERT_TRUE(start(browser,
                          c.stallMs > 0
                              ? QStringList {QStringLiteral("browser"), QStringLiteral("--stall"),
                                             QString::number(c.stallMs)}
                              : QStringList {QStringLiteral("browser")}))
            << "the browser-like client never got the focus";

        QStringList words;
        QList<InsertionResult> insertions;
        for (int n = 1; n <= c.dictations; ++n) {
            if (n > 1) {
                QTest::qWait(c.gapMs);
            }
            words.append(QStringLiteral("dictation %1 of %2. ").arg(n).arg(c.dictations));
            insertions.append(dictate(inserter, words.last()));
            ASSERT_TRUE(keysSent(inserter)) << "the keys never went out" << timelines();
        }
        for (const InsertionResult &insertion : insertions) {
            EXPECT_EQ(settledOutcome(insertion), "inserted") << timelines();
        }
        EXPECT_TRUE(browser.waitForText(words.join(QString())))
            << "each paste got: " << testing::PrintToString(pastesInto(browser)) << timelines();
        EXPECT_EQ(pastesInto(browser), words) << timelines();
        EXPECT_TRUE(everyoneGets(QStringLiteral("original text")));
        EXPECT_TRUE(neverRead(manager, words));
        EXPECT_TRUE(readsBy(manager).contains(QStringLiteral("original text")))
            << "the manager never read what everyone gets: "
            << testing::PrintToString(readsBy(manager));
    }
}

// Once a dictation's words are in the browser, the user's own Control+V there pastes what the user
// had copied, not the words the browser fetched for the dictation.
TEST_F(CachingClientsTest, TheUsersOwnPasteIntoABrowserAfterADictationGetsTheUsersClipboard)
{
    TextInserter inserter(pasteboard, keyboard, Clock::system());
    for (const int afterMs : {1500, 3000}) {
        SCOPED_TRACE(QStringLiteral("the user pastes %1 ms after the words arrived")
                         .arg(afterMs)
                         .toStdString());
        traces.clear();
        copyElsewhere(userContent());
        PasteTarget browser;
        ASSERT_TRUE(start(browser, {QStringLiteral("browser")}))
            << "the browser-like client never got the focus";
        const QString words = QStringLiteral("dictated words. ");
        const InsertionResult insertion = dictate(inserter, words);
        ASSERT_TRUE(browser.waitForText(words))
            << "each paste got: " << testing::PrintToString(pastesInto(browser)) << timelines();
        QTest::qWait(afterMs);
        ASSERT_TRUE(userPastes());
        EXPECT_TRUE(browser.waitForText(words + QStringLiteral("original text")))
            << "each paste got: " << testing::PrintToString(pastesInto(browser)) << timelines();
        EXPECT_EQ(settledOutcome(insertion), "inserted") << timelines();
        EXPECT_EQ(pastesInto(browser), (QStringList {words, QStringLiteral("original text")}));
    }
}

// A Wine program's clipboard is run by a process of its own, which reads the list of types at each
// owner change and fetches the text from its own connection after the Control+V: the program gets
// the words all the same, the record says inserted, and afterwards everyone has the user's
// clipboard, the program too. The clipboard manager beside it never gets the words.
TEST_F(CachingClientsTest, AWineProgramGetsTheWordsThroughItsClipboardProcess)
{
    struct Case
    {
        const char *name;
        Pasteboard::Snapshot user;
        // What a paste of the user's clipboard inserts.
        QString userText;
    };
    const QList<Case> cases {
        {"the user had copied text, HTML and an image", userContent(),
         QStringLiteral("original text")},
        {"the user had copied only an image", {{redSquare()}}, {}},
    };
    TextInserter inserter(pasteboard, keyboard, Clock::system());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        traces.clear();
        copyElsewhere(c.user);
        PasteTarget manager;
        ASSERT_TRUE(start(manager, {QStringLiteral("manager")}))
            << "the caching client did not start as a clipboard manager";
        PasteTarget program;
        ASSERT_TRUE(start(program, {QStringLiteral("wine")}))
            << "the Wine-like client never got the focus";

        const QString words = QStringLiteral("words for the Wine program. ");
        const InsertionResult insertion = dictate(inserter, words);
        EXPECT_EQ(settledOutcome(insertion), "inserted") << timelines();
        EXPECT_TRUE(program.waitForText(words))
            << "each paste got: " << testing::PrintToString(pastesInto(program)) << timelines();
        EXPECT_TRUE(everyoneGets(c.userText));
        EXPECT_EQ(dumpClipboard().value("image"), QByteArray("8x8 #c81e28"))
            << "the user's image is not everyone's";

        // The user pastes there a moment later and gets what they had copied.
        QTest::qWait(1500);
        ASSERT_TRUE(userPastes());
        const QString userPaste = c.userText.isEmpty() ? QStringLiteral("(nothing)") : c.userText;
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return pastesInto(program).size() == 2; }, answerTimeoutMs));
        EXPECT_EQ(pastesInto(program), (QStringList {words, userPaste})) << timelines();
        EXPECT_TRUE(neverRead(manager, {words}));
    }
}

} // namespace

} // namespace TextInsertionTests
