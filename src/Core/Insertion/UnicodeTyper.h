#pragma once

#include "Base/CancellationToken.h"
#include "Base/Clock.h"
#include "Core/Insertion/InsertionOutcome.h"
#include "Platform/SyntheticKeyboard.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

// Inserts a text by typing it: a short run of characters at a time. It never touches the
// clipboard.
//
// Characters that have no key in the user's layout are typed through spare keys bound to them
// for the moment: all a text needs at once where the spare keys hold them, else in batches. A key
// pressed while the application has not yet read the keymap's last change, or read only after the
// next one, arrives as whatever the key means when the application reads it; and a program that
// reads its keymap apart from its keys may read a key sent right after a change by the keymap
// before it. So keys just bound are pressed only once the application has read their binding,
// where it can say so; and a spare key gets another character, and the keymap is put back, only
// once the application has read the key's last press: where it can say so (it answers the window
// manager's ping in turn with its input), once it has said so; where it cannot (xterm, rxvt), after
// a pause long enough for such a program on a busy machine, counted, where its connection to the
// display can be watched, from the last moment the keys were seen waiting there. An application
// that stops reading its keys for longer than readPatience is given nothing more: its keys stay
// unread, the keymap goes back (an unread spare key then types nothing rather than a wrong
// character), and the typing counts as cut short.
namespace UnicodeTyper {

// At most this many UTF-16 code units per run; a surrogate pair is never split.
constexpr qsizetype chunkUnits = 20;
// Pause after each run and after each line break.
constexpr std::chrono::milliseconds pause {3};
// Time a spare key needs after its last character before it is given another one, and before
// the keymap is put back, in an application that says when it has read its keys.
constexpr std::chrono::milliseconds settle {100};
// The same in an application that cannot say so (xterm, rxvt): long enough for xterm beside a
// full load on every core, where 100 ms garbled one text in two. Where its connection can be
// watched, counted from when the keys were last seen unread: a program that was stopped takes
// them in at once when it goes on and handles them within this time.
constexpr std::chrono::milliseconds unansweredSettle {600};
// How long an application that can say it read its keys (or whose connection is watched) gets
// to read them. One that has not read
// them by then has stopped (hung, or stopped by the user): typing it more would only give it
// characters it reads wrongly once it wakes.
constexpr std::chrono::milliseconds readPatience {5000};
// How often its answer is looked for.
constexpr std::chrono::milliseconds readPoll {5};

// What a line break of the text becomes in an application's field. A Return would send a chat
// message or accept a dialog, so a line break goes in only where the field is known to hold
// several lines, as Shift+Return (a new line, not a send, in chat programs); elsewhere it is a
// space, as a paste into a one-line field gives.
enum class LineBreak { space, shiftReturn };

// How far a run got, readable while it runs (at quit).
struct Progress
{
    // Keys that went out for the text's characters and line breaks.
    qsizetype sent = 0;
    // The window the text goes to (an X window id); 0 until known, or when it cannot be told.
    quint64 window = 0;
    // The keys the whole text takes; once `sent` reaches it, the run may still wait for the
    // application to read them.
    qsizetype total = -1;
};

// Types the text into the window focused once no modifier is held. inserted when every key went
// out and the application read them; notInserted, with nothing typed, when synthetic keys cannot
// be sent, when a modifier key is still held after ModifierRelease's wait, when the layout cannot
// be read, when the text needs spare keys and there are none, or when a cancellation came first;
// cutShort when typing stopped part way, also before a character the keymap could not be made to
// type (no character is ever left out). Waits on the clock; never blocks the thread.
//
// Every key goes only to the window focused when the first one went out: when the focus has moved
// to another window (or, where windows cannot be told apart, to another kind of window), or the
// window manager names another window than the one holding the focus, typing stops there; with
// the focus in that doubt at the start, nothing is typed. A terminal gets the text as one line
// (TerminalText); an application's field gets its line breaks as `lineBreak` says, its tabs as
// spaces, and no control character.
//
// A cancellation stops the typing before the next key (what is typed stays); the keymap is put
// back all the same, once the application read the keys. The event loop has a turn between any
// two keys, so this application answers while it types and a cancel that comes as an event stops
// the very next key. While `keyboardTaken` says this application's own menu holds the keyboard,
// no key goes out (it would land in the menu). Runs must not overlap: a second run would rebind
// the first one's keys (TextInserter takes turns).
QCoro::Task<InsertionOutcome> type(SyntheticKeyboard &keyboard, Clock &clock, QString text,
                                   CancellationToken cancellation = CancellationToken(),
                                   LineBreak lineBreak = LineBreak::space,
                                   std::shared_ptr<Progress> progress = {},
                                   std::function<bool()> keyboardTaken = {});

// The text's lines: every newline (line feed, vertical tab, form feed, carriage return, a
// carriage return with its line feed, U+0085, U+2028, U+2029) ends one; n newlines give n + 1
// lines, empty ones included.
QStringList lines(const QString &text);

// The lines the text is typed as into a window of this kind: one line into a terminal, or into
// an application's field whose line breaks are spaces; else each of its lines, tabs made spaces
// and control characters left out.
QStringList typedLines(const QString &text, SyntheticKeyboard::FocusedWindow window,
                       LineBreak lineBreak);

// The runs one line is typed in.
QStringList chunks(const QString &line);

} // namespace UnicodeTyper
