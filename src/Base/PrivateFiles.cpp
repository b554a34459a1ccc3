#include "Base/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t othersRights = S_IRWXG | S_IRWXO;

// Only files and folders: chmod() on anything else would reach a device or what a link points at.
void tightenEntry(const QByteArray &path)
{
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0) {
        return;
    }
    if ((S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) && (info.st_mode & othersRights) != 0) {
        ::chmod(path.constData(), info.st_mode & 07777 & ~othersRights);
    }
}

void tightenDescriptor(int fd)
{
    struct stat info
    {
    };
    if (fd >= 0 && ::fstat(fd, &info) == 0 && (info.st_mode & othersRights) != 0) {
        ::fchmod(fd, info.st_mode & 07777 & ~othersRights);
    }
}

} // namespace

bool PrivateFiles::makeFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QByteArray native = QFile::encodeName(clean);
    // Made owner-only from the start: never a moment when others could enter it.
    if (::mkdir(native.constData(), S_IRWXU) != 0) {
        if (errno == ENOENT) {
            QDir().mkpath(QDir::cleanPath(clean + QStringLiteral("/..")));
            ::mkdir(native.constData(), S_IRWXU);
        }
    }
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        tightenEntry(native);
        return true;
    }
    // A link to a folder the user put there is theirs to keep as it is.
    return QFileInfo(clean).isDir();
}

bool PrivateFiles::open(QFileDevice &file, QIODevice::OpenMode mode)
{
    if (!file.open(mode)) {
        return false;
    }
    tightenDescriptor(file.handle());
    return true;
}

int PrivateFiles::openDescriptor(const char *path, int flags)
{
    const int fd = ::open(path, flags | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    tightenDescriptor(fd);
    return fd;
}

void PrivateFiles::tighten(const QString &path)
{
    tightenEntry(QFile::encodeName(path));
}

void PrivateFiles::tightenTree(const QString &folder)
{
    tighten(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        tighten(it.next());
    }
}
