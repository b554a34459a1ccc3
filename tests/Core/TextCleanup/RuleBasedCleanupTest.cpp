/*
 * Tests RuleBasedCleanup through both its static clean(text, locale) and the stage wrapper that
 * reads the locale from a CleanupContext. Tables of Case rows, each checked through expectCleaned,
 * cover four kinds of change. Japanese and English fillers are removed only for a matching locale,
 * doubled words are removed in every locale, and punctuation and whitespace are repaired. Further
 * tests run clean from eight threads at once and feed it long inputs built to make the rules
 * backtrack, requiring an answer within a time bound that is still a sensible cleanup. A last test
 * checks that the stage does its work off the awaiting thread.
 */
#include "Core/TextCleanup/RuleBasedCleanup.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include "TestSupport/QtPrinters.h"

#include <thread>
#include <vector>

namespace RuleBasedCleanupTests {
namespace {

namespace {

// The locale is a C string so the table can hold an empty one. expectCleaned converts it with
// QString::fromUtf8 and prints it with each failure.
struct Case
{
    const char *name;
    const char *locale;
    QString input;
    QString expected;
};

void expectCleaned(const Case &c)
{
    EXPECT_EQ(RuleBasedCleanup::clean(c.input, QString::fromUtf8(c.locale)), c.expected)
        << c.name << " (locale " << c.locale << ")";
}

} // namespace

TEST(RuleBasedCleanup, JapaneseFillers)
{
    // Japanese fillers go only where they stand alone. Before them comes the start of the text or
    // a line, an opening bracket or a comma; after them comes a comma, a blank, a line break, a
    // full stop or the end of the text. あの counts only when a comma follows it. The locale check
    // ignores case and accepts an underscore, and English fillers are also removed from a ja-JP
    // transcript.
    const Case cases[] = {
        {"filler at the start", "ja-JP", QStringLiteral("えーっと、今日は晴れです。"),
         QStringLiteral("今日は晴れです。")},
        {"filler between commas keeps the comma before it", "ja-JP",
         QStringLiteral("今日は、まあ、いいか"), QStringLiteral("今日は、いいか")},
        {"filler before a full stop, then the stray comma", "ja-JP",
         QStringLiteral("そうですね、えー。"), QStringLiteral("そうですね。")},
        {"a run of fillers, あの only with a comma", "ja-JP",
         QStringLiteral("あの、えっと、うーん 明日にします"), QStringLiteral("明日にします")},
        {"あの without a comma is a word", "ja-JP", QStringLiteral("あの人です"),
         QStringLiteral("あの人です")},
        {"filler at the start of a later line", "ja-JP", QStringLiteral("はい。\nえー、そうです"),
         QStringLiteral("はい。\nそうです")},
        {"filler after an opening bracket", "ja-JP", QStringLiteral("「なんか、いいね」"),
         QStringLiteral("「いいね」")},
        {"filler followed by a line break, which goes with it", "ja-JP",
         QStringLiteral("それで、まあ\n次へ"), QStringLiteral("それで、次へ")},
        {"filler at the end of the text, then the stray comma", "ja-JP",
         QStringLiteral("いいよ、まあ"), QStringLiteral("いいよ")},
        {"filler inside a word stays", "ja-JP", QStringLiteral("まあまあです"),
         QStringLiteral("まあまあです")},
        {"filler after a letter stays", "ja-JP", QStringLiteral("それなんか、いい"),
         QStringLiteral("それなんか、いい")},
        {"filler followed by a blank", "ja-JP", QStringLiteral("えーっと 始めます"),
         QStringLiteral("始めます")},
        {"upper-case locale", "JA", QStringLiteral("えーっと、今日は晴れです。"),
         QStringLiteral("今日は晴れです。")},
        {"underscore locale", "ja_JP", QStringLiteral("えーっと、今日は晴れです。"),
         QStringLiteral("今日は晴れです。")},
        {"English fillers in a Japanese transcript", "ja-JP", QStringLiteral("Um, 今日は uh 晴れ"),
         QStringLiteral("今日は 晴れ")},
        {"Japanese fillers stay for other locales", "en-US",
         QStringLiteral("えーっと、今日は晴れです。"),
         QStringLiteral("えーっと、今日は晴れです。")},
    };
    for (const Case &c : cases) {
        expectCleaned(c);
    }
}

TEST(RuleBasedCleanup, EnglishFillers)
{
    // English fillers match whole words in any case, and never after an apostrophe; "you know"
    // between commas takes both commas with it. The de-DE row keeps its filler but still loses the
    // doubled das and the blank and comma at the end.
    const Case cases[] = {
        {"filler at the start", "en-US", QStringLiteral("Um, I think so."),
         QStringLiteral("I think so.")},
        {"filler wrapped in commas", "en-US", QStringLiteral("I was, you know, tired."),
         QStringLiteral("I was tired.")},
        {"er inside a word stays", "en-US", QStringLiteral("Her stay."),
         QStringLiteral("Her stay.")},
        {"fillers inside words stay", "en-US", QStringLiteral("Umbrellas under the eras."),
         QStringLiteral("Umbrellas under the eras.")},
        {"a run of fillers", "en-US", QStringLiteral("Uh, um, uhm well"), QStringLiteral("well")},
        {"filler before punctuation", "en-US", QStringLiteral("So uh I think um."),
         QStringLiteral("So I think.")},
        {"filler at the end of the text", "en-US", QStringLiteral("I think so uh"),
         QStringLiteral("I think so")},
        {"not after an apostrophe", "en-US", QStringLiteral("rock 'n' ’er"),
         QStringLiteral("rock 'n' ’er")},
        {"case-insensitive", "EN-gb", QStringLiteral("UM, yes"), QStringLiteral("yes")},
        {"fillers stay for other locales", "de-DE", QStringLiteral("Um, das das ist gut ,"),
         QStringLiteral("Um, das ist gut")},
        {"fillers stay without a locale", "", QStringLiteral("I was, you know, tired."),
         QStringLiteral("I was, you know, tired.")},
    };
    for (const Case &c : cases) {
        expectCleaned(c);
    }
}

TEST(RuleBasedCleanup, RepeatedWords)
{
    // Doubled words are compared without case and across a line break. The first spelling is kept,
    // so a run of three collapses to its first word, while doubles of that, very, had and really
    // are left as they are.
    const Case cases[] = {
        {"doubled word, first kept", "en-US", QStringLiteral("The the cat"),
         QStringLiteral("The cat")},
        {"compared without case", "en-US", QStringLiteral("I saw THE the The dog"),
         QStringLiteral("I saw THE dog")},
        {"with apostrophes", "en-US", QStringLiteral("don't don't go"), QStringLiteral("don't go")},
        {"across a line break", "en-US", QStringLiteral("go\ngo now"), QStringLiteral("go now")},
        {"that stays doubled", "en-US", QStringLiteral("I said that that was fine"),
         QStringLiteral("I said that that was fine")},
        {"very stays doubled", "en-US", QStringLiteral("very very good"),
         QStringLiteral("very very good")},
        {"had and really stay doubled", "en-US", QStringLiteral("he had had really really"),
         QStringLiteral("he had had really really")},
        {"only whole words", "en-US", QStringLiteral("the theme"), QStringLiteral("the theme")},
        {"every locale", "de-DE", QStringLiteral("ja ja genau"), QStringLiteral("ja genau")},
    };
    for (const Case &c : cases) {
        expectCleaned(c);
    }
}

TEST(RuleBasedCleanup, PunctuationAndWhitespace)
{
    // Repeated commas and full stops collapse to one. A comma goes before a sentence end or at the
    // end of the text. Blanks go before punctuation or a line feed, runs of blanks and tabs become
    // one blank, more than two line feeds become two, and both ends are trimmed, including the
    // ideographic space U+3000.
    const Case cases[] = {
        {"blank before a comma", "en-US", QStringLiteral("Hello , world"),
         QStringLiteral("Hello, world")},
        {"tab before an ideographic full stop", "ja-JP", QStringLiteral("はい\t。"),
         QStringLiteral("はい。")},
        {"three commas", "en-US", QStringLiteral("a,,, b"), QStringLiteral("a, b")},
        {"repeated ideographic commas and full stops", "ja-JP", QStringLiteral("はい、、そう。。"),
         QStringLiteral("はい、そう。")},
        {"comma before a full stop", "en-US", QStringLiteral("Yes,."), QStringLiteral("Yes.")},
        {"comma and blank before a question mark", "en-US", QStringLiteral("Really, ?"),
         QStringLiteral("Really?")},
        {"ideographic comma before a sentence end", "ja-JP", QStringLiteral("そう、!"),
         QStringLiteral("そう!")},
        {"ideographic comma at the end", "ja-JP", QStringLiteral("そうですね、"),
         QStringLiteral("そうですね")},
        {"comma at the end, white space after it", "en-US", QStringLiteral("well, \n"),
         QStringLiteral("well")},
        {"blanks and tabs become one blank", "en-US", QStringLiteral("a  \t b"),
         QStringLiteral("a b")},
        {"blanks before a line feed", "en-US", QStringLiteral("a \t\nb"), QStringLiteral("a\nb")},
        {"three or more line feeds become two", "en-US", QStringLiteral("a\n\n\n\nb\n\nc"),
         QStringLiteral("a\n\nb\n\nc")},
        {"trimmed at both ends", "en-US", QStringLiteral(" \n\t hi there \u3000\n"),
         QStringLiteral("hi there")},
        {"every locale", "fr-FR", QStringLiteral("Bonjour  ,  monde,,"),
         QStringLiteral("Bonjour, monde")},
        {"empty text", "en-US", QString(), QString()},
        {"white space only", "ja-JP", QStringLiteral(" \n "), QString()},
    };
    for (const Case &c : cases) {
        expectCleaned(c);
    }
}

TEST(RuleBasedCleanup, SafeFromManyThreadsAtOnce)
{
    // The first use from several threads at once compiles the expressions exactly once.
    std::vector<QString> results(8);
    // Eight threads each run 50 cleanups. Each thread writes only its own slot of results, so the
    // vector needs no lock.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            for (int n = 0; n < 50; ++n) {
                results[i] = RuleBasedCleanup::clean(QStringLiteral("Um, the the cat ,"),
                                                     QStringLiteral("en-US"));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Every thread must get the same answer: "Um," goes, the doubled "the" goes, and the blank and
    // the comma at the end go, leaving "the cat".
    for (const QString &result : results) {
        EXPECT_EQ(result, QStringLiteral("the cat"));
    }
}

TEST(RuleBasedCleanup, StageCleansWithTheSessionLocale)
{
    const RuleBasedCleanup stage;
    EXPECT_EQ(stage.name(), QStringLiteral("rules"));

    // The dictionary term and the custom instructions are set against the stage. The expected
    // output shows it ignores both, removing えーっと even though that word is listed as a term and
    // the instructions ask to keep fillers.
    CleanupContext context;
    context.localeIdentifier = QStringLiteral("ja-JP");
    context.dictionaryTerms = {QStringLiteral("えーっと")};
    context.customInstructions = QStringLiteral("keep every filler");
    EXPECT_EQ(
        QCoro::waitFor(stage.cleanup(QStringLiteral(" えーっと、今日は晴れです。 "), context)),
        QStringLiteral("今日は晴れです。"));

    // The same context switched to de-DE keeps the Japanese filler, so the locale is read on every
    // call.
    context.localeIdentifier = QStringLiteral("de-DE");
    EXPECT_EQ(QCoro::waitFor(stage.cleanup(QStringLiteral("えーっと、今日"), context)),
              QStringLiteral("えーっと、今日"));
}

TEST(RuleBasedCleanup, HostileInputsComeBackSoonAndSane)
{
    // Runs that make some rules backtrack from every start position: without a bound each took
    // seconds at 20,000 characters and about a minute at 100,000. A rule that gives up leaves the
    // text as it was; the rules after it still run.
    for (const qsizetype length : {qsizetype(20000), qsizetype(100000)}) {
        // Each case is built at both lengths. length / 2 pairs of an ASCII comma and an
        // ideographic comma give exactly length characters.
        const QString blanks(length, QLatin1Char(' '));
        const QString commas = QStringLiteral(",\u3001").repeated(length / 2);
        const QString apostrophes = QStringLiteral("a'").repeated(length / 2);
        // In the third case the rule for a blank before a comma gives up on the long run. The
        // blank before ",," stays, the run of blanks still becomes one blank, and the doubled
        // comma still collapses, giving "a b , c". Commas that are not at the end stay as they
        // are, and the apostrophe word is untouched.
        const Case cases[] = {
            {"blanks followed by a letter", "en-US",
             QStringLiteral("a") + blanks + QStringLiteral("b"), QStringLiteral("a b")},
            {"blanks followed by a line feed", "en-US",
             QStringLiteral("a") + blanks + QStringLiteral("\nb"), QStringLiteral("a\nb")},
            {"the blank before a comma stays when that rule gives up", "en-US",
             QStringLiteral("a") + blanks + QStringLiteral("b ,, c"), QStringLiteral("a b , c")},
            {"commas and ideographic commas not at the end", "ja-JP", commas + QStringLiteral("ok"),
             commas + QStringLiteral("ok")},
            {"commas and ideographic commas at the end", "ja-JP", QStringLiteral("ok") + commas,
             QStringLiteral("ok")},
            {"one long word of letters and apostrophes", "en-US", apostrophes, apostrophes},
        };
        for (const Case &c : cases) {
            // Adds the length to any failure, since the case names repeat at both lengths.
            SCOPED_TRACE(length);
            QElapsedTimer timer;
            timer.start();
            expectCleaned(c);
            // Only a hang is caught here; the speed itself is measured by the benchmark.
            EXPECT_LT(timer.elapsed(), 10000) << c.name;
        }
    }
}

TEST(RuleBasedCleanup, StageCleansOffTheAwaitingThread)
{
    // A hostile transcript of 100,000 characters takes the rules a while; the stage must not keep
    // the awaiting thread busy meanwhile.
    const RuleBasedCleanup stage;
    CleanupContext context;
    context.localeIdentifier = QStringLiteral("en-US");
    const QString text =
        QStringLiteral("a") + QString(100000, QLatin1Char(' ')) + QStringLiteral("b ,, c");
    // The task is kept unawaited so its readiness can be checked. A stage that ran the rules
    // inline would already be ready here.
    QCoro::Task<QString> cleaning = stage.cleanup(text, context);
    EXPECT_FALSE(cleaning.isReady());
    // Same hostile text as the third case of the previous test, with the same result.
    EXPECT_EQ(QCoro::waitFor(cleaning), QStringLiteral("a b , c"));
}

} // namespace
} // namespace RuleBasedCleanupTests
