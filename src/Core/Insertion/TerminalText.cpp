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
