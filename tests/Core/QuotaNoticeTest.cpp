/*
 * Tests QuotaNotice, which emits didReach from show() at most once per three hours, timed with an
 * injected ManualClock.
 */
#include "Core/QuotaNotice.h"

#include "Base/ManualClock.h"
#include "TestSupport/QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace QuotaNoticeTests {
namespace {

using namespace std::chrono_literals;

namespace {

// A post happens at launch, then none at +10 min or at 10800 s - 1 ns. The next comes at exactly
// 10800 s, since the boundary counts, and another 10801 s after that.
TEST(QuotaNotice, PostsAtMostOncePerThreeHoursToTheSecond)
{
    ManualClock clock;
    QuotaNotice notice(clock);
    QSignalSpy posted(&notice, &QuotaNotice::didReach);

    notice.show();
    EXPECT_EQ(posted.count(), 1) << "the first report after launch";
    clock.advance(10min);
    notice.show();
    EXPECT_EQ(posted.count(), 1) << "ten minutes later";
    clock.advance(10800s - 10min - 1ns);
    notice.show();
    EXPECT_EQ(posted.count(), 1) << "just under three hours";
    clock.advance(1ns);
    notice.show();
    EXPECT_EQ(posted.count(), 2) << "exactly three hours";
    clock.advance(10801s);
    notice.show();
    EXPECT_EQ(posted.count(), 3) << "three hours and one second";
}

// Had the gap been taken from now(), it would be three hours minus a day and the second show would
// stay silent. The expected count of 2 rules that out.
TEST(QuotaNotice, SettingTheWallClockBackDoesNotSilenceIt)
{
    ManualClock clock;
    QuotaNotice notice(clock);
    QSignalSpy posted(&notice, &QuotaNotice::didReach);
    notice.show();
    clock.setNow(clock.now().addDays(-1));
    clock.advance(10800s);
    notice.show();
    EXPECT_EQ(posted.count(), 2);
}

} // namespace

} // namespace
} // namespace QuotaNoticeTests
