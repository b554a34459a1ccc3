import QtQuick
import Sonorvelle.Pills

// A pane of the settings window that scrolls vertically: the page of every tab, the sidebar.
//
// The wheel moves it by steps, as the desktop's other lists move: each notch by the desktop's
// number of wheel lines, however fast the notches come. A Flickable left to itself turns each
// notch into a flick and adds the speed of the notch before, so three quick notches flung the
// page further than it shows. A touchpad reports distances, which the pane follows as they come.
// Dragging still flicks, as a touch screen expects.
Flickable {
    id: pane
    boundsBehavior: Flickable.StopAtBounds

    // Moves the pane by `delta` pixels (down for a positive one), within its content.
    function scrollBy(delta) {
        const most = originY + Math.max(0, contentHeight - height)
        cancelFlick()
        contentY = Math.max(originY, Math.min(most, contentY + delta))
    }

    WheelHandler {
        objectName: "paneWheel"
        orientation: Qt.Vertical
        // The pane moves itself in onWheel; no property of a target follows the rotation.
        target: null
        onWheel: (event) => {
            const notches = event.angleDelta.y / 120
            pane.scrollBy(event.pixelDelta.y !== 0
                          ? -event.pixelDelta.y
                          : -notches * Qt.styleHints.wheelScrollLines * SettingsTheme.wheelLine)
        }
    }
}
