#include "Base/Paths.h"

#include "Base/AppInfo.h"
#include "Base/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

namespace {

QString fromEnvironment(const char *name, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(name);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackBelowHome);
}

QString created(const QString &path)
{
    PrivateFiles::makeFolder(path);
    return path;
}

const QString unreadableMark = QStringLiteral(".unreadable-");

// Removes all but the newest keptUnreadableCopies copies of `path` set aside, `latest` (the one
// just made) always among them. The time in a name orders the copies; "-2" to "-100" after it
// order those of one second.
void pruneUnreadableCopies(const QString &path, const QString &latest)
{
    const QFileInfo original(path);
    const QDir folder = original.absoluteDir();
    static const QRegularExpression suffix(QStringLiteral("^(\\d{8}T\\d{6}Z)(?:-(\\d{1,3}))?$"));
    const QString prefix = original.fileName() + unreadableMark;
    const QString latestName = QFileInfo(latest).fileName();
    QList<std::pair<std::pair<QString, int>, QString>> copies;
    const QStringList names = folder.entryList(
        {prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = suffix.match(name.mid(prefix.size()));
        if (!match.hasMatch()) {
            continue; // not a name this code gives
        }
        if (name == latestName) {
            continue;
        }
        const QString copy = folder.filePath(name);
        struct stat info
        {
        };
        // A folder may hold anything; it is left where it was put.
        if (::lstat(QFile::encodeName(copy).constData(), &info) != 0
            || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
            continue;
        }
        const int attempt = match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
        copies.append({{match.captured(1), attempt}, copy});
    }
    const qsizetype keptBesideLatest = Paths::keptUnreadableCopies - 1;
    if (copies.size() <= keptBesideLatest) {
        return;
    }
    std::sort(copies.begin(), copies.end());
    for (qsizetype i = 0; i < copies.size() - keptBesideLatest; ++i) {
        QFile::remove(copies[i].second);
    }
}

} // namespace

QString Paths::applicationSupport()
{
    return fromEnvironment("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString Paths::supportFolder(const QString &name)
{
    return created(applicationSupport() + QLatin1Char('/') + name);
}

QString Paths::bundleSupportFolder()
{
    const QString identifier = AppInfo::bundleIdentifier();
    return supportFolder(identifier.isEmpty() ? QStringLiteral("Sonorvelle") : identifier);
}

QString Paths::configFolder()
{
    return created(fromEnvironment("XDG_CONFIG_HOME", QStringLiteral(".config")) + QLatin1Char('/')
                   + AppInfo::bundleIdentifier());
}

QString Paths::cacheFolder()
{
    return created(fromEnvironment("XDG_CACHE_HOME", QStringLiteral(".cache"))
                   + QStringLiteral("/sonorvelle"));
}

void Paths::tightenApplicationFolders()
{
    // The first holds the history (HistoryStore's folder).
    for (const QString &folder : {supportFolder(QStringLiteral("Sonorvelle")),
                                  bundleSupportFolder(), configFolder(), cacheFolder()}) {
        PrivateFiles::tightenTree(folder);
    }
}

QString Paths::runtimeFolder()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return value.isEmpty() ? QDir::tempPath() : value;
}

QString Paths::resourceFolder()
{
    const QString binDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    const QString installed = QDir::cleanPath(binDir + QStringLiteral("/../share/sonorvelle"));
    if (QFileInfo(installed).isDir()) {
        return installed;
    }
    // Build tree: executables live in build/ or build/tests/, resources are staged in build/share.
    for (const QString &candidate : {binDir + QStringLiteral("/share/sonorvelle"),
                                     binDir + QStringLiteral("/../share/sonorvelle")}) {
        if (QFileInfo(candidate).isDir()) {
            return QDir::cleanPath(candidate);
        }
    }
    return installed;
}

bool Paths::setAsideUnreadable(const QString &path, const QDateTime &now, QString *movedTo)
{
    // A link counts as something there, dangling or not: it is what the next write would follow.
    const auto taken = [](const QString &name) {
        return QFileInfo::exists(name) || QFileInfo(name).isSymLink();
    };
    if (!taken(path)) {
        return true; // already gone
    }
    const QString stem =
        path + unreadableMark + now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const auto named = [&stem](int attempt) {
        return attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
    };
    // Numbered after every copy of the same second, never in a gap older copies left behind when
    // they were removed: the number orders the copies of one second.
    int first = 1;
    for (int attempt = 100; attempt >= 1; --attempt) {
        if (taken(named(attempt))) {
            first = attempt + 1;
            break;
        }
    }
    for (int attempt = first; attempt <= 100; ++attempt) {
        const QString target = named(attempt);
        if (taken(target)) {
            continue;
        }
        // rename() never replaces what is at the target.
        if (QFile::rename(path, target)) {
            // Renamed, it keeps the rights it was found with.
            PrivateFiles::tighten(target);
            pruneUnreadableCopies(path, target);
            if (movedTo) {
                *movedTo = target;
            }
            return true;
        }
    }
    return false;
}
