#include "Base/BackgroundWork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace BackgroundWorkTests {
namespace {

using namespace std::chrono_literals;

// A quit waits for the work under way, which ends on its own thread once finishing has begun, and
// lets no piece start afterwards.
TEST(BackgroundWorkTest, FinishWaitsForThePiecesUnderWayAndLetsNoneStartAfter)
{
    BackgroundWork work;
    std::optional<BackgroundWork::Scope> first = work.begin();
    std::optional<BackgroundWork::Scope> second = work.begin();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(work.running(), 2);
    // Moving a scope neither ends nor adds a piece.
    BackgroundWork::Scope moved = std::move(*second);
    second.reset();
    EXPECT_EQ(work.running(), 2);

    std::thread worker([&] {
        while (!work.isFinishing()) {
            std::this_thread::yield();
        }
        first.reset();
        BackgroundWork::Scope gone = std::move(moved);
    });
    EXPECT_TRUE(work.finish(30s)) << "finish did not see the pieces end";
    worker.join();
    EXPECT_EQ(work.running(), 0);
    EXPECT_FALSE(work.begin()) << "a piece started after the quit";
}

// A piece that does not end within the bound is reported, not waited for without end.
TEST(BackgroundWorkTest, FinishGivesUpAtItsBoundWhileAPieceStillRuns)
{
    BackgroundWork work;
    std::optional<BackgroundWork::Scope> stuck = work.begin();
    EXPECT_FALSE(work.finish(0ms));
    EXPECT_EQ(work.running(), 1);
    EXPECT_FALSE(work.begin());
    stuck.reset();
    EXPECT_TRUE(work.finish(0ms));
}

} // namespace
} // namespace BackgroundWorkTests
