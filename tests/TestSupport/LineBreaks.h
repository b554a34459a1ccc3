#pragma once

#include <QFont>
#include <QQuickItem>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextLayout>

// Where a wrapped Text of a view breaks its lines inside a word. The text is laid out again as
// the item lays it out (its font, its width, Text.Wrap, design metrics); a line may begin after
// a space, after a soft hyphen (the language hyphenates there), or where a Chinese or Japanese
// character meets its neighbour, whose lines break between any two characters, or after the
// hyphen of a compound. Anywhere else, and anywhere inside a package name, the start of a line
// cuts a word. Each break is reported as
// "…before|after…"; a layout that disagrees with the item's own line count is reported too.
namespace LineBreaks {

inline bool breaksAnywhere(QChar c)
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

inline bool insidePackageName(const QString &text, qsizetype at)
{
    for (const QString &name : packageNames()) {
        // The name as the text writes it, word joiners and all.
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

inline bool breakAllowed(const QString &text, qsizetype at)
{
    const QChar before = text.at(at - 1);
    const QChar after = text.at(at);
    if (insidePackageName(text, at)) {
        return false;
    }
    // A compound of prose may break after its hyphen ("two-|stage").
    const bool afterHyphen =
        before == u'-' && at >= 2 && text.at(at - 2).isLetter() && after.isLetter();
    return before.isSpace() || before == QChar(0x00ad) || afterHyphen || breaksAnywhere(before)
        || breaksAnywhere(after);
}

inline QStringList midWordBreaks(const QQuickItem &item)
{
    const QString text = item.property("text").toString();
    QTextLayout layout(text, item.property("font").value<QFont>());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    QList<qsizetype> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(item.width());
        starts << line.textStart();
    }
    layout.endLayout();

    QStringList found;
    if (starts.size() != item.property("lineCount").toInt()) {
        found << QStringLiteral("%1 lines laid out again, the item shows %2")
                     .arg(starts.size())
                     .arg(item.property("lineCount").toInt());
    }
    for (const qsizetype start : starts) {
        if (start > 0 && start < text.size() && !breakAllowed(text, start)) {
            found << text.mid(std::max<qsizetype>(0, start - 12), std::min<qsizetype>(start, 12))
                    + u'|' + text.mid(start, 12);
        }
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
