#include "Base/DateText.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace DateTextTests {
namespace {

TEST(DateText, ShortStylesOfTheLocaleWithEveryPatternLetterFilledIn)
{
    const QDate day(2026, 12, 12);
    struct Case
    {
        const char *locale;
        QTime clock;
        QString dateTime;
        QString time;
    };
    const Case cases[] = {
        {"en_US", QTime(17, 11), QStringLiteral("12/12/26, 5:11\u202fPM"),
         QStringLiteral("5:11\u202fPM")},
        {"de_DE", QTime(17, 11), QStringLiteral("12.12.26, 17:11"), QStringLiteral("17:11")},
        {"ja_JP", QTime(17, 11), QStringLiteral("2026/12/12 17:11"), QStringLiteral("17:11")},
        // Traditional Chinese names the part of the day before the hour.
        {"zh_TW", QTime(0, 30), QStringLiteral("2026/12/12 凌晨12:30"),
         QStringLiteral("凌晨12:30")},
        {"zh_TW", QTime(9, 5), QStringLiteral("2026/12/12 上午9:05"), QStringLiteral("上午9:05")},
        {"zh_TW", QTime(17, 11), QStringLiteral("2026/12/12 下午5:11"), QStringLiteral("下午5:11")},
        {"zh_TW", QTime(23, 40), QStringLiteral("2026/12/12 晚上11:40"),
         QStringLiteral("晚上11:40")},
        // The region decides too: British English keeps the day first and a 24-hour clock.
        {"en_GB", QTime(17, 11), QStringLiteral("12/12/2026, 17:11"), QStringLiteral("17:11")},
        // A process without a locale of its own.
        {"C", QTime(17, 11), QStringLiteral("12/12/26, 5:11\u202fPM"),
         QStringLiteral("5:11\u202fPM")},
    };
    for (const Case &c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        const QDateTime reading(day, c.clock, Qt::LocalTime);
        EXPECT_EQ(DateText::shortDateTime(reading, locale), c.dateTime) << c.locale;
        EXPECT_EQ(DateText::shortTime(reading, locale), c.time) << c.locale;
    }
}

// The caller puts the reading in the user's zone; the text is that clock's, whatever the zone.
TEST(DateText, TheReadingIsSpelledInItsOwnZone)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QDateTime utc(QDate(2026, 12, 12), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(DateText::shortDateTime(utc, german), QStringLiteral("12.12.26, 23:30"));
    EXPECT_EQ(DateText::shortDateTime(utc.toTimeZone(QTimeZone(9 * 3600)), german),
              QStringLiteral("13.12.26, 08:30"));
    EXPECT_EQ(DateText::shortDateTime(QDateTime(), german), QString());
    EXPECT_EQ(DateText::shortTime(QDateTime(), german), QString());
}

} // namespace
} // namespace DateTextTests
