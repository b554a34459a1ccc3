import QtQuick
import Sonorvelle.VoiceBar

// The notch tab's near-black background: square at the top, where it hangs from the screen's
// edge, round at the bottom (square too where no compositor runs).
OverlaySurface {
    hangsFromTop: true
    cornerRadius: 13
    fill: VoiceBarTheme.nearBlack
    outline: VoiceBarTheme.notchOutline
}
