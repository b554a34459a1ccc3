/*
 * Tests the stage that hands a transcript to a system language model. Each case builds a
 * ScriptedLanguageModel fake, runs one cleanup to completion through clean(), and compares the
 * returned text with what the fake recorded about its sessions and calls. The styles table runs
 * every test over all three styles, pairing each style with the CleanupPrompt function whose
 * output must become the session instructions. The expectations cover four behaviours: an
 * unavailable model gives back the input, each cleanup opens a new session, inputs over 3000
 * characters never reach the model, and failed or blank answers fall back to the input.
 */
#include "Core/TextCleanup/FoundationModelCleanup.h"

#include "Core/TextCleanup/CleanupPrompt.h"
#include "Core/TextCleanup/RuleBasedCleanup.h"
#include "Fakes/ScriptedLanguageModel.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "TestSupport/QtPrinters.h"

#include <stdexcept>

namespace FoundationModelCleanupTests {
namespace {

namespace {

using Style = FoundationModelCleanup::Style;
using Availability = SystemLanguageModel::Availability;

// One row of the style table: a label for failure messages, the style under test, and the prompt
// builder whose result the stage must pass as the session instructions.
struct StyleCase
{
    const char *name;
    Style style;
    QString (*instructions)(const CleanupContext &);
};

const StyleCase styles[] = {
    {"full", Style::full, &CleanupPrompt::system},
    {"polish", Style::polish, &CleanupPrompt::polishSystem},
    {"rewrite", Style::rewrite, &CleanupPrompt::rewriteSystem},
};

// Default context for clean(). Its ja-JP locale also feeds the rule-based cleanup that the
// over-limit test expects as the fallback.
CleanupContext japaneseContext()
{
    CleanupContext context;
    context.localeIdentifier = QStringLiteral("ja-JP");
    context.focus = FocusContext {};
    context.focus->appName = QStringLiteral("Mail");
    context.customInstructions = QStringLiteral("Polite form.");
    context.dictionaryTerms = {QStringLiteral("Sonorvelle")};
    return context;
}

// Builds a fresh stage on each call and blocks on its coroutine, so each call is one complete
// cleanup. The model is shared across calls, so its script and counters carry over from one call
// to the next.
QString clean(const std::shared_ptr<SystemLanguageModel> &model, Style style, const QString &text,
              const CleanupContext &context = japaneseContext())
{
    const FoundationModelCleanup stage(QStringLiteral("model"), style, model);
    return QCoro::waitFor(stage.cleanup(text, context));
}

// `count` characters of two scalars each (e and a combining acute accent): twice as many UTF-16
// units as characters, so a limit counted in units or scalars would be found out.
QString accentedCharacters(qsizetype count)
{
    return QStringLiteral("e\u0301").repeated(count);
}

} // namespace

TEST(FoundationModelCleanup, UnavailableModelLeavesTheInputUntouched)
{
    const QString input = QStringLiteral("  えーっと、明日 10時に\n会議です。 ");
    // Each unavailable state gets a new fake, so sessionsMade counts only that state's three
    // cleanups. A count of zero shows the stage never opened a session.
    for (const Availability availability :
         {Availability::deviceNotEligible, Availability::appleIntelligenceNotEnabled,
          Availability::modelNotReady}) {
        auto model = std::make_shared<ScriptedLanguageModel>();
        model->state = availability;
        for (const StyleCase &style : styles) {
            EXPECT_EQ(clean(model, style.style, input), input) << style.name;
        }
        EXPECT_EQ(model->sessionsMade, 0);
    }
    // This system's own model is one of them.
    for (const StyleCase &style : styles) {
        EXPECT_EQ(clean(SystemLanguageModel::system(), style.style, input), input) << style.name;
    }
}

TEST(FoundationModelCleanup, AsksOneNewSessionWithTheStylesInstructionsAndTheTextAsPrompt)
{
    const CleanupContext context = japaneseContext();
    const QString input = QStringLiteral("明日の会議は10時からです");
    for (const StyleCase &style : styles) {
        auto model = std::make_shared<ScriptedLanguageModel>();
        // Two scripted answers and two cleanups. Getting "first" and then "second" shows each
        // cleanup uses one reply, and a sessionsMade of 2 shows a new session per call rather than
        // one reused session.
        model->script = {ScriptedLanguageModel::answer(QStringLiteral("first")),
                         ScriptedLanguageModel::answer(QStringLiteral("second"))};
        EXPECT_EQ(clean(model, style.style, input, context), QStringLiteral("first"));
        EXPECT_EQ(clean(model, style.style, input, context), QStringLiteral("second"));

        EXPECT_EQ(model->sessionsMade, 2) << style.name;
        ASSERT_EQ(model->calls.size(), 2) << style.name;
        // Only the first call is inspected. Its prompt must be the raw input, with the
        // instructions carried separately in the configuration.
        const ScriptedLanguageModel::Call &call = model->calls.first();
        EXPECT_EQ(call.prompt, input) << style.name;
        EXPECT_EQ(call.configuration.instructions, style.instructions(context)) << style.name;
        EXPECT_EQ(call.configuration.useCase, SystemLanguageModel::UseCase::general);
        EXPECT_EQ(call.configuration.guardrails,
                  SystemLanguageModel::Guardrails::permissiveContentTransformations);
        // The session settings are pinned exactly: the general use case, the permissive
        // content-transformation guardrails and a 2048-token cap on the response.
        EXPECT_EQ(call.options.maximumResponseTokens, 2048);
    }
}

TEST(FoundationModelCleanup, InputLimitIsThreeThousandCharacters)
{
    const CleanupContext context = japaneseContext();
    // 3000 accented characters are 6000 UTF-16 units, so this input is sent to the model only if
    // the limit counts characters.
    const QString atLimit = accentedCharacters(3000);
    // Fillers and a doubled word, so the rule-based result differs from the input.
    const QString overLimit = QStringLiteral("えーっと、") + accentedCharacters(2996);
    // Guards the test itself: if the rules left this text alone, the fallback result could not be
    // told from the input. The five filler characters plus 2996 accented ones make 3001, one over
    // the limit.
    ASSERT_NE(RuleBasedCleanup::clean(overLimit, context.localeIdentifier), overLimit);

    for (const StyleCase &style : styles) {
        auto model = std::make_shared<ScriptedLanguageModel>();
        model->script = {ScriptedLanguageModel::answer(QStringLiteral("answered"))};
        EXPECT_EQ(clean(model, style.style, atLimit, context), QStringLiteral("answered"))
            << style.name;

        // Over the limit, polish returns the input untouched, while the other two styles return
        // the rule-based cleanup of it.
        const QString expected = style.style == Style::polish
            ? overLimit
            : RuleBasedCleanup::clean(overLimit, context.localeIdentifier);
        EXPECT_EQ(clean(model, style.style, overLimit, context), expected) << style.name;
        // The only scripted reply was used by the at-limit call, so a count of one shows the
        // over-limit text never reached the model.
        EXPECT_EQ(model->calls.size(), 1) << style.name << ": the longer input reached the model";
    }
}

TEST(FoundationModelCleanup, FailedOrEmptyAnswersLeaveTheInputAndAnswersAreTrimmed)
{
    using Error = LanguageModelSession::GenerationError;
    struct Case
    {
        const char *name;
        ScriptedLanguageModel::Reply reply;
        QString expected; // empty: the input
    };
    const QString input = QStringLiteral(" 明日は晴れ ");
    // Every case falls back to the input except the one answer with text. These are blank answers
    // (including the ideographic space U+3000), the empty answer, each generation-error kind and
    // an exception of an unrelated type. The answer with text is trimmed of its surrounding blank
    // lines, and its inner line break stays.
    const Case cases[] = {
        {"blanks and line breaks only",
         ScriptedLanguageModel::answer(QStringLiteral(" \n\t\n\u3000")),
         {}},
        {"empty", ScriptedLanguageModel::answer(QString()), {}},
        {"surrounding blank lines",
         ScriptedLanguageModel::answer(QStringLiteral("\n\n  明日は晴れ。\n- 傘\n\n")),
         QStringLiteral("明日は晴れ。\n- 傘")},
        {"context window exceeded",
         ScriptedLanguageModel::failure(Error(Error::Kind::exceededContextWindowSize)),
         {}},
        {"guardrail violation",
         ScriptedLanguageModel::failure(Error(Error::Kind::guardrailViolation)),
         {}},
        {"another generation error", ScriptedLanguageModel::failure(Error(Error::Kind::other)), {}},
        {"an error of another type",
         ScriptedLanguageModel::failure(std::runtime_error("model crashed")),
         {}},
    };
    for (const Case &c : cases) {
        for (const StyleCase &style : styles) {
            auto model = std::make_shared<ScriptedLanguageModel>();
            model->script = {c.reply};
            EXPECT_EQ(clean(model, style.style, input), c.expected.isEmpty() ? input : c.expected)
                << c.name << " (" << style.name << ")";
        }
    }

    // A model that reports itself available and still makes no session.
    auto model = std::make_shared<ScriptedLanguageModel>();
    model->makesSessions = false;
    // With no session there is no reply to use, so the input comes back.
    EXPECT_EQ(clean(model, Style::rewrite, input), input);
}

} // namespace
} // namespace FoundationModelCleanupTests
