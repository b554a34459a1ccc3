#pragma once

#include "Core/DictationTrace.h"
#include "Core/Insertion/PasteInserter.h"

#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

// What a paste test reads of an insertion and its timeline.
namespace PasteOutcomes {

// The outcome once the check ended: the insertion's own, or where the paste is checked, the
// check's; absent while the check runs.
inline std::optional<InsertionOutcome> known(const InsertionResult &insertion)
{
    if (!insertion.arrival) {
        return insertion.outcome;
    }
    if (!insertion.arrival->isDone()) {
        return std::nullopt;
    }
    return QCoro::waitFor(PasteInserter::finalOutcome(insertion));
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
