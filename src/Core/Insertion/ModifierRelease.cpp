/*
 * Polls the keyboard every pollInterval until no modifier is held, returning false once the
 * deadline, fixed at the start, passes or the token cancels.
 */
#include "Core/Insertion/ModifierRelease.h"

#include "Base/Async.h"

namespace ModifierRelease {

QCoro::Task<bool> waitForRelease(SyntheticKeyboard &keyboard, Clock &clock,
                                 CancellationToken cancellation, std::chrono::milliseconds limit)
{
    const auto deadline = clock.uptime() + limit;
    while (keyboard.isModifierHeld()) {
        if (clock.uptime() >= deadline || cancellation.isCancelled()) {
            co_return false;
        }
        co_await Async::sleep(clock, pollInterval);
    }
    // A cancellation that comes just as the keys are released still yields false.
    co_return !cancellation.isCancelled();
}

} // namespace ModifierRelease
