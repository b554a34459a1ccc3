#include "Core/Insertion/PasteInserter.h"

#include "Base/Async.h"
#include "Base/CancelledError.h"
#include "Base/Unicode.h"
#include "Core/DebugLog.h"
#include "Core/DictationTrace.h"
#include "Core/Insertion/ModifierRelease.h"
#include "Core/Insertion/TerminalText.h"

#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

namespace PasteInserter {

namespace {

using Snapshot = Pasteboard::Snapshot;
using Key = SyntheticKeyboard::Key;
using Window = SyntheticKeyboard::FocusedWindow;

// How often the text is written again for a window of another kind before the insertion gives
// up: a focus that keeps moving between kinds of window gets no paste.
constexpr int maxRetargets = 2;

// The snapshot race: the clipboard read and the deadline, whichever comes first.
struct Race
{
    ResumeOnce once;
    std::optional<Snapshot> result;
    bool finished = false;
    std::coroutine_handle<> waiter;
    CancellationToken deadlineToken;
};

void finishRace(const std::shared_ptr<Race> &race, std::optional<Snapshot> result)
{
    if (!race->once.claim()) {
        return;
    }
    race->result = std::move(result);
    race->finished = true;
    if (auto waiter = std::exchange(race->waiter, {})) {
        waiter.resume();
    }
}

class RaceAwaiter
{
public:
    explicit RaceAwaiter(std::shared_ptr<Race> race)
        : m_race(std::move(race))
    { }
    bool await_ready() const { return m_race->finished; }
    void await_suspend(std::coroutine_handle<> handle) { m_race->waiter = handle; }
    std::optional<Snapshot> await_resume() { return std::move(m_race->result); }

private:
    std::shared_ptr<Race> m_race;
};

using Read = SharedTask<std::optional<Snapshot>>;

QCoro::Task<> readRacer(Read read, std::shared_ptr<Race> race)
{
    std::optional<Snapshot> items = co_await read;
    // The deadline's timer has nothing left to do.
    race->deadlineToken.cancel();
    finishRace(race, std::move(items));
}

QCoro::Task<> deadlineRacer(Clock &clock, std::shared_ptr<Race> race)
{
    try {
        co_await Async::sleep(clock, snapshotDeadline, race->deadlineToken);
    } catch (const CancelledError &) { }
    finishRace(race, std::nullopt);
}

// A cancelled session only shortens the wait.
QCoro::Task<> graceSleep(Clock &clock, CancellationToken token)
{
    try {
        co_await Async::sleep(clock, grace, std::move(token));
    } catch (const CancelledError &) { }
}

// The one decision of the target, made when the keys are about to go out: the window focused once
// no modifier is held. The chord and the text both follow from it. When the clipboard holds the
// text prepared for a window of another kind (the focus moved during the waits), the text is
// written again for this one, and after another grace the decision is made anew. Absent when
// nothing may be sent: no trust, a modifier still held, the text cannot be written, or the focus
// kept moving. `prepared` and `armed` are the text on the clipboard and its change count.
QCoro::Task<std::optional<Window>> decideTarget(Services services, QString text, QString &prepared,
                                                qint64 &armed, std::optional<quint64> pendingKey,
                                                SessionContext context)
{
    SyntheticKeyboard &keyboard = services.keyboard;
    if (!keyboard.isTrusted()) {
        DebugLog::log(QStringLiteral("paste: cmdV not posted — accessibility not granted"));
        co_return std::nullopt;
    }
    for (int retargets = 0;; ++retargets) {
        if (!co_await ModifierRelease::waitForRelease(keyboard, services.clock)) {
            DebugLog::log(QStringLiteral("paste: cmdV not posted — modifier keys still held"));
            co_return std::nullopt;
        }
        const Window target = keyboard.focusedWindow();
        QString wanted = TerminalText::forWindow(text, target);
        if (wanted == prepared) {
            co_return target;
        }
        if (retargets == maxRetargets) {
            DebugLog::log(
                QStringLiteral("paste: cmdV not posted — the focus kept moving between windows"));
            co_return std::nullopt;
        }
        const std::optional<qint64> count = armPasteboard(services.pasteboard, wanted);
        if (!count) {
            co_return std::nullopt;
        }
        prepared = std::move(wanted);
        armed = *count;
        if (pendingKey) {
            services.state.rearmPending(*pendingKey, armed);
        }
        co_await graceSleep(services.clock, context.cancellation);
        if (context.trace) {
            context.trace->mark(
                QStringLiteral("insert.rearm"),
                QStringLiteral("re-armed: the focus moved to another kind of window"));
        }
    }
}

bool hasContent(const Snapshot &snapshot)
{
    return std::any_of(snapshot.cbegin(), snapshot.cend(),
                       [](const Pasteboard::Item &item) { return !item.isEmpty(); });
}

// Puts the saved items back; an empty snapshot empties the clipboard. One write replaces the
// content at once: an empty moment in between would wake clipboard managers.
void writeBack(Pasteboard &pasteboard, const Snapshot &snapshot)
{
    if (hasContent(snapshot)) {
        pasteboard.writeItems(snapshot);
    } else {
        pasteboard.clearContents();
    }
}

using FieldRead = SharedTask<std::optional<PasteArrival::Field>>;

// The field before the paste: the read begun as the text was armed, when it ends within its
// budget. A read that ends later proves nothing, as it may have seen the paste itself.
QCoro::Task<std::optional<PasteArrival::Field>> fieldBefore(Clock &clock, FieldRead read)
{
    QCoro::Task<bool> settling = Async::finishesWithin(read, clock, PasteArrival::readBudget);
    if (!co_await settling) {
        co_return std::nullopt;
    }
    co_return co_await read;
}

// Whether the field shows the paste within PasteArrival::waitLimit of the shortcut.
QCoro::Task<bool> watchArrival(Services services, PasteArrival::Field before,
                               std::shared_ptr<DictationTrace> trace)
{
    const std::chrono::nanoseconds sentAt = services.clock.uptime();
    const auto waited = [&services, sentAt] {
        return QString::number(
            std::chrono::duration_cast<std::chrono::milliseconds>(services.clock.uptime() - sentAt)
                .count());
    };
    for (;;) {
        co_await Async::sleep(services.clock, PasteArrival::pollInterval);
        QCoro::Task<std::optional<PasteArrival::Field>> reading = services.readField();
        const std::optional<PasteArrival::Field> now = co_await reading;
        if (now && PasteArrival::hasArrived(before, *now)) {
            if (trace) {
                trace->mark(QStringLiteral("insert.arrived"),
                            QStringLiteral("after ") + waited() + QStringLiteral("ms"));
            }
            co_return true;
        }
        if (services.clock.uptime() - sentAt >= PasteArrival::waitLimit) {
            DebugLog::log(QStringLiteral("paste: the text did not arrive in the field within ")
                          + waited() + QStringLiteral(" ms — it stays on the clipboard"));
            if (trace) {
                trace->mark(QStringLiteral("insert.arrived"),
                            QStringLiteral("no, after ") + waited()
                                + QStringLiteral("ms → the text stays on the clipboard"));
            }
            co_return false;
        }
    }
}

// After the delay, puts the user's content back, unless someone changed the clipboard since the
// text was armed, or the text never arrived (`arrival`, where the field can be read): it then
// stays on the clipboard for the user to paste.
QCoro::Task<> restoreLater(Services services, int restoreDelayMs, qint64 armed, qint64 readsBefore,
                           Snapshot snapshot, quint64 pendingKey,
                           std::optional<SharedTask<bool>> arrival,
                           std::shared_ptr<DictationTrace> trace)
{
    co_await Async::sleep(services.clock, std::chrono::milliseconds(std::max(0, restoreDelayMs)));
    bool arrived = true;
    if (arrival) {
        arrived = co_await *arrival;
    } else {
        // The paste shortcut only asks the target to fetch the text; a target that has not done
        // so yet would get the restored content instead.
        const auto readDeadline = services.clock.uptime() + readWaitLimit;
        while (services.pasteboard.changeCount() == armed
               && services.pasteboard.contentReadCount() <= readsBefore
               && services.clock.uptime() < readDeadline) {
            co_await Async::sleep(services.clock, readPollInterval);
        }
    }
    if (arrived && services.pasteboard.changeCount() == armed) {
        writeBack(services.pasteboard, snapshot);
    }
    services.state.removePending(pendingKey);
    if (trace) {
        trace->mark(QStringLiteral("insert.restore"),
                    QStringLiteral("delay=") + QString::number(restoreDelayMs)
                        + QStringLiteral("ms (detached)"));
    }
}

QString itemsDetail(const Snapshot &snapshot)
{
    return QStringLiteral("items=") + QString::number(snapshot.size());
}

} // namespace

std::optional<Snapshot> SharedState::pendingContent(qint64 changeCount) const
{
    for (const Pending &pending : m_pending) {
        if (pending.armed == changeCount) {
            return pending.saved;
        }
    }
    return std::nullopt;
}

quint64 SharedState::addPending(qint64 armed, Snapshot saved)
{
    const quint64 key = m_nextKey++;
    m_pending.append({key, armed, std::move(saved)});
    return key;
}

void SharedState::rearmPending(quint64 key, qint64 armed)
{
    for (Pending &pending : m_pending) {
        if (pending.key == key) {
            pending.armed = armed;
        }
    }
}

void SharedState::removePending(quint64 key)
{
    m_pending.removeIf([key](const Pending &pending) { return pending.key == key; });
}

std::optional<SharedTask<std::optional<Snapshot>>> SharedState::takeAhead(qint64 changeCount)
{
    std::optional<AheadRead> ahead = std::exchange(m_ahead, std::nullopt);
    if (!ahead || ahead->changeCount != changeCount) {
        return std::nullopt;
    }
    return std::move(ahead->read);
}

void readAhead(Services services)
{
    const qint64 count = services.pasteboard.changeCount();
    if (services.state.pendingContent(count) || services.state.hasAheadFor(count)) {
        return;
    }
    services.state.keepAhead({count, Read(services.pasteboard.readItems())});
}

SnapshotTask beginSnapshot(Services services)
{
    return SnapshotTask(snapshotWithDeadline(services));
}

QCoro::Task<std::optional<Snapshot>> snapshotWithDeadline(Services services)
{
    // Runs up to the first wait at once: the clipboard is judged as it is now.
    const qint64 count = services.pasteboard.changeCount();
    std::optional<Read> read = services.state.takeAhead(count);
    if (std::optional<Snapshot> pending = services.state.pendingContent(count)) {
        // Our own text is on the clipboard: the user's content is the one its restore keeps.
        co_return pending;
    }
    if (!read) {
        read = Read(services.pasteboard.readItems());
    }
    auto race = std::make_shared<Race>();
    deadlineRacer(services.clock, race);
    readRacer(std::move(*read), race);
    co_return co_await RaceAwaiter(race);
}

std::optional<qint64> armPasteboard(Pasteboard &pasteboard, const QString &text)
{
    const Pasteboard::Item item {
        {Pasteboard::plainTextType, text.toUtf8(), {}, 8},
        {transientType, {}, {}, 8},
        {autoGeneratedType, {}, {}, 8},
        {passwordManagerHintType, QByteArrayLiteral("secret"), {}, 8},
    };
    if (!pasteboard.writeItems({item})) {
        return std::nullopt;
    }
    return pasteboard.changeCount();
}

QCoro::Task<bool> postCmdV(Services services, SyntheticKeyboard::FocusedWindow target)
{
    SyntheticKeyboard &keyboard = services.keyboard;
    if (target == Window::terminalWithoutPasteKey) {
        // Control+V would reach the shell as a character, and nothing would be pasted.
        DebugLog::log(QStringLiteral("paste: cmdV not posted — the terminal has no paste key"));
        co_return false;
    }
    QList<Key> chord {Key::Control};
    if (target == Window::terminal) {
        chord.append(Key::Shift);
    }
    chord.append(Key::V);

    bool failed = false;
    QList<Key> pressed;
    for (const Key key : std::as_const(chord)) {
        if (!keyboard.postKey(key, true)) {
            failed = true;
            break;
        }
        pressed.append(key);
        co_await Async::sleep(services.clock, keyEventPause);
    }
    // Release in reverse order, every key that went down, even after a failure: a key left
    // pressed would garble everything the user types next.
    while (!pressed.isEmpty()) {
        const Key key = pressed.takeLast();
        if (!keyboard.postKey(key, false)) {
            failed = true;
            continue;
        }
        co_await Async::sleep(services.clock, keyEventPause);
    }
    if (failed) {
        DebugLog::log(QStringLiteral("paste: cmdV event creation failed"));
        co_return false;
    }
    co_return true;
}

QCoro::Task<InsertionOutcome> insert(Services services, QString text, bool restoreClipboard,
                                     int restoreDelayMs, std::optional<SnapshotTask> snapshotTask,
                                     SessionContext context)
{
    const std::shared_ptr<DictationTrace> trace = context.trace;
    const auto mark = [&trace](const QString &name, std::optional<QString> detail = std::nullopt) {
        if (trace) {
            trace->mark(name, detail);
        }
    };

    std::optional<Snapshot> snapshot;
    if (restoreClipboard) {
        if (snapshotTask && snapshotTask->isValid()) {
            snapshot = co_await *snapshotTask;
            mark(QStringLiteral("insert.snapshot"),
                 (snapshot ? itemsDetail(*snapshot) : QStringLiteral("timeout → no restore"))
                     + QStringLiteral(" (prefetched)"));
        } else {
            snapshot = co_await snapshotWithDeadline(services);
            mark(QStringLiteral("insert.snapshot"),
                 snapshot ? itemsDetail(*snapshot)
                          : QStringLiteral("timeout(") + QString::number(snapshotDeadline.count())
                         + QStringLiteral("ms) → no restore"));
        }
    }

    Pasteboard &pasteboard = services.pasteboard;
    // Prepared for the window focused now; decideTarget prepares it again when the focus has moved
    // to another kind of window by the time the keys go out.
    QString prepared = TerminalText::forWindow(text, services.keyboard.focusedWindow());
    const qint64 countBeforeArming = pasteboard.changeCount();
    std::optional<qint64> armed = armPasteboard(pasteboard, prepared);
    if (!armed) {
        // A write that failed half way may have emptied the clipboard: the user's content goes
        // back rather than being lost.
        if (snapshot && pasteboard.changeCount() != countBeforeArming) {
            writeBack(pasteboard, *snapshot);
        }
        co_return InsertionOutcome::notInserted;
    }
    mark(QStringLiteral("insert.arm"),
         QString::number(Unicode::graphemeCount(prepared)) + QStringLiteral("ch"));
    // From here the user's content lives only in the snapshot: a dictation that starts before the
    // restore has run must find it there.
    std::optional<quint64> pendingKey;
    if (restoreClipboard && snapshot) {
        pendingKey = services.state.addPending(*armed, *snapshot);
    }
    const auto forgetPending = [&services, &pendingKey] {
        if (pendingKey) {
            services.state.removePending(*pendingKey);
        }
    };
    // The field as it is before the keys go out, read during the grace; only a paste whose
    // restore would take the text away needs it.
    std::optional<FieldRead> fieldRead;
    if (pendingKey && services.readField) {
        fieldRead.emplace(services.readField());
    }

    co_await graceSleep(services.clock, context.cancellation);
    mark(QStringLiteral("insert.grace"));

    if (pasteboard.changeCount() != *armed) {
        // Someone wrote to the clipboard during the grace (often a clipboard manager taking its
        // copy): write once more and paste without checking again.
        armed = armPasteboard(pasteboard, prepared);
        if (!armed) {
            forgetPending();
            co_return InsertionOutcome::notInserted;
        }
        if (pendingKey) {
            services.state.rearmPending(*pendingKey, *armed);
        }
        co_await graceSleep(services.clock, context.cancellation);
        mark(QStringLiteral("insert.rearm"),
             QStringLiteral("re-armed: another application changed the clipboard"));
    }

    std::optional<PasteArrival::Field> before;
    if (fieldRead) {
        QCoro::Task<std::optional<PasteArrival::Field>> settled =
            fieldBefore(services.clock, *fieldRead);
        before = co_await settled;
    }
    // Without the keys the text stays on the clipboard, where the user can still paste it; a
    // restore would take it away.
    const std::optional<Window> target =
        co_await decideTarget(services, std::move(text), prepared, *armed, pendingKey, context);
    if (!target) {
        forgetPending();
        co_return InsertionOutcome::onClipboard;
    }
    const qint64 readsBefore = pasteboard.contentReadCount();
    QCoro::Task<bool> sent = postCmdV(services, *target);
    if (!co_await sent) {
        forgetPending();
        co_return InsertionOutcome::onClipboard;
    }
    mark(QStringLiteral("insert.cmdV"));
    if (!pendingKey) {
        co_return InsertionOutcome::inserted;
    }
    std::optional<SharedTask<bool>> arrival;
    if (before) {
        arrival.emplace(watchArrival(services, std::move(*before), trace));
    }
    restoreLater(services, restoreDelayMs, *armed, readsBefore, std::move(*snapshot), *pendingKey,
                 arrival, trace);
    if (arrival && !co_await *arrival) {
        co_return InsertionOutcome::onClipboard;
    }
    co_return InsertionOutcome::inserted;
}

} // namespace PasteInserter
