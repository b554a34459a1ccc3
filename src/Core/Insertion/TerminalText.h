#pragma once

#include "Platform/SyntheticKeyboard.h"

#include <QString>

// A terminal hands what it receives to the program in it, often a shell, which runs a line at
// its line break and acts on control characters (Control+O runs the line too, Escape starts a
// sequence that could end a bracketed paste). A dictation's text may come from a service outside
// the machine, so into a terminal it goes as one line of plain characters: it can never run a
// command by itself.
namespace TerminalText {

// The text with every run of line breaks (the newlines UnicodeTyper::lines splits at) made one
// space, leading and trailing ones dropped, tabs made spaces, and every other control character
// (C0, DEL, C1) left out.
QString oneLine(const QString &text);

// The text with every control character left out but its line breaks and tabs: what may go into
// any field as plain text. The line breaks that are control characters besides the line feed and
// the carriage return (vertical tab, form feed, next line) become line feeds; the line and
// paragraph separators are no control characters and stay.
QString withoutControls(const QString &text);

// Whether a terminal would act on the character rather than show it (C0 with the line breaks and
// tabs, DEL, C1).
bool isControl(char32_t character);

// The text as it goes into a window of this kind: one line into any terminal, as it is elsewhere.
QString forWindow(const QString &text, SyntheticKeyboard::FocusedWindow window);

} // namespace TerminalText
