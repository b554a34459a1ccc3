/*
 * Checks the functions that read onboarding switches from a process environment: whether
 * onboarding is forced, and which page, if any, is pinned. Each test builds a QProcessEnvironment
 * from name and value pairs and passes a list of legacy variable names, which are consulted in
 * order after the kit's own name.
 */
#include "UI/Onboarding/OnboardingKitEnv.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace OnboardingKitEnvTests {
namespace {

namespace {

// A later pair with the same name replaces an earlier one, as QProcessEnvironment::insert does.
QProcessEnvironment environment(std::initializer_list<std::pair<const char *, const char *>> values)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : values) {
        env.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    }
    return env;
}

// The order matters: lookups try OLD_ONBOARDING before OLDER_ONBOARDING.
const QStringList legacy = {QStringLiteral("OLD_ONBOARDING"), QStringLiteral("OLDER_ONBOARDING")};

} // namespace

TEST(OnboardingKitEnv, OnlyAnExactOneForces_TheKitsNameFirstThenTheLegacyNames)
{
    struct Case
    {
        const char *name;
        QProcessEnvironment env;
        bool forced;
    };
    // Only the exact value 1 forces onboarding. A kit value of 0 does not end the search, so a
    // legacy 1 after it still forces.
    const Case cases[] = {
        {"unset", environment({}), false},
        {"one", environment({{"TARVOSS_ONBOARDING", "1"}}), true},
        {"zero", environment({{"TARVOSS_ONBOARDING", "0"}}), false},
        {"true", environment({{"TARVOSS_ONBOARDING", "true"}}), false},
        {"zero one", environment({{"TARVOSS_ONBOARDING", "01"}}), false},
        {"blank before", environment({{"TARVOSS_ONBOARDING", " 1"}}), false},
        {"empty", environment({{"TARVOSS_ONBOARDING", ""}}), false},
        {"legacy one after a kit zero",
         environment({{"TARVOSS_ONBOARDING", "0"}, {"OLDER_ONBOARDING", "1"}}), true},
        {"legacy true", environment({{"OLD_ONBOARDING", "true"}}), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OnboardingKitEnv::forced(legacy, c.env), c.forced) << c.name;
    }
    // The start-up asks with no legacy names: another name never counts then.
    EXPECT_FALSE(OnboardingKitEnv::forced({}, environment({{"OLD_ONBOARDING", "1"}})));
}

TEST(OnboardingKitEnv, APinnedPageIsAWholeSignedNumberWithNothingAroundIt)
{
    struct Case
    {
        const char *value;
        std::optional<qint64> page;
    };
    // A pin is one optional sign followed by ASCII digits, leading zeros allowed, and it must fit
    // in qint64; one past the maximum gives nullopt rather than wrapping.
    const Case cases[] = {
        {"+2", 2},
        {"-3", -3},
        {"99", 99},
        {"0", 0},
        {"007", 7},
        {"2.0", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-2", std::nullopt},
        {"++2", std::nullopt},
        {"0x10", std::nullopt},
        {"２", std::nullopt}, // a full-width digit is not ASCII
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OnboardingKitEnv::parsePage(QString::fromUtf8(c.value)), c.page)
            << "\"" << c.value << "\"";
        // With no legacy names, pinnedPage gives exactly what parsePage gives for the kit's own
        // variable.
        EXPECT_EQ(
            OnboardingKitEnv::pinnedPage({}, environment({{"TARVOSS_ONBOARDING_PAGE", c.value}})),
            c.page)
            << "\"" << c.value << "\"";
    }
}

TEST(OnboardingKitEnv, AnUnreadablePinPassesOnToTheNextName)
{
    struct Case
    {
        const char *name;
        QProcessEnvironment env;
        std::optional<qint64> page;
    };
    // Names are tried in order, the kit's first. An empty or unreadable value is skipped, and the
    // first readable one wins even if later names are also set.
    const Case cases[] = {
        {"none set", environment({}), std::nullopt},
        {"kit's unreadable, legacy valid",
         environment({{"TARVOSS_ONBOARDING_PAGE", "2.0"}, {"OLDER_ONBOARDING", "1"}}), 1},
        {"kit's empty, first legacy blank, second valid",
         environment({{"TARVOSS_ONBOARDING_PAGE", ""},
                      {"OLD_ONBOARDING", " 2"},
                      {"OLDER_ONBOARDING", "-1"}}),
         -1},
        {"kit's wins over legacy",
         environment({{"TARVOSS_ONBOARDING_PAGE", "3"}, {"OLD_ONBOARDING", "1"}}), 3},
        {"all unreadable",
         environment({{"TARVOSS_ONBOARDING_PAGE", "x"}, {"OLD_ONBOARDING", "1.5"}}), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OnboardingKitEnv::pinnedPage(legacy, c.env), c.page) << c.name;
    }
}

} // namespace
} // namespace OnboardingKitEnvTests
