/*
 * Drives AnswerSpeaker against a fake synthesizer, a fake language recogniser, test settings and a
 * manual clock, and checks it through the calls the fake records and two signal spies. Voice
 * choice and watchdog length are tested directly through the static voiceFor and watchdogFor. The
 * other tests call speak and stop, then make the fake report the end of a reading with end(), so
 * each outcome depends on the order of those reports. Time passes only when the test advances the
 * clock, which is how the watchdog is fired.
 */
#include "UI/AnswerCard/AnswerSpeaker.h"

#include "Base/ManualClock.h"
#include "Core/DebugLogCapture.h"
#include "Fakes/FakeLanguageRecognizer.h"
#include "Fakes/FakeSpeechSynthesizer.h"
#include "Fakes/TestAppSettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace AnswerSpeakerTests {
namespace {

using namespace std::chrono_literals;
using Voice = SpeechSynthesizer::Voice;

namespace {

// Members are initialised in declaration order, so the fakes, settings and clock exist before the
// speaker that gets pointers to them, and the spies attach only once the speaker exists;
// reordering would hand over objects not yet constructed.
struct SpeakerRig
{
    TestAppSettings settings {true};
    FakeSpeechSynthesizer synthesizer;
    FakeLanguageRecognizer recognizer;
    ManualClock clock;
    AnswerSpeaker speaker {{&synthesizer, &recognizer, settings.settings.get(), &clock}};
    QSignalSpy changes {&speaker, &AnswerSpeaking::isSpeakingChanged};
    QSignalSpy failures {&speaker, &AnswerSpeaker::failed};
};

} // namespace

TEST(AnswerSpeaker, TheFirstVoiceWhoseLanguageSharesTheTwoLetterPrefixWins)
{
    // The order matters: both English voices share the prefix en, and the cases below expect the
    // earlier one.
    const QList<Voice> voices = {
        {QStringLiteral("Deutsch"), QStringLiteral("de-DE")},
        {QStringLiteral("English (America)"), QStringLiteral("en-US")},
        {QStringLiteral("English (Great Britain)"), QStringLiteral("en-GB")},
        {QStringLiteral("Chinese (Mandarin)"), QStringLiteral("zh-CN")},
    };
    struct Case
    {
        QString language;
        std::optional<QString> voice;
    };
    // en_GB takes the American voice because it is listed first; zh-Hant matches zh-CN on zh
    // alone; ja has no voice; and the one-letter e still lands on the first English voice rather
    // than on Deutsch.
    const Case cases[] = {
        {QStringLiteral("en"), QStringLiteral("English (America)")},
        {QStringLiteral("en_GB"), QStringLiteral("English (America)")},
        {QStringLiteral("de_DE"), QStringLiteral("Deutsch")},
        {QStringLiteral("zh-Hant"), QStringLiteral("Chinese (Mandarin)")},
        {QStringLiteral("ja"), std::nullopt},
        {QStringLiteral("e"), QStringLiteral("English (America)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        const auto chosen = AnswerSpeaker::voiceFor(c.language, voices);
        // Names are compared, and a missing voice is mapped to nullopt, so the ja case fits the
        // same expression.
        EXPECT_EQ(chosen ? std::optional(chosen->name) : std::nullopt, c.voice);
    }
    // An empty voice list yields no voice for any language.
    EXPECT_FALSE(AnswerSpeaker::voiceFor(QStringLiteral("en"), {}).has_value());
}

TEST(AnswerSpeaker, SpeaksInTheVoiceOfTheRecognisedLanguageElseOfTheRecognitionLocale)
{
    SpeakerRig rig;
    // Deutsch is installed under the bare de, yet the settings locale de_DE below still selects
    // it, so the match is on the language prefix.
    rig.synthesizer.installed = {{QStringLiteral("Deutsch"), QStringLiteral("de")},
                                 {QStringLiteral("English"), QStringLiteral("en-US")}};

    rig.recognizer.language = QStringLiteral("en");
    rig.speaker.speak(QStringLiteral("It is sunny."));
    EXPECT_TRUE(rig.speaker.isSpeaking());
    rig.synthesizer.end();
    EXPECT_FALSE(rig.speaker.isSpeaking());

    // Not recognised: the recognition locale of the settings decides.
    rig.recognizer.language.clear();
    rig.settings.settings->setSpeechLocaleID(QStringLiteral("de_DE"));
    rig.speaker.speak(QStringLiteral("42"));
    rig.synthesizer.end();

    // No installed voice of the language: the system's voice for the whole identifier.
    rig.recognizer.language = QStringLiteral("ja");
    rig.speaker.speak(QStringLiteral("晴れです。"));
    rig.synthesizer.end();

    // Each record is text, voice name and language, with - for no voice; de_DE is passed on whole
    // even though its voice was picked by prefix.
    EXPECT_EQ(rig.synthesizer.calls,
              QStringList({
                  "say It is sunny. | English | en",
                  "say 42 | Deutsch | de_DE",
                  "say 晴れです。 | - | ja",
              }));
    // Three readings, each raising isSpeaking once on speak and lowering it once on its end, give
    // six changes.
    EXPECT_EQ(rig.changes.count(), 6);
    EXPECT_EQ(rig.failures.count(), 0);
}

TEST(AnswerSpeaker, StopEndsAtOnceAndALateReportOfStoppedSpeechLeavesTheNextOneSpeaking)
{
    SpeakerRig rig;
    rig.recognizer.language = QStringLiteral("en");

    // Silent: nothing reaches the synthesizer.
    rig.speaker.stop();
    // Stopping while silent sends no stop to the synthesizer.
    EXPECT_EQ(rig.synthesizer.stops, 0);

    rig.speaker.speak(QStringLiteral("first answer"));
    rig.speaker.stop();
    EXPECT_FALSE(rig.speaker.isSpeaking());
    // stop ends the reading at once, without waiting for the engine's report.
    EXPECT_EQ(rig.synthesizer.stops, 1);

    // Read again before the cancel of the first reading was reported.
    rig.speaker.speak(QStringLiteral("second answer"));
    ASSERT_TRUE(rig.speaker.isSpeaking());
    rig.synthesizer.end();
    EXPECT_TRUE(rig.speaker.isSpeaking()) << "the late report ended the newer reading";
    rig.synthesizer.end();
    EXPECT_FALSE(rig.speaker.isSpeaking());

    // A report with nothing outstanding changes nothing.
    rig.synthesizer.end();
    EXPECT_FALSE(rig.speaker.isSpeaking());
    // Four changes: on for the first reading, off on stop, on for the second, off on its own
    // report; the two stray reports add none.
    EXPECT_EQ(rig.changes.count(), 4);
    EXPECT_EQ(rig.failures.count(), 0);
}

TEST(AnswerSpeaker, SpeechThatNeverEndsIsStoppedByAWatchdogThatGrowsWithTheText)
{
    // The watchdog is 10 s for an empty text and 25 s for 100 characters, so the 100-character
    // reading below has its deadline at exactly 25 s.
    EXPECT_EQ(AnswerSpeaker::watchdogFor(QString()), 10s);
    EXPECT_EQ(AnswerSpeaker::watchdogFor(QString(100, QLatin1Char('a'))), 25s);

    SpeakerRig rig;
    DebugLogCapture log;
    rig.recognizer.language = QStringLiteral("en");
    const QString text(100, QLatin1Char('a'));
    rig.speaker.speak(text);
    // One millisecond short of the deadline the reading is still on; the next millisecond fires
    // the watchdog, which stops the synthesizer, emits failed and logs a line containing speech: .
    rig.clock.advance(25s - 1ms);
    EXPECT_TRUE(rig.speaker.isSpeaking());
    rig.clock.advance(1ms);
    EXPECT_FALSE(rig.speaker.isSpeaking());
    EXPECT_EQ(rig.failures.count(), 1);
    EXPECT_EQ(rig.synthesizer.stops, 1);
    EXPECT_FALSE(log.messages().filter(QStringLiteral("speech: ")).isEmpty());

    // The engine's report of the abandoned reading, when it finally comes, touches nothing; the
    // next reading ends by its own report, and its watchdog no longer runs afterwards.
    rig.speaker.speak(QStringLiteral("next"));
    rig.synthesizer.end();
    EXPECT_FALSE(rig.speaker.isSpeaking());
    rig.clock.advance(60s);
    EXPECT_EQ(rig.failures.count(), 1);
    // No timer remains on the clock, so the watchdog of a reading that ended by report was
    // cancelled.
    EXPECT_EQ(rig.clock.activeTimerCount(), 0);

    // A failure the engine reports ends the reading as a failure.
    rig.speaker.speak(QStringLiteral("broken"));
    // end(true) is the fake's engine failure; it counts as a second failure, apart from the
    // watchdog's.
    rig.synthesizer.end(true);
    EXPECT_FALSE(rig.speaker.isSpeaking());
    EXPECT_EQ(rig.failures.count(), 2);
}

} // namespace
} // namespace AnswerSpeakerTests
