#pragma once

#include "Platform/ProgramKinship.h"

#include <QString>

// Reads a process from /proc: its parent from `stat`, its program file from the `exe` link, and
// for Wine's loader its WINEPREFIX from `environ` (readable for the user's own processes, which
// are the ones that own windows on the user's display).
class LinuxProgramKinship final : public ProgramKinship
{
public:
    // `procRoot` is the proc file system's mount point; tests lay out a folder of their own.
    explicit LinuxProgramKinship(QString procRoot = QStringLiteral("/proc"));

    std::optional<Process> process(quint64 pid) override;

private:
    QString m_procRoot;
};
