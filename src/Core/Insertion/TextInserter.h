#pragma once

#include "Base/AsyncMutex.h"
#include "Base/Clock.h"
#include "Base/SessionContext.h"
#include "Core/Insertion/InsertionOutcome.h"
#include "Core/Insertion/PasteArrival.h"
#include "Core/Insertion/PasteInserter.h"
#include "Platform/Pasteboard.h"
#include "Platform/SyntheticKeyboard.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// The insertion layer's one shared object: the system clipboard and keyboard the inserters work
// with, and the two ways of inserting a text. The system's is made on first use, on the main
// thread, and kept until the process ends (a clipboard restore may still be pending when a
// session is over).
//
// Into a terminal the text goes as one line (TerminalText): a line break would run what comes
// before it as a command. Which window that is gets decided when the keys go out, after every wait,
// and the text is prepared for it then (the user may have switched windows meanwhile). A terminal
// with no key that pastes the clipboard (xterm, rxvt), focused when a paste begins, gets the text
// typed instead, so a paste is reported only when it was sent in a way the window takes.
//
// Insertions take turns: one runs at a time and the next waits until it has ended, so that a
// new session's Control+V or typing never falls into an earlier session's typing run (whose
// spare keys it would rebind). A paste whose arrival is still being checked keeps the turn until
// the check ends, though its session is over: the next paste must not change the clipboard before
// the slow target has taken the words. A session cancelled while it waits inserts nothing.
// Whatever happened, an insertion ends with no synthetic key left down.
class TextInserter
{
public:
    static TextInserter &shared();

    // An inserter working with these; they must outlive it and every restore it starts. Without
    // `readField` no paste is checked in the field.
    TextInserter(Pasteboard &pasteboard, SyntheticKeyboard &keyboard, Clock &clock,
                 PasteArrival::ReadField readField = {});

    TextInserter(const TextInserter &) = delete;
    TextInserter &operator=(const TextInserter &) = delete;

    PasteInserter::Services services();

    // Starts reading the clipboard (at key down).
    void readClipboardAhead();
    // Lets go of every key a paste or typing run still holds down. At quit: a run waiting between
    // its keys never resumes once the event loop has ended, and a key left down in the display
    // server garbles everything the user types next.
    void releaseKeys();
    // Starts saving the clipboard (at key release).
    PasteInserter::SnapshotTask beginSnapshot();

    // By clipboard and paste shortcut; see PasteInserter::insert. Typed instead, leaving the
    // clipboard alone, into a terminal with no paste key (the text goes on the clipboard when it
    // could not be typed). notInserted when the session was cancelled before its turn came.
    QCoro::Task<InsertionResult> paste(QString text, bool restoreClipboard, int restoreDelayMs,
                                        std::optional<PasteInserter::SnapshotTask> snapshot,
                                        SessionContext context);

    // As typed keys, stopping before the next character when the session is cancelled; see
    // UnicodeTyper::type.
    QCoro::Task<bool> type(QString text, SessionContext context);

private:
    // Types the text once the turn is taken.
    QCoro::Task<bool> typeInTurn(QString text, SessionContext context);
    // Gives the turn up once the paste's arrival check has ended.
    static QCoro::Task<> keepTurnUntil(AsyncMutex::Guard turn, SharedTask<InsertionOutcome> arrival);
    // The turn, or absent when the session was cancelled before it came.
    QCoro::Task<std::optional<AsyncMutex::Guard>> takeTurn(CancellationToken cancellation);

    Pasteboard &m_pasteboard;
    SyntheticKeyboard &m_keyboard;
    Clock &m_clock;
    PasteArrival::ReadField m_readField;
    // When the last typing run ended (its keymap put back).
    std::optional<std::chrono::nanoseconds> m_typingEndedAt;
    PasteInserter::SharedState m_clipboardState;
};
