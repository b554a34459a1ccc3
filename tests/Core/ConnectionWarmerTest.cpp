/*
 * Tests the rate limit of ConnectionWarmer against a fake service. warm() sends a HEAD request
 * with no token and no body to /api/stt, at most once per more than 30 s of the manual clock's
 * monotonic time. Moving the wall clock has no effect, and a failed attempt counts toward the
 * limit.
 */
#include "Core/ConnectionWarmer.h"

#include "Base/ManualClock.h"
#include "Core/CloudSession.h"
#include "TestSupport/FakeCloudService.h"
#include "TestSupport/QtPrinters.h"

#include <QTest>

#include <gtest/gtest.h>

namespace ConnectionWarmerTests {
namespace {

using namespace std::chrono_literals;

namespace {

// Set expected before calling warmups(), because it is the request count that warmups() waits for.
class ConnectionWarmerTest : public ::testing::Test
{
protected:
    // Warm-ups that reached the service once the event loop has had its turn.
    size_t warmups()
    {
        // Lets the event loop send any queued warm-up; then the call waits up to two seconds for
        // the expected count before reading the real one.
        QTest::qWait(30);
        service.waitForRequests(expected, 2s);
        return service.requests("/api/stt").size();
    }

    FakeCloudService service;
    CloudSession session {service.baseURL()};
    ManualClock clock;
    ConnectionWarmer warmer {session, clock};
    size_t expected = 0;
};

TEST_F(ConnectionWarmerTest, TheFirstCallWarmsWithAHeadWithoutToken)
{
    warmer.warm();
    expected = 1;
    ASSERT_EQ(warmups(), 1u);
    const auto request = service.requests("/api/stt").at(0);
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_TRUE(request.body.empty());
}

TEST_F(ConnectionWarmerTest, AtMostOneWarmUpPerThirtySecondsOfMonotonicTime)
{
    warmer.warm();
    clock.advance(10s);
    warmer.warm();
    expected = 1;
    EXPECT_EQ(warmups(), 1u) << "10 s apart";

    clock.advance(20s); // exactly 30 s after the first
    warmer.warm();
    EXPECT_EQ(warmups(), 1u) << "exactly 30 s is still too soon";

    // One nanosecond past the 30 s boundary is enough to allow a second warm-up.
    clock.advance(1ns);
    warmer.warm();
    expected = 2;
    EXPECT_EQ(warmups(), 2u) << "just over 30 s";
}

// The wall clock set back by hours must neither silence the warmer nor let it fire early.
TEST_F(ConnectionWarmerTest, TheWallClockDoesNotCount)
{
    warmer.warm();
    // The wall clock is set back six hours while monotonic time moves 31 s; the second warm-up is
    // still sent.
    clock.setNow(clock.now().addSecs(-6 * 3600));
    clock.advance(31s);
    warmer.warm();
    expected = 2;
    EXPECT_EQ(warmups(), 2u);

    // Moving the wall clock forward six hours without monotonic time passing does not allow
    // another warm-up.
    clock.setNow(clock.now().addSecs(+6 * 3600));
    warmer.warm();
    EXPECT_EQ(warmups(), 2u);
}

TEST_F(ConnectionWarmerTest, AFailedWarmUpStillCounts)
{
    // The tests expect every transfer to this loopback port to fail.
    CloudSession nowhere(QUrl(QStringLiteral("http://127.0.0.1:1")));
    ConnectionWarmer failing(nowhere, clock);
    failing.warm();
    QTest::qWait(100);
    // After 100 ms the failed attempt is no longer in flight, so any transfer counted later would
    // be a new attempt.
    EXPECT_EQ(nowhere.transfersInFlight(), 0);
    clock.advance(30s);
    failing.warm();
    EXPECT_EQ(nowhere.transfersInFlight(), 0) << "no second attempt within 30 s";
}

} // namespace

} // namespace
} // namespace ConnectionWarmerTests
