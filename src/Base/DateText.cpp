#include "Base/DateText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace {

enum Style { dateTime, timeOnly };

// The locale as ICU names it: the language, script and region Qt resolved, so that ICU reads the
// same region's data (zh-Hant-TW, pt-Latn-BR). Qt's "C" locale is ICU's POSIX English.
QString languageTag(const QLocale &locale)
{
    if (locale.language() == QLocale::C) {
        return QStringLiteral("en-US-u-va-posix");
    }
    QString tag = QLocale::languageToCode(locale.language());
    if (locale.script() != QLocale::AnyScript) {
        tag += QLatin1Char('-') + QLocale::scriptToCode(locale.script());
    }
    if (locale.territory() != QLocale::AnyTerritory) {
        tag += QLatin1Char('-') + QLocale::territoryToCode(locale.territory());
    }
    return tag;
}

std::unique_ptr<icu::DateFormat> makeFormatter(const QString &tag, Style style)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(tag.toStdString(), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    std::unique_ptr<icu::DateFormat> formatter(
        style == dateTime ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort,
                                                                    icu::DateFormat::kShort, locale)
                          : icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (formatter) {
        // The reading arrives as wall-clock fields already in the user's zone; GMT spells them
        // out unchanged.
        formatter->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    }
    return formatter;
}

QString format(const QDateTime &reading, const QLocale &locale, Style style)
{
    if (!reading.isValid()) {
        return {};
    }
    // Making a formatter loads locale data; a list of rows asks for the same one again and again.
    // ICU formatters are not to be shared between threads, so each thread keeps its own.
    struct Cached
    {
        QString tag;
        std::unique_ptr<icu::DateFormat> formatter;
    };
    thread_local std::array<Cached, 2> cache;
    Cached &cached = cache[style];
    const QString tag = languageTag(locale);
    if (!cached.formatter || cached.tag != tag) {
        cached.formatter = makeFormatter(tag, style);
        cached.tag = tag;
    }
    if (!cached.formatter) {
        return {};
    }
    const QDateTime wallClock(reading.date(), reading.time(), Qt::UTC);
    icu::UnicodeString text;
    cached.formatter->format(static_cast<UDate>(wallClock.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

namespace DateText {

QString shortDateTime(const QDateTime &reading, const QLocale &locale)
{
    return format(reading, locale, dateTime);
}

QString shortTime(const QDateTime &reading, const QLocale &locale)
{
    return format(reading, locale, timeOnly);
}

} // namespace DateText
