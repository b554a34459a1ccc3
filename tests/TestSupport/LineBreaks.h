#pragma once

#include <QFont>
#include <QLabel>
#include <QQuickItem>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include "TestSupport/IcuSegments.h"

#include <algorithm>
#include <optional>

// Where a wrapped Text of a view, or a wrapped label, breaks its lines inside a word. The text is
// laid out again as the item lays it out (its font, its width, Text.Wrap, design metrics); a line
// may begin after a space, after a soft hyphen (the language hyphenates there), after the hyphen
// of a compound, or, next to a Chinese or Japanese character, where ICU's dictionary of those
// languages ends a word. Anywhere else, anywhere inside a package name, and inside a Japanese word
// that the dictionary cuts in pieces itself, the start of a line cuts a word. Each such break is
// reported as "…before|after…"; so is a line that holds a single Chinese or Japanese character
// and its punctuation ("ん。") or starts with them ("度。"), and a layout that disagrees with the
// item's own line count.
namespace LineBreaks {

constexpr char16_t wordJoiner = 0x2060;

// A Chinese or Japanese character, or the ideographic punctuation around them: Qt's layout may
// break next to one without a space.
inline bool isWide(QChar c)
{
    switch (c.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
        return true;
    default:
        // The ideographic space and punctuation, and the full-width forms.
        return (c.unicode() >= 0x3000 && c.unicode() <= 0x303f)
            || (c.unicode() >= 0xff00 && c.unicode() <= 0xffef);
    }
}

// The package names the texts mention: a line never breaks inside one.
inline const QStringList &packageNames()
{
    static const QStringList names {QStringLiteral("pocketsphinx-en-us"),
                                    QStringLiteral("xdg-utils")};
    return names;
}

// Japanese words that ICU's dictionary cuts in pieces, so that its word ends fall inside them: the
// "please" of a request (in two halves of two kana), the honorific prefix before its noun, and the
// te of a verb with the auxiliary after it.
inline const QStringList &wordsTheDictionaryCuts()
{
    static const QStringList words {QStringLiteral("ください"), QStringLiteral("お試し"),
                                    QStringLiteral("ご自身"), QStringLiteral("してい")};
    return words;
}

// Whether `at` falls inside a package name or inside one of wordsTheDictionaryCuts().
inline bool insideWholeWord(const QString &text, qsizetype at)
{
    for (const QString &name : packageNames() + wordsTheDictionaryCuts()) {
        // The word as the text writes it, word joiners and all.
        QString pattern;
        for (const QChar c : name) {
            pattern += QRegularExpression::escape(QString(c)) + QStringLiteral("\\x{2060}?");
        }
        QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (at > match.capturedStart() && at < match.capturedEnd()) {
                return true;
            }
        }
    }
    return false;
}

// Where ICU's word iterator ends a word of `text` read without its word joiners, as offsets into
// `text` itself. Its dictionary splits Chinese and Japanese into words.
inline QList<qsizetype> wordEnds(const QString &text)
{
    QString plain;
    QList<qsizetype> offsetOf;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text.at(at) != QChar(wordJoiner)) {
            offsetOf << at;
            plain += text.at(at);
        }
    }
    offsetOf << text.size();
    QList<qsizetype> found {0};
    for (const IcuSegments::Segment &word : IcuSegments::of(plain, IcuSegments::Unit::word)) {
        found << offsetOf.at(word.end);
    }
    return found;
}

inline bool breakAllowed(const QString &text, qsizetype at, const QList<qsizetype> &wordEnds)
{
    const QChar before = text.at(at - 1);
    const QChar after = text.at(at);
    if (insideWholeWord(text, at)) {
        return false;
    }
    // A compound of prose may break after its hyphen ("two-|stage").
    const bool afterHyphen =
        before == u'-' && at >= 2 && text.at(at - 2).isLetter() && after.isLetter();
    const bool betweenWideWords = (isWide(before) || isWide(after))
        && std::binary_search(wordEnds.cbegin(), wordEnds.cend(), at);
    return before.isSpace() || before == QChar(0x00ad) || afterHyphen || betweenWideWords;
}

// A line of one Chinese or Japanese character, with or without its punctuation ("ん。"), or one
// that starts with such a character and the punctuation after it ("度。从不…" of "准确|度。").
inline bool danglingWideCharacter(QStringView line, bool afterBreak)
{
    int letters = 0;
    bool wide = false;
    for (const QChar c : line) {
        letters += c.isLetterOrNumber() ? 1 : 0;
        wide = wide || isWide(c);
    }
    const QString start = line.left(3).toString().remove(QChar(wordJoiner));
    const bool startsWithOne = afterBreak && start.size() >= 2 && isWide(start.at(0))
        && start.at(0).isLetterOrNumber() && !start.at(1).isLetterOrNumber()
        && !start.at(1).isSpace();
    return (wide && letters <= 1) || startsWithOne;
}

// Where `text`, laid out in `font` on lines `width` wide as a wrapped Text (with design metrics)
// or a wrapped label (without) lays it out, words broken anywhere only when they do not fit, cuts
// a word; the item shows `shownLines` lines, when it says.
inline QStringList midWordBreaks(const QString &text, const QFont &font, qreal width,
                                 bool designMetrics, std::optional<int> shownLines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(designMetrics);
    layout.setTextOption(option);
    QList<qsizetype> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts << line.textStart();
    }
    layout.endLayout();

    QStringList found;
    if (shownLines && starts.size() != *shownLines) {
        found << QStringLiteral("%1 lines laid out again, the item shows %2")
                     .arg(starts.size())
                     .arg(*shownLines);
    }
    const QList<qsizetype> ends = wordEnds(text);
    for (qsizetype line = 0; line < starts.size(); ++line) {
        const qsizetype start = starts.at(line);
        if (start > 0 && start < text.size() && !breakAllowed(text, start, ends)) {
            found << text.mid(std::max<qsizetype>(0, start - 12), std::min<qsizetype>(start, 12))
                    + u'|' + text.mid(start, 12);
        }
        const qsizetype end = line + 1 < starts.size() ? starts.at(line + 1) : text.size();
        if (starts.size() > 1
            && danglingWideCharacter(QStringView(text).mid(start, end - start), start > 0)) {
            found << QStringLiteral("one character on its own: ") + text.mid(start, end - start);
        }
    }
    return found;
}

// The same for a wrapped Text of a view, on the width its padding leaves it.
inline QStringList midWordBreaks(const QQuickItem &item)
{
    const qreal width = item.width() - item.property("leftPadding").toReal()
        - item.property("rightPadding").toReal();
    return midWordBreaks(item.property("text").toString(), item.property("font").value<QFont>(),
                         width, true, item.property("lineCount").toInt());
}

// The same for each paragraph of a wrapped label, on the width of its contents.
inline QStringList midWordBreaks(const QLabel &label)
{
    QStringList found;
    for (const QString &paragraph : label.text().split(u'\n')) {
        found << midWordBreaks(paragraph, label.font(), label.contentsRect().width(), false,
                               std::nullopt);
    }
    return found;
}

// Every visible Text below `root` that wraps onto more than one line.
inline void collectWrappedTexts(QQuickItem *root, QList<QQuickItem *> &out)
{
    if (!root || !root->isVisible()) {
        return;
    }
    if (root->inherits("QQuickText") && root->property("lineCount").toInt() > 1) {
        out << root;
    }
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        collectWrappedTexts(child, out);
    }
}

} // namespace LineBreaks
