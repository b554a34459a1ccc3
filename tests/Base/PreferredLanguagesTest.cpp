/*
 * Checks how preferred languages are worked out. normalize() turns a POSIX locale name into a BCP
 * 47 tag: it drops the encoding after '.' and the modifier after '@', and maps C and POSIX to
 * empty. fromSources() merges an explicit list, the locale environment variables and a further
 * list into one ordered list without duplicates. list() puts the application's own stored choice
 * first.
 */
#include "Base/PreferredLanguages.h"

#include "Base/UserDefaults.h"

#include <gtest/gtest.h>

namespace PreferredLanguagesTests {
namespace {

namespace {

TEST(PreferredLanguages, NormalizesPosixNamesToBcp47)
{
    const std::pair<const char *, const char *> rows[] = {
        {"en_US.UTF-8", "en-US"},
        {"de_DE@euro", "de-DE"},
        {"sr_RS.UTF-8@latin", "sr-RS"},
        {"zh_TW", "zh-TW"},
        {"pt-BR", "pt-BR"},
        {"ja", "ja"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
    };
    for (const auto &[input, expected] : rows) {
        EXPECT_EQ(PreferredLanguages::normalize(QString::fromLatin1(input)),
                  QString::fromLatin1(expected))
            << input;
    }
}

TEST(PreferredLanguages, ComposesSourcesInOrderWithoutDuplicates)
{
    QProcessEnvironment environment;
    // LANGUAGE is a colon-separated list, and its empty entry between the two colons is skipped.
    // LC_ALL=C normalizes to empty and adds nothing.
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("fr_CA:fr::de"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("it_IT.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));

    const QStringList result = PreferredLanguages::fromSources(
        {QStringLiteral("ja")}, environment,
        {QStringLiteral("en-US"), QStringLiteral("nl-NL"), QStringLiteral("FR")});

    // FR from the last source does not appear again, because it is taken as the same tag as fr.
    EXPECT_EQ(result, (QStringList {"ja", "fr-CA", "fr", "de", "it-IT", "en-US", "nl-NL"}));
}

TEST(PreferredLanguages, EmptySourcesGiveAnEmptyList)
{
    EXPECT_TRUE(PreferredLanguages::fromSources({}, QProcessEnvironment(), {}).isEmpty());
}

TEST(PreferredLanguages, TheAppsOwnLanguageListComesFirst)
{
    UserDefaults defaults;
    // overrideStandard points the standard defaults at this local object. It is reset to nullptr
    // before the checks, so later tests see the usual store.
    UserDefaults::overrideStandard(&defaults);
    defaults.setValue(QStringLiteral("AppleLanguages"), QStringList {QStringLiteral("zh-Hant")});
    const QStringList withChoice = PreferredLanguages::list();
    defaults.remove(QStringLiteral("AppleLanguages"));
    const QStringList withoutChoice = PreferredLanguages::list();
    UserDefaults::overrideStandard(nullptr);

    ASSERT_FALSE(withChoice.isEmpty());
    EXPECT_EQ(withChoice.first(), QStringLiteral("zh-Hant"));
    EXPECT_FALSE(withoutChoice.contains(QStringLiteral("zh-Hant")));
}

} // namespace

} // namespace
} // namespace PreferredLanguagesTests
