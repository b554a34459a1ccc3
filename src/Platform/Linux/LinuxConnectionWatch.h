#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Whether a local program has taken in everything the display server sent it so far: none of its
// connections to the display holds an unread byte, and it is not stopped. A window that answers
// no question about its input (xterm, rxvt) can still be watched this way: while the program is
// stopped or busy, its key events wait in its socket, and it would read them only after the
// keymap changed again.
//
// The program's connections to the display are its Unix sockets whose peer was accepted by the
// listener that a connection of ours reached (the server's end of a connection carries its
// listener's name). Read through /proc (the process's file descriptors and state, readable for
// the user's own processes) and the kernel's diagnostics of Unix sockets (NETLINK_SOCK_DIAG).
class LinuxConnectionWatch
{
public:
    // Watches the connections of process `pid` to the display server that `displaySocket`, a
    // connection of ours, reaches. Absent when there is none to see: another user's process, a
    // client over the network, a process of another namespace, a kernel without the diagnostics.
    static std::optional<LinuxConnectionWatch>
    of(quint64 pid, int displaySocket, const QString &procRoot = QStringLiteral("/proc"));

    // False while a connection holds unread bytes or the process is stopped (a stopped program may
    // hold events it took in and has not handled). True once the process or its connections have
    // ended, as nothing is left to read wrongly then, and when the kernel cannot answer: the
    // caller's own pause is all that is left.
    bool drained() const;

    // The sockets watched, by inode.
    QList<quint32> sockets() const { return m_sockets; }

private:
    LinuxConnectionWatch(QString processDir, QList<quint32> sockets);

    // The process's folder under /proc.
    QString m_processDir;
    QList<quint32> m_sockets;
};
