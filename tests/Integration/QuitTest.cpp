// Quitting the real application from its tray menu, as a user does, right after each kind of
// session and while background work still runs: the process must end by itself with status 0 and
// leave no crash report for its next start to send.

#include "FixtureProgram.h"
#include "Integration/AccessibleTree.h"
#include "Integration/AppHome.h"
#include "Integration/AudioFeeder.h"
#include "Integration/FocusFixture.h"
#include "Integration/X11TestSupport.h"

#include "TestSupport/TestTime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace QuitTests {

namespace {

const int answerTimeoutMs = TestTime::scaledMs(15000);
const QString recordingPath = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");

bool inject(const QStringList &steps)
{
    return FixtureProgram::injectKeys(steps, answerTimeoutMs);
}

QString tap(xkb_keysym_t key)
{
    return QStringLiteral("tap:%1").arg(keycodeFor(key));
}

// The 32-bit items of a window's property (atoms, windows), empty when it has none.
QList<uint32_t> listProperty(xcb_connection_t *x, xcb_window_t window, const char *name,
                             xcb_atom_t type)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            x, xcb_get_property(x, 0, window, internAtom(x, name), type, 0, 1024), nullptr),
        &std::free);
    if (!reply) {
        return {};
    }
    const auto *items = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return QList<uint32_t>(
        items, items + xcb_get_property_value_length(reply.get()) / int(sizeof(uint32_t)));
}

// Whether the window says it is a utility window: the voice bar and its toasts are (they take
// the mouse, so the window manager lists them), and no click or key answers them.
bool isUtilityWindow(xcb_connection_t *x, xcb_window_t window)
{
    return listProperty(x, window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM)
        .contains(internAtom(x, "_NET_WM_WINDOW_TYPE_UTILITY"));
}

// A window of process `pid` that the window manager lists and the user answers (the sign-in
// alert, the settings window; not the voice bar's toasts); absent while there is none.
std::optional<xcb_window_t> listedWindowOf(qint64 pid)
{
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get())) {
        return std::nullopt;
    }
    xcb_connection_t *x = connection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const xcb_atom_t pidAtom = internAtom(x, "_NET_WM_PID");
    for (const xcb_window_t window : listProperty(x, root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
        if (cardinalProperty(x, window, pidAtom) == std::optional<uint32_t>(uint32_t(pid))
            && !isUtilityWindow(x, window)) {
            return window;
        }
    }
    return std::nullopt;
}

class QuitTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(dictationSessionGap(recordingPath,
                                      {u"sonorvelle_key_injector", u"sonorvelle_audio_feeder"})
                      .toStdString(),
                  "");
        ASSERT_TRUE(home.isValid());
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::fprintf(stderr, "--- application log ---\n%s\n", qPrintable(home.log()));
        }
        AppHome::quit(app);
    }

    // Starts the application on the settings `defaults`, with `environment` on top of the
    // session's, and waits until its tray icon shows and its keys listen.
    void launch(const QByteArray &defaults, const QProcessEnvironment &extra = {})
    {
        ASSERT_TRUE(home.writeDefaults(defaults));
        QProcessEnvironment environment = home.environment();
        for (const QString &key : extra.keys()) {
            environment.insert(key, extra.value(key));
        }
        // A fresh log per run: each run's lines are its own.
        QFile::remove(home.logPath());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(SONORVELLE_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(answerTimeoutMs)) << "the application did not start";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !trayIconOf(app.processId()).isEmpty(); },
                                    answerTimeoutMs))
            << "tray host: no status icon (scripts/test starts trayer)";
    }

    bool waitForLog(const QString &text)
    {
        return QTest::qWaitFor([&] { return home.log().contains(text); }, answerTimeoutMs);
    }

    // Holds `key` until the first session records. The key listener comes up a moment after the
    // tray icon: a press it missed is let go and made again.
    void holdUntilRecording(quint32 key)
    {
        const auto started = [&] {
            return QTest::qWaitFor(
                [&] { return home.log().contains(QStringLiteral("dictation: start #1")); }, 1000);
        };
        bool recording = false;
        for (int attempt = 0; attempt < 10 && !recording; ++attempt) {
            ASSERT_TRUE(inject({QStringLiteral("down:%1").arg(key)}));
            recording = started();
            if (!recording) {
                ASSERT_TRUE(inject({QStringLiteral("up:%1").arg(key)}));
            }
        }
        ASSERT_TRUE(recording) << "no session started on the key";
    }

    // A click on the tray icon, then on the menu's last entry, "Quit Sonorvelle".
    void quitFromTrayMenu()
    {
        const qint64 pid = app.processId();
        const QRect icon = settledTrayIconOf(pid, answerTimeoutMs);
        ASSERT_FALSE(icon.isEmpty()) << "tray host: no status icon";
        const QList<QRect> before = overrideRedirectWindowsOf(pid);
        QRect menu;
        ASSERT_TRUE(clickAt(icon.center()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const QRect &frame : overrideRedirectWindowsOf(pid)) {
                    // The menu pops up at the click on the icon; the voice bar and its toasts
                    // hang from the top centre.
                    if (!before.contains(frame) && frame.height() > 100 && frame.top() >= icon.top()
                        && frame.left() <= icon.right() && frame.right() >= icon.left()) {
                        menu = frame;
                        return true;
                    }
                }
                return false;
            },
            answerTimeoutMs))
            << "the icon's menu did not open";
        ASSERT_TRUE(clickAt(QPoint(menu.center().x(), menu.bottom() - 10)));
    }

    // The application ends by itself, normally, with status 0, and its next start has no crash
    // to report.
    void expectCleanEnd(const std::string &when)
    {
        const bool ended = app.waitForFinished(answerTimeoutMs);
        EXPECT_TRUE(ended) << "the application did not quit " << when;
        if (!ended) {
            // Where it stands, for the failure's report.
            QProcess::execute(QStringLiteral("gdb"),
                              {QStringLiteral("-batch"), QStringLiteral("-p"),
                               QString::number(app.processId()), QStringLiteral("-ex"),
                               QStringLiteral("thread apply all bt 12")});
            return;
        }
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "the application crashed " << when;
        EXPECT_EQ(app.exitCode(), 0) << when;
        const QString report =
            home.filePath(QStringLiteral("data/org.sonorvelle.Sonorvelle/crash-report.pending"));
        QFile pending(report);
        if (pending.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "the next start would report a crash " << when << ":\n"
                          << pending.readAll().toStdString();
            pending.close();
            QFile::remove(report);
        }
    }

    AppHome home;
    QProcess app;
};

enum class Session { dictation, cancel, ask };

class QuitAfterSessionTest
    : public QuitTest
    , public testing::WithParamInterface<Session>
{
protected:
    // One session of the kind, held on its key while the recording plays, to its end.
    void runSession()
    {
        const quint32 key =
            keycodeFor(GetParam() == Session::ask ? XKB_KEY_Alt_R : XKB_KEY_Super_R);
        ASSERT_NE(key, 0u);
        ASSERT_NO_FATAL_FAILURE(holdUntilRecording(key));
        AudioFeeder feeder;
        feeder.start(recordingPath);
        if (GetParam() == Session::cancel) {
            ASSERT_TRUE(feeder.waitFor("speech-start"));
            ASSERT_TRUE(inject({tap(XKB_KEY_Escape)}));
        } else {
            ASSERT_TRUE(feeder.waitFor("speech-end"));
        }
        ASSERT_TRUE(inject({QStringLiteral("up:%1").arg(key)}));
        ASSERT_TRUE(waitForLog(QStringLiteral("trace #1 summary:"))) << "the session never ended";
        feeder.stop();
        // A signed-out question ends on the answer card instead, which leaves the menu alone.
        if (GetParam() != Session::ask) {
            ASSERT_NO_FATAL_FAILURE(answerSignInAlertLater());
        }
    }

    // Signed out, a session ends in the question whether to sign in, an alert that keeps the
    // tray's menu from opening while it is up: the user answers it with a click on Later. A click
    // on the button answers whether or not the alert has the keyboard yet; a key would depend on
    // the window manager and the alert finishing the focus hand-over first, which a loaded machine
    // can stretch past the key (the alert's own tests cover that hand-over).
    void answerSignInAlertLater()
    {
        const qint64 pid = app.processId();
        std::optional<xcb_window_t> alert;
        if (!QTest::qWaitFor(
                [&] {
                    alert = listedWindowOf(pid);
                    return alert && !windowFrame(*alert).isEmpty();
                },
                3000)) {
            return;
        }
        AccessibleTree tree;
        ASSERT_TRUE(tree.connected()) << "AT-SPI bus: run the test through scripts/test";
        std::optional<AccessibleTree::Node> later;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                later = tree.find(pid, QStringLiteral("Later"), QStringLiteral("button"));
                return later && windowFrame(*alert).contains(later->extents);
            },
            answerTimeoutMs))
            << "the alert shows no Later button where it is drawn";
        ASSERT_TRUE(clickAt(later->extents.center()));
        std::optional<xcb_window_t> left;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                left = listedWindowOf(pid);
                return !left;
            },
            answerTimeoutMs))
            << "a click on Later did not answer the alert: window " << *left
            << (*left == *alert ? " (the alert)" : " (not the alert)") << " is still listed, at "
            << qPrintable(QStringLiteral("%1,%2 %3x%4")
                              .arg(windowFrame(*left).x())
                              .arg(windowFrame(*left).y())
                              .arg(windowFrame(*left).width())
                              .arg(windowFrame(*left).height()))
            << "; the button was at "
            << qPrintable(QStringLiteral("%1,%2")
                              .arg(later->extents.center().x())
                              .arg(later->extents.center().y()));
    }
};

std::string sessionName(const testing::TestParamInfo<Session> &info)
{
    switch (info.param) {
    case Session::dictation:
        return "Dictation";
    case Session::cancel:
        return "Cancel";
    case Session::ask:
        return "Ask";
    }
    return "Unknown";
}

} // namespace

TEST_P(QuitAfterSessionTest, QuittingFromTheTrayMenuEndsTheApplicationCleanly)
{
    constexpr int runs = 4;
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run #" + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(launch(R"({"onboardingCompleted": true, "cleanupMode": "rules"})"));
        ASSERT_NO_FATAL_FAILURE(runSession());
        ASSERT_NO_FATAL_FAILURE(quitFromTrayMenu());
        expectCleanEnd("after run #" + std::to_string(run));
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, QuitAfterSessionTest,
                         testing::Values(Session::dictation, Session::cancel, Session::ask),
                         sessionName);

namespace {

// Words the recogniser's dictionary lacks, each pronounced through the pronunciation library when
// the terms are worked into a decoder: a dictionary this long keeps that work going for a while.
QByteArray defaultsWithManyTerms(int count)
{
    static const char *const onsets[] = {"b", "dr", "f", "gl", "k", "m", "pr", "sk", "t", "v", "z"};
    static const char *const vowels[] = {"a", "e", "i", "o", "u", "ai", "ou"};
    static const char *const codas[] = {"lk", "mb", "nt", "rv", "sk", "x"};
    QByteArray terms;
    for (int i = 0; i < count; ++i) {
        QByteArray word;
        int n = i;
        for (int syllable = 0; syllable < 3; ++syllable) {
            word += onsets[n % 11];
            n /= 11;
            word += vowels[n % 7];
            n /= 7;
        }
        word += codas[i % 6];
        terms += (i ? ",\"" : "\"") + word + "\"";
    }
    return R"({"onboardingCompleted": true, "cleanupMode": "rules", "sharedDictionaryTerms": [)"
        + terms + "]}";
}

} // namespace

// A term added in the settings window is worked into the idle recogniser at once, on a thread of
// its own that spends its time inside pocketsphinx and espeak-ng; the user quits right after.
TEST_F(QuitTest, QuittingWhileADictionaryEditIsWorkedIntoTheRecogniserEndsCleanly)
{
    AccessibleTree tree;
    ASSERT_TRUE(tree.connected()) << "AT-SPI bus: run the test through scripts/test";
    ASSERT_NO_FATAL_FAILURE(launch(defaultsWithManyTerms(1500)));
    const qint64 pid = app.processId();
    const auto press = [&](const QString &name) {
        std::optional<AccessibleTree::Node> node;
        const bool found = QTest::qWaitFor(
            [&] {
                node = tree.find(pid, name);
                return node && !node->extents.isEmpty();
            },
            answerTimeoutMs);
        return found && clickAt(node->extents.center());
    };

    // Started again, the application shows its settings window.
    QProcess second;
    second.setProcessEnvironment(app.processEnvironment());
    second.start(QStringLiteral(SONORVELLE_APP_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(answerTimeoutMs));
    ASSERT_TRUE(press(QStringLiteral("Dictionary"))) << "the settings window has no Dictionary tab";
    ASSERT_TRUE(press(QStringLiteral("Add a term…")));
    ASSERT_TRUE(inject({tap(XKB_KEY_q), tap(XKB_KEY_u), tap(XKB_KEY_o), tap(XKB_KEY_r),
                        tap(XKB_KEY_b), tap(XKB_KEY_Return)}));

    ASSERT_NO_FATAL_FAILURE(quitFromTrayMenu());
    expectCleanEnd("while a dictionary edit was being worked into the recogniser");
}

// speech-dispatcher stopped, its socket left behind: the answer speaker's engine, made on a thread
// of its own at launch, waits inside the daemon's client library (which tries to start the daemon
// again) when the user quits.
TEST_F(QuitTest, QuittingWhileSpeechDispatcherIsStoppedEndsCleanly)
{
    const QString socketPath = home.filePath(QStringLiteral("stopped-speechd.sock"));
    {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(descriptor, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                  0);
        ::close(descriptor);
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("SPEECHD_ADDRESS"), QStringLiteral("unix_socket:") + socketPath);
    ASSERT_NO_FATAL_FAILURE(
        launch(R"({"onboardingCompleted": true, "cleanupMode": "rules"})", extra));

    QElapsedTimer quitting;
    quitting.start();
    ASSERT_NO_FATAL_FAILURE(quitFromTrayMenu());
    expectCleanEnd("with speech-dispatcher stopped");
    std::printf("quit with speech-dispatcher stopped took %lld ms\n",
                static_cast<long long>(quitting.elapsed()));
}

// The user quits right after pressing the key while the focus read still waits for the focused
// field's application, which answers each request late: the read runs on Qt's global pool for up
// to its budget of eight seconds, and the quit does not wait for it past its own bound.
TEST_F(QuitTest, QuittingWhileTheFocusReadWaitsForASlowFieldEndsWithinTheBound)
{
    ASSERT_NO_FATAL_FAILURE(launch(R"({"onboardingCompleted": true, "cleanupMode": "rules"})"));
    FocusFixture field(answerTimeoutMs);
    ASSERT_EQ(field.error(), "") << field.error();
    ASSERT_EQ(field.command({{"field", "line"}, {"text", "slow"}, {"focus", true}}), "ok");
    ASSERT_EQ(field.command({{"answerDelayMs", 900}}), "ok");
    const quint32 key = keycodeFor(XKB_KEY_Super_R);
    ASSERT_NO_FATAL_FAILURE(holdUntilRecording(key));
    ASSERT_TRUE(inject({QStringLiteral("up:%1").arg(key)}));

    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(app.processId()), SIGTERM);
    expectCleanEnd("while the focus read waits");
    std::printf("quit while the focus read waits took %lld ms\n",
                static_cast<long long>(quitting.elapsed()));
    // The quit's own bound is 2 s.
    EXPECT_LT(quitting.elapsed(), 4000) << "the quit waited for the focus read";
    ASSERT_EQ(field.command({{"answerDelayMs", 0}}), "ok");
}

} // namespace QuitTests
