/*
 * Checks BoundedFile's reads under a size bound: which status each kind of path yields, a tail
 * read taking the newest bytes, files that report no size such as those under /proc, and that a
 * large bound reserves no memory beyond what the file holds. Each table case runs under
 * SCOPED_TRACE so a failure names its case.
 */
#include "Base/BoundedFile.h"

#include "TestSupport/OddFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace BoundedFileTests {
namespace {

namespace {

// ASSERT_TRUE in a void helper returns only from this helper on failure; the calling test carries
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(BoundedFile, ReadsARegularFileUpToItsBoundAndNothingElse)
{
    using Status = BoundedFile::Status;
    QTemporaryDir dir;
    const QString exact = dir.filePath(QStringLiteral("exact"));
    writeFile(exact, "12345");
    const QString linked = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(exact, linked));
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    // The link points at a name that is never created.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dangling));
    const QString empty = dir.filePath(QStringLiteral("empty"));
    writeFile(empty, "");

    struct Case
    {
        const char *name;
        QString path;
        qint64 limit;
        Status status;
        QByteArray bytes;
    };
    // The bound is inclusive: the 5-byte file reads in full under a limit of 5 but is unreadable
    // under 4, with no truncated read.
    const Case cases[] = {
        {"a file of the bound's size", exact, 5, Status::read, "12345"},
        {"a file one byte over", exact, 4, Status::unreadable, {}},
        {"a link to a file", linked, 5, Status::read, "12345"},
        {"an empty file", empty, 5, Status::read, {}},
        {"nothing there", dir.filePath(QStringLiteral("missing")), 5, Status::missing, {}},
        {"a link to nothing", dangling, 5, Status::unreadable, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BoundedFile::Result result = BoundedFile::read(c.path, c.limit);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.bytes, c.bytes);
        // An error text is present exactly for unreadable results; missing is a separate status
        // without one.
        EXPECT_EQ(result.status == Status::unreadable, !result.error.isEmpty());
    }

    for (const OddFile &odd : OddFile::all()) {
        SCOPED_TRACE(odd.name);
        QTemporaryDir oddDir;
        const QString path = oddDir.filePath(QStringLiteral("file"));
        odd.make(path);
        // The bound of 1 MiB (1 << 20) plays no part: every odd file must come back unreadable
        // with no bytes.
        const BoundedFile::Result result = BoundedFile::read(path, 1 << 20);
        EXPECT_EQ(result.status, Status::unreadable);
        EXPECT_TRUE(result.bytes.isEmpty());
        odd.isIntact(path);
    }
}

TEST(BoundedFile, ATailReadTakesTheNewestBytesOfALargerFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue"));
    writeFile(path, "one\ntwo\nthree\n");
    // The file holds 4 + 4 + 6 = 14 bytes; a limit of 6 keeps the last six, "three\n", while
    // fileSize still reports all 14.
    const BoundedFile::Result tail = BoundedFile::readTail(path, 6);
    EXPECT_TRUE(tail.isRead());
    EXPECT_EQ(tail.bytes, "three\n");
    EXPECT_EQ(tail.fileSize, 14);
    // A bound above the file's size returns the whole file.
    EXPECT_EQ(BoundedFile::readTail(path, 100).bytes, "one\ntwo\nthree\n");
}

// Files under /proc tell no size; they are read up to the bound all the same.
TEST(BoundedFile, AFileThatTellsNoSizeIsReadUpToTheBound)
{
    const BoundedFile::Result environment =
        BoundedFile::read(QStringLiteral("/proc/self/environ"), 4 << 20);
    ASSERT_TRUE(environment.isRead()) << environment.error.toStdString();
    EXPECT_TRUE(environment.bytes.contains("PATH="));
    // The environment holds at least "PATH=", more than 4 bytes, so a bound of 4 makes it
    // unreadable rather than cut short.
    EXPECT_EQ(BoundedFile::read(QStringLiteral("/proc/self/environ"), 4).status,
              BoundedFile::Status::unreadable);
}

// A bound is what a file may hold at most, not what its reading sets aside: every history and
// vocabulary load reads under a bound of 64 MB, and the bytes it keeps take no more room than
// the file.
TEST(BoundedFile, AFileReadUnderALargeBoundTakesOnlyItsOwnRoom)
{
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small"));
    writeFile(small, QByteArray(3000, 's'));
    const QString grown = dir.filePath(QStringLiteral("grown"));
    writeFile(grown, QByteArray(300 * 1024, 'g'));
    const qint64 bound = 64 * 1024 * 1024;
    struct Case
    {
        const char *name;
        // Points at one of the three readers, which share this signature.
        BoundedFile::Result (*read)(const QString &, qint64);
        QString path;
        qint64 size;
    };
    const Case cases[] = {
        {"a whole small file", &BoundedFile::read, small, 3000},
        {"the head of a small file", &BoundedFile::readHead, small, 3000},
        {"the tail of a small file", &BoundedFile::readTail, small, 3000},
        {"a larger file", &BoundedFile::read, grown, 300 * 1024},
        {"a file that tells no size", &BoundedFile::read, QStringLiteral("/proc/self/environ"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BoundedFile::Result result = c.read(c.path, bound);
        ASSERT_TRUE(result.isRead()) << result.error.toStdString();
        if (c.size >= 0) {
            EXPECT_EQ(result.bytes.size(), c.size);
        }
        // Capacity may exceed the bytes kept by at most 64 KiB: 3000 bytes may occupy up to 3000 +
        // 65536, far below the 64 MiB bound.
        EXPECT_LE(result.bytes.capacity(), result.bytes.size() + 64 * 1024);
    }
}

} // namespace
} // namespace BoundedFileTests
