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

// The window the keys go to: its kind, and which one it is (0 when that cannot be told).
struct Target
{
    Window kind = Window::application;
    quint64 window = 0;
};

// The one decision of the target, made when the keys are about to go out: the window focused once
// no modifier is held. The chord and the text both follow from it. When the clipboard holds the
// text prepared for a window of another kind (the focus moved during the waits), the text is
// written again for this one, and after another grace the decision is made anew. Absent when
// nothing may be sent: no trust, a modifier still held, the text cannot be written, or the focus
// kept moving. `prepared` and `armed` are the text on the clipboard and its change count.
QCoro::Task<std::optional<Target>> decideTarget(Services services, QString text, QString &prepared,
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
        const Target target {keyboard.focusedWindow(), keyboard.focusedWindowIdentifier()};
        QString wanted = TerminalText::forWindow(text, target.kind);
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

// The text stays on the clipboard for the user to paste wherever they like, so it is the one line
// a terminal may be given: a paste that did not go in may have stopped short of a terminal, or
// reached one with a stray chord after the focus moved. Left alone when someone else has written
// the clipboard since it was armed.
void leaveOnClipboard(Pasteboard &pasteboard, const QString &prepared, const QString &oneLine,
                      qint64 armed)
{
    if (prepared != oneLine && pasteboard.changeCount() == armed) {
        armPasteboard(pasteboard, oneLine);
    }
}

// How long since the keys went out, in milliseconds, for the marks.
QString since(Clock &clock, std::chrono::nanoseconds sentAt)
{
    return QString::number(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - sentAt).count());
}

void markArrival(const std::shared_ptr<DictationTrace> &trace, QString detail)
{
    if (trace) {
        trace->mark(QStringLiteral("insert.arrived"), std::move(detail));
    }
}

// What the paste's check goes by: the field the keys went to (`before`, read before them), else
// the target's fetch of the clipboard's content.
struct Check
{
    std::optional<PasteArrival::Field> before;
    Target target;
    qint64 armed = 0;
    qint64 fetchesBefore = 0;
    qint64 targetFetchesBefore = 0;
    // The text as it went out, and as the one line it stays on the clipboard as.
    QString prepared;
    QString oneLine;
};

// Whether the target's application has fetched the text since the keys went out; where the target
// is not known, whether anyone has.
bool fetchedByTarget(Pasteboard &pasteboard, const Check &check)
{
    return check.target.window == 0
        ? pasteboard.contentReadCount() > check.fetchesBefore
        : pasteboard.contentReadCountFrom(check.target.window) > check.targetFetchesBefore;
}

// Whether the field the keys went to shows the paste within PasteArrival::waitLimit of them. It is
// that field read again, wherever the focus has gone since. A field that could not be read once
// after the keys (it closed when the focus left it, as a popup does) goes by the target's fetch.
QCoro::Task<bool> fieldShowsPaste(Services services, const Check &check,
                                  std::chrono::nanoseconds sentAt,
                                  std::shared_ptr<DictationTrace> trace)
{
    const PasteArrival::Field &before = *check.before;
    bool readAgain = false;
    for (;;) {
        co_await Async::sleep(services.clock, PasteArrival::pollInterval);
        QCoro::Task<std::optional<PasteArrival::Field>> reading =
            services.readField(before.element);
        const std::optional<PasteArrival::Field> now = co_await reading;
        readAgain = readAgain || now.has_value();
        if (now && PasteArrival::hasArrived(before, *now)) {
            markArrival(trace,
                        QStringLiteral("after ") + since(services.clock, sentAt)
                            + QStringLiteral("ms"));
            co_return true;
        }
        if (services.clock.uptime() - sentAt >= PasteArrival::waitLimit) {
            if (!readAgain && fetchedByTarget(services.pasteboard, check)) {
                markArrival(trace, QStringLiteral("fetched; the field could not be read again"));
                co_return true;
            }
            co_return false;
        }
    }
}

// Whether the window the keys went to fetched the clipboard's content within
// PasteArrival::waitLimit of them (the paste shortcut only asks it to). A fetch by another
// application counts only at the end: the target may fetch through a connection of its own. A
// clipboard someone else has taken tells nothing more, and counts as fetched.
QCoro::Task<bool> targetFetched(Services services, const Check &check,
                                std::chrono::nanoseconds sentAt,
                                std::shared_ptr<DictationTrace> trace)
{
    Pasteboard &pasteboard = services.pasteboard;
    for (;;) {
        if (pasteboard.changeCount() != check.armed) {
            co_return true;
        }
        if (fetchedByTarget(pasteboard, check)) {
            markArrival(trace,
                        QStringLiteral("fetched after ") + since(services.clock, sentAt)
                            + QStringLiteral("ms"));
            co_return true;
        }
        if (services.clock.uptime() - sentAt >= PasteArrival::waitLimit) {
            co_return pasteboard.contentReadCount() > check.fetchesBefore;
        }
        co_await Async::sleep(services.clock, PasteArrival::pollInterval);
    }
}

// The paste's final outcome once known: inserted, or onClipboard when the text never arrived. The
// text then stays on the clipboard, as the one line a terminal may be given (a window the focus
// moves to may get it pasted, and the voice bar invites a paste anywhere).
QCoro::Task<InsertionOutcome> arrival(Services services, Check check,
                                      std::shared_ptr<DictationTrace> trace)
{
    const std::chrono::nanoseconds sentAt = services.clock.uptime();
    bool arrived = false;
    if (check.before) {
        arrived = co_await fieldShowsPaste(services, check, sentAt, trace);
    } else {
        arrived = co_await targetFetched(services, check, sentAt, trace);
    }
    if (arrived) {
        co_return InsertionOutcome::inserted;
    }
    DebugLog::log(QStringLiteral("paste: the text did not arrive within ")
                  + since(services.clock, sentAt)
                  + QStringLiteral(" ms — it stays on the clipboard"));
    markArrival(trace,
                QStringLiteral("no, after ") + since(services.clock, sentAt)
                    + QStringLiteral("ms → the text stays on the clipboard"));
    leaveOnClipboard(services.pasteboard, check.prepared, check.oneLine, check.armed);
    co_return InsertionOutcome::onClipboard;
}

// Puts the user's content back once the delay is over and the paste's arrival is known, unless
// someone changed the clipboard since the text was armed, or the text never arrived: it then
// stays on the clipboard for the user to paste.
QCoro::Task<> restoreLater(Services services, int restoreDelayMs, qint64 armed, Snapshot snapshot,
                           quint64 pendingKey, SharedTask<InsertionOutcome> arrival,
                           std::shared_ptr<DictationTrace> trace)
{
    co_await Async::sleep(services.clock, std::chrono::milliseconds(std::max(0, restoreDelayMs)));
    const InsertionOutcome outcome = co_await arrival;
    if (outcome == InsertionOutcome::inserted && services.pasteboard.changeCount() == armed) {
        // An insertion already waiting for its turn goes first: the user's content then comes
        // back after it, once, rather than between the two.
        const AsyncMutex::Guard turn = co_await services.state.turn().lock();
        if (services.pasteboard.changeCount() == armed) {
            writeBack(services.pasteboard, snapshot);
        }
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

QCoro::Task<InsertionOutcome> finalOutcome(InsertionResult insertion)
{
    if (!insertion.arrival) {
        co_return insertion.outcome;
    }
    co_return co_await *insertion.arrival;
}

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

QCoro::Task<InsertionResult> insert(Services services, QString text, bool restoreClipboard,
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
    const QString oneLine = TerminalText::oneLine(text);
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
        co_return InsertionResult {InsertionOutcome::notInserted, std::nullopt};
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
    // Without the keys the text stays on the clipboard, where the user can still paste it; a
    // restore would take it away.
    const auto leftOnClipboard = [&] {
        forgetPending();
        leaveOnClipboard(pasteboard, prepared, oneLine, *armed);
        return InsertionResult {InsertionOutcome::onClipboard, std::nullopt};
    };
    // The field as it is before the keys go out, read during the grace; only a paste whose
    // restore would take the text away needs it.
    std::optional<FieldRead> fieldRead;
    if (pendingKey && services.readField) {
        fieldRead.emplace(services.readField(std::nullopt));
    }

    co_await graceSleep(services.clock, context.cancellation);
    mark(QStringLiteral("insert.grace"));

    if (pasteboard.changeCount() != *armed) {
        // Someone wrote to the clipboard during the grace (often a clipboard manager taking its
        // copy): write once more and paste without checking again.
        armed = armPasteboard(pasteboard, prepared);
        if (!armed) {
            forgetPending();
            co_return InsertionResult {InsertionOutcome::notInserted, std::nullopt};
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
        before = co_await fieldBefore(services.clock, *fieldRead);
    }
    std::optional<Target> target =
        co_await decideTarget(services, text, prepared, *armed, pendingKey, context);
    if (!target) {
        co_return leftOnClipboard();
    }
    if (before && before->window != target->window) {
        // The focus moved since the field was read: the field of the window the keys are about to
        // go to is read now, and the target decided again once it is read.
        const FieldRead again(services.readField(std::nullopt));
        QCoro::Task<std::optional<PasteArrival::Field>> settling =
            fieldBefore(services.clock, again);
        before = co_await settling;
        target = co_await decideTarget(services, text, prepared, *armed, pendingKey, context);
        if (!target) {
            co_return leftOnClipboard();
        }
    }
    // Only the field of the window the keys go to tells whether they arrived, and only when it can
    // be found again.
    if (before && (!before->element || before->window == 0 || before->window != target->window)) {
        before.reset();
    }
    const qint64 fetchesBefore = pasteboard.contentReadCount();
    const qint64 targetFetchesBefore = pasteboard.contentReadCountFrom(target->window);
    QCoro::Task<bool> sent = postCmdV(services, target->kind);
    if (!co_await sent) {
        co_return leftOnClipboard();
    }
    mark(QStringLiteral("insert.cmdV"));
    if (!pendingKey) {
        co_return InsertionResult {InsertionOutcome::inserted, std::nullopt};
    }
    Check check {std::move(before),   *target,  *armed, fetchesBefore,
                 targetFetchesBefore, prepared, oneLine};
    SharedTask<InsertionOutcome> checked(arrival(services, std::move(check), trace));
    restoreLater(services, restoreDelayMs, *armed, std::move(*snapshot), *pendingKey, checked,
                 trace);
    co_return InsertionResult {InsertionOutcome::inserted, checked};
}

} // namespace PasteInserter
