#include "Core/TextDiff.h"

#include "Base/Unicode.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace TextDiffTests {
namespace {

namespace {

qsizetype distance(const QString &a, const QString &b)
{
    return TextDiff::distance(Unicode::graphemes(a), Unicode::graphemes(b));
}

TEST(TextDiffTest, Distances)
{
    struct Case
    {
        QString a;
        QString b;
        qsizetype expected;
    };
    const Case cases[] = {
        {QStringLiteral("book"), QStringLiteral("back"), 2},
        {QStringLiteral("flaw"), QStringLiteral("lawn"), 2},
        {QString(), QStringLiteral("abc"), 3},
        {QStringLiteral("abc"), QString(), 3},
        {QString(), QString(), 0},
        {QStringLiteral("kitten"), QStringLiteral("sitting"), 3},
        {QStringLiteral("same"), QStringLiteral("same"), 0},
        // One character each, however many code units: a flag, a family, a combining accent.
        {QStringLiteral("🇯🇵"), QStringLiteral("🇫🇷"), 1},
        {QStringLiteral("a👨‍👩‍👧b"), QStringLiteral("ab"), 1},
        {QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301"), 0},
        {QStringLiteral("caf\u00e9"), QStringLiteral("cafe"), 1},
        {QStringLiteral("今日は晴れ"), QStringLiteral("今日は雨"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " / " + c.b.toStdString());
        EXPECT_EQ(distance(c.a, c.b), c.expected);
        EXPECT_EQ(distance(c.b, c.a), c.expected);
    }
}

// The table of the definition, row by row, over canonically equivalent characters.
qsizetype tableDistance(const QStringList &a, const QStringList &b)
{
    std::vector<qsizetype> previous(size_t(b.size()) + 1);
    std::vector<qsizetype> current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j) {
        previous[j] = qsizetype(j);
    }
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const bool same = Unicode::nfd(a[i - 1]) == Unicode::nfd(b[j - 1]);
            current[size_t(j)] = std::min({previous[size_t(j - 1)] + (same ? 0 : 1),
                                           current[size_t(j - 1)] + 1, previous[size_t(j)] + 1});
        }
        std::swap(previous, current);
    }
    return previous.back();
}

// Texts of every length around the 64-character blocks the distance is computed in, over a few
// characters (some of several code units, some equivalent), so that they share much and differ
// somewhat; both directions, against the table itself.
TEST(TextDiffTest, AgreesWithTheTableAcrossBlockBoundaries)
{
    const QStringList alphabet = {QStringLiteral("a"),       QStringLiteral("b"),
                                  QStringLiteral("c"),       QStringLiteral("\u00e9"),
                                  QStringLiteral("e\u0301"), QStringLiteral("🇯🇵")};
    QRandomGenerator random(42);
    auto text = [&](int length, int letters) {
        QStringList characters;
        for (int i = 0; i < length; ++i) {
            characters << alphabet[random.bounded(letters)];
        }
        return characters;
    };
    for (const int length : {1, 2, 63, 64, 65, 127, 128, 129, 200}) {
        for (const int letters : {2, 6}) {
            const QStringList a = text(length, letters);
            const QStringList b = text(int(random.bounded(1, 260)), letters);
            SCOPED_TRACE(testing::Message() << length << " against " << b.size());
            const qsizetype expected = tableDistance(a, b);
            EXPECT_EQ(TextDiff::distance(a, b), expected);
            EXPECT_EQ(TextDiff::distance(b, a), expected);
        }
    }
}

} // namespace

} // namespace
} // namespace TextDiffTests
