import QtQuick
import Sonorvelle

// A text of the settings window that takes as many lines as it needs. Here alone is it decided
// where its lines may break: between words in every interface language, so Chinese and Japanese,
// whose lines have no spaces, break between words and phrases too (L10n.wrapped), never inside
// a word or before a lone last character. `plainText` is the text as the tables or the user wrote
// it, and what a screen reader reads; the drawn `text` holds invisible word joiners besides.
Text {
    id: label
    property string plainText

    text: L10n.wrapped(label.plainText + L10n.retranslate)
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: label.plainText
}
