#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Who may fetch a paste's words on a target's behalf: the processes of the target's own program.
// A program's clipboard requests do not always come from the process that made its window (Wine
// runs every program's clipboard through one process of its prefix, Chromium asks from its
// browser process for a renderer's field, some programs fetch through a child), so the clipboard
// owner asks this rule, never the order or timing of requests: whoever asks first after the keys
// may be a clipboard manager, a script or a stranger racing for the words.
//
// Kin are: the same process; a parent or child of it; a process running the same program file;
// for a Wine program, any Wine process of the same prefix. Wine's loader is one program file for
// every Wine program, so there the prefix decides alone: two Wine programs of different prefixes
// are strangers though they run the same loader.
class ProgramKinship
{
public:
    // What the rule reads of one process.
    struct Process
    {
        quint64 pid = 0;
        quint64 parent = 0;
        // The program file it runs, as the system names it (a path); empty when it cannot be read.
        // This and the prefix have initialisers so that a table of processes may leave them out.
        QString program {};
        // Runs Wine's loader.
        bool wine = false;
        // Its WINEPREFIX; empty for none (Wine's default prefix).
        QString winePrefix {};

        bool operator==(const Process &) const = default;
    };

    virtual ~ProgramKinship() = default;

    // What the system says of the process, absent when it has ended or cannot be read.
    virtual std::optional<Process> process(quint64 pid) = 0;

    // Whether `requestor` belongs to the program of `target`. The one statement of the rule.
    static bool kin(const Process &target, const Process &requestor);

    // The rule over processes as the system names them now; false when either cannot be read
    // (a process that ended speaks for no one).
    bool kin(quint64 targetPid, quint64 requestorPid);

    // Whether a program file is Wine's loader (wine, wine64 and their preloaders).
    static bool isWineLoader(const QString &program);
};
