#pragma once

class QMessageBox;

// The look a desktop gives an alert of the application: the application's own icon, large, beside
// the message in bold above the informative text, and buttons with words alone (the style's stock
// button pictures look dated next to them). Applied after the texts and buttons are set. Main
// thread.
namespace AlertLook {

void apply(QMessageBox &box);

} // namespace AlertLook
