#include "Platform/Qt/SingleInstance.h"

#include "Base/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 1000;
// The message is the arguments, UTF-8, each followed by a NUL byte; the sender then closes.
constexpr qsizetype maxMessageBytes = 64 * 1024;

// A real folder (not a link to one) that belongs to `uid`; closed to everyone else when
// `tighten` (when it was open).
bool ownFolder(const QByteArray &path, uid_t uid, bool tighten)
{
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
        return false;
    }
    if ((info.st_mode & 077) == 0) {
        return true;
    }
    return tighten && ::chmod(path.constData(), 0700) == 0;
}

} // namespace

SingleInstance::SingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(socketPath)
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    const QString folder =
        privateFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath(), ::geteuid());
    if (folder.isEmpty()) {
        return QString();
    }
    return folder + QLatin1Char('/') + AppInfo::bundleIdentifier() + QStringLiteral(".sock");
}

QString SingleInstance::privateFolder(const QString &runtimeDir, const QString &tempDir, uid_t uid)
{
    // The session's runtime folder, as long as it is this user's: su and sudo may pass on another
    // user's.
    if (!runtimeDir.isEmpty() && ownFolder(QFile::encodeName(runtimeDir), uid, false)) {
        return runtimeDir;
    }
    const QString folder = tempDir + QLatin1Char('/') + AppInfo::bundleIdentifier()
        + QLatin1Char('-') + QString::number(uid);
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return QString();
    }
    // Made now or found: either way it must be a folder of this user's that no one else enters.
    return ownFolder(native, uid, true) ? folder : QString();
}

bool SingleInstance::peerIsUser(qintptr descriptor, uid_t uid)
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof(credentials);
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && length == sizeof(credentials) && credentials.uid == uid;
}

bool SingleInstance::claimOrForward(const QStringList &arguments)
{
    if (m_socketPath.isEmpty()) {
        qWarning("app: no private folder for the single-instance socket; running without it");
        return true;
    }
    // Two attempts: a socket file left by a crashed instance is removed between them, and a
    // simultaneous launch that won the race is found by the second connect.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (forward(arguments)) {
            return false;
        }
        auto *server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(m_socketPath)) {
            m_server = server;
            connect(m_server, &QLocalServer::newConnection, this,
                    &SingleInstance::acceptConnections);
            return true;
        }
        delete server;
        if (attempt == 0) {
            QLocalServer::removeServer(m_socketPath);
        }
    }
    // Neither reachable nor claimable: run anyway rather than refuse to start.
    qWarning("app: single-instance socket unavailable at %s", qPrintable(m_socketPath));
    return true;
}

bool SingleInstance::forward(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return false;
    }
    // Only this user's own instance gets the arguments: they may hold a sign-in callback.
    if (!peerIsUser(socket.socketDescriptor(), ::geteuid())) {
        qWarning("app: the single-instance socket at %s is another user's; not forwarding",
                 qPrintable(m_socketPath));
        socket.abort();
        return false;
    }
    QByteArray message;
    for (const QString &argument : arguments) {
        message += argument.toUtf8();
        message += '\0';
    }
    socket.write(message);
    socket.flush();
    socket.waitForBytesWritten(connectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(connectTimeoutMs);
    }
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsUser(socket->socketDescriptor(), ::geteuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > maxMessageBytes) {
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            socket->deleteLater();
            if (buffer->size() > maxMessageBytes) {
                return;
            }
            QStringList arguments;
            for (const QByteArray &part : buffer->split('\0')) {
                if (!part.isEmpty()) {
                    arguments.append(QString::fromUtf8(part));
                }
            }
            Q_EMIT launchedAgain(arguments);
        });
    }
}
