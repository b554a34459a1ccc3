#pragma once

#include "Base/SharedTask.h"

#include <optional>

// How the insertion of a session's text ended.
enum class InsertionOutcome {
    // The text went into the field the keys were sent to: it was seen there, or, where nothing
    // about that field can be learnt, the keys that insert it were sent.
    inserted,
    // The text did not go in and waits on the clipboard, for the user to paste it.
    onClipboard,
    // Nothing was inserted and the clipboard does not hold the text: an empty text, a cancelled
    // session, or a clipboard that would not take it.
    notInserted,
};

// An insertion once its keys are out. The session ends then; a paste whose arrival in the window
// it went to is still being checked has `arrival`, which ends with the final outcome (inserted,
// or onClipboard when the words never showed there) and meanwhile `outcome` is inserted.
struct InsertionResult
{
    InsertionOutcome outcome = InsertionOutcome::notInserted;
    std::optional<SharedTask<InsertionOutcome>> arrival;
};
