/*
 * Exercises OnboardingFlow, the page-by-page state of an onboarding window, with no UI: tests
 * press its buttons through methods, read its footer state and advance a manual clock to fire its
 * periodic tick. A permissions step's requirement is a callback that the rig can flip and whose
 * reads it counts. This lets the tests see when the flow asks and how it reacts to a grant that
 * arrives between ticks. The end of the pages is seen through the rig's onFinish counter, and
 * footer and tick changes through signal spies.
 */
#include "UI/Onboarding/OnboardingFlow.h"

#include "Base/ManualClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace OnboardingFlowTests {
namespace {

using namespace std::chrono_literals;
using Kind = OKStep::Kind;

namespace {

// Footer texts are callbacks rather than strings, so the flow can ask for them each time it shows
// them, as the last test checks.
OKStrings strings()
{
    OKStrings s;
    s.continueTitle = [] {
        return QStringLiteral("Continue");
    };
    s.startTitle = [] {
        return QStringLiteral("Get Started");
    };
    s.waiting = [] {
        return QStringLiteral("Waiting");
    };
    s.later = [] {
        return QStringLiteral("Later");
    };
    s.back = [] {
        return QStringLiteral("Back");
    };
    return s;
}

// A step with only its kind set: no requirement, actions, titles or content.
OKStep step(Kind kind)
{
    OKStep s;
    s.kind = kind;
    return s;
}

// Pages over a requirement the test switches, on a manual clock, counting the ends reported.
struct FlowRig
{
    ManualClock clock;
    bool granted = false;
    int requirementReads = 0;
    int finishes = 0;
    std::unique_ptr<OnboardingFlow> flow;

    OKStep permissions(bool skippable = false)
    {
        OKStep s = step(Kind::permissions);
        // Each read is counted so tests can see when, and how often, the flow asks whether the
        // permission is granted.
        s.requiredGranted = [this] {
            ++requirementReads;
            return granted;
        };
        s.skippable = skippable;
        return s;
    }

    // The first-run shape: welcome, permissions, tutorial, consent.
    std::vector<OKStep> fourPages(bool skippable = false)
    {
        return {step(Kind::welcome), permissions(skippable), step(Kind::tutorial),
                step(Kind::consent)};
    }

    // Each call replaces the rig's flow, so a reference returned by an earlier call must not be
    // used after the next one. The content cap of 600 is the tallest view that
    // PageAreaHeightAndFit measures against.
    OnboardingFlow &make(std::vector<OKStep> steps, int start = 0, bool pinned = false)
    {
        OnboardingFlow::Inputs inputs;
        inputs.steps = std::move(steps);
        inputs.strings = strings();
        inputs.pinned = pinned;
        inputs.startIndex = start;
        inputs.maxContentHeight = 600;
        inputs.onFinish = [this] {
            ++finishes;
        };
        flow = std::make_unique<OnboardingFlow>(std::move(inputs), clock);
        return *flow;
    }

    // Advances the clock by exactly one tick interval, so one tick fires if the flow's timer is
    // running.
    void tick() { clock.advance(OnboardingFlow::tickInterval); }
};

} // namespace

TEST(OnboardingFlow, PrimaryTitleIsTheStepsOwnElseStartOnConsentElseContinue)
{
    FlowRig rig;
    OKStep titled = step(Kind::consent);
    titled.primaryTitle = [] {
        return QStringLiteral("Go");
    };
    OnboardingFlow &flow =
        rig.make({step(Kind::welcome), step(Kind::setup), step(Kind::consent), titled});
    // The third page is a consent step with no title of its own, so it shows the start title; the
    // fourth is also consent, but its own primaryTitle wins.
    const QStringList expected = {"Continue", "Continue", "Get Started", "Go"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(flow.index(), i);
        EXPECT_EQ(flow.primaryTitle(), expected[i]) << "page " << i;
        EXPECT_EQ(flow.backShown(), i >= 1) << "page " << i;
        EXPECT_FALSE(flow.waitingForGrant());
        EXPECT_FALSE(flow.secondaryShown());
        if (i < 3) {
            flow.pressPrimary();
        }
    }
}

// A permissions page reached with the requirement unmet waits; what happens on the ticks that
// follow depends on how it was reached and on the pin.
TEST(OnboardingFlow, PermissionsPageWaitsAndMovesOnByItselfUnlessPinnedOrGrantedOnArrival)
{
    struct Case
    {
        const char *name;
        bool grantedOnArrival;
        bool pinned;
        bool waitsAtFirst;
        int indexAfterGrantAndTick;
    };
    // Only the first case moves by itself, because its page was reached with the requirement unmet
    // and is not pinned. Pinning stops the move but still ends the wait. A page granted on arrival
    // never waits, so a later grant has nothing to react to.
    const Case cases[] = {
        {"unmet, then granted: moves on within a tick", false, false, true, 2},
        {"unmet, pinned: the button comes back, the page stays", false, true, true, 1},
        {"met on arrival: never moves by itself", true, false, false, 1},
        {"met on arrival and pinned", true, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        rig.granted = c.grantedOnArrival;
        OnboardingFlow &flow = rig.make(rig.fourPages(), 1, c.pinned);
        EXPECT_EQ(flow.grantedOnArrival(), c.grantedOnArrival);
        EXPECT_EQ(flow.waitingForGrant(), c.waitsAtFirst);
        EXPECT_TRUE(flow.backShown()) << "back is offered also while waiting";

        // Ticks while nothing changed keep the page.
        rig.tick();
        rig.tick();
        EXPECT_EQ(flow.index(), 1);
        // The tick count goes on rising while the page waits: two ticks give 2 although the index
        // stays put.
        EXPECT_EQ(flow.tick(), 2);

        // The spy is attached only now, so it counts just the footer updates caused by the grant
        // tick.
        QSignalSpy footer(&flow, &OnboardingFlow::footerChanged);
        rig.granted = true;
        rig.tick();
        EXPECT_EQ(flow.index(), c.indexAfterGrantAndTick);
        EXPECT_FALSE(flow.waitingForGrant());
        EXPECT_GE(footer.count(), 1) << "the footer is redrawn on the tick";
        EXPECT_EQ(rig.finishes, 0);
    }
}

TEST(OnboardingFlow, TicksOffThePermissionsPagesDoNothing)
{
    FlowRig rig;
    OnboardingFlow &flow = rig.make(rig.fourPages());
    QSignalSpy ticks(&flow, &OnboardingFlow::tickChanged);
    // Five seconds on the welcome page produce no ticks and never consult the requirement.
    rig.clock.advance(5s);
    EXPECT_EQ(flow.tick(), 0);
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_EQ(rig.requirementReads, 0) << "the requirement is asked on its own page only";

    flow.pressPrimary();
    ASSERT_EQ(flow.index(), 1);
    EXPECT_EQ(rig.requirementReads, 1) << "read once on arrival";
    rig.clock.advance(3s);
    // Three seconds on the permissions page give a tick count of three and three tickChanged
    // signals.
    EXPECT_EQ(flow.tick(), 3);
    EXPECT_EQ(ticks.count(), 3);
}

TEST(OnboardingFlow, APermissionsStepWithoutRequirementNeverWaitsNorMovesByItself)
{
    FlowRig rig;
    // This permissions step has no requiredGranted callback, which the flow treats as granted: no
    // waiting and no automatic move.
    OnboardingFlow &flow = rig.make({step(Kind::permissions), step(Kind::consent)});
    EXPECT_TRUE(flow.grantedOnArrival());
    EXPECT_FALSE(flow.waitingForGrant());
    rig.clock.advance(10s);
    EXPECT_EQ(flow.index(), 0);
}

TEST(OnboardingFlow, WaitingHidesThePrimaryButtonAndOffersLaterOnlyWhenSkippable)
{
    for (const bool skippable : {false, true}) {
        SCOPED_TRACE(skippable ? "skippable" : "not skippable");
        FlowRig rig;
        OnboardingFlow &flow = rig.make(rig.fourPages(skippable), 1);
        ASSERT_TRUE(flow.waitingForGrant());
        // The later button is offered only for a skippable step, and the waiting text comes from
        // the strings' waiting callback.
        EXPECT_EQ(flow.laterShown(), skippable);
        EXPECT_EQ(flow.waitingText(), QStringLiteral("Waiting"));

        // Neither the hidden primary button nor a hidden later button moves the page.
        flow.pressPrimary();
        EXPECT_EQ(flow.index(), 1);
        flow.pressLater();
        EXPECT_EQ(flow.index(), skippable ? 2 : 1);
    }
}

TEST(OnboardingFlow, ActionsThatSayNoKeepThePage)
{
    struct Case
    {
        const char *name;
        bool primaryAnswer;
        bool pressSecondary;
        bool secondaryAnswer;
        int index;
    };
    // A step action's return value decides whether the page advances: true moves on to the consent
    // page, false keeps page 0. Only the pressed button's action runs, and it runs once.
    const Case cases[] = {
        {"primary yes", true, false, false, 1},
        {"primary no", false, false, false, 0},
        {"secondary yes", false, true, true, 1},
        {"secondary no", false, true, false, 0},
    };
    for (const Case &c : cases) {
        FlowRig rig;
        int primaryRuns = 0;
        int secondaryRuns = 0;
        OKStep first = step(Kind::setup);
        first.primaryAction = [&] {
            ++primaryRuns;
            return c.primaryAnswer;
        };
        first.secondaryTitle = [] {
            return QStringLiteral("Not now");
        };
        first.secondaryAction = [&] {
            ++secondaryRuns;
            return c.secondaryAnswer;
        };
        OnboardingFlow &flow = rig.make({first, step(Kind::consent)});
        EXPECT_TRUE(flow.secondaryShown());
        EXPECT_EQ(flow.secondaryTitle(), QStringLiteral("Not now"));
        if (c.pressSecondary) {
            flow.pressSecondary();
        } else {
            flow.pressPrimary();
        }
        EXPECT_EQ(flow.index(), c.index) << c.name;
        EXPECT_EQ(primaryRuns + secondaryRuns, 1) << c.name;
    }
}

TEST(OnboardingFlow, GoingBackToAPermissionsPageRecordsItsRequirementAfresh)
{
    FlowRig rig;
    OnboardingFlow &flow = rig.make(rig.fourPages(), 1);
    ASSERT_TRUE(flow.waitingForGrant());
    // goBack leaves the waiting permissions page for the welcome page; on index 0 it does nothing.
    flow.goBack();
    EXPECT_EQ(flow.index(), 0);
    flow.goBack();
    EXPECT_EQ(flow.index(), 0) << "there is nothing before the first page";

    rig.granted = true;
    // Re-entering the page reads the requirement again, now granted, so the flow records it as
    // granted on arrival instead of keeping the earlier unmet state.
    flow.pressPrimary();
    EXPECT_EQ(flow.index(), 1);
    EXPECT_TRUE(flow.grantedOnArrival());
    // Revoked while the page shows: granted on arrival, so it neither waits nor moves.
    rig.granted = false;
    rig.tick();
    EXPECT_FALSE(flow.waitingForGrant());
    EXPECT_EQ(flow.index(), 1);
}

// The end is reported once per window: a double click on the last page, or a late tick on a last
// permissions page after the click, would otherwise finish twice.
TEST(OnboardingFlow, MovingPastTheLastPageReportsTheEndOnceAndKeepsTheIndex)
{
    FlowRig rig;
    OnboardingFlow &flow = rig.make(rig.fourPages(), 3);
    // Starting on the last page, the first primary press ends the pages; the second press, the
    // secondary button and back are all ignored, so the index stays 3.
    flow.pressPrimary();
    flow.pressPrimary();
    flow.pressSecondary();
    flow.goBack();
    EXPECT_EQ(rig.finishes, 1);
    EXPECT_EQ(flow.index(), 3);
    EXPECT_TRUE(flow.finished());

    FlowRig late;
    // Two pages with the permissions page last, reached unmet. Granting, pressing primary and then
    // ticking twice offers two routes to the end, yet only one finish is reported and no timer
    // stays active.
    OnboardingFlow &last = late.make({step(Kind::welcome), late.permissions()}, 1);
    late.granted = true;
    last.pressPrimary();
    late.tick();
    late.tick();
    EXPECT_EQ(late.finishes, 1);
    EXPECT_EQ(late.clock.activeTimerCount(), 0) << "the tick stops with the end";
}

TEST(OnboardingFlow, StartIndexIsClampedToThePages)
{
    // Starts outside 0 to 3 are clamped: -5 to the first page, 99 to the last.
    for (const auto &[start, expected] : {std::pair {-5, 0}, {0, 0}, {3, 3}, {99, 3}}) {
        FlowRig rig;
        EXPECT_EQ(rig.make(rig.fourPages(), start).index(), expected) << start;
    }
}

// The page area is the page's own height up to what the footer leaves of the tallest view, and
// never less than 120; a page that does not fit scrolls.
TEST(OnboardingFlow, PageAreaHeightAndFit)
{
    struct Case
    {
        qreal content;
        qreal footer;
        qreal area;
        bool fits;
    };
    // The rig's tallest view is 600.
    const Case cases[] = {
        {300, 100, 300, true},   {500, 100, 500, true},  {500.4, 100, 500, true},
        {501, 100, 500, false},  {900, 100, 500, false}, {900, 550, 120, false},
        {120.5, 590, 120, true}, {50, 700, 50, true},
    };
    FlowRig rig;
    OnboardingFlow &flow = rig.make(rig.fourPages());
    for (const Case &c : cases) {
        // Worked against the cap of 600: content 900 over footer 100 is limited to 500 and does
        // not fit, while over footer 550 the remaining 50 is raised to the floor of 120. Content
        // 50 over footer 700 keeps its own 50, because the floor bounds the cap, not the content.
        // Content that passes the area by half a point or less, as 500.4 and 120.5 do, still fits.
        EXPECT_DOUBLE_EQ(flow.pageAreaHeight(c.content, c.footer), c.area)
            << c.content << " over " << c.footer;
        EXPECT_EQ(flow.pageFits(c.content, c.footer), c.fits) << c.content << " over " << c.footer;
    }
}

TEST(OnboardingFlow, FooterTextsAreAskedForEachTimeTheyAreRead)
{
    FlowRig rig;
    QString back = QStringLiteral("Back");
    OnboardingFlow::Inputs inputs;
    inputs.steps = rig.fourPages();
    inputs.strings = strings();
    inputs.strings.back = [&back] {
        return back;
    };
    inputs.startIndex = 2;
    // Built directly instead of through make, so that the back text can be a callback over a local
    // string the test changes between reads.
    OnboardingFlow flow(std::move(inputs), rig.clock);
    EXPECT_EQ(flow.backTitle(), QStringLiteral("Back"));
    back = QStringLiteral("Zurück");
    // The new text shows with no signal or rebuild, since backTitle calls the callback on every
    // read.
    EXPECT_EQ(flow.backTitle(), QStringLiteral("Zurück"));
}

} // namespace
} // namespace OnboardingFlowTests
