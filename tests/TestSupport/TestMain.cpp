#include "UI/SceneGraph.h"
#include "UI/ViewModules.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A unit test that does not hold the desktop runs beside the integration tests, which do. It gets
// no display, no session or accessibility bus, no sound server or speech service, and a runtime
// folder of its own, so it can neither take their clipboard, focus, keyring or sockets nor lean on
// them unnoticed: a test that needs one of them fails here, and belongs with the desktop's tests.
void keepApartFromTheDesktop(const QString &home)
{
    const QByteArray nowhere = (home + QStringLiteral("/nowhere")).toUtf8();
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ExeOwner);
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere);
    qputenv("AT_SPI_BUS_ADDRESS", "unix:path=" + nowhere);
    qputenv("PULSE_SERVER", "unix:" + nowhere);
    qputenv("SPEECHD_ADDRESS", "unix_socket:" + nowhere);
}

} // namespace

// One application object for the whole run: coroutines, timers and queued signals need an
// event loop. Test suites that need a display get one from the environment; unit suites run
// with the offscreen platform.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // Nothing a test does may touch the user's real files.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    if (qEnvironmentVariableIsSet("SONORVELLE_TEST_APART")) {
        keepApartFromTheDesktop(home.path());
    }
    // Without a display (a unit test binary run by hand), use the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The views are drawn as the application draws them (see main.cpp).
    SceneGraph::useSoftwareRenderer();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
