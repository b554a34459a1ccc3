/*
 * Checks that XdgAutostartLoginItem writes a desktop entry into the autostart folder it is given,
 * and removes that entry again. The helpers readAll and execLine read the written file back, so
 * the checks go only through the file on disk. The tests cover repeatable register and unregister
 * calls, quoting of the Exec value, failures that set the error text, and a default folder taken
 * from XDG_CONFIG_HOME.
 */
#include "Platform/Xdg/XdgAutostartLoginItem.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace XdgAutostartLoginItemTests {
namespace {

namespace {

QString readAll(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file yields an empty string, so execLine then also returns empty
    // and the comparison fails instead of crashing.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString execLine(const QString &entry)
{
    for (const QString &line : entry.split(u'\n')) {
        if (line.startsWith(QStringLiteral("Exec="))) {
            // Skips the five characters of "Exec=". Only the first such line counts, and an entry
            // without one gives an empty string.
            return line.mid(5);
        }
    }
    return {};
}

} // namespace

TEST(XdgAutostartLoginItem, RegisterWritesTheEntryAndUnregisterRemovesIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("config/autostart"));
    XdgAutostartLoginItem item(folder, QStringLiteral("/opt/sonorvelle/bin/sonorvelle"));
    EXPECT_EQ(item.entryPath(), folder + QStringLiteral("/org.sonorvelle.Sonorvelle.desktop"));

    QString error;
    ASSERT_TRUE(item.registerItem(error)) << error.toStdString();
    // A second call on an existing entry must also succeed.
    ASSERT_TRUE(item.registerItem(error)) << "registering twice";
    const QString entry = readAll(item.entryPath());
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_EQ(execLine(entry), QStringLiteral("/opt/sonorvelle/bin/sonorvelle"));

    ASSERT_TRUE(item.unregisterItem(error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    // Removing an entry that is already gone still counts as success.
    EXPECT_TRUE(item.unregisterItem(error)) << "unregistering what is not there";
}

TEST(XdgAutostartLoginItem, ExecQuotesPathsWithReservedCharacters)
{
    struct Case
    {
        QString path;
        QString exec;
    };
    // Spaces and reserved characters make the whole value quoted. A reserved character such as $
    // or " gets two backslashes in the file, and a backslash becomes four. A percent sign is
    // doubled and needs no quotes.
    const QList<Case> cases = {
        {QStringLiteral("/home/a b/sonorvelle"), QStringLiteral("\"/home/a b/sonorvelle\"")},
        {QStringLiteral("/home/$x/s\"q"), QStringLiteral("\"/home/\\\\$x/s\\\\\"q\"")},
        {QStringLiteral("/home/a\\b c"), QStringLiteral("\"/home/a\\\\\\\\b c\"")},
        {QStringLiteral("/home/100%/s"), QStringLiteral("/home/100%%/s")},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        XdgAutostartLoginItem item(dir.path(), c.path);
        QString error;
        ASSERT_TRUE(item.registerItem(error));
        EXPECT_EQ(execLine(readAll(item.entryPath())), c.exec);
    }
}

TEST(XdgAutostartLoginItem, FailuresCarryAReason)
{
    QTemporaryDir dir;
    // A file where the folder should be.
    const QString blocked = dir.filePath(QStringLiteral("autostart"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QString error;
    EXPECT_FALSE(
        XdgAutostartLoginItem(blocked, QStringLiteral("/usr/bin/sonorvelle")).registerItem(error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    // An empty executable path is refused with a reason, and so is a path with a newline.
    EXPECT_FALSE(XdgAutostartLoginItem(dir.path(), QString()).registerItem(error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(XdgAutostartLoginItem(dir.path(), QStringLiteral("/a\nb")).registerItem(error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(XdgAutostartLoginItem, DefaultFolderFollowsXdgConfigHome)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    // The item is built while the variable points at the temporary folder and the variable is
    // restored right after. The folder must therefore be fixed when the item is constructed.
    const XdgAutostartLoginItem item;
    qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_EQ(item.entryPath(),
              dir.path() + QStringLiteral("/autostart/org.sonorvelle.Sonorvelle.desktop"));
}

} // namespace
} // namespace XdgAutostartLoginItemTests
