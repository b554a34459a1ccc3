import QtQuick
import Sonorvelle.Pills

// An explanatory note directly under a card; long texts wrap.
WrappedText {
    width: parent ? parent.width : implicitWidth
    leftPadding: SettingsTheme.footerPadding
    rightPadding: SettingsTheme.footerPadding
    font.pixelSize: SettingsTheme.footerSize
    color: SettingsTheme.tertiaryText
}
