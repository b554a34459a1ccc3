/*
 * Tests SubstringSearch::containedIn, which answers, for each needle in needle order, whether it
 * occurs in one text. A table of hand-picked cases covers shared prefixes, partial matches that
 * must hand over to a suffix, duplicates, empty input and UTF-16 surrogates. A randomized test
 * compares every answer with QString::contains.
 */
#include "Base/SubstringSearch.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

namespace SubstringSearchTests {
namespace {

namespace {

TEST(SubstringSearchTest, EachNeedleIsFoundAsQStringContainsWouldFindIt)
{
    struct Case
    {
        const char *name;
        QStringList needles;
        QString text;
        QList<bool> expected;
    };
    // Results are matched by position, so a duplicated needle gets its own entry and an empty
    // needle list yields an empty list.
    const Case cases[] = {
        {"inside a longer word", {"API", "20", "25"}, "APIs in 2025", {true, true, true}},
        {"case counts", {"api", "Api"}, "API", {false, false}},
        {"a needle that is a prefix of another",
         {"ab", "abc", "abd"},
         "xabcx",
         {true, true, false}},
        // After "abc" fails on "e", the search must go on from "bc", not start again after it.
        {"a partial match hands over to its suffix",
         {"abcd", "bce", "c"},
         "abce",
         {false, true, true}},
        {"a needle ending inside another's match", {"bcdef", "cd"}, "abcdx", {false, true}},
        {"overlapping repeats", {"aab", "aaab", "aaaab"}, "aaaab", {true, true, true}},
        {"duplicates each get their answer", {"x", "y", "x"}, "xx", {true, false, true}},
        {"an empty needle is always contained", {"", "a"}, "", {true, false}},
        {"an empty text holds nothing else", {"a"}, "", {false}},
        {"no needles", {}, "abc", {}},
        {"katakana", {"テスト", "ケース", "テストケース"}, "テストのケース", {true, true, false}},
        {"code units of a surrogate pair",
         {"\U0001F1EF", "\U0001F1EF\U0001F1F5"},
         "\U0001F1EF\U0001F1F5",
         {true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubstringSearch::containedIn(c.needles, c.text), c.expected);
    }
}

// Many needles and texts over three letters, so that needles share prefixes, overlap and recur
// in every way, against QString::contains one needle at a time.
TEST(SubstringSearchTest, AgreesWithOneSearchPerNeedle)
{
    // A fixed seed makes every round reproducible.
    QRandomGenerator random(7);
    auto word = [&](int shortest, int longest) {
        QString text;
        for (int i = random.bounded(shortest, longest + 1); i > 0; --i) {
            // bounded(3) yields 0 to 2, so texts use only a, b and c; the word length runs from
            // shortest to longest inclusive.
            text += QChar(u'a' + random.bounded(3));
        }
        return text;
    };
    for (int round = 0; round < 200; ++round) {
        QStringList needles;
        // Between 1 and 39 needles of length 1 to 8 per round, against a text of up to 60 letters.
        for (int i = random.bounded(1, 40); i > 0; --i) {
            needles << word(1, 8);
        }
        const QString text = word(0, 60);
        QList<bool> expected;
        for (const QString &needle : needles) {
            expected << text.contains(needle);
        }
        // On failure the message prints the needles and the text of the round.
        ASSERT_EQ(SubstringSearch::containedIn(needles, text), expected)
            << needles.join(u',').toStdString() << " in " << text.toStdString();
    }
}

} // namespace

} // namespace
} // namespace SubstringSearchTests
