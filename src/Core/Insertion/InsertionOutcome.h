#pragma once

// How the insertion of a session's text ended.
enum class InsertionOutcome {
    // The text went into the focused field: it was seen there, or, where the field cannot be
    // read, the keys that insert it were sent.
    inserted,
    // The text did not go in and waits on the clipboard, for the user to paste it.
    onClipboard,
    // Nothing was inserted and the clipboard does not hold the text: an empty text, a cancelled
    // session, or a clipboard that would not take it.
    notInserted,
};
