#include "Platform/Linux/LinuxConnectionWatch.h"

#include <QByteArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace {

// A file descriptor closed with its scope.
struct Fd
{
    explicit Fd(int value = -1)
        : fd(value)
    { }
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int fd;
};

// A listening Unix socket with an abstract name of its own: a stand-in for the display server.
class Listener
{
public:
    Listener()
        : m_listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const QByteArray name = "sonorvelle-watch-" + QUuid::createUuid().toByteArray();
        m_address.sun_family = AF_UNIX;
        std::memcpy(m_address.sun_path + 1, name.constData(), size_t(name.size()));
        m_length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        EXPECT_EQ(::bind(m_listener.fd, reinterpret_cast<sockaddr *>(&m_address), m_length), 0);
        EXPECT_EQ(::listen(m_listener.fd, 8), 0);
    }

    // Connects a client; `server` gets the listener's end of it.
    int connectClient(Fd &server)
    {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&m_address), m_length), 0);
        server.fd = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(server.fd, 0);
        return client;
    }

private:
    Fd m_listener;
    sockaddr_un m_address {};
    socklen_t m_length = 0;
};

quint32 inodeOf(int fd)
{
    struct stat info {};
    ::fstat(fd, &info);
    return quint32(info.st_ino);
}

// The display's end sends the client bytes; the client reads them. The watch follows the client's
// connections to that display only: bytes waiting on a connection elsewhere are another matter.
TEST(LinuxConnectionWatch, UnreadBytesOnAConnectionToTheDisplayAreSeenUntilRead)
{
    Listener display;
    Listener elsewhere;
    Fd ourServerEnd;
    const Fd ours(display.connectClient(ourServerEnd));
    Fd theirServerEnd;
    const Fd theirs(display.connectClient(theirServerEnd));
    Fd otherServerEnd;
    const Fd other(elsewhere.connectClient(otherServerEnd));

    const std::optional<LinuxConnectionWatch> watch = LinuxConnectionWatch::of(::getpid(), ours.fd);
    ASSERT_TRUE(watch.has_value()) << "the kernel's Unix socket diagnostics answer nothing";
    EXPECT_TRUE(watch->sockets().contains(inodeOf(theirs.fd)));
    EXPECT_FALSE(watch->sockets().contains(inodeOf(other.fd)));
    EXPECT_FALSE(watch->sockets().contains(inodeOf(theirServerEnd.fd)));
    EXPECT_TRUE(watch->drained());

    ASSERT_EQ(::write(otherServerEnd.fd, "elsewhere", 9), 9);
    EXPECT_TRUE(watch->drained());

    ASSERT_EQ(::write(theirServerEnd.fd, "keys", 4), 4);
    EXPECT_FALSE(watch->drained());
    std::array<char, 2> part {};
    ASSERT_EQ(::read(theirs.fd, part.data(), part.size()), 2);
    EXPECT_FALSE(watch->drained()) << "two bytes are still unread";
    ASSERT_EQ(::read(theirs.fd, part.data(), part.size()), 2);
    EXPECT_TRUE(watch->drained());
}

// A stopped program may hold events it took off its connection and has not handled: it has not
// read them until it goes on. Once it has ended, nothing is left to read wrongly.
TEST(LinuxConnectionWatch, AStoppedProcessHasNotReadItsKeys)
{
    Listener display;
    Fd ourServerEnd;
    const Fd ours(display.connectClient(ourServerEnd));
    Fd theirServerEnd;
    const Fd theirs(display.connectClient(theirServerEnd));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
            ::pause();
        }
    }
    // Whatever fails below, the child does not outlive the test.
    auto reap = qScopeGuard([child] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    // The child holds the connections it inherited.
    const std::optional<LinuxConnectionWatch> watch = LinuxConnectionWatch::of(child, ours.fd);
    ASSERT_TRUE(watch.has_value());
    EXPECT_TRUE(watch->drained());

    int status = 0;
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_FALSE(watch->drained()) << "a stopped process counts as reading nothing";

    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, WCONTINUED), child);
    EXPECT_TRUE(watch->drained());

    reap.dismiss();
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(watch->drained()) << "an ended process has nothing left to read";
}

// Where the connections cannot be told, nothing is watched, and the caller keeps its pause.
TEST(LinuxConnectionWatch, NothingIsWatchedWhereTheConnectionsCannotBeTold)
{
    Listener display;
    Fd ourServerEnd;
    const Fd ours(display.connectClient(ourServerEnd));
    std::array<int, 2> pair {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
    const Fd first(pair[0]);
    const Fd second(pair[1]);
    std::array<int, 2> pipe {-1, -1};
    ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
    const Fd reading(pipe[0]);
    const Fd writing(pipe[1]);
    const QTemporaryDir emptyProc;

    struct Case
    {
        const char *name;
        quint64 pid;
        int displaySocket;
        QString procRoot;
    };
    const Case cases[] = {
        {"a process whose files cannot be read", quint64(::getpid()), ours.fd, emptyProc.path()},
        {"no process", 0, ours.fd, QStringLiteral("/proc")},
        {"our connection reaches no listener", quint64(::getpid()), first.fd,
         QStringLiteral("/proc")},
        {"our connection is no socket", quint64(::getpid()), reading.fd, QStringLiteral("/proc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(LinuxConnectionWatch::of(c.pid, c.displaySocket, c.procRoot).has_value());
    }
}

} // namespace
