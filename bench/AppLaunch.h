#pragma once

#include "Integration/AppHome.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

#include <algorithm>
#include <vector>

// What the benchmarks of the real application share: one launch of it in a fresh home, and the
// figures read from the outside.

namespace AppLaunchTimes {

constexpr int waitMs = 15000;
// Left after the launch line before the first press, as a user's first press comes a moment
// after the tray icon shows; the application's idle-time preparation has run by then.
constexpr int settleAfterLaunchMs = 2500;
// The memory at rest is read this long after the launch line, as the application sits in the tray.
constexpr int restMs = 10000;

} // namespace AppLaunchTimes

using namespace AppLaunchTimes;

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Runs the event loop (the fake services' replies, the keychain's answers) for a while.
inline void runFor(int ms)
{
    QTest::qWait(ms);
}

// One figure of /proc/<pid>/<file> in megabytes: the line that starts with `field`, in kB.
inline double procMegabytes(qint64 pid, const char *file, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024;
        }
    }
    return -1;
}

// One launch of the application in a fresh home, quit when it goes.
struct Launch
{
    AppHome home;
    QProcess app;
    QElapsedTimer started;

    // Starts the application with `defaults` and waits until it has launched and settled; false
    // when it did not come up.
    bool start(const QByteArray &defaults, const QProcessEnvironment &extra = {})
    {
        if (!home.writeDefaults(defaults)) {
            return false;
        }
        QProcessEnvironment environment = home.environment();
        environment.insert(extra);
        app.setProcessEnvironment(environment);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.setStandardErrorFile(QProcess::nullDevice());
        app.start(QStringLiteral(SONORVELLE_APP_BINARY), {});
        if (!app.waitForStarted(waitMs) || !waitForLog(QStringLiteral("app: launched"), 1)) {
            return false;
        }
        started.start();
        runFor(settleAfterLaunchMs);
        return true;
    }

    // Waits until the application has run `ms` since its launch line.
    void restUntil(int ms)
    {
        if (started.elapsed() < ms) {
            runFor(int(ms - started.elapsed()));
        }
    }

    // Waits until the log holds `text` `count` times.
    bool waitForLog(const QString &text, qsizetype count)
    {
        return QTest::qWaitFor([&] { return home.log().count(text) >= count; }, waitMs);
    }

    ~Launch() { AppHome::quit(app); }
};
