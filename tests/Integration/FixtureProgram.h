#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

// The helper programs under tests/Fixtures/ are built into one folder the build names here.
namespace FixtureProgram {

// Full path of a fixture program, e.g. path(u"sonorvelle_audio_feeder"); empty when it was not
// built, so a test can fail with the program's name.
inline QString path(QStringView name)
{
    const QString candidate =
        QDir(QStringLiteral(SONORVELLE_FIXTURE_DIR)).filePath(name.toString());
    const QFileInfo info(candidate);
    return info.isFile() && info.isExecutable() ? candidate : QString();
}

// Sends `steps` through the key injector as a user's keys, waiting up to `timeoutMs` for it to end;
// whether it ran to the end without an error. This thread's event loop keeps running meanwhile: a
// listener or clipboard owner in this process must see each key as it comes, as it would with a
// person at the keyboard.
inline bool injectKeys(const QStringList &steps, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(path(u"sonorvelle_key_injector"), steps);
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace FixtureProgram
