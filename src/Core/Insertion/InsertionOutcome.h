#pragma once

#include "Base/SharedTask.h"

#include <QtGlobal>

#include <memory>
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
    // Typing began and stopped part way: the focus left the window, the window stopped reading
    // its keys, or the application quit. The beginning of the text may be in the field, the rest
    // is not; the clipboard was left alone. Not inserted, as far as the history goes.
    cutShort,
};

// An insertion as its session hands it over. A paste queued or still checked has `arrival`, which
// ends with the outcome its check gives (inserted, or onClipboard when the words did not show in
// time), and `settled`, which ends with the outcome nothing can change any more (words that arrive
// late make it inserted); meanwhile `outcome` is inserted.
struct InsertionResult
{
    InsertionResult() = default;
    InsertionResult(InsertionOutcome outcome)
        : outcome(outcome)
    { }
    InsertionResult(InsertionOutcome outcome,
                    const std::optional<SharedTask<InsertionOutcome>> &arrival,
                    const std::optional<SharedTask<InsertionOutcome>> &settled = std::nullopt)
        : outcome(outcome)
        , arrival(arrival)
        , settled(settled)
    { }

    InsertionOutcome outcome = InsertionOutcome::notInserted;
    std::optional<SharedTask<InsertionOutcome>> arrival;
    std::optional<SharedTask<InsertionOutcome>> settled;
    // The window the text went to (an X window id), once its keys went out; 0 while unknown. The
    // focus may have moved between the session's end and the keys: this one names where it went.
    std::shared_ptr<quint64> window = std::make_shared<quint64>(0);
    // Whether the text went in as typed keys rather than pasted (a paste falls back to typing),
    // once its keys went out.
    std::shared_ptr<bool> typed = std::make_shared<bool>(false);
};
