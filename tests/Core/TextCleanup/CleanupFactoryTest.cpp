/*
 * Checks which cleanup stage CleanupFactory builds for each CleanupMode, intensity and tagger
 * state, and which cloud stage makeCloud builds for the ask and translate tasks. The factory
 * helper supplies a tagger service that returns either nothing or one shared fake stage named
 * "localModel". describe turns a built stage into one line, so each case compares a single string:
 * a two-stage stage shows its first stage and its style, and a cloud stage shows its settings.
 */
#include "Core/TextCleanup/CleanupFactory.h"

#include "Core/TextCleanup/TwoStageCleanup.h"
#include "Fakes/FakeCleanupStage.h"

#include <gtest/gtest.h>

namespace CleanupFactoryTests {
namespace {

namespace {

CleanupFactory factory(bool taggerLoaded)
{
    CleanupFactory::Services services;
    // The lambda captures taggerLoaded by value. Returning nullptr stands for a tagger that is not
    // loaded, and the rows below show what that does: localModel falls back to rules, and the
    // two-stage modes get rules as their first stage.
    services.tagger = [taggerLoaded]() -> std::shared_ptr<const TextCleanupService> {
        if (!taggerLoaded) {
            return nullptr;
        }
        // Function-local static, created on the first loaded call, so every factory built with the
        // tagger loaded hands out this same fake instance.
        static const auto tagger = std::make_shared<FakeCleanupStage>(QStringLiteral("localModel"));
        return tagger;
    };
    return CleanupFactory(std::move(services));
}

// "name", or "name(first stage)" for the two-stage stage, or the cloud stage's settings.
QString describe(const std::shared_ptr<const TextCleanupService> &stage)
{
    // dynamic_pointer_cast gives null for any other type, so a stage that is neither two-stage nor
    // cloud falls through to its bare name.
    if (auto twoStage = std::dynamic_pointer_cast<const TwoStageCleanup>(stage)) {
        return QStringLiteral("%1(%2 %3)")
            .arg(stage->name(), twoStage->first()->name(),
                 twoStage->style() == TwoStageCleanup::Style::guarded ? "guarded" : "free");
    }
    if (auto cloud = std::dynamic_pointer_cast<const CloudCleanup>(stage)) {
        const CloudCleanup::Settings &s = cloud->settings();
        // Intensity is an int, so it gets its own arg call after the three strings. An empty
        // target language shows as '' in the expected strings.
        return QStringLiteral("%1(%2 %3 '%4' %5)")
            .arg(stage->name(), s.style, s.task, s.targetLang)
            .arg(s.intensity);
    }
    return stage->name();
}

} // namespace

TEST(CleanupFactoryTest, EachModeGetsItsStage)
{
    struct Case
    {
        CleanupMode mode;
        int intensity;
        bool tagger;
        const char *expected;
    };
    // Cloud mode is given intensity 3 yet shows 2, so it fixes the intensity at 2. cloudRewrite
    // passes its intensity through, as its rows with 3 and 1 show.
    const Case cases[] = {
        {CleanupMode::off, 2, true, "off"},
        {CleanupMode::rules, 2, true, "rules"},
        {CleanupMode::cloud, 3, true, "cloud(faithful cleanup '' 2)"},
        {CleanupMode::cloudRewrite, 3, true, "cloud(polish cleanup '' 3)"},
        {CleanupMode::cloudRewrite, 1, true, "cloud(polish cleanup '' 1)"},
        {CleanupMode::localModel, 2, true, "localModel"},
        {CleanupMode::localModel, 2, false, "rules"},
        {CleanupMode::appleLLM, 2, true, "twoStage(localModel guarded)"},
        {CleanupMode::appleLLM, 2, false, "twoStage(rules guarded)"},
        {CleanupMode::rewrite, 2, true, "twoStage(localModel free)"},
        {CleanupMode::rewrite, 2, false, "twoStage(rules free)"},
    };
    for (const Case &c : cases) {
        CleanupFactory made = factory(c.tagger);
        // All rows share one assertion, so the streamed text names the failing row's mode,
        // intensity and tagger state.
        EXPECT_EQ(describe(made.make(c.mode, c.intensity)), QString::fromUtf8(c.expected))
            << RawEnum::rawValue(c.mode).toStdString() << " intensity " << c.intensity
            << (c.tagger ? " with" : " without") << " the tagger";
    }
}

TEST(CleanupFactoryTest, TheAskAndTranslateTasksGetTheCloudStageAsAsked)
{
    CleanupFactory made = factory(false);
    EXPECT_EQ(describe(made.makeCloud(QStringLiteral("polish"), QStringLiteral("ask"), {}, 2)),
              QStringLiteral("cloud(polish ask '' 2)"));
    EXPECT_EQ(describe(made.makeCloud(QStringLiteral("faithful"), QStringLiteral("translate"),
                                      QStringLiteral("de"), 2)),
              QStringLiteral("cloud(faithful translate 'de' 2)"));
}

} // namespace
} // namespace CleanupFactoryTests
