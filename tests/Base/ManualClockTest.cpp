/*
 * Checks a hand-driven clock. advance() moves both the UTC wall time from now() and the monotonic
 * uptime(), while setNow() moves only the wall time. Timers made by makeTimer() fire from inside
 * advance() in deadline order, and uptime() reads each timer's own deadline while its timeout
 * handler runs. activeTimerCount() drops to zero once the one-shots have fired. Handlers may
 * re-arm or delete timers during an advance, a timer that outlives its clock goes inactive, and a
 * last test checks that the system clock's uptime never decreases.
 */
#include "Base/ManualClock.h"
#include "Base/SystemClock.h"
#include "Base/Timer.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace ManualClockTests {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvanceMovesWallAndMonotonicTime)
{
    ManualClock clock;
    const QDateTime startWall = clock.now();
    const auto startUptime = clock.uptime();
    clock.advance(1500ms);
    EXPECT_EQ(startWall.msecsTo(clock.now()), 1500);
    EXPECT_EQ(clock.uptime() - startUptime, 1500ms);
    EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);
}

TEST(ManualClock, SetNowChangesOnlyTheWallClock)
{
    ManualClock clock;
    const auto uptime = clock.uptime();
    const QDateTime later = clock.now().addDays(3);
    clock.setNow(later);
    EXPECT_EQ(clock.now(), later);
    EXPECT_EQ(clock.uptime(), uptime);
    // Advancing after setNow continues from the wall time just set, so now() becomes later plus
    // one second.
    clock.advance(1s);
    EXPECT_EQ(clock.now(), later.addSecs(1));
}

TEST(ManualClock, TimersFireAtTheirOwnDeadlinesInOrder)
{
    ManualClock clock;
    const auto origin = clock.uptime();
    QStringList fired;
    auto late = clock.makeTimer();
    auto early = clock.makeTimer();
    auto sameAsEarly = clock.makeTimer();
    QObject::connect(late.get(), &Timer::timeout, [&] {
        // Each handler records the elapsed uptime in whole milliseconds. The list therefore proves
        // that each timer ran while the clock stood at its own deadline, not at the end of the
        // advance.
        fired << QStringLiteral("late@%1").arg((clock.uptime() - origin) / 1ms);
    });
    QObject::connect(early.get(), &Timer::timeout, [&] {
        fired << QStringLiteral("early@%1").arg((clock.uptime() - origin) / 1ms);
    });
    QObject::connect(sameAsEarly.get(), &Timer::timeout, [&] {
        fired << QStringLiteral("same@%1").arg((clock.uptime() - origin) / 1ms);
    });
    late->start(300ms, false);
    early->start(100ms, false);
    sameAsEarly->start(100ms, false);

    // 99ms is one short of the earliest deadline, so nothing may fire yet.
    clock.advance(99ms);
    EXPECT_TRUE(fired.isEmpty());
    // One advance of 1s crosses every deadline. The two timers due at 100ms fire in the order they
    // were started, and the clock ends at 99 + 1000 = 1099ms.
    clock.advance(1s);
    EXPECT_EQ(fired,
              (QStringList {QStringLiteral("early@100"), QStringLiteral("same@100"),
                            QStringLiteral("late@300")}));
    EXPECT_EQ((clock.uptime() - origin) / 1ms, 1099);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(ManualClock, RepeatingTimerFiresOncePerIntervalUntilStopped)
{
    ManualClock clock;
    auto timer = clock.makeTimer();
    int count = 0;
    QObject::connect(timer.get(), &Timer::timeout, [&] {
        // A 1s repeating timer over one hour would fire 3600 times. Stopping it from inside the
        // handler on the 540th call must keep it from firing for the rest of the advance.
        if (++count == 540) {
            timer->stop();
        }
    });
    timer->start(1s, true);
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(count, 540);
    EXPECT_FALSE(timer->isActive());
}

TEST(ManualClock, HandlerMayRestartOrDeleteTimers)
{
    ManualClock clock;
    auto first = clock.makeTimer();
    std::unique_ptr<Timer> second = clock.makeTimer();
    int firstCount = 0;
    int secondCount = 0;
    QObject::connect(second.get(), &Timer::timeout, [&] { ++secondCount; });
    // Both timers are due at 250ms. first was started first, so its handler runs first and
    // destroys second before second's turn comes.
    QObject::connect(first.get(), &Timer::timeout, [&] {
        ++firstCount;
        second.reset(); // due at the same time, must not fire after deletion
        if (firstCount < 3) {
            first->start(250ms, false); // a one-shot re-armed from its own handler
        }
    });
    first->start(250ms, false);
    second->start(250ms, false);
    // Over 10s, first fires at 250, 500 and 750ms; on the third call firstCount reaches 3 and it
    // is not re-armed.
    clock.advance(10s);
    EXPECT_EQ(firstCount, 3);
    EXPECT_EQ(secondCount, 0);
}

TEST(ManualClock, TimerOutlivingItsClockIsInert)
{
    std::unique_ptr<Timer> timer;
    {
        ManualClock clock;
        timer = clock.makeTimer();
        timer->start(1s, true);
    }
    // Destroying the clock while the timer was armed leaves the timer reporting inactive.
    EXPECT_FALSE(timer->isActive());
    timer->start(1s, true); // no clock any more: must not crash
}

TEST(SystemClock, MonotonicTimeNeverGoesBackwards)
{
    Clock &clock = Clock::system();
    auto previous = clock.uptime();
    // A thousand back-to-back reads of the system clock's uptime must each be at least the one
    // before.
    for (int i = 0; i < 1000; ++i) {
        const auto current = clock.uptime();
        ASSERT_GE(current, previous);
        previous = current;
    }
    EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);
}

} // namespace
} // namespace ManualClockTests
