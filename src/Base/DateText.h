#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates and times as the user reads them, in the short styles of a locale (its language, script
// and region), spelled out by ICU.
//
// Qt 6.4 copies CLDR's patterns but fills in only part of their letters: the day period "B" of
// Traditional Chinese (morning, afternoon, evening) reached the screen as the letter itself
// ("2026/12/12 B5:11"). ICU owns those patterns and fills in every letter, so every date a user
// reads goes through here, never through QLocale's own formats.
//
// The clock reading is taken as given: the caller has already put it in the zone the user reads
// it in (toLocalTime(), toTimeZone()), which is where Qt's zone rules apply and not ICU's.
// Any thread.
namespace DateText {

// Short date and short time ("12/12/26, 5:11 PM"; in Traditional Chinese the date, then the
// day period's word and "5:11").
QString shortDateTime(const QDateTime &reading, const QLocale &locale = QLocale());
// Short time alone ("5:11 PM", "17:11").
QString shortTime(const QDateTime &reading, const QLocale &locale = QLocale());

} // namespace DateText
