import QtQuick

// The background of a voice bar window's shape: its fill with a hairline outline, which keeps the
// shape apart from a desktop of the fill's own colour. Rounded where a compositor shows what lies
// behind the window; where none does, the window is cut to its shape by a one-bit mask, which can
// follow a curve only in stair steps, so the corners are square there and the outline draws the
// edge as a clean line.
Item {
    id: surface
    required property bool translucent
    required property real cornerRadius
    // Drawn as it is where a compositor runs, without its transparency where none does.
    required property color fill
    required property color outline
    // The top edge lies on the screen's edge (the notch tab): its corners stay square and no
    // outline runs along it.
    property bool hangsFromTop: false

    Rectangle {
        readonly property real overhang: surface.hangsFromTop ? radius + border.width : 0
        y: -overhang
        width: surface.width
        height: surface.height + overhang
        radius: surface.translucent ? surface.cornerRadius : 0
        color: surface.translucent ? surface.fill
                                   : Qt.rgba(surface.fill.r, surface.fill.g, surface.fill.b, 1)
        border.width: 1
        border.color: surface.outline
    }
}
