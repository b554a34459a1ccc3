/*
 * Checks SpeechLocale's normal form and how the type uses it. normalize rewrites POSIX and
 * mixed-case spellings into hyphenated tags, and equality and hashing compare that form while
 * identifier keeps the given spelling. displayName renders a name in the default QLocale.
 */
#include "Core/Transcription/SpeechLocale.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace SpeechLocaleTests {
namespace {

TEST(SpeechLocaleTest, NormalizesIdentifierSpellings)
{
    // Underscores become hyphens; the language is lower-cased, the script title-cased and the
    // region upper-cased. Encoding suffixes, @ modifiers and empty segments are dropped, and C,
    // POSIX and empty input give an empty string.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("en_US"), QStringLiteral("en-US")},
        {QStringLiteral("en-us"), QStringLiteral("en-US")},
        {QStringLiteral("EN-US"), QStringLiteral("en-US")},
        {QStringLiteral("en_US.UTF-8"), QStringLiteral("en-US")},
        {QStringLiteral("de_DE@euro"), QStringLiteral("de-DE")},
        {QStringLiteral("zh_hant_tw"), QStringLiteral("zh-Hant-TW")},
        {QStringLiteral("zh-Hans-CN"), QStringLiteral("zh-Hans-CN")},
        {QStringLiteral("es-419"), QStringLiteral("es-419")},
        {QStringLiteral("ja"), QStringLiteral("ja")},
        {QStringLiteral("-en--GB-"), QStringLiteral("en-GB")},
        {QStringLiteral("C"), QString()},
        {QStringLiteral("POSIX"), QString()},
        {QString(), QString()},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(SpeechLocale::normalize(input), expected) << input.toStdString();
    }
}

TEST(SpeechLocaleTest, ComparesByNormalFormAndKeepsTheGivenSpelling)
{
    const SpeechLocale posix(QStringLiteral("en_US"));
    const SpeechLocale bcp47(QStringLiteral("en-US"));
    // en_US and en-US compare equal and hash alike, so they collapse in hashed containers, yet
    // each keeps its own identifier.
    EXPECT_EQ(posix, bcp47);
    EXPECT_EQ(qHash(posix), qHash(bcp47));
    EXPECT_EQ(posix.identifier(), QStringLiteral("en_US"));
    EXPECT_EQ(posix.bcp47Identifier(), QStringLiteral("en-US"));
    EXPECT_EQ(posix.languageCode(), QStringLiteral("en"));
    EXPECT_NE(SpeechLocale(QStringLiteral("zh-Hant-TW")),
              SpeechLocale(QStringLiteral("zh-Hans-TW")));
    EXPECT_NE(SpeechLocale(QStringLiteral("en-GB")), bcp47);
    EXPECT_TRUE(SpeechLocale().isEmpty());
    EXPECT_FALSE(SpeechLocale::current().isEmpty());
}

TEST(SpeechLocaleTest, DisplayNameFallsBackToTheIdentifier)
{
    // The display language follows the default QLocale; pin it for the test.
    const QLocale saved;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(SpeechLocale(QStringLiteral("de-CH")).displayName(),
              QStringLiteral("German (Switzerland)"));
    // An unknown code has no display name, so its identifier comes back unchanged.
    EXPECT_EQ(SpeechLocale(QStringLiteral("qq-ZZ")).displayName(), QStringLiteral("qq-ZZ"));
    QLocale::setDefault(QLocale(QStringLiteral("ja_JP")));
    EXPECT_EQ(SpeechLocale(QStringLiteral("en_US")).displayName(),
              QStringLiteral("英語 (アメリカ合衆国)"));
    QLocale::setDefault(saved);
}

} // namespace
} // namespace SpeechLocaleTests
