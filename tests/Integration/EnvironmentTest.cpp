// Checks that the desktop session the integration tests run in really offers every facility the
// other integration tests rely on: display and window manager, tray host, session and
// accessibility buses, keyring, sound server with its virtual microphone. Each failure names the
// facility, so a broken test run points at the session rather than at the code under test.

#include "FixtureProgram.h"
#include "Integration/X11TestSupport.h"

#include <QAccessible>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMediaDevices>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QUuid>
#include <QWidget>
#include <QtCore/qtestsupport_core.h>
#include <QtGui/qtestsupport_gui.h>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <qt6keychain/keychain.h>
#include <xcb/xcb.h>

namespace EnvironmentTests {

namespace {

// How long an external daemon gets to answer. Generous: these are not timing assertions.
constexpr int answerTimeoutMs = 10000;

const QString recordingPath = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");

// Waits for a D-Bus reply with the event loop running: the accessibility registry calls back
// into this application (it is a Qt application on that bus) before it answers some calls.
QDBusMessage callWithTimeout(const QDBusConnection &bus, const QDBusMessage &call)
{
    // The call is sent asynchronously with the same timeout the bus applies on its side, so a
    // daemon that never answers produces a D-Bus error reply rather than blocking the test.
    const QDBusPendingCall pending = bus.asyncCall(call, answerTimeoutMs);
    // qWaitFor keeps processing events while it polls, so calls the registry makes back into this
    // application are served before its own reply arrives.
    if (!QTest::qWaitFor([&pending] { return pending.isFinished(); }, answerTimeoutMs)) {
        // A synthetic error reply built from the call keeps the failure path uniform: callers only
        // check the reply type and read errorName and errorMessage.
        return call.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer in time"));
    }
    return pending.reply();
}

// Builds the call without sending it, so callWithTimeout decides how it is delivered and how long
// to wait.
QDBusMessage methodCall(const QString &service, const QString &path, const QString &interface,
                        const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return call;
}

// Reads one property through org.freedesktop.DBus.Properties.Get. On failure it returns an invalid
// QVariant and writes the error name and message into error, which must therefore point at a
// string. On success the single reply argument is a QDBusVariant, which is unwrapped into the
// plain value.
QVariant dbusProperty(const QDBusConnection &bus, const QString &service, const QString &path,
                      const QString &interface, const QString &name, QString *error)
{
    const QDBusMessage reply =
        callWithTimeout(bus,
                        methodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("Get"), {interface, name}));
    // An empty argument list is treated as a failure too, so constFirst below is never called on
    // an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return {};
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// One template serves the write, read and delete jobs, which all share the QKeychain::Job finished
// signal.
template<typename Job>
bool runKeychainJob(Job &job)
{
    bool finished = false;
    // The connection is made before start(), so a job that finishes at once during start() is
    // still seen.
    QObject::connect(&job, &QKeychain::Job::finished, [&finished] { finished = true; });
    job.start();
    // Returns false only on timeout; whether the job succeeded is read from its error()
    // afterwards.
    return QTest::qWaitFor([&finished] { return finished; }, answerTimeoutMs);
}

} // namespace

TEST(Environment, WindowManagerActivatesAShownWindow)
{
    // The later X11 property reads go straight to the display through xcb, so they mean nothing
    // unless Qt itself also runs on X11.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "X11 display: the integration tests run on the '"
        << QGuiApplication::platformName().toStdString()
        << "' platform; scripts/test starts Xvfb and sets DISPLAY";

    XcbConnection connection(xcb_connect(nullptr, nullptr));
    ASSERT_EQ(xcb_connection_has_error(connection.get()), 0) << "X11 display: cannot connect";
    // The first screen's root window is where an EWMH window manager publishes both
    // _NET_SUPPORTING_WM_CHECK and _NET_ACTIVE_WINDOW.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const xcb_atom_t activeWindow = internAtom(connection.get(), "_NET_ACTIVE_WINDOW");
    const xcb_atom_t wmCheck = internAtom(connection.get(), "_NET_SUPPORTING_WM_CHECK");
    ASSERT_NE(rootWindowProperty(connection.get(), root, wmCheck), XCB_WINDOW_NONE)
        << "window manager: no _NET_SUPPORTING_WM_CHECK on the root window (openbox not running)";

    QWidget window;
    window.setWindowTitle(QStringLiteral("Sonorvelle environment check"));
    window.resize(320, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.windowHandle(), answerTimeoutMs))
        << "X11 display: the window was never mapped and exposed";

    // winId() is the native X window id on the xcb platform, so it compares directly with the
    // value of the root property.
    const auto ourWindow = xcb_window_t(window.winId());
    xcb_window_t active = XCB_WINDOW_NONE;
    // The window manager sets _NET_ACTIVE_WINDOW some time after the map, so the property is
    // polled. active keeps the last value read, which the failure message then reports.
    const bool activated = QTest::qWaitFor(
        [&] {
            active = rootWindowProperty(connection.get(), root, activeWindow);
            return active == ourWindow;
        },
        answerTimeoutMs);
    EXPECT_TRUE(activated) << "window manager: _NET_ACTIVE_WINDOW is 0x" << std::hex << active
                           << ", not the shown window 0x" << ourWindow;
    // The X property and Qt's own notion of the active window are checked separately, so a failure
    // shows whether the window manager or Qt's event handling is at fault.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, answerTimeoutMs))
        << "window manager: Qt never saw the shown window become active";
}

namespace {

// Records the X keycodes of the key events it receives.
class KeyRecorder : public QWidget
{
public:
    QList<quint32> pressed;
    QList<quint32> released;

protected:
    // On the xcb platform nativeScanCode carries the X keycode, which is what the injector is
    // given.
    void keyPressEvent(QKeyEvent *event) override { pressed << event->nativeScanCode(); }
    void keyReleaseEvent(QKeyEvent *event) override { released << event->nativeScanCode(); }
};

} // namespace

TEST(Environment, KeyInjectorReachesTheFocusedWindow)
{
    // An empty path means the fixture program could not be found, so the test stops before
    // starting a process with no program.
    const QString injector = FixtureProgram::path(u"sonorvelle_key_injector");
    ASSERT_FALSE(injector.isEmpty()) << "fixture program sonorvelle_key_injector was not built";

    KeyRecorder window;
    window.setWindowTitle(QStringLiteral("Sonorvelle key check"));
    window.resize(320, 200);
    window.show();
    window.activateWindow();
    // Focus has to be on this window first, otherwise injected keys go to whatever window is
    // focused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, answerTimeoutMs))
        << "window manager: the key check window never became active";

    // Keycode 38 is the A key in the evdev keymap, but only the code matters here.
    constexpr quint32 keycode = 38;
    QProcess process;
    // The injector's output goes straight to the test log instead of being buffered unread.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString code = QString::number(keycode);
    process.start(
        injector,
        {QStringLiteral("down:") + code, QStringLiteral("sleep:20"), QStringLiteral("up:") + code});
    ASSERT_TRUE(process.waitForFinished(answerTimeoutMs)) << "XTest: the key injector hangs";
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << "XTest: the key injector failed";

    // The release is the last event expected, so waiting for it also covers the press. The exact
    // list comparisons below then also catch auto-repeat or duplicate events.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.released.isEmpty(); }, answerTimeoutMs))
        << "XTest: the injected key never reached the focused window";
    EXPECT_EQ(window.pressed, QList<quint32> {keycode});
    EXPECT_EQ(window.released, QList<quint32> {keycode});
}

TEST(Environment, TrayHostIsAvailable)
{
    // Polled because a tray host can register after this application started.
    EXPECT_TRUE(
        QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, answerTimeoutMs))
        << "tray host: no system tray (trayer not running)";
}

TEST(Environment, SessionBusAndAccessibilityBusAnswer)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected())
        << "session bus: not connected: " << session.lastError().message().toStdString();
    // The bus name is checked first, so a missing launcher gets a clear message instead of a
    // generic property-read error.
    const QDBusReply<QStringList> names = session.interface()->registeredServiceNames();
    ASSERT_TRUE(names.isValid()) << "session bus: ListNames failed: "
                                 << names.error().message().toStdString();
    ASSERT_TRUE(names.value().contains(QStringLiteral("org.a11y.Bus")))
        << "AT-SPI bus: org.a11y.Bus is not on the session bus (at-spi-bus-launcher not running)";

    const QString a11yService = QStringLiteral("org.a11y.Bus");
    const QString a11yPath = QStringLiteral("/org/a11y/bus");
    QString error;
    const QVariant enabled =
        dbusProperty(session, a11yService, a11yPath, QStringLiteral("org.a11y.Status"),
                     QStringLiteral("IsEnabled"), &error);
    ASSERT_TRUE(enabled.isValid()) << "AT-SPI bus: cannot read IsEnabled: " << error.toStdString();
    EXPECT_TRUE(enabled.toBool()) << "AT-SPI bus: org.a11y.Status.IsEnabled is false";

    // GetAddress is called on the interface that has the same name as the service. The reply
    // carries the private bus address as a string.
    const QDBusMessage addressReply = callWithTimeout(
        session, methodCall(a11yService, a11yPath, a11yService, QStringLiteral("GetAddress")));
    ASSERT_EQ(addressReply.type(), QDBusMessage::ReplyMessage)
        << "AT-SPI bus: GetAddress failed: " << addressReply.errorMessage().toStdString();
    // value(0) gives an invalid QVariant when there are no arguments, which becomes an empty
    // string and fails the next assertion.
    const QString address = addressReply.arguments().value(0).toString();
    ASSERT_FALSE(address.isEmpty()) << "AT-SPI bus: GetAddress returned no address";

    // A named private connection is used so it can be dropped from Qt's connection registry once
    // the test is done with it.
    const QString connectionName = QStringLiteral("sonorvelle-environment-a11y");
    {
        QDBusConnection a11y = QDBusConnection::connectToBus(address, connectionName);
        ASSERT_TRUE(a11y.isConnected()) << "AT-SPI bus: cannot connect to " << address.toStdString()
                                        << ": " << a11y.lastError().message().toStdString();

        // The registry is started on demand by the accessibility bus; its answer proves both.
        const QString registry = QStringLiteral("org.a11y.atspi.Registry");
        const QDBusMessage ping = callWithTimeout(
            a11y,
            methodCall(registry, QStringLiteral("/org/a11y/atspi/accessible/root"),
                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        EXPECT_EQ(ping.type(), QDBusMessage::ReplyMessage)
            << "AT-SPI registry: no answer on the accessibility bus: "
            << ping.errorMessage().toStdString();

        // Qt applications (this one and the fixture windows of later tests) show up as children
        // of the registry's desktop once accessibility is on. Qt starts its bridge on first use
        // (in an application, the first window shown; here the isActive() call) and connects it
        // asynchronously.
        EXPECT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, answerTimeoutMs))
            << "AT-SPI bus: Qt's accessibility bridge never came on";
        const QString appName = QCoreApplication::applicationName();
        QStringList seen;
        const bool registered = QTest::qWaitFor(
            [&] {
                // seen is rebuilt on every poll, so the failure message lists what the registry
                // reported on the last attempt only.
                seen.clear();
                const QDBusMessage children = callWithTimeout(
                    a11y,
                    methodCall(registry, QStringLiteral("/org/a11y/atspi/accessible/root"),
                               QStringLiteral("org.a11y.atspi.Accessible"),
                               QStringLiteral("GetChildren")));
                if (children.type() != QDBusMessage::ReplyMessage) {
                    return false;
                }
                // GetChildren returns an array of (bus name, object path) structures, one for each
                // registered application. The nested begin and end calls have to match that layout
                // exactly.
                const QDBusArgument list = children.arguments().value(0).value<QDBusArgument>();
                list.beginArray();
                while (!list.atEnd()) {
                    QString service;
                    QDBusObjectPath path;
                    list.beginStructure();
                    list >> service >> path;
                    list.endStructure();
                    QString nameError;
                    // A child whose Name cannot be read contributes an empty string. nameError is
                    // not used, because only a match with this application's name counts.
                    seen << dbusProperty(a11y, service, path.path(),
                                         QStringLiteral("org.a11y.atspi.Accessible"),
                                         QStringLiteral("Name"), &nameError)
                                .toString();
                }
                list.endArray();
                return seen.contains(appName);
            },
            answerTimeoutMs);
        EXPECT_TRUE(registered) << "AT-SPI bus: this Qt application ('" << appName.toStdString()
                                << "') is not among the registry's applications ["
                                << seen.join(QStringLiteral(", ")).toStdString()
                                << "]; is QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 set?";
    }
    // Called after the block has closed, so the QDBusConnection object above no longer exists when
    // the named connection is removed.
    QDBusConnection::disconnectFromBus(connectionName);
}

TEST(Environment, VirtualMicrophoneCapturesFedRecording)
{
    const QByteArray virtmic = QByteArrayLiteral("virtmic");
    QAudioDevice device;
    QStringList inputs;
    // The sound server answers Qt's device query asynchronously after start-up.
    const bool listed = QTest::qWaitFor(
        [&] {
            inputs.clear();
            // The input list is rebuilt on each poll, so the failure message shows the devices
            // from the last query only.
            for (const QAudioDevice &input : QMediaDevices::audioInputs()) {
                inputs << QString::fromUtf8(input.id());
                if (input.id() == virtmic) {
                    device = input;
                }
            }
            return !device.isNull();
        },
        answerTimeoutMs);
    ASSERT_TRUE(listed) << "PulseAudio: no 'virtmic' among the audio inputs ["
                        << inputs.join(QStringLiteral(", ")).toStdString() << "]";
    EXPECT_EQ(QMediaDevices::defaultAudioInput().id(), virtmic)
        << "PulseAudio: virtmic is not the default source";

    QFile recordingFile(recordingPath);
    ASSERT_TRUE(recordingFile.open(QIODevice::ReadOnly))
        << "pocketsphinx-testdata: cannot read " << recordingPath.toStdString();
    // The whole recording is kept in memory so its bytes can be searched for in the captured
    // stream later.
    const QByteArray recording = recordingFile.readAll();

    const QString feederPath = FixtureProgram::path(u"sonorvelle_audio_feeder");
    ASSERT_FALSE(feederPath.isEmpty()) << "fixture program sonorvelle_audio_feeder was not built";

    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // The capture format has to match the recording's bytes for the byte-for-byte comparison at
    // the end to succeed.
    ASSERT_TRUE(device.isFormatSupported(format)) << "PulseAudio: virtmic refuses 16 kHz mono";
    QAudioSource source(device, format);
    // In pull mode start() hands back the device to read captured audio from, or nullptr when
    // capturing cannot begin.
    QIODevice *stream = source.start();
    ASSERT_NE(stream, nullptr) << "PulseAudio: cannot start capturing from virtmic (error "
                               << int(source.error()) << ")";

    QProcess feeder;
    // The feeder's error output reaches the test log. Its standard output is captured by QProcess
    // and never read.
    feeder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    feeder.start(feederPath,
                 {QStringLiteral("--input"), recordingPath, QStringLiteral("--lead"),
                  QStringLiteral("300"), QStringLiteral("--duration"), QStringLiteral("4000")});
    ASSERT_TRUE(feeder.waitForStarted(answerTimeoutMs)) << "feeder: did not start";

    QByteArray captured;
    // The stream is drained on every poll, so captured audio piles up here rather than in the
    // source's buffer. The wait ends as soon as the feeder process exits.
    const bool fed = QTest::qWaitFor(
        [&] {
            captured += stream->readAll();
            return feeder.state() == QProcess::NotRunning;
        },
        answerTimeoutMs);
    // What is still in flight after the feeder's last write.
    QTest::qWait(300);
    captured += stream->readAll();
    // Capture stops, and a feeder that is still running is killed, before any assertion can return
    // early from the test.
    source.stop();
    if (!fed) {
        feeder.kill();
        feeder.waitForFinished();
    }
    ASSERT_TRUE(fed) << "feeder: still writing after " << answerTimeoutMs << " ms";
    ASSERT_EQ(feeder.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(feeder.exitCode(), 0) << "feeder failed";

    // The recording arrives untouched: same rate and format on both ends, unit volume.
    const auto *samples = reinterpret_cast<const qint16 *>(captured.constData());
    const qsizetype sampleCount = captured.size() / 2;
    int peak = 0;
    for (qsizetype i = 0; i < sampleCount; ++i) {
        // Each sample is widened to int before abs, so -32768 becomes 32768 without overflowing.
        peak = std::max(peak, std::abs(int(samples[i])));
    }
    ASSERT_GT(peak, 1000) << "PulseAudio: virtmic captured " << sampleCount
                          << " samples, all (nearly) silent";
    // 32000 bytes are 16000 two-byte samples, one second at 16 kHz mono. Any resampling, format
    // conversion or gain change alters the bytes and fails this check. A recording shorter than
    // that is compared in full.
    EXPECT_TRUE(captured.contains(recording.left(32000)))
        << "PulseAudio: the captured audio does not contain the fed recording unchanged";
}

TEST(Environment, KeyringStoresAndReadsASecret)
{
    const QString service = QStringLiteral("org.sonorvelle.Sonorvelle.test");
    // The process id keeps the keys of separate test runs on one keyring apart.
    const QString key =
        QStringLiteral("environment-check-%1").arg(QCoreApplication::applicationPid());
    // A fresh random secret means a value left over from an earlier run cannot satisfy the
    // read-back check.
    const QString secret = QUuid::createUuid().toString();

    QKeychain::WritePasswordJob write(service);
    // The job lives on the stack, so auto-deletion is turned off and the library does not delete
    // it once it has finished.
    write.setAutoDelete(false);
    write.setKey(key);
    write.setTextData(secret);
    ASSERT_TRUE(runKeychainJob(write))
        << "keyring: writing a secret got no answer within " << answerTimeoutMs << " ms";
    ASSERT_EQ(write.error(), QKeychain::NoError)
        << "keyring: writing a secret failed: " << write.errorString().toStdString();

    QKeychain::ReadPasswordJob read(service);
    read.setAutoDelete(false);
    read.setKey(key);
    ASSERT_TRUE(runKeychainJob(read))
        << "keyring: reading a secret got no answer within " << answerTimeoutMs << " ms";
    ASSERT_EQ(read.error(), QKeychain::NoError)
        << "keyring: reading a secret failed: " << read.errorString().toStdString();
    EXPECT_EQ(read.textData(), secret) << "keyring: read back a different secret";

    // The entry is deleted again so repeated runs do not fill the keyring with test keys.
    QKeychain::DeletePasswordJob remove(service);
    remove.setAutoDelete(false);
    remove.setKey(key);
    ASSERT_TRUE(runKeychainJob(remove)) << "keyring: deleting a secret got no answer";
    EXPECT_EQ(remove.error(), QKeychain::NoError)
        << "keyring: deleting a secret failed: " << remove.errorString().toStdString();
}

} // namespace EnvironmentTests
