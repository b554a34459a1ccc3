import QtQuick
import Sonorvelle
import Sonorvelle.Pills
import Sonorvelle.Settings

// A requirement: its badge once met, else the filled button that meets it. A real permission (the
// microphone) reads "Allowed" / "Allow"; the rows that are not permissions here name their state.
SettingsRow {
    id: row
    property bool granted: false
    property string key
    property string grantedTitle: L10n.t("common.granted") + L10n.retranslate
    property string grantTitle: L10n.t("common.grant") + L10n.retranslate
    signal grant()

    // Only the shown control takes room, so either sits at the row's trailing edge.
    Item {
        width: row.granted ? badge.implicitWidth : allow.implicitWidth
        height: 30
        GrantedBadge {
            id: badge
            objectName: row.key + "Granted"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: row.granted
            text: row.grantedTitle
        }
        PillButton {
            id: allow
            objectName: row.key + "Allow"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.granted
            filled: true
            height: 30
            title: row.grantTitle
            onClicked: row.grant()
        }
    }
}
