/*
 * Checks the punctuation that PocketsphinxSentences::format puts on recognised stretches of
 * speech, and which locales PocketsphinxSentences::supports accepts. Each case gives stretches of
 * lowercase text, each optionally followed by the pause after it, and whether the dictation has
 * ended. The expected text shows a capital at each sentence start and a full stop after a long
 * enough pause or at the end of an ended dictation.
 */
#include "Platform/Pocketsphinx/PocketsphinxSentences.h"

#include <gtest/gtest.h>

namespace PocketsphinxSentencesTests {
namespace {

TEST(PocketsphinxSentencesTest, CapitalisesAndClosesSentencesOnlyAtLongPauses)
{
    using Stretches = std::vector<PocketsphinxStream::Stretch>;
    // Exactly the threshold, so the cases pin that a pause equal to sentencePause already ends a
    // sentence.
    const double longPause = PocketsphinxSentences::sentencePause;
    // 0.1 s short of the threshold: such a pause must join its stretches into one sentence.
    const double breath = PocketsphinxSentences::sentencePause - 0.1;
    struct Case
    {
        const char *name;
        Stretches stretches;
        bool ended;
        QString text;
    };
    // Compare "go forward" (not ended, no stop) with "that is all" (not ended, but a long pause
    // after it, so stopped). Only "ended" decides the last stop when no pause follows. "Inc." gets
    // no second stop, and "iPhone" keeps its lowercase first letter at a sentence start.
    const Case cases[] = {
        {"one sentence",
         {{QStringLiteral("go forward ten meters")}},
         true,
         QStringLiteral("Go forward ten meters.")},
        {"not closed while the dictation goes on",
         {{QStringLiteral("go forward")}},
         false,
         QStringLiteral("Go forward")},
        {"a long pause ends a sentence",
         {{QStringLiteral("he was not an ill disposed young man"), longPause},
          {QStringLiteral("he might even have been made amiable")}},
         true,
         QStringLiteral("He was not an ill disposed young man. He might even have been made "
                        "amiable.")},
        {"a breath does not",
         {{QStringLiteral("and then"), breath}, {QStringLiteral("we left")}},
         true,
         QStringLiteral("And then we left.")},
        {"the pause after the open stretch is not known yet",
         {{QStringLiteral("first part"), -1}, {QStringLiteral("second")}},
         false,
         QStringLiteral("First part second")},
        {"closed before the next words come",
         {{QStringLiteral("that is all"), longPause}},
         false,
         QStringLiteral("That is all.")},
        {"the pronoun I",
         {{QStringLiteral("i think i'm late and i'll run")}},
         true,
         QStringLiteral("I think I'm late and I'll run.")},
        {"words spelled by the user are kept",
         {{QStringLiteral("iPhone sales at Sonorvelle"), longPause}, {QStringLiteral("Inc.")}},
         true,
         QStringLiteral("iPhone sales at Sonorvelle. Inc.")},
        {"nothing said", {}, true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE above makes a mismatch report the case's name.
        EXPECT_EQ(PocketsphinxSentences::format(c.stretches, c.ended), c.text);
    }
}

TEST(PocketsphinxSentencesTest, OnlyEnglishHasTheRules)
{
    EXPECT_TRUE(PocketsphinxSentences::supports(SpeechLocale(QStringLiteral("en-US"))));
    // Both the hyphen and the underscore form of a region are accepted.
    EXPECT_TRUE(PocketsphinxSentences::supports(SpeechLocale(QStringLiteral("en_GB"))));
    EXPECT_FALSE(PocketsphinxSentences::supports(SpeechLocale(QStringLiteral("de-DE"))));
    EXPECT_FALSE(PocketsphinxSentences::supports(SpeechLocale(QStringLiteral("fr"))));
}

} // namespace
} // namespace PocketsphinxSentencesTests
