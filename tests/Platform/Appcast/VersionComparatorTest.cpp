#include "Platform/Appcast/VersionComparator.h"

#include "TestSupport/QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace VersionComparatorTests {
namespace {

namespace {

TEST(VersionComparatorTest, Order)
{
    const struct
    {
        const char *older;
        const char *newer;
    } ordered[] = {
        {"1.9", "1.10"},
        {"1.0", "1.0.1"},
        {"1.0b1", "1.0"},
        {"1.0b1", "1.0b2"},
        {"1.0a3", "1.0b1"},
        {"2", "10"},
        {"0.1.0", "0.2"},
        {"1.0.9", "1.1"},
        {"99999999999999999998", "99999999999999999999"}, // beyond 64 bits
        {"41", "42"},
        {"1.0b1", "1.0.1"},
        {"1..", "1.0.1"},
        {"1.0 beta", "1"},
        {"1.0", "1.0.0.0.1"},
    };
    for (const auto &test : ordered) {
        const QString older = QString::fromLatin1(test.older);
        const QString newer = QString::fromLatin1(test.newer);
        EXPECT_LT(VersionComparator::compare(older, newer), 0) << test.older << " < " << test.newer;
        EXPECT_GT(VersionComparator::compare(newer, older), 0) << test.newer << " > " << test.older;
    }
}

TEST(VersionComparatorTest, SameVersion)
{
    const struct
    {
        const char *a;
        const char *b;
    } same[] = {
        {"1.0", "1.0"},
        {"1.0", "1.0.0"},
        {"010", "10"},
        {"2", "2.0.0.0"},
        {"", ""},
        // However many separators end a part, and whatever ends the text.
        {"1..", "1"},
        {"1..", "1.0"},
        {"1 .0", "1.0"},
        {"1..2", "1.2"},
        {"1.0b1", "1.0.b1"},
        {"", "0.0"},
        {".", ""},
    };
    for (const auto &test : same) {
        EXPECT_EQ(
            VersionComparator::compare(QString::fromLatin1(test.a), QString::fromLatin1(test.b)), 0)
            << test.a << " == " << test.b;
        EXPECT_EQ(
            VersionComparator::compare(QString::fromLatin1(test.b), QString::fromLatin1(test.a)), 0)
            << test.b << " == " << test.a;
    }
}

// Sorting and picking the newest item need a total order: every pair compares the same both
// ways round, and the order and the sameness carry over from pair to pair, whatever the texts.
TEST(VersionComparatorTest, TheOrderIsTotalOverOddVersions)
{
    // Separated by "|", the empty text first; "\u0661.\u0662": digits of another script are
    // letters here.
    const QStringList versions =
        QString::fromUtf8(
            "|.|..| "
            "|0|00|1|1.|1..|1.0|1..0|1.0.|1.0.0|01.00|1.0.1|1.01|1.1|1.10|1.9|10|1.0b1|1.0.b1|"
            "1.0b|1b|1b1|1.0-1|1.-1|1.0 final|a|b|a.b|ab|v1.0|\u0661.\u0662|99999999999999999999|"
            "99999999999999999999.0.1")
            .split(u'|');
    const auto order = [](const QString &a, const QString &b) {
        return VersionComparator::compare(a, b);
    };
    for (const QString &a : versions) {
        for (const QString &b : versions) {
            const int ab = order(a, b);
            const int ba = order(b, a);
            const std::string pair = '"' + a.toStdString() + "\" and \"" + b.toStdString() + '"';
            EXPECT_EQ((ab < 0), (ba > 0)) << pair;
            EXPECT_EQ(ab == 0, ba == 0) << pair;
            for (const QString &c : versions) {
                if (ab <= 0 && order(b, c) <= 0) {
                    EXPECT_LE(order(a, c), 0) << pair << " then \"" << c.toStdString() << '"';
                }
            }
        }
    }
}

} // namespace

} // namespace
} // namespace VersionComparatorTests
