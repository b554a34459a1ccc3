/*
 * Splits each version into parts, pads the shorter list with an empty number part standing for
 * zero, and compares part by part until one differs.
 */
#include "Platform/Appcast/VersionComparator.h"

#include <QList>

namespace {

struct Part
{
    bool number;
    // A number without its leading zeros (zero itself is empty).
    QString text;
};

bool isDigit(QChar c)
{
    // Only ASCII digits count; other Unicode digits become text parts.
    return c.isDigit() && c.unicode() < 0x80;
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('.') || c.isSpace();
}

QList<Part> split(const QString &version)
{
    QList<Part> parts;
    bool inPart = false;
    for (QChar c : version) {
        if (isSeparator(c)) {
            inPart = false;
            continue;
        }
        const bool number = isDigit(c);
        if (!inPart || parts.last().number != number) {
            parts.append({number, QString()});
            inPart = true;
        }
        // Leading zeros are dropped while a number is built: "007" is stored as "7" and "0" as
        // empty, matching the padding part.
        if (!number || !parts.last().text.isEmpty() || c != QLatin1Char('0')) {
            parts.last().text += c;
        }
    }
    return parts;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

int compareParts(const Part &a, const Part &b)
{
    // "1.0b1" gives 1, 0, b, 1 against 1, 0 then zero for "1.0"; at the third part the number
    // wins, so "1.0" is newer.
    if (a.number != b.number) {
        return a.number ? 1 : -1;
    }
    // Without leading zeros the longer number is the larger one.
    if (a.number && a.text.size() != b.text.size()) {
        return a.text.size() < b.text.size() ? -1 : 1;
    }
    // Texts compare case-sensitively by UTF-16 code unit, so "B" comes before "b".
    return sign(a.text.compare(b.text));
}

} // namespace

namespace VersionComparator {

int compare(const QString &a, const QString &b)
{
    static const Part zero {true, QString()};
    const QList<Part> partsA = split(a);
    const QList<Part> partsB = split(b);
    for (qsizetype i = 0; i < qMax(partsA.size(), partsB.size()); ++i) {
        const int order = compareParts(i < partsA.size() ? partsA.at(i) : zero,
                                       i < partsB.size() ? partsB.at(i) : zero);
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

} // namespace VersionComparator
