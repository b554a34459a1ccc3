#include "Base/PrivateFiles.h"

#include "TestSupport/FileModes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFilesTests {
namespace {

// Under the usual umask a folder would be 0755 and a file 0644: readable by every local user.
TEST(PrivateFiles, FoldersAndWrittenFilesAreTheOwnersAloneUnderAnOpenUmask)
{
    UmaskScope umask(022);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The parent made on the way belongs to the system's layout and keeps the umask's rights.
    const QString folder = dir.filePath(QStringLiteral("share/app"));
    EXPECT_TRUE(PrivateFiles::makeFolder(folder));
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("share"))), 0755);
    // One found looser is tightened.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_TRUE(PrivateFiles::makeFolder(folder));
    EXPECT_EQ(modeOf(folder), 0700);

    struct Case
    {
        const char *name;
        int foundMode; // 0: no file there before
        std::function<bool(const QString &path)> write;
    };
    const auto withQFile = [](QIODevice::OpenMode mode) {
        return [mode](const QString &path) {
            QFile file(path);
            return PrivateFiles::open(file, mode) && file.write("new") == 3;
        };
    };
    const auto withSaveFile = [](const QString &path) {
        QSaveFile file(path);
        return PrivateFiles::open(file, QIODevice::WriteOnly) && file.write("new") == 3
            && file.commit();
    };
    const auto withDescriptor = [](const QString &path) {
        const int fd =
            PrivateFiles::openDescriptor(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
        const bool written = fd >= 0 && ::write(fd, "new", 3) == 3;
        if (fd >= 0) {
            ::close(fd);
        }
        return written;
    };
    const Case cases[] = {
        {"a new file", 0, withQFile(QIODevice::WriteOnly)},
        {"a file appended to, found 0644", 0644, withQFile(QIODevice::Append)},
        {"a file read and written, found 0666", 0666, withQFile(QIODevice::ReadWrite)},
        {"a new file saved atomically", 0, withSaveFile},
        {"a file found 0644 replaced atomically", 0644, withSaveFile},
        {"a new file by descriptor", 0, withDescriptor},
        {"a file found 0640 by descriptor", 0640, withDescriptor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QStringLiteral("/file");
        QFile::remove(path);
        if (c.foundMode != 0) {
            ASSERT_NO_FATAL_FAILURE(writeFile(path, "old", c.foundMode));
        }
        ASSERT_TRUE(c.write(path));
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_TRUE(readFile(path).endsWith("new"));
        // Nothing else is left beside it (no temporary file).
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList {QStringLiteral("file")});
    }
}

// Tightening a folder of the application's reaches what is in it, never what a link in it points
// at, nor a pipe or device there.
TEST(PrivateFiles, TighteningATreeLeavesLinksAndWhatTheyPointAtAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString outside = dir.filePath(QStringLiteral("outside"));
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/nested")));
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tree).constData(), 0775), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/nested")).constData(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(writeFile(outside + QStringLiteral("/theirs"), "x", 0644));
    ASSERT_NO_FATAL_FAILURE(writeFile(tree + QStringLiteral("/history.json"), "x", 0644));
    ASSERT_NO_FATAL_FAILURE(writeFile(tree + QStringLiteral("/nested/sound.wav"), "x", 0664));
    ASSERT_NO_FATAL_FAILURE(writeFile(tree + QStringLiteral("/tool"), "x", 0755));
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("/theirs"), tree + QStringLiteral("/file-link")));
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/folder-link")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + QStringLiteral("/pipe")).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/pipe")).constData(), 0644), 0);

    PrivateFiles::tightenTree(tree);

    EXPECT_EQ(modeOf(tree), 0700);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/nested")), 0700);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/history.json")), 0600);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/nested/sound.wav")), 0600);
    // The owner's own rights stay as they were.
    EXPECT_EQ(modeOf(tree + QStringLiteral("/tool")), 0700);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/pipe")), 0644);
    EXPECT_EQ(modeOf(outside), 0755);
    EXPECT_EQ(modeOf(outside + QStringLiteral("/theirs")), 0644);

    // A folder of the application's that is a link to one of the user's is theirs to keep as is.
    const QString linked = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(outside, linked));
    EXPECT_TRUE(PrivateFiles::makeFolder(linked));
    EXPECT_EQ(modeOf(outside), 0755);
}

} // namespace
} // namespace PrivateFilesTests
