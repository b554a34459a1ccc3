import QtQuick

// A list on a tab whose page is what scrolls: as tall as all its rows, so the rows move with the
// controls around them, no row hides inside its card and the page's scroll bar is the only one.
// The list view inside is only as tall as the part of the list in sight and follows the page, so
// only the rows in sight (and a few beyond) exist, and a long list opens and scrolls as quickly
// as a short one. Keyboard focus on a row scrolls the page, which the list then follows.
//
// Its rows are all of one height in whole pixels: the list view reckons the rows it has not made
// at the whole-pixel average of those it has, and any other rows would change the list's height,
// and move the list, with every scroll.
Item {
    id: area
    // Where the page's sight begins, measured from this item's top, and how tall it is.
    required property real sightTop
    required property real sightHeight
    required property string listName
    required property string accessibleName
    property alias model: list.model
    property alias delegate: list.delegate

    height: list.contentHeight

    ListView {
        id: list
        objectName: area.listName
        width: parent.width
        height: Math.min(parent.height, Math.max(0, area.sightHeight))
        y: Math.max(0, Math.min(area.sightTop, parent.height - height))
        contentY: originY + y
        // The wheel and the drag belong to the page.
        interactive: false
        clip: true
        currentIndex: -1
        cacheBuffer: 200
        Accessible.role: Accessible.List
        Accessible.name: area.accessibleName
    }
}
