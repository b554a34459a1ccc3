#pragma once

#include <QObject>
#include <QStringList>

#include <sys/types.h>

class QLocalServer;

// One running application per user. The first process listens on a local socket in a folder only
// the user can enter; a later launch hands its arguments (a "sonorvelle:" sign-in callback URL from
// the desktop's scheme handler, or nothing) to the running one and exits. Arguments go only to a
// listener that runs as the same user (checked with SO_PEERCRED): a sign-in callback is never
// handed to another user's process.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket path of the application's own channel, in privateFolder(); empty when there is
    // no such folder (the application then runs without the single-instance channel).
    static QString defaultSocketPath();

    // A folder for the user `uid` alone: $XDG_RUNTIME_DIR (`runtimeDir`) when it is the user's own
    // and closed to others, else "<tempDir>/org.sonorvelle.Sonorvelle-<uid>", created 0700 (a
    // folder of the user's found open to others is closed). Empty when neither is usable: the
    // name exists but is not a real folder of the user (another user put it there first).
    static QString privateFolder(const QString &runtimeDir, const QString &tempDir, uid_t uid);

    // Whether the process at the other end of the connected local socket `descriptor` runs as
    // `uid`.
    static bool peerIsUser(qintptr descriptor, uid_t uid);

    // True: this process is the running instance and now listens. False: another instance runs and
    // got `arguments`; the caller exits.
    bool claimOrForward(const QStringList &arguments);

Q_SIGNALS:
    // A later launch's arguments, in the running instance.
    void launchedAgain(const QStringList &arguments);

private:
    bool forward(const QStringList &arguments);
    void acceptConnections();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};
