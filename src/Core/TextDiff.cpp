#include "Core/TextDiff.h"

#include "Base/Unicode.h"

#include <QHash>

#include <vector>

namespace {

constexpr quint64 topBit = quint64(1) << 63;

// One 64-row block of a column of the distance table, kept as the signs of its vertical steps
// (plus: the cell below is one more; minus: one less). Advances the block by one character of the
// longer text whose matches in these rows are `equal`, given the step along the block's top edge
// (-1, 0 or +1), and returns the step along the row `bottom` (Myers, 1999; Hyyrö, 2003).
int advance(quint64 &plus, quint64 &minus, quint64 equal, int stepIn, quint64 bottom)
{
    const quint64 negativeIn = stepIn < 0 ? 1 : 0;
    const quint64 xv = equal | minus;
    equal |= negativeIn;
    const quint64 xh = (((equal & plus) + plus) ^ plus) | equal;
    quint64 horizontalPlus = minus | ~(xh | plus);
    quint64 horizontalMinus = plus & xh;
    const int stepOut = (horizontalPlus & bottom) ? 1 : (horizontalMinus & bottom) ? -1 : 0;
    horizontalPlus = (horizontalPlus << 1) | (stepIn > 0 ? 1 : 0);
    horizontalMinus = (horizontalMinus << 1) | negativeIn;
    plus = horizontalMinus | ~(xv | horizontalPlus);
    minus = horizontalPlus & xv;
    return stepOut;
}

} // namespace

qsizetype TextDiff::distance(const QStringList &a, const QStringList &b)
{
    const QStringList &shorter = a.size() <= b.size() ? a : b;
    const QStringList &longer = a.size() <= b.size() ? b : a;
    if (shorter.isEmpty()) {
        return longer.size();
    }
    // Canonical decompositions numbered in the order the shorter text first uses them; a character
    // that only the longer text has matches no row.
    QHash<QString, qsizetype> numbers;
    std::vector<qsizetype> rows;
    rows.reserve(size_t(shorter.size()));
    for (const QString &character : shorter) {
        const QString decomposed = Unicode::nfd(character);
        auto number = numbers.constFind(decomposed);
        if (number == numbers.cend()) {
            number = numbers.insert(decomposed, numbers.size());
        }
        rows.push_back(*number);
    }
    const size_t words = (rows.size() + 63) / 64;
    std::vector<quint64> matches(size_t(numbers.size()) * words, 0);
    for (size_t row = 0; row < rows.size(); ++row) {
        matches[size_t(rows[row]) * words + row / 64] |= quint64(1) << (row % 64);
    }

    // Column 0 counts down the rows 0, 1, ..., m: every vertical step is +1.
    std::vector<quint64> plus(words, ~quint64(0));
    std::vector<quint64> minus(words, 0);
    const quint64 lastRow = quint64(1) << ((rows.size() - 1) % 64);
    qsizetype distance = qsizetype(rows.size());
    for (const QString &character : longer) {
        const qsizetype number = numbers.value(Unicode::nfd(character), -1);
        const quint64 *equal = number < 0 ? nullptr : &matches[size_t(number) * words];
        // Row 0 counts the columns: its step is +1.
        int step = 1;
        for (size_t word = 0; word < words; ++word) {
            step = advance(plus[word], minus[word], equal ? equal[word] : 0, step,
                           word + 1 == words ? lastRow : topBit);
        }
        distance += step;
    }
    return distance;
}
