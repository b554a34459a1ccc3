#pragma once

#include <QString>

// Terminal emulators take Control+V as a character for the shell. Most paste the clipboard with
// Control+Shift+V; some (xterm, rxvt) have no key that pastes the clipboard at all. They are
// known by their windows' WM_CLASS; one this list does not know but whose instance or class name
// has a word starting with "term" or ending in "term" or "terminal" counts as a terminal that
// pastes with Control+Shift+V.
namespace TerminalWindowClass {

enum class Kind {
    // Not a terminal this list knows.
    none,
    // A terminal that pastes the clipboard with Control+Shift+V.
    pastesClipboard,
    // A terminal with no key that pastes the clipboard by default.
    noPasteKey,
};

// What a window with this WM_CLASS instance and class name is (compared without regard to case).
Kind kind(const QString &instanceName, const QString &className);

} // namespace TerminalWindowClass
