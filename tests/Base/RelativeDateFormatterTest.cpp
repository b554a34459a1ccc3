/*
 * Checks that RelativeDateFormatter describes a date relative to a fixed reference time in the
 * largest whole unit, using the chosen locale's wording, and that it yields an empty string for an
 * invalid date. Each table row gets a fresh formatter whose locale is set before formatting.
 */
#include "Base/RelativeDateFormatter.h"

#include <gtest/gtest.h>

namespace RelativeDateFormatterTests {
namespace {

TEST(RelativeDateFormatter, TheLargestWholeUnitInTheChosenLanguage)
{
    const QDateTime now(QDate(2026, 12, 10), QTime(12, 0), Qt::UTC);
    struct Case
    {
        const char *language;
        qint64 seconds;
        QString expected;
    };
    // Counts are truncated to whole units: -89 s reads as 1 min., 15 days as 2 wk. and 400 days as
    // 1 yr.
    const Case cases[] = {
        {"en", -300, QStringLiteral("5 min. ago")},
        {"en", -89, QStringLiteral("1 min. ago")},
        {"en", -59, QStringLiteral("59 sec. ago")},
        {"en", 0, QStringLiteral("in 0 sec.")},
        {"en", 2 * 86400 + 5, QStringLiteral("in 2 days")},
        {"en", -3 * 3600, QStringLiteral("3 hr. ago")},
        {"en", -15 * 86400, QStringLiteral("2 wk. ago")},
        {"en", -400 * 86400, QStringLiteral("1 yr. ago")},
        {"ja", -300, QStringLiteral("5 分前")},
        {"de", -300, QStringLiteral("vor 5 Min.")},
    };
    for (const Case &c : cases) {
        RelativeDateFormatter formatter;
        formatter.setLocale(QString::fromLatin1(c.language));
        EXPECT_EQ(formatter.string(now.addSecs(c.seconds), now), c.expected)
            << c.language << " " << c.seconds;
    }
    EXPECT_EQ(RelativeDateFormatter().string(QDateTime(), now), QString());
}

} // namespace
} // namespace RelativeDateFormatterTests
