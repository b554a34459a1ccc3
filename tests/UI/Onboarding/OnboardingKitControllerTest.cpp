/*
 * Runs OnboardingKitController with real Quick windows over generated QML test pages, clicking
 * buttons by object name and checking the page, the window size and the completion and close
 * callbacks. The rig gives the kit callbacks that build the strings and steps and count step
 * requests and both outcomes, plus a manual clock for the flow's tick. A show while a window is
 * open only raises it. Finishing clears the window and flow and closing clears the window, so the
 * next show asks for steps again. The static helpers startIndex, resizedGeometry and
 * maxContentHeight are tested directly with worked rectangles.
 */
#include "UI/Onboarding/OnboardingKitController.h"

#include "Base/ManualClock.h"
#include "UI/Onboarding/OnboardingFlow.h"

#include "TestSupport/QuickItems.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace OnboardingKitControllerTests {
namespace {

using namespace std::chrono_literals;
using Kind = OKStep::Kind;

namespace {

// A kit over plain test pages of a given height, with its ends counted.
struct KitRig
{
    QTemporaryDir folder;
    ManualClock clock;
    int completed = 0;
    int closed = 0;
    int stepRequests = 0;
    std::vector<Kind> kinds = {Kind::welcome, Kind::permissions, Kind::tutorial, Kind::consent};
    int pageHeight = 200;
    std::unique_ptr<OnboardingKitController> kit;

    // The step callback reads kinds and pageHeight when the kit asks, so a test may change either
    // between shows; each step's content is a page file of the current height.
    KitRig()
    {
        kit = std::make_unique<OnboardingKitController>(
            QStringList {}, [] { return strings(); },
            [this] {
                ++stepRequests;
                std::vector<OKStep> steps;
                for (const Kind kind : kinds) {
                    OKStep step;
                    step.kind = kind;
                    step.content = pageUrl();
                    steps.push_back(step);
                }
                return steps;
            },
            [this] { ++completed; }, [this] { ++closed; }, clock);
    }

    static OKStrings strings()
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

    // Writes one QML file per height into the temporary folder and reuses it after that; the
    // rectangle's implicitHeight is the page height that the sizing tests measure against.
    QUrl pageUrl()
    {
        const QString path = folder.filePath(QStringLiteral("Page%1.qml").arg(pageHeight));
        if (!QFile::exists(path)) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QStringLiteral("import QtQuick\nRectangle {\n    property QtObject model\n"
                                      "    property int tick\n    implicitHeight: %1\n"
                                      "    color: \"#8080ff\"\n}\n")
                           .arg(pageHeight)
                           .toUtf8());
        }
        return QUrl::fromLocalFile(path);
    }

    // Returns the view only after the window is exposed and pending events have run, so items are
    // laid out before the test looks them up.
    QQuickView &open(bool startAtPermissions = false)
    {
        EXPECT_TRUE(kit->show(startAtPermissions));
        QQuickView *view = kit->window();
        EXPECT_NE(view, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        settle();
        return *view;
    }

    // Two event passes around a short real wait let queued window and QML work complete before the
    // test inspects items.
    static void settle()
    {
        QCoreApplication::processEvents();
        QTest::qWait(5);
        QCoreApplication::processEvents();
    }

    // Only visible items are found, so a hidden button reads as nullptr; with no window open the
    // result is also nullptr.
    QQuickItem *item(const char *name)
    {
        QQuickView *view = kit->window();
        return view ? findVisible(view->contentItem(), QString::fromLatin1(name)) : nullptr;
    }

    // Clicks at the item's centre mapped to scene coordinates, then settles so the kit's response
    // has run before the test checks it.
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(target->window(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }

    // -1 stands for no flow, as after the window has finished.
    int index() { return kit->flow() ? kit->flow()->index() : -1; }

    void expectNoWarnings()
    {
        EXPECT_TRUE(kit->qmlWarnings().isEmpty()) << kit->qmlWarnings().join('\n').toStdString();
    }
};

// Restores an environment variable when the test ends.
struct ScopedEnv
{
    QByteArray name;
    std::optional<QByteArray> old;
    // Records whether the variable was set at all, so the destructor can restore an earlier value,
    // empty or not, or else unset it.
    ScopedEnv(const char *name, const char *value)
        : name(name)
    {
        if (qEnvironmentVariableIsSet(name)) {
            old = qgetenv(name);
        }
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (old) {
            qputenv(name.constData(), *old);
        } else {
            qunsetenv(name.constData());
        }
    }
};

} // namespace

TEST(OnboardingKitController, StartIndexFollowsThePinThenThePermissionsPageThenTheFirst)
{
    const auto steps = [](std::initializer_list<Kind> kinds) {
        std::vector<OKStep> list;
        for (const Kind kind : kinds) {
            OKStep step;
            step.kind = kind;
            list.push_back(step);
        }
        return list;
    };
    const auto four = steps({Kind::welcome, Kind::setup, Kind::permissions, Kind::permissions});
    const auto none = steps({Kind::welcome, Kind::consent});
    struct Case
    {
        const char *name;
        const std::vector<OKStep> &steps;
        bool startAtPermissions;
        std::optional<qint64> pinned;
        int index;
    };
    // A pin, clamped into 0 to 3 even at the extremes of qint64, beats startAtPermissions. That
    // flag picks the first permissions page, index 2 here. With no permissions page, or without
    // the flag, the first page is used.
    const Case cases[] = {
        {"first page", four, false, std::nullopt, 0},
        {"first permissions page", four, true, std::nullopt, 2},
        {"no permissions page", none, true, std::nullopt, 0},
        {"pin overrides permissions", four, true, 1, 1},
        {"pin below zero", four, false, -3, 0},
        {"pin past the end", four, true, 99, 3},
        {"pin far past the end", four, false, std::numeric_limits<qint64>::max(), 3},
        {"pin far below zero", four, false, std::numeric_limits<qint64>::min(), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OnboardingKitController::startIndex(c.steps, c.startAtPermissions, c.pinned),
                  c.index)
            << c.name;
    }
}

// Content rectangles are y-down: the top stays, the window grows down, and a frame that would
// pass the bottom of the available area is lifted to it.
TEST(OnboardingKitController, ResizeKeepsTheTopAndLiftsAWindowThatWouldPassTheBottom)
{
    const QRect area(0, 30, 1280, 770); // a panel of 30 at the top: bottom edge at 800
    const QMargins frame(1, 24, 1, 1);
    struct Case
    {
        const char *name;
        QRect content;
        qreal height;
        std::optional<QRect> available;
        std::optional<QRect> result;
    };
    // Worked: the area's bottom edge is 800 and the frame adds 1 below it, so 600 of content
    // starting at 300 would pass it and is lifted to y = 800 − 1 − 600 = 199. A request of 2000 is
    // capped at 770 − 40 = 730 and lifted to 69. Heights round half away from zero. A non-positive
    // height, or one that rounds to the current 500, gives nullopt, meaning no change. Without a
    // screen the cap is 860 and nothing is lifted.
    const Case cases[] = {
        {"grows down", QRect(400, 100, 360, 500), 560, area, QRect(400, 100, 360, 560)},
        {"shrinks up from the bottom", QRect(400, 100, 360, 500), 420.4, area,
         QRect(400, 100, 360, 420)},
        {"a half rounds away from zero", QRect(400, 100, 360, 500), 420.5, area,
         QRect(400, 100, 360, 421)},
        {"lifted to the bottom", QRect(400, 300, 360, 400), 600, area,
         QRect(400, 800 - 1 - 600, 360, 600)},
        {"capped at the area less 40", QRect(400, 100, 360, 500), 2000, area,
         QRect(400, 800 - 1 - 730, 360, 730)},
        {"zero leaves it", QRect(400, 100, 360, 500), 0, area, std::nullopt},
        {"negative leaves it", QRect(400, 100, 360, 500), -20, area, std::nullopt},
        {"within half a point leaves it", QRect(400, 100, 360, 500), 500.4, area, std::nullopt},
        {"no screen: capped at 860, never lifted", QRect(0, 900, 360, 500), 5000, std::nullopt,
         QRect(0, 900, 360, 860)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OnboardingKitController::resizedGeometry(c.content, frame, c.height, c.available),
                  c.result)
            << c.name;
    }
    EXPECT_EQ(OnboardingKitController::maxContentHeight(area), 730);
    EXPECT_EQ(OnboardingKitController::maxContentHeight(std::nullopt), 860);
}

// An empty step list would leave the pages nothing to draw: the kit refuses to open.
TEST(OnboardingKitController, AnEmptyStepListOpensNothing)
{
    KitRig rig;
    rig.kinds.clear();
    // Both starting modes are refused, no window is made and neither outcome is reported.
    EXPECT_FALSE(rig.kit->show(false));
    EXPECT_FALSE(rig.kit->show(true));
    EXPECT_EQ(rig.kit->window(), nullptr);
    EXPECT_EQ(rig.completed + rig.closed, 0);

    rig.kinds = {Kind::welcome};
    // The refusal leaves nothing behind: the same kit opens once there is a step.
    rig.open();
    EXPECT_NE(rig.kit->window(), nullptr);
    rig.expectNoWarnings();
}

TEST(OnboardingKitController, ASecondShowOnlyRaisesTheWindowAndKeepsItsPage)
{
    KitRig rig;
    QQuickView &view = rig.open(true);
    // startAtPermissions lands on the permissions step at index 1.
    EXPECT_EQ(rig.index(), 1);
    EXPECT_EQ(view.width(), OnboardingKitController::windowWidth);
    EXPECT_EQ(rig.stepRequests, 1);

    rig.click(rig.item("backButton"));
    EXPECT_EQ(rig.index(), 0);
    EXPECT_EQ(rig.item("backButton"), nullptr) << "no back button on the first page";
    // A second show while the window is open keeps the current page, reuses the same view and does
    // not ask for steps again.
    rig.kit->show(true);
    EXPECT_EQ(rig.index(), 0);
    EXPECT_EQ(rig.kit->window(), &view);
    EXPECT_EQ(rig.stepRequests, 1);
    rig.expectNoWarnings();
}

// Finishing closes the window and reports completion once, however often the last button is
// pressed; closing reports the close only. Every new window starts afresh.
TEST(OnboardingKitController, TheOutcomesAreExclusiveAndReportedOncePerWindow)
{
    KitRig rig;
    rig.open(false);
    // The permissions step has no requirement callback here, so it never waits and the primary
    // button walks straight through it.
    for (int page = 0; page < 3; ++page) {
        rig.click(rig.item("primaryButton"));
    }
    ASSERT_EQ(rig.index(), 3);
    EXPECT_EQ(rig.item("primaryButton")->property("title").toString(),
              QStringLiteral("Get Started"));
    QQuickItem *last = rig.item("primaryButton");
    const QPointF centre = last->mapToScene(QPointF(last->width() / 2, last->height() / 2));
    QQuickView *view = rig.kit->window();
    // Both clicks of a double click reach the button before the window goes.
    QTest::mouseDClick(view, Qt::LeftButton, {}, centre.toPoint());
    rig.settle();
    EXPECT_EQ(rig.completed, 1);
    EXPECT_EQ(rig.closed, 0);
    EXPECT_EQ(rig.kit->window(), nullptr);
    EXPECT_EQ(rig.kit->flow(), nullptr);
    // Advancing the clock after the end reports nothing further.
    rig.clock.advance(5s);
    EXPECT_EQ(rig.completed, 1) << "a late tick finds the pages over";

    QQuickView &second = rig.open(true);
    // A new window asks the step callback again and follows its own startAtPermissions.
    EXPECT_EQ(rig.stepRequests, 2);
    EXPECT_EQ(rig.index(), 1);
    // Closing the window reports only the close, and completion stays at one.
    second.close();
    rig.settle();
    EXPECT_EQ(rig.closed, 1);
    EXPECT_EQ(rig.completed, 1);
    EXPECT_EQ(rig.kit->window(), nullptr);

    rig.open(false);
    EXPECT_EQ(rig.index(), 0);
    rig.expectNoWarnings();
}

TEST(OnboardingKitController, APinnedPageOverridesStartAtPermissionsAndStopsTheAutoAdvance)
{
    // Declared before the rig so it is destroyed after it: the pin holds for the kit's whole life
    // and is restored only once the kit is gone.
    ScopedEnv pin("TARVOSS_ONBOARDING_PAGE", "+3");
    KitRig rig;
    rig.open(true);
    // The pin +3 wins over startAtPermissions, and the flow is marked pinned, which stops a
    // permissions page from moving on by itself.
    EXPECT_EQ(rig.index(), 3);
    ASSERT_NE(rig.kit->flow(), nullptr);
    EXPECT_TRUE(rig.kit->flow()->pinned());
    rig.expectNoWarnings();
}

// On a screen shorter than a page, the window stays within the available area and its footer
// stays reachable: the page scrolls above it.
TEST(OnboardingKitController, APageTallerThanTheScreenScrollsAboveAReachableFooter)
{
    KitRig rig;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Twice the available height ensures the page cannot fit, however the window is capped.
    rig.pageHeight = area.height() * 2;
    rig.kinds = {Kind::consent};
    QQuickView &view = rig.open();
    // The window keeps the screen margin and stays inside the available area.
    EXPECT_LE(view.height(), area.height() - OnboardingKitController::screenMargin);
    EXPECT_GE(view.geometry().top(), area.top());
    EXPECT_LE(view.geometry().bottom(), area.bottom());

    QQuickItem *pageArea = rig.item("pageArea");
    ASSERT_NE(pageArea, nullptr);
    EXPECT_TRUE(pageArea->property("interactive").toBool()) << "the page scrolls";
    EXPECT_NE(rig.item("pageScrollBar"), nullptr) << "with its scroll bar shown";
    QQuickItem *primary = rig.item("primaryButton");
    ASSERT_NE(primary, nullptr);
    const QRectF button =
        primary->mapRectToScene(QRectF(0, 0, primary->width(), primary->height()));
    // The primary button's bottom lies inside the view, so the footer stays clickable while the
    // page scrolls.
    EXPECT_LE(button.bottom(), view.height());
    rig.click(primary);
    EXPECT_EQ(rig.completed, 1);

    // A short page takes its own height: no scrolling, no scroll bar.
    rig.pageHeight = 150;
    // The click finished the first window, so this show builds a fresh one over a new 150-high
    // page file.
    rig.open();
    EXPECT_FALSE(rig.item("pageArea")->property("interactive").toBool());
    EXPECT_EQ(rig.item("pageScrollBar"), nullptr);
    EXPECT_LT(rig.kit->window()->height(), 500);
    rig.expectNoWarnings();
}

} // namespace
} // namespace OnboardingKitControllerTests
