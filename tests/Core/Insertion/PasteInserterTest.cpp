#include "Core/Insertion/PasteInserter.h"

#include "Base/Async.h"
#include "Base/ManualClock.h"
#include "Core/DebugLog.h"
#include "Core/DictationTrace.h"
#include "Fakes/FakeAccessibility.h"
#include "Fakes/FakeFrontmostApplicationSource.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "TestSupport/QtPrinters.h"

#include <QCoreApplication>
#include <QList>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace std::chrono_literals;
using Snapshot = Pasteboard::Snapshot;

namespace {

const Snapshot userContent {{
    {Pasteboard::plainTextType, QByteArrayLiteral("the user's text"), {}, 8},
    {QStringLiteral("text/html"), QByteArrayLiteral("<b>the user's text</b>"), {}, 8},
    {QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n", 8), {}, 8},
}};

const Snapshot copiedLater {{
    {Pasteboard::plainTextType, QByteArrayLiteral("copied meanwhile"), {}, 8},
}};

// The target's window, of an application of its own, and a window of another application.
constexpr quint64 targetWindow = quint64(5) << 21;
constexpr quint64 otherWindow = quint64(9) << 21;

const QStringList pasteChord {QStringLiteral("Control down"), QStringLiteral("V down"),
                              QStringLiteral("V up"), QStringLiteral("Control up")};

class PasteInserterTest : public testing::Test
{
protected:
    PasteInserterTest()
    {
        // A paste makes the target application fetch the text right after the shortcut.
        keyboard.windowIdentifier = targetWindow;
        keyboard.onPaste = [this] {
            if (targetFetches) {
                fetched = pasteboard.fetchContent(keyboard.focusedWindowIdentifier());
            }
        };
    }

    PasteInserter::Services services() { return {pasteboard, keyboard, clock, state}; }

    SessionContext context()
    {
        SessionContext result;
        result.trace = trace;
        return result;
    }

    QCoro::Task<InsertionResult>
    insert(const QString &text, bool restore = true, int delayMs = 800,
           std::optional<PasteInserter::SnapshotTask> snapshot = std::nullopt)
    {
        return PasteInserter::insert(services(), text, restore, delayMs, std::move(snapshot),
                                     context());
    }

    // Moves time forward in small steps, running queued wake-ups (and everyStep) in between.
    void advance(std::chrono::milliseconds by)
    {
        QCoreApplication::processEvents();
        for (auto left = by; left > 0ms; left -= 1ms) {
            clock.advance(1ms);
            if (everyStep) {
                everyStep();
            }
            QCoreApplication::processEvents();
        }
    }

    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - start);
    }

    std::chrono::milliseconds atEvent(qsizetype index) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(keyboard.times.at(index)
                                                                     - start);
    }

    // The marks after "keydown", as "name" or "name: detail".
    QStringList marks() const
    {
        QStringList result;
        for (const DictationTrace::Mark &mark : trace->marks().mid(1)) {
            result.append(mark.detail ? mark.name + QStringLiteral(": ") + *mark.detail
                                      : mark.name);
        }
        return result;
    }

    static bool finished(QCoro::Task<InsertionResult> &task) { return task.isReady(); }

    // The outcome once known: the insertion's own, or where the paste is checked, the check's;
    // absent while the check runs.
    static std::optional<InsertionOutcome> known(const InsertionResult &insertion)
    {
        if (!insertion.arrival) {
            return insertion.outcome;
        }
        if (!insertion.arrival->isDone()) {
            return std::nullopt;
        }
        return QCoro::waitFor(PasteInserter::finalOutcome(insertion));
    }

    // The final outcome of a finished insertion, its arrival awaited.
    static InsertionOutcome result(QCoro::Task<InsertionResult> &task)
    {
        const std::optional<InsertionOutcome> outcome = known(QCoro::waitFor(std::move(task)));
        if (!outcome) {
            ADD_FAILURE() << "the paste's arrival is not known yet";
            return InsertionOutcome::notInserted;
        }
        return *outcome;
    }

    // The text the target gets when it fetches now, and what every other application gets.
    QString targetGets() const { return FakePasteboard::textOf(pasteboard.contentFor(targetWindow)); }
    QString everyoneGets() const { return FakePasteboard::textOf(pasteboard.contentFor(otherWindow)); }

    // The content as the user had it: what everyone gets, less the markers that keep clipboard
    // managers from recording it again.
    static Snapshot unmarked(Snapshot snapshot)
    {
        for (Pasteboard::Item &item : snapshot) {
            item.removeIf([](const Pasteboard::Entry &entry) {
                return entry.type == PasteInserter::transientType
                    || entry.type == PasteInserter::autoGeneratedType
                    || entry.type == PasteInserter::passwordManagerHintType;
            });
        }
        snapshot.removeIf([](const Pasteboard::Item &item) { return item.isEmpty(); });
        return snapshot;
    }

    static bool marked(const Snapshot &snapshot)
    {
        return unmarked(snapshot) != snapshot;
    }

    // The insertion's outcome once nothing changes it; absent while it may.
    static std::optional<InsertionOutcome> settled(const InsertionResult &insertion)
    {
        if (!insertion.settled) {
            return insertion.outcome;
        }
        if (!insertion.settled->isDone()) {
            return std::nullopt;
        }
        return QCoro::waitFor(PasteInserter::settledOutcome(insertion));
    }

    ManualClock clock;
    const std::chrono::nanoseconds start = clock.uptime();
    FakePasteboard pasteboard {userContent};
    FakeSyntheticKeyboard keyboard {clock};
    PasteInserter::SharedState state;
    std::shared_ptr<DictationTrace> trace = std::make_shared<DictationTrace>(7, clock);
    bool targetFetches = true;
    QString fetched;
    std::function<void()> everyStep;
};

// The words go to the target's application alone; every other application keeps getting what the
// user had, marked so clipboard managers do not record it again, and the target's own requests get
// it too once its fetch is over. The clipboard never changes hands for it.
TEST_F(PasteInserterTest, TheWordsGoToTheTargetAloneWhileEveryoneKeepsTheUsersContent)
{
    PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
    advance(50ms);
    auto task = insert(QStringLiteral("héllo 世界 🎉"), true, 800, snapshot);
    EXPECT_EQ(unmarked(pasteboard.content), userContent);
    EXPECT_TRUE(marked(pasteboard.content));
    EXPECT_EQ(targetGets(), QStringLiteral("héllo 世界 🎉"));
    EXPECT_EQ(everyoneGets(), QStringLiteral("the user's text"));
    const QStringList types = [this] {
        QStringList names;
        for (const auto &entry : pasteboard.contentFor(targetWindow).value(0)) {
            names.append(entry.type + u'=' + QString::fromUtf8(entry.data));
        }
        return names;
    }();
    EXPECT_EQ(types,
              (QStringList {QStringLiteral("text/plain;charset=utf-8=héllo 世界 🎉"),
                            QStringLiteral("org.nspasteboard.TransientType="),
                            QStringLiteral("org.nspasteboard.AutoGeneratedType="),
                            QStringLiteral("x-kde-passwordManagerHint=secret")}));

    advance(99ms);
    EXPECT_TRUE(keyboard.keyEvents().isEmpty()) << "the paste came before the grace ended";
    advance(41ms);
    ASSERT_TRUE(finished(task));
    const InsertionResult insertion = QCoro::waitFor(std::move(task));
    EXPECT_EQ(keyboard.keyEvents(), pasteChord);
    // Each event is followed by a 10 ms pause, the first sent when the grace ends.
    EXPECT_EQ(atEvent(0), 150ms);
    EXPECT_EQ(atEvent(3), 180ms);
    EXPECT_EQ(fetched, QStringLiteral("héllo 世界 🎉"));
    advance(50ms);
    EXPECT_EQ(known(insertion), InsertionOutcome::inserted);

    // The target's burst of requests is over 400 ms after its fetch was seen.
    advance(399ms);
    EXPECT_EQ(targetGets(), QStringLiteral("héllo 世界 🎉"));
    advance(1ms);
    EXPECT_EQ(targetGets(), QStringLiteral("the user's text"));
    EXPECT_EQ(settled(insertion), InsertionOutcome::inserted);
    EXPECT_EQ(pasteboard.writes.size(), 1) << "the clipboard changed hands more than once";
    EXPECT_EQ(marks(),
              (QStringList {QStringLiteral("insert.snapshot: items=1"),
                            QStringLiteral("insert.arm: 10ch"), QStringLiteral("insert.cmdV"),
                            QStringLiteral("insert.arrived: fetched after 50ms"),
                            QStringLiteral("insert.restore: the words' answer ended")}));
    EXPECT_EQ(clock.activeTimerCount(), 0);
    EXPECT_EQ(state.pendingCount(), 0);
}

// The session closes its timeline as soon as the paste is settled, as the pipeline does: the end
// of the words' answer is on it all the same (its summary times the restore from it).
TEST_F(PasteInserterTest, TheEndOfTheAnswerIsOnTheTimelineTheSettledPasteCloses)
{
    PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
    advance(50ms);
    auto task = insert(QStringLiteral("words"), true, 800, snapshot);
    advance(190ms);
    ASSERT_TRUE(finished(task));
    const InsertionResult insertion = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(insertion.settled);
    auto closing = [](InsertionResult result,
                      std::shared_ptr<DictationTrace> timeline) -> QCoro::Task<> {
        co_await PasteInserter::settledOutcome(result);
        timeline->flush(QStringLiteral("done"));
    }(insertion, trace);
    advance(500ms);
    ASSERT_TRUE(trace->isFlushed()) << "the paste was not settled";
    EXPECT_TRUE(marks().contains(QStringLiteral("insert.restore: the words' answer ended")))
        << marks().join(u'\n').toStdString();
}

// What the user copies after the key release, before the paste takes the clipboard, is their
// content now: it is saved afresh and never written over.
TEST_F(PasteInserterTest, ACopyBeforeThePasteIsTheUsersContent)
{
    PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
    advance(50ms);
    pasteboard.copyByOtherApplication(copiedLater);
    auto task = insert(QStringLiteral("dictated"), true, 800, snapshot);
    advance(1500ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(fetched, QStringLiteral("dictated"));
    EXPECT_EQ(settled(QCoro::waitFor(std::move(task))), InsertionOutcome::inserted);
    EXPECT_EQ(unmarked(pasteboard.content), copiedLater);
    EXPECT_EQ(pasteboard.calls.count(QStringLiteral("read")), 2);
}

TEST_F(PasteInserterTest, WithoutRestoreNothingIsReadAndTheWordsStayForEveryone)
{
    auto task = insert(QStringLiteral("dictated"), false);
    advance(150ms);
    ASSERT_TRUE(finished(task));
    advance(5000ms);
    EXPECT_EQ(settled(QCoro::waitFor(std::move(task))), InsertionOutcome::inserted);
    EXPECT_FALSE(pasteboard.calls.contains(QStringLiteral("read")));
    EXPECT_EQ(everyoneGets(), QStringLiteral("dictated"));
    EXPECT_EQ(targetGets(), QStringLiteral("dictated"));
}

TEST_F(PasteInserterTest, AnEmptyClipboardIsEmptiedAgain)
{
    pasteboard.content.clear();
    auto task = insert(QStringLiteral("dictated"), true, 200);
    advance(1000ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(fetched, QStringLiteral("dictated"));
    EXPECT_TRUE(pasteboard.content.isEmpty());
    EXPECT_EQ(pasteboard.calls.last(), QStringLiteral("clear"));
    EXPECT_EQ(marks().first(), QStringLiteral("insert.snapshot: items=0"));
}

// Someone takes the clipboard while the paste is under way: nothing this process writes later
// replaces what they put there, and their content is no evidence of the paste.
TEST_F(PasteInserterTest, ACopyDuringThePasteIsNeverWrittenOver)
{
    struct Case
    {
        const char *name;
        // When the copy comes, after the paste's start, and whether the target has fetched by then.
        std::chrono::milliseconds copyAt;
        bool targetFetches;
        InsertionOutcome outcome;
    };
    for (const Case &c : {Case {"after the target's fetch", 500ms, true, InsertionOutcome::inserted},
                          Case {"before a target that never fetches", 500ms, false,
                                InsertionOutcome::notInserted}}) {
        SCOPED_TRACE(c.name);
        FakePasteboard board(userContent);
        PasteInserter::SharedState shared;
        const PasteInserter::Services svc {board, keyboard, clock, shared};
        keyboard.onPaste = [&board, &c] {
            if (c.targetFetches) {
                board.fetchContent(targetWindow);
            }
        };
        auto task = PasteInserter::insert(svc, QStringLiteral("dictated"), true, 800, std::nullopt,
                                          context());
        advance(c.copyAt);
        const qsizetype writes = board.writes.size();
        board.copyByOtherApplication(copiedLater);
        advance(12s);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(settled(QCoro::waitFor(std::move(task))), c.outcome);
        EXPECT_EQ(board.content, copiedLater);
        EXPECT_EQ(board.writes.size(), writes) << "written after the copy";
        EXPECT_EQ(shared.pendingCount(), 0);
    }
}

// A clipboard taken between the arming and the keys (the user copying, an application taking
// it): no key goes out while this process does not hold the words; the new content is saved, the
// words armed again over it, and the paste goes on.
TEST_F(PasteInserterTest, AClipboardTakenBeforeTheKeysIsSavedAgainAndThePasteGoesOn)
{
    auto task = insert(QStringLiteral("dictated"));
    advance(60ms);
    pasteboard.copyByOtherApplication(copiedLater);
    advance(40ms);
    EXPECT_TRUE(keyboard.keyEvents().isEmpty()) << "sent while someone else held the clipboard";
    advance(200ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(keyboard.keyEvents(), pasteChord);
    EXPECT_EQ(fetched, QStringLiteral("dictated"));
    EXPECT_EQ(unmarked(pasteboard.content), copiedLater);
    EXPECT_TRUE(marks().contains(
        QStringLiteral("insert.rearm: another application took the clipboard")))
        << marks().join(u'\n').toStdString();
    advance(1s);
    EXPECT_EQ(settled(QCoro::waitFor(std::move(task))), InsertionOutcome::inserted);
    EXPECT_EQ(unmarked(pasteboard.content), copiedLater);
}

TEST_F(PasteInserterTest, ASnapshotPastItsDeadlineMeansNoRestore)
{
    for (const bool prefetched : {true, false}) {
        SCOPED_TRACE(prefetched ? "begun at key release" : "begun by the paste");
        FakePasteboard slow(userContent);
        slow.holdReads = true;
        trace = std::make_shared<DictationTrace>(8, clock);
        PasteInserter::SharedState slowState;
        const PasteInserter::Services svc {slow, keyboard, clock, slowState};
        std::optional<PasteInserter::SnapshotTask> snapshot;
        if (prefetched) {
            snapshot = PasteInserter::beginSnapshot(svc);
        }
        auto task =
            PasteInserter::insert(svc, QStringLiteral("dictated"), true, 0, snapshot, context());
        advance(399ms);
        EXPECT_EQ(slow.writes.size(), 0);
        advance(1ms);
        EXPECT_EQ(marks().value(0), QStringLiteral("insert.snapshot: timeout → no restore"));
        advance(200ms);
        ASSERT_TRUE(finished(task));
        // The late answer changes nothing: the words stay.
        slow.finishReads(userContent);
        advance(3000ms);
        EXPECT_EQ(FakePasteboard::textOf(slow.content), QStringLiteral("dictated"));
    }
}

TEST_F(PasteInserterTest, ASnapshotThatCouldNotBeReadMeansNoRestore)
{
    pasteboard.holdReads = true;
    auto snapshot = PasteInserter::beginSnapshot(services());
    pasteboard.finishReads(std::nullopt);
    auto task = insert(QStringLiteral("dictated"), true, 0, snapshot);
    advance(3000ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(everyoneGets(), QStringLiteral("dictated"));
}

// A target whose application cannot be told gets the words as everyone does, until the restore
// delay after its fetch (or the burst's end, when the delay is shorter).
TEST_F(PasteInserterTest, AnUnknownTargetsWordsAreEveryonesUntilTheDelayAfterItsFetch)
{
    struct Case
    {
        int delayMs;
        // After the first look at the target's fetch, 50 ms after the keys were out.
        std::chrono::milliseconds backAt;
    };
    for (const Case &c : {Case {800, 800ms}, Case {-500, 400ms}}) {
        SCOPED_TRACE(c.delayMs);
        FakePasteboard board(userContent);
        PasteInserter::SharedState shared;
        const PasteInserter::Services svc {board, keyboard, clock, shared};
        keyboard.windowIdentifier = 0;
        keyboard.onPaste = [&board] {
            board.fetchContent();
        };
        auto task = PasteInserter::insert(svc, QStringLiteral("dictated"), true, c.delayMs,
                                          std::nullopt, context());
        advance(190ms);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(FakePasteboard::textOf(board.contentFor(otherWindow)), QStringLiteral("dictated"));
        advance(c.backAt - 1ms);
        EXPECT_EQ(FakePasteboard::textOf(board.contentFor(otherWindow)), QStringLiteral("dictated"));
        advance(1ms);
        EXPECT_EQ(unmarked(board.contentFor(otherWindow)), userContent);
        EXPECT_EQ(settled(QCoro::waitFor(std::move(task))), InsertionOutcome::inserted);
    }
}

// A target that does not fetch within the check's limit: the words are left for everyone as the
// one line a terminal may be given. Its fetch within the bound still gets its own words, makes the
// paste inserted after all and gives everyone the user's content back; past the bound the paste
// is over.
TEST_F(PasteInserterTest, ATargetThatFetchesLateStillGetsItsWords)
{
    struct Case
    {
        const char *name;
        std::optional<std::chrono::milliseconds> fetchAt;
        InsertionOutcome settledAs;
        QString everyoneAtTheEnd;
    };
    const QString words = QStringLiteral("again\nand \x1b[201~ again");
    const QString oneLine = QStringLiteral("again and [201~ again");
    for (const Case &c : {Case {"fetches after 5 s", 5000ms, InsertionOutcome::inserted,
                                QStringLiteral("the user's text")},
                          Case {"never fetches", std::nullopt, InsertionOutcome::onClipboard, oneLine}}) {
        SCOPED_TRACE(c.name);
        FakePasteboard board(userContent);
        PasteInserter::SharedState shared;
        const PasteInserter::Services svc {board, keyboard, clock, shared};
        keyboard.onPaste = [] {};
        trace = std::make_shared<DictationTrace>(9, clock);
        auto task = PasteInserter::insert(svc, words, true, 100, std::nullopt, context());
        advance(190ms);
        ASSERT_TRUE(finished(task));
        const InsertionResult insertion = QCoro::waitFor(std::move(task));
        // The keys were out at 140 ms; the check looks every 50 ms.
        advance(PasteArrival::waitLimit - 60ms);
        EXPECT_EQ(known(insertion), std::nullopt);
        EXPECT_EQ(FakePasteboard::textOf(board.contentFor(otherWindow)), QStringLiteral("the user's text"));
        advance(50ms);
        EXPECT_EQ(known(insertion), InsertionOutcome::onClipboard);
        EXPECT_EQ(FakePasteboard::textOf(board.contentFor(otherWindow)), oneLine);
        EXPECT_EQ(FakePasteboard::textOf(board.contentFor(targetWindow)), words);
        if (c.fetchAt) {
            advance(*c.fetchAt - PasteArrival::waitLimit);
            EXPECT_EQ(board.fetchContent(targetWindow), words);
        }
        advance(PasteInserter::answerBound);
        EXPECT_EQ(settled(insertion), c.settledAs);
        EXPECT_EQ(FakePasteboard::textOf(board.contentFor(otherWindow)), c.everyoneAtTheEnd);
        EXPECT_EQ(FakePasteboard::textOf(board.contentFor(targetWindow)), c.everyoneAtTheEnd);
        EXPECT_EQ(shared.pendingCount(), 0);
    }
}

TEST_F(PasteInserterTest, TerminalsGetControlShiftV)
{
    keyboard.window = SyntheticKeyboard::FocusedWindow::terminal;
    auto task = insert(QStringLiteral("ls"), false);
    advance(200ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(keyboard.keyEvents(),
              (QStringList {QStringLiteral("Control down"), QStringLiteral("Shift down"),
                            QStringLiteral("V down"), QStringLiteral("V up"),
                            QStringLiteral("Shift up"), QStringLiteral("Control up")}));
}

// The user still holds the dictation key (a modifier) after the release, or holds it again for
// the next dictation: the paste waits until every modifier is up, and then goes.
TEST_F(PasteInserterTest, HeldModifiersDelayThePasteUntilReleased)
{
    for (const std::chrono::milliseconds heldUntil : {400ms, 4000ms}) {
        SCOPED_TRACE(heldUntil.count());
        FakeSyntheticKeyboard holding(clock);
        holding.windowIdentifier = targetWindow;
        const auto pressedAt = clock.uptime();
        holding.modifierHeld = [this, pressedAt, heldUntil] {
            return clock.uptime() - pressedAt < heldUntil;
        };
        FakePasteboard board(userContent);
        PasteInserter::SharedState shared;
        auto task = PasteInserter::insert({board, holding, clock, shared},
                                          QStringLiteral("dictated"), true, 800, std::nullopt,
                                          context());
        advance(heldUntil - 1ms);
        EXPECT_TRUE(holding.keyEvents().isEmpty());
        advance(300ms);
        ASSERT_TRUE(finished(task));
        EXPECT_GE(holding.times.value(0) - pressedAt, heldUntil);
        EXPECT_EQ(holding.keyEvents(), pasteChord);
    }
}

// The focus moves between the decision and the V (into a terminal, where a bare Control+V is
// readline's quoted insert): the V does not go down there; the target is decided again and gets
// the chord and the text of its kind.
TEST_F(PasteInserterTest, AFocusMoveBeforeTheVDecidesTheTargetAgain)
{
    constexpr quint64 terminalWindow = quint64(6) << 21;
    keyboard.focusedWindowIdentifierNow = [this] {
        return keyboard.events.contains(QStringLiteral("Control down")) ? terminalWindow
                                                                        : targetWindow;
    };
    keyboard.focusedWindowNow = [this] {
        return keyboard.focusedWindowIdentifier() == terminalWindow
            ? SyntheticKeyboard::FocusedWindow::terminal
            : SyntheticKeyboard::FocusedWindow::application;
    };
    auto task = insert(QStringLiteral("echo one\necho two"));
    advance(600ms);
    ASSERT_TRUE(finished(task));
    const QStringList events = keyboard.keyEvents();
    EXPECT_EQ(events.mid(0, 2),
              (QStringList {QStringLiteral("Control down"), QStringLiteral("Control up")}))
        << events.join(u' ').toStdString();
    EXPECT_EQ(events.mid(2),
              (QStringList {QStringLiteral("Control down"), QStringLiteral("Shift down"),
                            QStringLiteral("V down"), QStringLiteral("V up"),
                            QStringLiteral("Shift up"), QStringLiteral("Control up")}));
    EXPECT_EQ(fetched, QStringLiteral("echo one echo two"));
}

// The paste cannot be sent: the text stays on the clipboard where the user can paste it, as one
// line whatever window has the focus.
TEST_F(PasteInserterTest, WhenTheKeysCannotBeSentTheTextStaysOnTheClipboard)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeSyntheticKeyboard &)> setUp;
        QStringList events;
        QString logLine;
    };
    const QList<Case> cases {
        {"not trusted",
         [](FakeSyntheticKeyboard &k) { k.trusted = false; },
         {},
         QStringLiteral("paste: cmdV not posted — accessibility not granted")},
        {"modifier held",
         [](FakeSyntheticKeyboard &k) {
             k.modifierHeld = [] {
                 return true;
             };
         },
         {},
         QStringLiteral("paste: cmdV not posted — modifier keys still held")},
        // xterm: Control+V would reach the shell as a character.
        {"a terminal without a paste key has the focus",
         [](FakeSyntheticKeyboard &k) {
             k.window = SyntheticKeyboard::FocusedWindow::terminalWithoutPasteKey;
         },
         {},
         QStringLiteral("paste: cmdV not posted — the terminal has no paste key")},
        {"V cannot be pressed",
         [](FakeSyntheticKeyboard &k) { k.failPostNumber = 2; },
         {QStringLiteral("Control down"), QStringLiteral("V down failed"),
          QStringLiteral("Control up")},
         QStringLiteral("paste: cmdV event creation failed")},
        {"V cannot be released",
         [](FakeSyntheticKeyboard &k) { k.failPostNumber = 3; },
         {QStringLiteral("Control down"), QStringLiteral("V down"), QStringLiteral("V up failed"),
          QStringLiteral("Control up")},
         QStringLiteral("paste: cmdV event creation failed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard failing(clock);
        c.setUp(failing);
        FakePasteboard board(userContent);
        PasteInserter::SharedState shared;
        trace = std::make_shared<DictationTrace>(10, clock);
        DebugLog::flush();
        const qsizetype logBefore = DebugLog::tail().count(c.logLine);
        auto task = PasteInserter::insert({board, failing, clock, shared},
                                          QStringLiteral("dictated\n\x1b[201~ twice"), true, 100,
                                          std::nullopt, context());
        advance(PasteInserter::modifierPatience + 500ms);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(result(task), InsertionOutcome::onClipboard);
        advance(5000ms);
        EXPECT_EQ(FakePasteboard::textOf(board.content), QStringLiteral("dictated [201~ twice"));
        EXPECT_EQ(failing.keyEvents(), c.events);
        EXPECT_FALSE(marks().contains(QStringLiteral("insert.cmdV")));
        DebugLog::flush();
        EXPECT_EQ(DebugLog::tail().count(c.logLine), logBefore + 1);
    }
}

TEST_F(PasteInserterTest, WhenTheTextCannotBeWrittenTheUsersClipboardIsKept)
{
    for (const bool clearsFirst : {false, true}) {
        SCOPED_TRACE(clearsFirst ? "the failed write emptied the clipboard" : "nothing changed");
        FakePasteboard board(userContent);
        board.failingWrites = 1;
        board.clearOnFailedWrite = clearsFirst;
        PasteInserter::SharedState shared;
        trace = std::make_shared<DictationTrace>(11, clock);
        auto task =
            PasteInserter::insert({board, keyboard, clock, shared}, QStringLiteral("dictated"),
                                  true, 100, std::nullopt, context());
        advance(3000ms);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(result(task), InsertionOutcome::notInserted);
        if (!clearsFirst) {
            EXPECT_EQ(board.content, userContent) << board.calls.join(u' ').toStdString();
        }
        EXPECT_TRUE(keyboard.keyEvents().isEmpty());
    }
}

TEST_F(PasteInserterTest, ACancelledSessionOnlyShortensTheGrace)
{
    SessionContext cancelled = context();
    cancelled.cancellation.cancel();
    auto task = PasteInserter::insert(services(), QStringLiteral("dictated"), false, 0,
                                      std::nullopt, cancelled);
    advance(40ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(keyboard.keyEvents(), pasteChord);
}

// Dictations close together into one application: the clipboard is taken once and read once,
// each paste goes out once the one before was fetched, each gets its own words, and the user's
// content is what everyone gets throughout and afterwards.
TEST_F(PasteInserterTest, DictationsCloseTogetherTakeTheClipboardOnce)
{
    std::vector<QCoro::Task<InsertionResult>> tasks;
    QStringList got;
    keyboard.onPaste = [this, &got] {
        got << pasteboard.fetchContent(targetWindow);
    };
    for (int session = 0; session < 3; ++session) {
        trace = std::make_shared<DictationTrace>(20 + session, clock);
        PasteInserter::readAhead(services());
        tasks.push_back(insert(QStringLiteral("dictation %1").arg(session), true, 800,
                               PasteInserter::beginSnapshot(services())));
        advance(300ms);
        EXPECT_EQ(everyoneGets(), QStringLiteral("the user's text"));
    }
    advance(5000ms);
    for (QCoro::Task<InsertionResult> &task : tasks) {
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(settled(QCoro::waitFor(std::move(task))), InsertionOutcome::inserted);
    }
    EXPECT_EQ(got, (QStringList {QStringLiteral("dictation 0"), QStringLiteral("dictation 1"),
                                 QStringLiteral("dictation 2")}));
    EXPECT_EQ(pasteboard.calls.count(QStringLiteral("read")), 1)
        << "our own content was read as the user's";
    EXPECT_EQ(pasteboard.writes.size(), 1);
    EXPECT_EQ(unmarked(pasteboard.content), userContent);
    EXPECT_EQ(state.pendingCount(), 0);
}

// An owner that takes 1.2 s to answer misses the snapshot's deadline after the key release, but
// not when its read began at key down, a second before.
TEST_F(PasteInserterTest, AReadBegunAtKeyDownGivesASlowOwnerTheRecordingToAnswer)
{
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "read begun at key down" : "read begun at key release");
        FakePasteboard slow(userContent);
        slow.holdReads = true;
        PasteInserter::SharedState shared;
        const PasteInserter::Services svc {slow, keyboard, clock, shared};
        keyboard.onPaste = [&slow] {
            slow.fetchContent(targetWindow);
        };
        trace = std::make_shared<DictationTrace>(40, clock);
        if (ahead) {
            PasteInserter::readAhead(svc);
        }
        advance(1000ms);
        auto snapshot = PasteInserter::beginSnapshot(svc);
        auto task =
            PasteInserter::insert(svc, QStringLiteral("dictated"), true, 0, snapshot, context());
        // The owner answers 1.2 s after the read began.
        advance(ahead ? 200ms : 1200ms);
        slow.finishReads(userContent);
        advance(3000ms);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(slow.calls.count(QStringLiteral("read")), 1);
        if (ahead) {
            EXPECT_EQ(marks().value(0), QStringLiteral("insert.snapshot: items=1"));
            EXPECT_EQ(unmarked(slow.content), userContent);
        } else {
            EXPECT_EQ(marks().value(0), QStringLiteral("insert.snapshot: timeout → no restore"));
            EXPECT_EQ(FakePasteboard::textOf(slow.content), QStringLiteral("dictated"));
        }
    }
}

TEST_F(PasteInserterTest, AReadBegunBeforeTheClipboardChangedIsNotUsed)
{
    pasteboard.holdReads = true;
    PasteInserter::readAhead(services());
    pasteboard.finishReads(userContent);
    // The user copies while dictating.
    advance(500ms);
    pasteboard.copyByOtherApplication(copiedLater);
    advance(500ms);
    auto snapshot = PasteInserter::beginSnapshot(services());
    pasteboard.finishReads(copiedLater);
    auto task = insert(QStringLiteral("dictated"), true, 100, snapshot);
    advance(1000ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(pasteboard.calls.count(QStringLiteral("read")), 2);
    EXPECT_EQ(unmarked(pasteboard.content), copiedLater);
}

TEST(PasteInserterResumeOnce, OnlyTheFirstClaimWins)
{
    PasteInserter::ResumeOnce once;
    EXPECT_TRUE(once.claim());
    EXPECT_FALSE(once.claim());
    EXPECT_FALSE(once.claim());
}

} // namespace
