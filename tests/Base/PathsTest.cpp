#include "Base/Paths.h"

#include "TestSupport/FileModes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace PathsTests {
namespace {

namespace {

// XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME in a fresh folder for the life of the scope.
class XdgHome
{
public:
    XdgHome()
    {
        for (const char *name : names) {
            m_saved << qgetenv(name);
        }
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CACHE_HOME", m_dir.filePath(QStringLiteral("cache")).toUtf8());
    }
    ~XdgHome()
    {
        for (int i = 0; i < 3; ++i) {
            if (m_saved[i].isNull()) {
                qunsetenv(names[i]);
            } else {
                qputenv(names[i], m_saved[i]);
            }
        }
    }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }

private:
    static constexpr const char *names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    QTemporaryDir m_dir;
    QList<QByteArray> m_saved;
};

} // namespace

TEST(Paths, FoldersFollowTheEnvironmentAndAreCreated)
{
    QTemporaryDir dir;
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());

    EXPECT_EQ(Paths::applicationSupport(), dir.filePath(QStringLiteral("data")));
    const QString bundle = Paths::bundleSupportFolder();
    EXPECT_EQ(bundle, dir.filePath(QStringLiteral("data/org.sonorvelle.Sonorvelle")));
    EXPECT_TRUE(QFileInfo(bundle).isDir());
    EXPECT_TRUE(QFileInfo(Paths::supportFolder(QStringLiteral("Sonorvelle"))).isDir());
    EXPECT_EQ(Paths::configFolder(),
              dir.filePath(QStringLiteral("config/org.sonorvelle.Sonorvelle")));

    // A relative value is not a valid XDG folder and falls back to the home folder.
    qputenv("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(Paths::applicationSupport(), QDir::homePath() + QStringLiteral("/.local/share"));

    qputenv("XDG_DATA_HOME", savedData);
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

// The folders hold every dictation, the settings and the log: under the usual umask they would be
// open to every local user.
TEST(Paths, TheApplicationsFoldersAreTheOwnersAloneAndLooserOnesAreTightenedAtLaunch)
{
    UmaskScope umask(022);
    XdgHome home;
    const QString folders[] = {Paths::supportFolder(QStringLiteral("Sonorvelle")),
                               Paths::bundleSupportFolder(), Paths::configFolder(),
                               Paths::cacheFolder()};
    EXPECT_EQ(Paths::cacheFolder(), home.filePath(QStringLiteral("cache/sonorvelle")));
    for (const QString &folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(modeOf(folder), 0700);
        // Left by an earlier version: a loose folder, a loose file, a loose sub-folder.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(writeFile(folder + QStringLiteral("/words.json"), "x", 0644));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sounds")));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder + QStringLiteral("/sounds/Pop.wav"), "x", 0664));
    }
    // Not the application's: the user's data, config and cache folders themselves.
    for (const char *shared : {"data", "config", "cache"}) {
        EXPECT_EQ(modeOf(home.filePath(QString::fromLatin1(shared))), 0755) << shared;
    }

    Paths::tightenApplicationFolders();
    for (const QString &folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(folder + QStringLiteral("/words.json")), 0600);
        EXPECT_EQ(modeOf(folder + QStringLiteral("/sounds")), 0700);
        EXPECT_EQ(modeOf(folder + QStringLiteral("/sounds/Pop.wav")), 0600);
    }
    for (const char *shared : {"data", "config", "cache"}) {
        EXPECT_EQ(modeOf(home.filePath(QString::fromLatin1(shared))), 0755) << shared;
    }
}

// A file found broken at every start is set aside every time: only the newest few copies stay,
// each its owner's alone, so that the copies cannot fill the disk. Folders set aside, and files
// of names this code does not give, are never removed.
TEST(Paths, SettingAsideKeepsOnlyTheNewestFewCopiesEachTheOwnersAlone)
{
    UmaskScope umask(022);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    const auto copy = [&](const char *suffix) {
        return path + QStringLiteral(".unreadable-") + QString::fromLatin1(suffix);
    };
    // Three of one second: their numbers, not their names' letter order, tell the newest.
    for (const char *earlier :
         {"20260101T000000Z-8", "20260101T000000Z-9", "20260101T000000Z-10"}) {
        ASSERT_NO_FATAL_FAILURE(writeFile(copy(earlier), earlier));
    }
    ASSERT_TRUE(QDir().mkpath(copy("20251231T000000Z")));
    ASSERT_NO_FATAL_FAILURE(writeFile(copy("notes"), "the user's"));
    ASSERT_NO_FATAL_FAILURE(writeFile(path, "broken"));

    const QDateTime now(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC);
    QString movedTo;
    ASSERT_TRUE(Paths::setAsideUnreadable(path, now, &movedTo));
    EXPECT_EQ(movedTo, copy("20260102T000000Z"));
    EXPECT_EQ(readFile(movedTo), "broken");
    EXPECT_EQ(modeOf(movedTo), 0600);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList {"history.json.unreadable-20251231T000000Z",
                            "history.json.unreadable-20260101T000000Z-10",
                            "history.json.unreadable-20260101T000000Z-9",
                            "history.json.unreadable-20260102T000000Z",
                            "history.json.unreadable-notes"}));

    // Many more in one second: the one just made always stays.
    for (int i = 0; i < 5; ++i) {
        ASSERT_NO_FATAL_FAILURE(writeFile(path, QByteArray::number(i)));
        ASSERT_TRUE(Paths::setAsideUnreadable(path, now, &movedTo));
        EXPECT_EQ(readFile(movedTo), QByteArray::number(i));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList {"history.json.unreadable-20260102T000000Z-4",
                            "history.json.unreadable-20260102T000000Z-5",
                            "history.json.unreadable-20260102T000000Z-6",
                            "history.json.unreadable-notes"}));
}

} // namespace
} // namespace PathsTests
