#pragma once

class QMessageBox;

// The look a desktop gives an alert of the application, in the application's own type and room:
// the application's icon, large, beside the message in bold above the informative text, in the
// sizes of the settings window's card titles and their subtitles, with the window's room around
// them; an informative text of a readable measure, however short the message above it, whose
// lines break between words in the interface language (L10n::wrapped: in Chinese and Japanese
// too); and buttons with words alone (the style's stock button pictures look dated next to them).
// Applied after the texts and buttons are set. Main thread.
namespace AlertLook {

// Pixel sizes of the message and the informative text: SettingsTheme's titleSize and
// subtitleSize, which the views read from the theme (this layer sees no view).
constexpr int messageSize = 13;
constexpr int informativeSize = 11;
// The room between the box's edges and what it holds: the settings window's heading top.
constexpr int margin = 20;
// The least width of the informative text: 24 ideographs a line, some 45 letters of English.
// Left to itself the box takes the width of its message, and a short Chinese title leaves the text
// below it ten characters a line.
constexpr int bodyWidth = 24 * informativeSize;
// The widest the informative text is made for a line that must stay whole (a web address, which
// the layout would break after a slash): the box stays within a screen 1024 pixels wide.
constexpr int widestBody = 480;

void apply(QMessageBox &box);

} // namespace AlertLook
