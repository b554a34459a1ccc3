#pragma once

#include "Core/DictationTrace.h"
#include "Core/Insertion/PasteInserter.h"

#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

// What a paste test reads of an insertion and its timeline.
namespace PasteOutcomes {

// The task's outcome once it ended, `otherwise` without a task; absent while it runs.
inline std::optional<InsertionOutcome>
whenDone(const std::optional<SharedTask<InsertionOutcome>> &task, InsertionOutcome otherwise)
{
    if (!task) {
        return otherwise;
    }
    if (!task->isDone()) {
        return std::nullopt;
    }
    return QCoro::waitFor(*task);
}

// The outcome once the check ended: the insertion's own, or where the paste is checked, the
// check's; absent while the check runs.
inline std::optional<InsertionOutcome> known(const InsertionResult &insertion)
{
    return whenDone(insertion.arrival, insertion.outcome);
}

// The insertion's outcome once nothing changes it; absent while it may.
inline std::optional<InsertionOutcome> settled(const InsertionResult &insertion)
{
    return insertion.settled ? whenDone(insertion.settled, insertion.outcome) : known(insertion);
}

// The marks after "keydown", as "name" or "name: detail".
inline QStringList marks(const DictationTrace &trace)
{
    QStringList result;
    for (const DictationTrace::Mark &mark : trace.marks().mid(1)) {
        result.append(mark.detail ? mark.name + QStringLiteral(": ") + *mark.detail : mark.name);
    }
    return result;
}

} // namespace PasteOutcomes
