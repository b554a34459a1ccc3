import QtQuick
import Sonorvelle.Pills
import Sonorvelle.Settings

// One usage hint of the Dictation tab: the key chips, then what they do.
Row {
    id: hint
    objectName: "hintRow"
    property var parts: []
    property string text
    spacing: 8
    KeyComboChips {
        id: chips
        anchors.verticalCenter: parent.verticalCenter
        parts: hint.parts
    }
    // Says what the keys do, without naming them again: the chips have named them.
    WrappedText {
        objectName: "hintText"
        anchors.verticalCenter: parent.verticalCenter
        width: hint.width - chips.width - hint.spacing
        plainText: hint.text
        font.pixelSize: 12
        color: SettingsTheme.secondaryText
    }
}
