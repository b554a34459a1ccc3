#include "Platform/Qt/SingleInstance.h"

#include "Base/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SingleInstanceTests {
namespace {

namespace {

// The user "nobody" stands for any other user on the machine.
constexpr uid_t otherUser = 65534;

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

uid_t ownerOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// Reads one byte from `fd` within `timeoutMs`; -1 when none came.
int readByte(int fd, int timeoutMs)
{
    pollfd watch {fd, POLLIN, 0};
    if (::poll(&watch, 1, timeoutMs) != 1) {
        return -1;
    }
    unsigned char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : -1;
}

// A process of another user that listens at `path` first and reports through `report` how many
// bytes the one connection it takes brought (or 255 when none connected).
pid_t listenAsAnotherUser(const QByteArray &path, int report)
{
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    // Only system calls from here: the parent has other threads.
    unsigned char result = 254;
    if (::setgid(otherUser) == 0 && ::setuid(otherUser) == 0) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (listener >= 0
            && ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
            && ::listen(listener, 4) == 0) {
            unsigned char ready = 'L';
            (void)::write(report, &ready, 1);
            result = 255;
            pollfd watch {listener, POLLIN, 0};
            if (::poll(&watch, 1, 5000) == 1) {
                const int connection = ::accept(listener, nullptr, nullptr);
                int received = 0;
                pollfd incoming {connection, POLLIN, 0};
                char buffer[256];
                while (::poll(&incoming, 1, 2000) == 1) {
                    const ssize_t n = ::read(connection, buffer, sizeof(buffer));
                    if (n <= 0) {
                        break;
                    }
                    received += int(n);
                }
                result = (unsigned char)(received > 200 ? 200 : received);
            }
        }
    }
    (void)::write(report, &result, 1);
    ::_exit(0);
}

} // namespace

// Without a runtime folder of the session's own, the socket lives in a folder of the user's alone,
// made so when missing; a folder at that name that is not the user's own is never used.
TEST(SingleInstance, TheSocketFolderIsTheUsersAlone)
{
    ASSERT_EQ(::geteuid(), 0u) << "this test makes folders of another user and needs root";
    const uid_t me = ::geteuid();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString fixed = temp.path() + QLatin1Char('/') + AppInfo::bundleIdentifier()
        + QLatin1Char('-') + QString::number(me);

    // None yet: made, closed to others.
    EXPECT_EQ(SingleInstance::privateFolder(QString(), temp.path(), me), fixed);
    EXPECT_EQ(modeOf(fixed), mode_t(0700));
    EXPECT_EQ(ownerOf(fixed), me);

    // One of the user's that others could enter is closed.
    ASSERT_EQ(::chmod(QFile::encodeName(fixed).constData(), 0755), 0);
    EXPECT_EQ(SingleInstance::privateFolder(QString(), temp.path(), me), fixed);
    EXPECT_EQ(modeOf(fixed), mode_t(0700));

    // Another user's folder at that name, or a link there, is not used.
    ASSERT_EQ(::chown(QFile::encodeName(fixed).constData(), otherUser, otherUser), 0);
    EXPECT_EQ(SingleInstance::privateFolder(QString(), temp.path(), me), QString());
    ASSERT_TRUE(QDir(fixed).removeRecursively());
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("elsewhere")), fixed));
    EXPECT_EQ(SingleInstance::privateFolder(QString(), temp.path(), me), QString());
    ASSERT_TRUE(QFile::remove(fixed));

    // The session's runtime folder when it is the user's own; another user's (as su passes it
    // on) is passed over.
    QTemporaryDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    EXPECT_EQ(SingleInstance::privateFolder(runtime.path(), temp.path(), me), runtime.path());
    ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), otherUser, otherUser), 0);
    EXPECT_EQ(SingleInstance::privateFolder(runtime.path(), temp.path(), me), fixed);
}

// Another user who listens at the socket's name first gets nothing of a launch's arguments (a
// sign-in callback among them), and the launch still starts its own instance.
TEST(SingleInstance, ArgumentsGoOnlyToTheSameUsersInstance)
{
    ASSERT_EQ(::geteuid(), 0u) << "this test starts a listener of another user and needs root";
    // Under /tmp itself: a private temporary folder of the test run may be closed to others.
    QTemporaryDir folder(QStringLiteral("/tmp/sonorvelle-single-instance-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    // Open to the other user, as the shared temporary folder is.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
    const QString socketPath = folder.filePath(QStringLiteral("app.sock"));

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = listenAsAnotherUser(QFile::encodeName(socketPath), pipeEnds[1]);
    ASSERT_GT(child, 0);
    ::close(pipeEnds[1]);
    ASSERT_EQ(readByte(pipeEnds[0], 5000), 'L') << "the other user's listener did not start";

    SingleInstance instance(socketPath);
    EXPECT_TRUE(instance.claimOrForward({QStringLiteral("sonorvelle://auth?code=secret")}))
        << "the launch handed its arguments to another user's process";

    const int received = readByte(pipeEnds[0], 10000);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(received, 0) << "bytes the other user's listener got (255: it was never asked)";
    EXPECT_TRUE(QFileInfo(socketPath).exists()) << "the launch listens itself";
}

TEST(SingleInstance, PeerCheckComparesTheListenersUser)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(SingleInstance::peerIsUser(pair[0], ::geteuid()));
    EXPECT_FALSE(SingleInstance::peerIsUser(pair[0], otherUser));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(SingleInstance::peerIsUser(-1, ::geteuid()));
}

} // namespace
} // namespace SingleInstanceTests
