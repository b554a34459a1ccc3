#pragma once

#include "Platform/ProgramKinship.h"

#include <QHash>

// A table of processes in place of the system's: the fakes' desktop names its applications by
// process id and asks the real rule (ProgramKinship::kin) about them, so a change to the rule
// shows in the tests over the fakes too. A process the table does not hold has ended.
class FakeProgramKinship final : public ProgramKinship
{
public:
    void add(const Process &process) { m_processes.insert(process.pid, process); }
    void remove(quint64 pid) { m_processes.remove(pid); }

    std::optional<Process> process(quint64 pid) override
    {
        const auto it = m_processes.constFind(pid);
        return it == m_processes.cend() ? std::nullopt : std::optional(*it);
    }

private:
    QHash<quint64, Process> m_processes;
};
