/*
 * Checks how a recognition locale is chosen. resolve walks the candidates in order and, for each,
 * takes an exact supported match or else one with the same language key. candidates builds that
 * ordered list from the session's and the application's languages, with American English last.
 * ensureConfigured combines both with an engine's supported locales and the stored speechLocaleID
 * setting: it keeps a supported stored value, replaces a missing or unsupported one, and logs each
 * change or failure. A last test checks that the switch notification carries a display name.
 */
#include "Core/Transcription/SpeechLocaleResolver.h"

#include "Base/UserDefaults.h"

#include "Core/DebugLogCapture.h"
#include "Core/Transcription/RunTask.h"
#include "Core/Transcription/SpeechLocaleNotifications.h"
#include "Fakes/FakeTranscriptionEngine.h"
#include "Fakes/TestAppSettings.h"
#include "TestSupport/QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace SpeechLocaleResolverTests {
namespace {

namespace {

// Builds raw identifier strings spelled exactly as given, so odd spellings such as "en_us" or "-"
// reach the resolver untouched.
QStringList ids(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *id : list) {
        result.append(QString::fromLatin1(id));
    }
    return result;
}

// Wraps each identifier in a SpeechLocale, the form in which the fake engine reports its supported
// locales.
QList<SpeechLocale> locales(std::initializer_list<const char *> list)
{
    QList<SpeechLocale> result;
    for (const char *id : list) {
        result.append(SpeechLocale(QString::fromLatin1(id)));
    }
    return result;
}

} // namespace

TEST(SpeechLocaleResolverTest, ResolvesTheFirstCandidateThatMatchesExactlyOrByLanguage)
{
    using SpeechLocaleResolver::resolve;
    const struct
    {
        QStringList candidates;
        QStringList supported;
        std::optional<QString> expected;
    } cases[] = {
        {ids({"de-CH", "en-US"}), ids({"de-DE", "de-CH"}), QStringLiteral("de-CH")},
        {ids({"de-CH", "en-US"}), ids({"de-DE", "de-AT"}), QStringLiteral("de-DE")},
        // An earlier candidate matching only by language wins over a later exact match.
        {ids({"en-GB", "ja-JP"}), ids({"ja-JP", "en-US"}), QStringLiteral("en-US")},
        // Scripts tell languages apart.
        {ids({"zh-Hant-TW"}), ids({"zh-Hans-CN"}), std::nullopt},
        {ids({"zh-Hant-TW"}), ids({"zh-Hans-CN", "zh-Hant-HK"}), QStringLiteral("zh-Hant-HK")},
        // One normal form: spelling and letter case do not matter; the engine's spelling is kept.
        {ids({"en_us"}), ids({"en-GB", "en-US"}), QStringLiteral("en-US")},
        {ids({"", "-", "fr"}), ids({"fr-CA"}), QStringLiteral("fr-CA")},
        {ids({"ko-KR"}), ids({"en-US"}), std::nullopt},
        {ids({}), ids({"en-US"}), std::nullopt},
    };
    // Trace of the third case: en-GB has no exact match, but its key en matches en-US, so the
    // search stops there before ja-JP is tried. The streamed lists name the failing case.
    for (const auto &c : cases) {
        EXPECT_EQ(resolve(c.candidates, c.supported), c.expected)
            << c.candidates.join(u',').toStdString() << " / "
            << c.supported.join(u',').toStdString();
    }

    // languageKey keeps the lower-cased language and any script and drops the region. So es-419
    // and pt_BR give the bare language, zh_Hant and zh-Hant-TW share zh-hant, and input with no
    // language gives an empty key.
    const std::pair<const char *, const char *> keys[] = {
        {"en-US", "en"},
        {"zh-Hant-TW", "zh-hant"},
        {"zh_Hant", "zh-hant"},
        {"pt_BR", "pt"},
        {"", ""},
        {"--", ""},
        {"EN", "en"},
        {"es-419", "es"},
    };
    for (const auto &[identifier, key] : keys) {
        EXPECT_EQ(SpeechLocaleResolver::languageKey(QString::fromLatin1(identifier)),
                  QString::fromLatin1(key))
            << identifier;
    }
}

TEST(SpeechLocaleResolverTest, CandidatesEndWithAmericanEnglishAndKeepEachLanguageOnce)
{
    using SpeechLocaleResolver::candidates;
    // Duplicates are judged by normal form, so en-us after en-US is dropped and the first spelling
    // stays. The fallback is not appended again because the list already holds it.
    EXPECT_EQ(candidates(ids({"en-US", "en-us", "ja-JP"}), {}), ids({"en-US", "ja-JP"}));
    // EN-us already counts as American English, so nothing is appended and its spelling survives.
    EXPECT_EQ(candidates({}, ids({"de-DE", "EN-us"})), ids({"de-DE", "EN-us"}));
    EXPECT_EQ(candidates({}, {}), ids({"en-US"}));
    // The session's list comes first; the application's view of it repeats it after its override.
    EXPECT_EQ(candidates(ids({"de-DE", "it"}), ids({"fr", "de-DE", "it"})),
              ids({"de-DE", "it", "fr", "en-US"}));
    // The argument-free overload reads the live environment and defaults, whatever they hold, and
    // still ends with the fallback.
    EXPECT_EQ(candidates().last(), QStringLiteral("en-US"));
}

// The interface language picked in the application does not outrank the languages of the
// desktop session when the recognition locale is chosen.
TEST(SpeechLocaleResolverTest, TheApplicationsLanguageOverrideComesAfterTheSessionsLanguages)
{
    // A private defaults store stands in as the standard one, so the application's override can be
    // set to French without touching real preferences.
    UserDefaults defaults;
    defaults.setValue(QStringLiteral("AppleLanguages"), QStringList {QStringLiteral("fr")});
    UserDefaults::overrideStandard(&defaults);
    // Both whether LANGUAGE was set and its value are saved, so it can be restored exactly.
    const bool hadLanguage = qEnvironmentVariableIsSet("LANGUAGE");
    const QByteArray savedLanguage = qgetenv("LANGUAGE");
    qputenv("LANGUAGE", "de_DE:it");

    const QStringList candidates = SpeechLocaleResolver::candidates();

    // Restoring comes right after the one call and before any check, so later tests see the normal
    // environment whatever fails here.
    if (hadLanguage) {
        qputenv("LANGUAGE", savedLanguage);
    } else {
        qunsetenv("LANGUAGE");
    }
    UserDefaults::overrideStandard(nullptr);
    // de_DE from the environment comes back in normal form as de-DE, ahead of the French override.
    EXPECT_EQ(candidates.mid(0, 2), ids({"de-DE", "it"}));
    EXPECT_TRUE(candidates.contains(QStringLiteral("fr")));
    EXPECT_EQ(candidates.last(), QStringLiteral("en-US"));
    // French and German are both supported, so only the order decides, and de-DE matches the
    // earlier candidate exactly.
    EXPECT_EQ(SpeechLocaleResolver::resolve(candidates, ids({"fr-FR", "de-DE"})),
              QStringLiteral("de-DE"));
}

class SpeechLocaleResolverConfigureTest : public ::testing::Test
{
protected:
    // Runs the asynchronous ensureConfigured task to completion against the fixture's engine and
    // settings.
    SpeechLocaleResolver::Resolution configure(const QStringList &candidates)
    {
        return runTask(
            SpeechLocaleResolver::ensureConfigured(engine, *settings.settings, candidates));
    }

    // The identifier is written into the test defaults before make(), so the settings built
    // afterwards start with it.
    void store(const QString &identifier)
    {
        settings.defaults.setValue(QStringLiteral("speechLocaleID"), identifier);
        settings.make();
    }

    DebugLogCapture log;
    TestAppSettings settings;
    std::shared_ptr<FakeTranscriptionEngine> engine = std::make_shared<FakeTranscriptionEngine>();
};

TEST_F(SpeechLocaleResolverConfigureTest, KeepsASupportedStoredLocaleQuietly)
{
    // ja_JP equals the supported ja-JP by normal form, so it is kept in its own spelling: nothing
    // is written, no model is prepared, nothing is logged.
    store(QStringLiteral("ja_JP"));
    engine->locales = locales({"en-US", "ja-JP"});
    const auto resolution = configure(ids({"en-US"}));
    EXPECT_EQ(resolution.locale.identifier(), QStringLiteral("ja_JP"));
    EXPECT_FALSE(resolution.changed);
    EXPECT_EQ(settings->speechLocaleID(), QStringLiteral("ja_JP"));
    EXPECT_TRUE(settings.enginePreparer.calls.isEmpty());
    EXPECT_EQ(log.messages(), QStringList());
}

TEST_F(SpeechLocaleResolverConfigureTest, StoresTheBestSupportedLocaleWhenNoneIsSet)
{
    settings.make();
    engine->locales = locales({"en-US", "ja-JP"});
    const auto resolution = configure(ids({"ja-JP", "en-US"}));
    EXPECT_EQ(resolution.locale.identifier(), QStringLiteral("ja-JP"));
    EXPECT_TRUE(resolution.changed);
    EXPECT_EQ(settings->speechLocaleID(), QStringLiteral("ja-JP"));
    EXPECT_EQ(settings.defaults.string(QStringLiteral("speechLocaleID")), QStringLiteral("ja-JP"));
    // The setting's own change handler prepares the new locale's model.
    EXPECT_EQ(settings.enginePreparer.calls,
              (QList<std::optional<QString>> {QStringLiteral("ja-JP")}));
    EXPECT_EQ(
        log.messages(),
        QStringList {QStringLiteral(
            "locale: recognition language set to ja-JP (before=unset candidates=ja-JP,en-US)")});
}

TEST_F(SpeechLocaleResolverConfigureTest, ReplacesAnUnsupportedStoredLocale)
{
    store(QStringLiteral("de-DE"));
    engine->locales = locales({"en-US"});
    // de-DE and fr-FR are unsupported; en-GB matches en-US by language, so en-US replaces the
    // stored value.
    const auto resolution = configure(ids({"de-DE", "fr-FR", "en-GB", "en-US"}));
    EXPECT_EQ(resolution.locale.identifier(), QStringLiteral("en-US"));
    EXPECT_TRUE(resolution.changed);
    EXPECT_EQ(settings->speechLocaleID(), QStringLiteral("en-US"));
    EXPECT_EQ(log.messages(),
              QStringList {QStringLiteral("locale: recognition language set to en-US (before=de-DE "
                                          "candidates=de-DE,fr-FR,en-GB)")});
}

TEST_F(SpeechLocaleResolverConfigureTest, LeavesTheSettingAloneWhenNothingFits)
{
    store(QStringLiteral("de-DE"));
    engine->locales = locales({"ja-JP", "ko-KR", "zh-Hans-CN", "th-TH", "vi-VN", "km-KH"});
    // No candidate shares a language key with a supported locale, so the stored de-DE is reported
    // unchanged and only a diagnostic line is logged.
    const auto resolution = configure(ids({"fr-FR", "de-DE", "it-IT", "es-ES"}));
    EXPECT_EQ(resolution.locale.identifier(), QStringLiteral("de-DE"));
    EXPECT_FALSE(resolution.changed);
    EXPECT_EQ(settings->speechLocaleID(), QStringLiteral("de-DE"));
    EXPECT_EQ(log.messages(),
              QStringList {QStringLiteral(
                  "locale: no usable recognition language (candidates=fr-FR,de-DE,it-IT "
                  "/ supported=ja-JP,ko-KR,zh-Hans-CN,th-TH,vi-VN)")});
}

TEST_F(SpeechLocaleResolverConfigureTest, AnEngineWithoutLocalesChangesNothing)
{
    settings.make();
    // With no reported locales nothing can be checked: the result is the current system locale
    // when nothing is stored, else the stored value, with no change and no log line.
    const auto current = configure(ids({"ja-JP"}));
    EXPECT_EQ(current.locale, SpeechLocale::current());
    EXPECT_FALSE(current.changed);

    store(QStringLiteral("fr-FR"));
    const auto stored = configure(ids({"ja-JP"}));
    EXPECT_EQ(stored.locale.identifier(), QStringLiteral("fr-FR"));
    EXPECT_FALSE(stored.changed);
    EXPECT_EQ(log.messages(), QStringList());
}

TEST(SpeechLocaleNotificationsTest, PostsTheDisplayNameOfTheNewLocale)
{
    // Display names follow the default QLocale, pinned here and restored before the ASSERT below
    // so a failure cannot leave it changed.
    const QLocale saved;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    QSignalSpy spy(&SpeechLocaleNotifications::shared(),
                   &SpeechLocaleNotifications::speechLocaleSwitched);
    SpeechLocaleNotifications::shared().postSpeechLocaleSwitched(
        SpeechLocale(QStringLiteral("ja-JP")));
    SpeechLocaleNotifications::shared().postSpeechLocaleSwitched(
        SpeechLocale(QStringLiteral("qq-ZZ")));
    QLocale::setDefault(saved);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("Japanese (Japan)"));
    // An identifier with no known display name is posted as is.
    EXPECT_EQ(spy[1][0].toString(), QStringLiteral("qq-ZZ"));
    EXPECT_EQ(SpeechLocaleResolver::didSwitch, QStringLiteral("Sonorvelle.speechLocaleSwitched"));
}

} // namespace
} // namespace SpeechLocaleResolverTests
