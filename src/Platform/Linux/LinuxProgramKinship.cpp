#include "Platform/Linux/LinuxProgramKinship.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A process's environment and stat line are small; this bounds a hostile or odd one.
constexpr qint64 readLimit = 1 << 20;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(readLimit) : QByteArray();
}

// The parent's id is the second field after the command name, which sits in parentheses and may
// itself hold spaces and parentheses: the last ')' ends it.
std::optional<quint64> parentOf(const QByteArray &stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    bool ok = false;
    const quint64 parent = fields.size() > 1 ? fields.at(1).toULongLong(&ok) : 0;
    return ok ? std::optional(parent) : std::nullopt;
}

QString winePrefixIn(const QByteArray &environ)
{
    static const QByteArray name("WINEPREFIX=");
    for (const QByteArray &entry : environ.split('\0')) {
        if (entry.startsWith(name)) {
            // "~/.wine/" and "~/.wine" are one prefix.
            return QDir::cleanPath(QString::fromLocal8Bit(entry.mid(name.size())));
        }
    }
    return {};
}

} // namespace

LinuxProgramKinship::LinuxProgramKinship(QString procRoot)
    : m_procRoot(std::move(procRoot))
{ }

std::optional<ProgramKinship::Process> LinuxProgramKinship::process(quint64 pid)
{
    const QString dir = m_procRoot + QLatin1Char('/') + QString::number(pid);
    const std::optional<quint64> parent = parentOf(readAll(dir + QStringLiteral("/stat")));
    if (pid == 0 || !parent) {
        return std::nullopt;
    }
    Process process {pid, *parent, QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget()};
    process.wine = isWineLoader(process.program);
    if (process.wine) {
        process.winePrefix = winePrefixIn(readAll(dir + QStringLiteral("/environ")));
    }
    return process;
}
