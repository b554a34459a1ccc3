#pragma once

class QMessageBox;

// The look a desktop gives an alert of the application, in the application's own type and room:
// the application's icon, large, beside the message in bold above the informative text, in the
// sizes of the settings window's card titles and their subtitles, with the window's room around
// them; and buttons with words alone (the style's stock button pictures look dated next to
// them). Applied after the texts and buttons are set. Main thread.
namespace AlertLook {

// Pixel sizes of the message and the informative text: SettingsTheme's titleSize and
// subtitleSize, which the views read from the theme (this layer sees no view).
constexpr int messageSize = 13;
constexpr int informativeSize = 11;
// The room between the box's edges and what it holds: the settings window's heading top.
constexpr int margin = 20;

void apply(QMessageBox &box);

} // namespace AlertLook
