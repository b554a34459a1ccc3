/*
 * Exercises the asynchronous building blocks under a Qt event loop: sleeping on a clock with
 * cancellation, cancellation tokens and their children, telling cancellation apart from failure,
 * running work on a background thread, sharing one task's result among several awaiters, and a
 * stream fed from another thread. Most tests inject a ManualClock, so a sleep ends only when the
 * test advances it. Where a resumption is posted to the event loop rather than run inline,
 * spinUntil pumps events until the expected state appears. Coroutine closures are kept in named
 * variables because the coroutine reads its captures from the closure object.
 */
#include "Base/Async.h"
#include "Base/AsyncStream.h"
#include "Base/ManualClock.h"
#include "Base/SharedTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace AsyncTests {
namespace {

using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` holds; the bound only keeps a broken test from hanging.
template<typename Predicate>
bool spinUntil(Predicate done, int rounds = 100000)
{
    // Checking done() first means a condition that already holds costs no event processing at all.
    for (int i = 0; i < rounds && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Yielding lets other threads, such as a producer or a cancelling thread, run and post
        // their events before the next round.
        if (!done()) {
            QThread::yieldCurrentThread();
        }
    }
    // Returns the final state, so false means the bound of rounds ran out before the condition
    // held.
    return done();
}

// Pending means the coroutine has not yet left its sleep by either path.
enum class Outcome { Pending, Slept, Cancelled };

QCoro::Task<void> sleepThenRecord(Clock &clock, std::chrono::nanoseconds duration,
                                  CancellationToken token, Outcome &outcome)
{
    try {
        // Either returns once the clock reaches the deadline or throws CancelledError, which the
        // catch below records as Cancelled.
        co_await Async::sleep(clock, duration, token);
        outcome = Outcome::Slept;
    } catch (const CancelledError &) {
        outcome = Outcome::Cancelled;
    }
}

} // namespace

TEST(AsyncSleep, WakesExactlyAtTheDeadlineOfTheInjectedClock)
{
    ManualClock clock;
    Outcome outcome = Outcome::Pending;
    auto task = sleepThenRecord(clock, 540s, CancellationToken(), outcome);
    // With a 540s sleep, advancing 539s leaves one second to go, so the outcome must still be
    // Pending; the next 1s lands exactly on the deadline.
    clock.advance(539s);
    EXPECT_EQ(outcome, Outcome::Pending);
    clock.advance(1s);
    EXPECT_EQ(outcome, Outcome::Slept);
}

TEST(AsyncSleep, CancellationWakesTheSleeperFromTheEventLoopAndStopsTheTimer)
{
    ManualClock clock;
    CancellationToken token;
    Outcome outcome = Outcome::Pending;
    auto task = sleepThenRecord(clock, 50s, token, outcome);
    token.cancel();
    // Never resumed inside cancel(): the caller of cancel() keeps running first.
    EXPECT_EQ(outcome, Outcome::Pending);
    ASSERT_TRUE(spinUntil([&] { return outcome != Outcome::Pending; }));
    EXPECT_EQ(outcome, Outcome::Cancelled);
    // Deferred deletions are flushed first, so anything the sleep released with deleteLater no
    // longer counts as an active timer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(clock.activeTimerCount(), 0);
    clock.advance(100s); // the stopped timer must not resume the finished coroutine
    EXPECT_EQ(outcome, Outcome::Cancelled);
}

TEST(AsyncSleep, AlreadyCancelledTokenThrowsWithoutSuspending)
{
    ManualClock clock;
    CancellationToken token;
    token.cancel();
    Outcome outcome = Outcome::Pending;
    auto task = sleepThenRecord(clock, 1s, token, outcome);
    // Already Cancelled right after the call, with no event processing: the throw came before the
    // coroutine ever suspended.
    EXPECT_EQ(outcome, Outcome::Cancelled);
}

TEST(AsyncSleep, CancelFromAnotherThreadResumesOnTheMainThread)
{
    ManualClock clock;
    CancellationToken token;
    QThread *resumedOn = nullptr;
    bool finished = false;
    // The closure must outlive the coroutine: its captures live in it.
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await Async::sleep(clock, 10s, token);
        } catch (const CancelledError &) { }
        resumedOn = QThread::currentThread();
        finished = true;
    };
    auto task = body();
    // The token is copied into the other thread and the copy's cancel reaches the sleeper here, so
    // copies share one cancellation state; the join makes sure cancel has returned before the loop
    // is spun.
    std::thread([token] { token.cancel(); }).join();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST(AsyncSleep, RealClockSleepCompletes)
{
    // Plumbing through QTimer only; the duration is tiny and nothing is asserted about it.
    bool done = false;
    // The closure must outlive the coroutine: its captures live in it.
    auto body = [&]() -> QCoro::Task<void> {
        // Runs on the system clock, so only the event loop pumped by spinUntil can finish it.
        co_await Async::sleep(Clock::system(), 1ms);
        done = true;
    };
    auto task = body();
    EXPECT_TRUE(spinUntil([&] { return done; }));
}

TEST(CancellationToken, CallbacksRunOnceAndChildrenFollowTheirParent)
{
    CancellationToken parent;
    CancellationToken child = parent.child();
    int calls = 0;
    parent.onCancel([&] { ++calls; });
    const auto removed = parent.onCancel([&] { calls += 100; });
    // The id from onCancel removes just that callback; the +100 one must never run.
    parent.removeCallback(removed);
    EXPECT_FALSE(child.isCancelled());
    parent.cancel();
    // A second cancel is a no-op: calls stays 1, not 2 and never 101.
    parent.cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(child.isCancelled());
    EXPECT_THROW(child.throwIfCancelled(), CancelledError);

    // Registering on a cancelled token runs the callback at once.
    bool ranAtOnce = false;
    // A callback that runs at once on an already cancelled token gets id 0.
    EXPECT_EQ(parent.onCancel([&] { ranAtOnce = true; }), 0u);
    EXPECT_TRUE(ranAtOnce);

    // Cancelling a child leaves its parent alone.
    CancellationToken other;
    other.child().cancel();
    EXPECT_FALSE(other.isCancelled());
}

TEST(CancelledError, IsToldApartFromFailuresAlsoWhenNested)
{
    EXPECT_TRUE(CancelledError::isCancellation(std::make_exception_ptr(CancelledError())));
    EXPECT_FALSE(CancelledError::isCancellation(std::make_exception_ptr(std::runtime_error("x"))));
    // A null exception_ptr counts as no cancellation.
    EXPECT_FALSE(CancelledError::isCancellation(nullptr));
    std::exception_ptr nested;
    try {
        try {
            throw CancelledError();
        } catch (...) {
            // Wraps the CancelledError inside a runtime_error; isCancellation must see through
            // that nesting.
            std::throw_with_nested(std::runtime_error("session failed"));
        }
    } catch (...) {
        nested = std::current_exception();
    }
    EXPECT_TRUE(CancelledError::isCancellation(nested));
}

TEST(RunInBackground, ResultAndExceptionArriveBackOnTheAwaitingThread)
{
    QThread *mainThread = QThread::currentThread();
    QThread *workThread = nullptr;
    // waitFor drives the event loop until the task ends, so the value computed in the background
    // is back before the next line.
    int value = QCoro::waitFor([&]() -> QCoro::Task<int> {
        co_return co_await Async::runInBackground([&] {
            workThread = QThread::currentThread();
            return 42;
        });
    }());
    EXPECT_EQ(value, 42);
    EXPECT_NE(workThread, mainThread);

    QThread *resumedOn = nullptr;
    QString message;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            // The exception thrown on the worker thread is rethrown at the co_await and caught
            // here, on the awaiting thread.
            co_await Async::runInBackground([] { throw std::runtime_error("disk full"); });
        } catch (const std::runtime_error &error) {
            message = QString::fromUtf8(error.what());
        }
        resumedOn = QThread::currentThread();
    }());
    EXPECT_EQ(message, QStringLiteral("disk full"));
    EXPECT_EQ(resumedOn, mainThread);
}

TEST(SharedTask, SeveralAwaitersGetTheSameResult)
{
    ManualClock clock;
    int starts = 0;
    auto body = [&]() -> QCoro::Task<int> {
        ++starts;
        co_await Async::sleep(clock, 1s);
        co_return 7;
    };
    SharedTask<int> shared(body());
    std::vector<int> results;
    auto awaitIt = [&]() -> QCoro::Task<void> {
        results.push_back(co_await shared);
    };
    auto a = awaitIt();
    auto b = awaitIt();
    auto c = awaitIt();
    // Nothing completes before the clock moves.
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(shared.isDone());
    clock.advance(1s);
    // One advance resumes all three awaiters with the same value, and starts staying at 1 shows
    // the body ran only once.
    EXPECT_EQ(results, (std::vector<int> {7, 7, 7}));
    EXPECT_EQ(starts, 1);
    // Late awaiters see the stored result at once.
    auto d = awaitIt();
    // The late awaiter gets the stored value without another advance, raising the count to 4.
    EXPECT_EQ(results.size(), 4u);
}

TEST(SharedTask, FailureReachesEveryAwaiter)
{
    ManualClock clock;
    auto body = [&]() -> QCoro::Task<void> {
        co_await Async::sleep(clock, 1s);
        throw std::runtime_error("engine failed");
    };
    SharedTask<void> shared(body());
    int failures = 0;
    auto awaitIt = [&]() -> QCoro::Task<void> {
        try {
            co_await shared;
        } catch (const std::runtime_error &) {
            ++failures;
        }
    };
    auto a = awaitIt();
    auto b = awaitIt();
    clock.advance(1s);
    // c starts after the failure and sees the stored exception at once, which makes three failures
    // in all.
    auto c = awaitIt();
    EXPECT_EQ(failures, 3);
}

TEST(AsyncStream, DeliversEveryValueInOrderFromAnotherThreadThenEnds)
{
    AsyncStream<int> stream;
    std::vector<int> received;
    bool ended = false;
    // The closure must outlive the coroutine: its captures live in it.
    auto body = [&]() -> QCoro::Task<void> {
        // next() gives an empty optional once the stream has finished, which ends the loop.
        while (auto value = co_await stream.next()) {
            received.push_back(*value);
        }
        ended = true;
    };
    auto consumer = body();
    // The stream is copied into the producer thread; 2000 values crossing threads make any loss or
    // reordering likely to show in the check below.
    std::thread producer([stream] {
        for (int i = 0; i < 2000; ++i) {
            stream.yield(i);
        }
        stream.finish();
    });
    producer.join();
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    ASSERT_EQ(received.size(), 2000u);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(received[i], i);
    }
    // yield returns false once the stream has ended.
    EXPECT_FALSE(stream.yield(1)); // after the end
}

TEST(AsyncStream, ErrorComesAfterTheValuesYieldedBeforeIt)
{
    AsyncStream<QString> stream;
    stream.yield(QStringLiteral("a"));
    // The value goes in before the error, so the consumer first receives "a" and only then has
    // next() rethrow the stored exception.
    stream.finish(std::make_exception_ptr(std::runtime_error("recogniser failed")));
    QStringList received;
    QString error;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            while (auto value = co_await stream.next()) {
                received << *value;
            }
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
    }());
    EXPECT_EQ(received, QStringList {QStringLiteral("a")});
    EXPECT_EQ(error, QStringLiteral("recogniser failed"));
}

TEST(AsyncStream, ConsumerCancelEndsTheWaitAndTellsTheProducerOnce)
{
    AsyncStream<int> stream;
    std::atomic<int> terminations = 0;
    // Counts how often the producer side is told that the stream was terminated.
    stream.setOnTermination([&] { ++terminations; });
    bool cancelled = false;
    // The closure must outlive the coroutine: its captures live in it.
    auto body = [&]() -> QCoro::Task<void> {
        try {
            while (co_await stream.next()) { }
        } catch (const CancelledError &) {
            cancelled = true;
        }
    };
    auto consumer = body();
    // Both the consumer's cancel and the later finish end the stream, yet termination must be
    // reported once, not once per call.
    stream.cancel();
    stream.finish();
    ASSERT_TRUE(spinUntil([&] { return cancelled; }));
    EXPECT_EQ(terminations.load(), 1);
    // After a cancel, yield refuses new values.
    EXPECT_FALSE(stream.yield(5));
}

} // namespace
} // namespace AsyncTests
