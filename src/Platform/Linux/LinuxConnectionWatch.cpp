#include "Platform/Linux/LinuxConnectionWatch.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One netlink socket to the kernel's socket diagnostics, closed with its scope.
class DiagnosticSocket
{
public:
    DiagnosticSocket()
        : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    { }
    ~DiagnosticSocket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    DiagnosticSocket(const DiagnosticSocket &) = delete;
    DiagnosticSocket &operator=(const DiagnosticSocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// What the kernel says of one Unix socket.
struct SocketFacts
{
    // The socket no longer exists (or is no Unix socket).
    bool gone = false;
    // The inode of the socket at its other end; 0 when unconnected or not asked.
    quint32 peer = 0;
    // The address it is bound to, with no zero byte at either end; empty when unbound or not
    // asked.
    QByteArray name;
    // Bytes received and not yet read; absent when not asked.
    std::optional<quint32> unread;
};

// Asks about the socket with this inode, with what `show` (UDIAG_SHOW_*) names; absent when the
// kernel cannot answer.
std::optional<SocketFacts> describe(const DiagnosticSocket &diagnostics, quint32 inode,
                                    quint32 show)
{
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } message {};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0U;
    message.request.udiag_ino = inode;
    message.request.udiag_show = show;
    // One socket by its inode, whichever incarnation of it.
    message.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diagnostics.fd(), &message, sizeof(message), 0,
                 reinterpret_cast<const sockaddr *>(&kernel), sizeof(kernel))
        != ssize_t(sizeof(message))) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t received = -1;
    do {
        received = ::recv(diagnostics.fd(), buffer, sizeof(buffer), 0);
    } while (received < 0 && errno == EINTR);
    const auto *header = reinterpret_cast<const nlmsghdr *>(buffer);
    if (received <= 0 || !NLMSG_OK(header, quint32(received))) {
        return std::nullopt;
    }
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
        if (error->error == -ENOENT) {
            SocketFacts gone;
            gone.gone = true;
            return gone;
        }
        return std::nullopt;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY
        || header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
        return std::nullopt;
    }
    const auto *diag = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
    SocketFacts facts;
    int length = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
    for (auto *attribute = reinterpret_cast<const rtattr *>(diag + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        const auto *data = static_cast<const char *>(RTA_DATA(attribute));
        const qsizetype size = qsizetype(RTA_PAYLOAD(attribute));
        switch (attribute->rta_type) {
        case UNIX_DIAG_NAME:
            // An abstract name begins with a zero byte, a path ends with one: the X server
            // listens at both, and a client may reach it at either.
            facts.name = QByteArray(data, size);
            if (facts.name.startsWith('\0')) {
                facts.name.remove(0, 1);
            }
            while (facts.name.endsWith('\0')) {
                facts.name.chop(1);
            }
            break;
        case UNIX_DIAG_PEER:
            if (size >= qsizetype(sizeof(quint32))) {
                std::memcpy(&facts.peer, data, sizeof(quint32));
            }
            break;
        case UNIX_DIAG_RQLEN:
            if (size >= qsizetype(sizeof(unix_diag_rqlen))) {
                unix_diag_rqlen queues {};
                std::memcpy(&queues, data, sizeof(queues));
                facts.unread = queues.udiag_rqueue;
            }
            break;
        default:
            break;
        }
    }
    return facts;
}

// The name of the listener that accepted the other end of the socket; empty when it has none.
QByteArray listenerOf(const DiagnosticSocket &diagnostics, quint32 inode)
{
    const std::optional<SocketFacts> socket = describe(diagnostics, inode, UDIAG_SHOW_PEER);
    if (!socket || socket->peer == 0) {
        return {};
    }
    const std::optional<SocketFacts> peer = describe(diagnostics, socket->peer, UDIAG_SHOW_NAME);
    return peer ? peer->name : QByteArray();
}

// The inodes of the sockets among the process's open files; empty when they cannot be read
// (another user's process, one that ended).
QList<quint32> socketInodes(const QString &fdDir)
{
    static const QByteArray prefix("socket:[");
    QList<quint32> inodes;
    const QStringList entries = QDir(fdDir).entryList(QDir::AllEntries | QDir::System
                                                      | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fdDir + QLatin1Char('/') + entry);
        const ssize_t length = ::readlink(path.constData(), target, sizeof(target) - 1);
        const QByteArray link(target, length > 0 ? length : 0);
        if (!link.startsWith(prefix) || !link.endsWith(']')) {
            continue;
        }
        bool ok = false;
        const quint32 inode = link.mid(prefix.size(), link.size() - prefix.size() - 1).toUInt(&ok);
        if (ok && !inodes.contains(inode)) {
            inodes.append(inode);
        }
    }
    return inodes;
}

// The state letter of /proc/<pid>/stat (R, S, D, T, t, Z, ...); 0 when the process is gone.
char processState(const QString &statPath)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The command name sits in parentheses and may hold either: the last ')' ends it.
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

} // namespace

LinuxConnectionWatch::LinuxConnectionWatch(QString processDir, QList<quint32> sockets)
    : m_processDir(std::move(processDir))
    , m_sockets(std::move(sockets))
{ }

std::optional<LinuxConnectionWatch> LinuxConnectionWatch::of(quint64 pid, int displaySocket,
                                                             const QString &procRoot)
{
    struct stat own {};
    if (pid == 0 || ::fstat(displaySocket, &own) != 0 || !S_ISSOCK(own.st_mode)) {
        return std::nullopt;
    }
    const DiagnosticSocket diagnostics;
    if (!diagnostics.isOpen()) {
        return std::nullopt;
    }
    const QByteArray display = listenerOf(diagnostics, quint32(own.st_ino));
    if (display.isEmpty()) {
        return std::nullopt;
    }
    QList<quint32> sockets;
    const QString dir = procRoot + QLatin1Char('/') + QString::number(pid);
    for (const quint32 inode : socketInodes(dir + QStringLiteral("/fd"))) {
        if (listenerOf(diagnostics, inode) == display) {
            sockets.append(inode);
        }
    }
    if (sockets.isEmpty()) {
        return std::nullopt;
    }
    return LinuxConnectionWatch(dir, sockets);
}

bool LinuxConnectionWatch::drained() const
{
    const char state = processState(m_processDir + QStringLiteral("/stat"));
    // Stopped by a signal (T) or by a debugger (t).
    if (state == 'T' || state == 't') {
        return false;
    }
    if (state == 0 || state == 'Z' || state == 'X') {
        return true;
    }
    const DiagnosticSocket diagnostics;
    if (!diagnostics.isOpen()) {
        return true;
    }
    for (const quint32 inode : m_sockets) {
        const std::optional<SocketFacts> socket = describe(diagnostics, inode, UDIAG_SHOW_RQLEN);
        if (socket && !socket->gone && socket->unread.value_or(0) > 0) {
            return false;
        }
    }
    return true;
}
