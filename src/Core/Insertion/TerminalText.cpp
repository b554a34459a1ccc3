#include "Core/Insertion/TerminalText.h"

#include "Core/Insertion/UnicodeTyper.h"

namespace TerminalText {

bool isControl(char32_t character)
{
    return character < 0x20 || (character >= 0x7f && character <= 0x9f);
}

QString withoutControls(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || !isControl(c.unicode())) {
            result += c;
        } else if (c == u'\v' || c == u'\f' || c == u'\u0085') {
            // A line break for the typing and for terminals (UnicodeTyper::lines): here too, in
            // the form every field takes, rather than two words run together.
            result += u'\n';
        }
    }
    return result;
}

QString oneLine(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QString &line : UnicodeTyper::lines(text)) {
        QString kept;
        kept.reserve(line.size());
        for (const QChar c : line) {
            if (c == u'\t') {
                kept += u' ';
            } else if (!isControl(c.unicode())) {
                kept += c;
            }
        }
        if (kept.isEmpty()) {
            continue;
        }
        if (!result.isEmpty()) {
            result += u' ';
        }
        result += kept;
    }
    return result;
}

QString forWindow(const QString &text, SyntheticKeyboard::FocusedWindow window)
{
    return window == SyntheticKeyboard::FocusedWindow::application ? text : oneLine(text);
}

} // namespace TerminalText
