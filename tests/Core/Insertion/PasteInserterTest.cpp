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

const QStringList pasteChord {QStringLiteral("Control down"), QStringLiteral("V down"),
                              QStringLiteral("V up"), QStringLiteral("Control up")};

class PasteInserterTest : public testing::Test
{
protected:
    PasteInserterTest()
    {
        // A paste makes the target application fetch the text right after the shortcut.
        keyboard.onPaste = [this] {
            if (targetFetches) {
                pasteboard.fetchContent();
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

    ManualClock clock;
    const std::chrono::nanoseconds start = clock.uptime();
    FakePasteboard pasteboard {userContent};
    FakeSyntheticKeyboard keyboard {clock};
    PasteInserter::SharedState state;
    std::shared_ptr<DictationTrace> trace = std::make_shared<DictationTrace>(7, clock);
    bool targetFetches = true;
    std::function<void()> everyStep;
};

TEST_F(PasteInserterTest, PastesThenRestoresTheSnapshotTakenAtKeyRelease)
{
    PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
    // What the user copies after the key release is not what gets restored.
    advance(50ms);
    pasteboard.copyByOtherApplication(copiedLater);

    auto task = insert(QStringLiteral("héllo 世界 🎉"), true, 800, snapshot);
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("héllo 世界 🎉"));
    const QStringList types = [this] {
        QStringList names;
        for (const auto &entry : pasteboard.content.value(0)) {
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
    EXPECT_EQ(result(task), InsertionOutcome::inserted);
    EXPECT_EQ(keyboard.keyEvents(), pasteChord);
    // Each event is followed by a 10 ms pause, the first sent when the grace ends.
    EXPECT_EQ(atEvent(0), 150ms);
    EXPECT_EQ(atEvent(3), 180ms);

    advance(799ms);
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("héllo 世界 🎉"));
    advance(1ms);
    EXPECT_EQ(pasteboard.content, userContent);
    EXPECT_EQ(marks(),
              (QStringList {QStringLiteral("insert.snapshot: items=1 (prefetched)"),
                            QStringLiteral("insert.arm: 10ch"), QStringLiteral("insert.grace"),
                            QStringLiteral("insert.cmdV"),
                            QStringLiteral("insert.arrived: fetched after 0ms"),
                            QStringLiteral("insert.restore: delay=800ms (detached)")}));
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(PasteInserterTest, WithoutRestoreNothingIsReadAndTheTextStays)
{
    auto task = insert(QStringLiteral("dictated"), false);
    advance(150ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(result(task), InsertionOutcome::inserted);
    advance(5000ms);
    EXPECT_FALSE(pasteboard.calls.contains(QStringLiteral("read")));
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("dictated"));
    EXPECT_EQ(marks(),
              (QStringList {QStringLiteral("insert.arm: 8ch"), QStringLiteral("insert.grace"),
                            QStringLiteral("insert.cmdV")}));
}

TEST_F(PasteInserterTest, AnEmptyClipboardIsEmptiedAgain)
{
    pasteboard.content.clear();
    auto task = insert(QStringLiteral("dictated"), true, 200);
    advance(400ms);
    ASSERT_TRUE(finished(task));
    EXPECT_TRUE(pasteboard.content.isEmpty());
    EXPECT_EQ(pasteboard.calls.last(), QStringLiteral("clear"));
    EXPECT_EQ(marks().first(), QStringLiteral("insert.snapshot: items=0"));
}

TEST_F(PasteInserterTest, ACopyDuringTheRestoreDelaySurvives)
{
    auto task = insert(QStringLiteral("dictated"));
    advance(500ms);
    ASSERT_TRUE(finished(task));
    pasteboard.copyByOtherApplication(copiedLater);
    advance(3000ms);
    EXPECT_EQ(pasteboard.content, copiedLater);
    EXPECT_EQ(marks().last(), QStringLiteral("insert.restore: delay=800ms (detached)"));
}

TEST_F(PasteInserterTest, ACopyDuringTheGraceRearmsOnceAndRestoresAgainstTheSecondWrite)
{
    auto task = insert(QStringLiteral("dictated"));
    advance(60ms);
    // A clipboard manager takes the clipboard over.
    pasteboard.copyByOtherApplication(copiedLater);
    advance(40ms);
    EXPECT_TRUE(keyboard.keyEvents().isEmpty());
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("dictated")) << "not written again";
    // A second take-over in the second grace no longer stops the paste.
    advance(50ms);
    pasteboard.copyByOtherApplication(copiedLater);
    pasteboard.content = pasteboard.writes.last();
    const qint64 countAfterSecondTakeover = pasteboard.count;
    advance(90ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(result(task), InsertionOutcome::inserted);
    EXPECT_EQ(pasteboard.writes.size(), 2);
    EXPECT_EQ(atEvent(0), 200ms);
    EXPECT_EQ(marks(),
              (QStringList {QStringLiteral("insert.snapshot: items=1"),
                            QStringLiteral("insert.arm: 8ch"), QStringLiteral("insert.grace"),
                            QStringLiteral("insert.rearm: "
                                           "re-armed: another application changed the clipboard"),
                            QStringLiteral("insert.cmdV")}));
    // The restore compares with the count after the second write, which moved since.
    advance(3000ms);
    EXPECT_EQ(pasteboard.count, countAfterSecondTakeover);
    EXPECT_EQ(pasteboard.writes.size(), 2) << "restored over newer content";
}

TEST_F(PasteInserterTest, RearmRestoresAfterTheSecondWriteWhenNothingElseChanged)
{
    auto task = insert(QStringLiteral("dictated"));
    advance(60ms);
    pasteboard.copyByOtherApplication(copiedLater);
    advance(300ms);
    ASSERT_TRUE(finished(task));
    advance(800ms);
    EXPECT_EQ(pasteboard.content, userContent);
}

TEST_F(PasteInserterTest, ASnapshotPastItsDeadlineMeansNoRestore)
{
    struct Case
    {
        bool prefetched;
        const char *detail;
    };
    for (const Case &c : {Case {true, "timeout → no restore (prefetched)"},
                          Case {false, "timeout(400ms) → no restore"}}) {
        SCOPED_TRACE(c.detail);
        FakePasteboard slow(userContent);
        slow.holdReads = true;
        trace = std::make_shared<DictationTrace>(8, clock);
        PasteInserter::SharedState slowState;
        const PasteInserter::Services svc {slow, keyboard, clock, slowState};
        std::optional<PasteInserter::SnapshotTask> snapshot;
        if (c.prefetched) {
            snapshot = PasteInserter::beginSnapshot(svc);
        }
        auto task =
            PasteInserter::insert(svc, QStringLiteral("dictated"), true, 0, snapshot, context());
        advance(399ms);
        EXPECT_EQ(slow.writes.size(), 0);
        advance(1ms);
        EXPECT_EQ(marks().value(0),
                  QStringLiteral("insert.snapshot: ") + QString::fromUtf8(c.detail));
        advance(200ms);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(result(task), InsertionOutcome::inserted);
        // The late answer changes nothing: the text stays.
        slow.finishReads(userContent);
        advance(3000ms);
        EXPECT_EQ(slow.writtenText(), QStringLiteral("dictated"));
        EXPECT_FALSE(marks().contains(QStringLiteral("insert.restore: delay=0ms (detached)")));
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
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("dictated"));
}

TEST_F(PasteInserterTest, ANegativeDelayRestoresAtOnce)
{
    auto task = insert(QStringLiteral("dictated"), true, -500);
    advance(140ms);
    ASSERT_TRUE(finished(task));
    advance(1ms);
    EXPECT_EQ(pasteboard.content, userContent);
    EXPECT_EQ(marks().last(), QStringLiteral("insert.restore: delay=-500ms (detached)"));
}

TEST_F(PasteInserterTest, TheRestoreWaitsForTheTargetToFetchTheText)
{
    targetFetches = false;
    auto task = insert(QStringLiteral("dictated"), true, 100);
    advance(140ms);
    ASSERT_TRUE(finished(task));
    advance(700ms);
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("dictated")) << "restored before the paste";
    pasteboard.fetchContent();
    advance(50ms);
    EXPECT_EQ(pasteboard.content, userContent);

    // A target that never fetches did not get the text: it stays on the clipboard, as one line.
    trace = std::make_shared<DictationTrace>(9, clock);
    pasteboard.content = userContent;
    auto second = insert(QStringLiteral("again\nand \x1b[201~ again"), true, 100);
    advance(140ms);
    ASSERT_TRUE(finished(second));
    const InsertionResult insertion = QCoro::waitFor(std::move(second));
    advance(PasteArrival::waitLimit - 1ms);
    EXPECT_EQ(known(insertion), std::nullopt);
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("again\nand \x1b[201~ again"));
    advance(2ms);
    EXPECT_EQ(known(insertion), InsertionOutcome::onClipboard);
    advance(5s);
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("again and [201~ again"));
    EXPECT_EQ(state.pendingCount(), 0);
}

TEST_F(PasteInserterTest, TerminalsGetControlShiftV)
{
    keyboard.window = SyntheticKeyboard::FocusedWindow::terminal;
    auto task = insert(QStringLiteral("ls"), false);
    advance(200ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(result(task), InsertionOutcome::inserted);
    EXPECT_EQ(keyboard.keyEvents(),
              (QStringList {QStringLiteral("Control down"), QStringLiteral("Shift down"),
                            QStringLiteral("V down"), QStringLiteral("V up"),
                            QStringLiteral("Shift up"), QStringLiteral("Control up")}));
}

TEST_F(PasteInserterTest, HeldModifiersDelayThePasteUntilReleased)
{
    // The user still holds the dictation key (a modifier) for 300 ms after the grace.
    keyboard.modifierHeld = [this] {
        return elapsed() < 400ms;
    };
    auto task = insert(QStringLiteral("dictated"));
    advance(399ms);
    EXPECT_TRUE(keyboard.keyEvents().isEmpty());
    advance(100ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(result(task), InsertionOutcome::inserted);
    EXPECT_GE(atEvent(0), 400ms);
    EXPECT_EQ(keyboard.keyEvents(), pasteChord);
}

// The paste cannot be sent: the text stays on the clipboard where the user can paste it, as one
// line whatever window has the focus, and the restore never takes it away.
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
        trace = std::make_shared<DictationTrace>(10, clock);
        DebugLog::flush();
        const qsizetype logBefore = DebugLog::tail().count(c.logLine);
        auto task = PasteInserter::insert({board, failing, clock, state},
                                          QStringLiteral("dictated\n\x1b[201~ twice"), true, 100,
                                          std::nullopt, context());
        advance(1500ms);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(result(task), InsertionOutcome::onClipboard);
        advance(5000ms);
        EXPECT_EQ(board.writtenText(), QStringLiteral("dictated [201~ twice"));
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
        trace = std::make_shared<DictationTrace>(11, clock);
        auto task =
            PasteInserter::insert({board, keyboard, clock, state}, QStringLiteral("dictated"), true,
                                  100, std::nullopt, context());
        advance(3000ms);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(result(task), InsertionOutcome::notInserted);
        EXPECT_EQ(board.content, userContent) << board.calls.join(u' ').toStdString();
        EXPECT_TRUE(keyboard.keyEvents().isEmpty());
        EXPECT_EQ(marks(), QStringList {QStringLiteral("insert.snapshot: items=1")});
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
    EXPECT_EQ(result(task), InsertionOutcome::inserted);
    EXPECT_EQ(keyboard.keyEvents(), pasteChord);
}

// Dictations close together: each later one finds the text of the one before on the clipboard,
// where the user's content should be. Whatever the number of overlapping restores, the user's
// content comes back after the last, and only the last restore writes.
TEST_F(PasteInserterTest, OverlappingDictationsGiveBackWhatTheUserHadBeforeTheFirst)
{
    for (const bool prefetched : {true, false}) {
        SCOPED_TRACE(prefetched ? "snapshot begun at key release" : "snapshot taken by insert");
        FakePasteboard board(userContent);
        PasteInserter::SharedState shared;
        const PasteInserter::Services svc {board, keyboard, clock, shared};
        board.calls.clear();
        keyboard.onPaste = [&board] {
            board.fetchContent();
        };
        std::vector<QCoro::Task<InsertionResult>> tasks;
        for (int session = 0; session < 3; ++session) {
            trace = std::make_shared<DictationTrace>(20 + session, clock);
            PasteInserter::readAhead(svc);
            std::optional<PasteInserter::SnapshotTask> snapshot;
            if (prefetched) {
                snapshot = PasteInserter::beginSnapshot(svc);
            }
            tasks.push_back(PasteInserter::insert(svc, QStringLiteral("dictation %1").arg(session),
                                                  true, 800, snapshot, context()));
            advance(300ms);
        }
        EXPECT_EQ(board.calls.count(QStringLiteral("read")), 1)
            << "our own text was read as the user's";
        EXPECT_EQ(board.writtenText(), QStringLiteral("dictation 2"))
            << "an earlier restore wrote over the last dictation";
        advance(3000ms);
        for (QCoro::Task<InsertionResult> &task : tasks) {
            ASSERT_TRUE(finished(task));
            EXPECT_EQ(result(task), InsertionOutcome::inserted);
        }
        EXPECT_EQ(board.content, userContent);
        EXPECT_EQ(board.writes.size(), 4) << "three pastes and one restore";
        EXPECT_EQ(shared.pendingCount(), 0);
    }
}

TEST_F(PasteInserterTest, ASnapshotDuringAPendingRestoreKeepsTheNewerRules)
{
    struct Case
    {
        const char *name;
        // Between the first paste and the second session's key release.
        std::function<void(FakePasteboard &)> meanwhile;
        bool secondPastes;
        Snapshot expected;
    };
    const QList<Case> cases {
        // The first restore still runs when nothing replaced its text.
        {"the second session inserts nothing", [](FakePasteboard &) {}, false, userContent},
        // What the user copied after the first paste is their content now.
        {"the user copied after the first paste",
         [](FakePasteboard &board) { board.copyByOtherApplication(copiedLater); }, true,
         copiedLater},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard board(userContent);
        PasteInserter::SharedState shared;
        const PasteInserter::Services svc {board, keyboard, clock, shared};
        keyboard.onPaste = [&board] {
            board.fetchContent();
        };
        trace = std::make_shared<DictationTrace>(30, clock);
        auto first = PasteInserter::insert(svc, QStringLiteral("first"), true, 800,
                                           PasteInserter::beginSnapshot(svc), context());
        advance(200ms);
        ASSERT_TRUE(finished(first));
        c.meanwhile(board);
        advance(100ms);
        auto snapshot = PasteInserter::beginSnapshot(svc);
        std::optional<QCoro::Task<InsertionResult>> second;
        if (c.secondPastes) {
            second = PasteInserter::insert(svc, QStringLiteral("second"), true, 800, snapshot,
                                           context());
        }
        advance(3000ms);
        EXPECT_EQ(board.content, c.expected);
        EXPECT_EQ(shared.pendingCount(), 0);
    }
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
            slow.fetchContent();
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
            EXPECT_EQ(marks().value(0), QStringLiteral("insert.snapshot: items=1 (prefetched)"));
            EXPECT_EQ(slow.content, userContent);
        } else {
            EXPECT_EQ(marks().value(0),
                      QStringLiteral("insert.snapshot: timeout → no restore (prefetched)"));
            EXPECT_EQ(slow.writtenText(), QStringLiteral("dictated"));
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
    EXPECT_EQ(pasteboard.content, copiedLater);
}

// The paste target in the manner of Chromium under load: it fetches the text at the paste
// shortcut, stalls, and only `stall` later inserts it at its selection, or nothing when the
// clipboard changed meanwhile (it takes that as a change during the paste). Its field is read
// through the accessibility service.
class LatePasteTest : public PasteInserterTest
{
protected:
    LatePasteTest()
    {
        accessibility.element->value = QStringLiteral("Dear Ann, ");
        accessibility.element->selectedTextRange = AccessibilityElement::Range {10, 0};
        applications.application.emplace().windowIdentifier = annsWindow;
        keyboard.windowIdentifier = annsWindow;
        keyboard.onPaste = [this] {
            pasteboard.fetchContent(keyboard.focusedWindowIdentifier());
            fetched = pasteboard.writtenText();
            pastedAt = clock.uptime();
            countAtPaste = pasteboard.count;
        };
        everyStep = [this] {
            if (pastedAt && stall && clock.uptime() - *pastedAt >= *stall) {
                pastedAt.reset();
                if (pasteboard.count == countAtPaste) {
                    insertAtSelection(fetched);
                } else {
                    insertAtSelection(QString());
                }
            }
        };
    }

    PasteInserter::Services readingServices()
    {
        PasteInserter::Services result = services();
        result.readField = [this](std::optional<PasteArrival::Element> element) {
            ++fieldReads;
            return readNow(applications, accessibility, element);
        };
        return result;
    }

    QCoro::Task<InsertionResult> insertReading(const QString &text, int delayMs = 800)
    {
        return PasteInserter::insert(readingServices(), text, true, delayMs, std::nullopt,
                                     context());
    }

    static QCoro::Task<std::optional<PasteArrival::Field>>
    readNow(FrontmostApplicationSource &applications, Accessibility &accessibility,
            std::optional<PasteArrival::Element> element)
    {
        co_return PasteArrival::read(applications, accessibility, element);
    }

    // A read that takes two seconds.
    static QCoro::Task<std::optional<PasteArrival::Field>>
    readLate(Clock &clock, FrontmostApplicationSource &applications, Accessibility &accessibility,
             std::optional<PasteArrival::Element> element)
    {
        co_await Async::sleep(clock, 2s);
        co_return PasteArrival::read(applications, accessibility, element);
    }

    // ASCII only: offsets in scalars and in code units are the same.
    void insertAtSelection(const QString &text)
    {
        FakeAccessibility::Element &field = *accessibility.element;
        const AccessibilityElement::Range selection = *field.selectedTextRange;
        field.value = field.value->left(selection.location) + text
            + field.value->mid(selection.location + selection.length);
        field.selectedTextRange = AccessibilityElement::Range {selection.location + text.size(), 0};
    }

    QString field() const { return accessibility.element->value.value_or(QString()); }

    static constexpr quint64 annsWindow = 0x1400007;

    FakeAccessibility accessibility;
    FakeFrontmostApplicationSource applications;
    // Absent: the paste never finishes.
    std::optional<std::chrono::milliseconds> stall = 1500ms;
    std::optional<std::chrono::nanoseconds> pastedAt;
    qint64 countAtPaste = 0;
    QString fetched;
    int fieldReads = 0;
};

// The restore waits for a stalled paste to arrive (a restore during the stall would empty the
// paste), and no longer than it must. The shortcut's V goes up at 120 ms, the keys are done at
// 140 ms (the restore's delay starts then), and the field is read every 50 ms from then on.
TEST_F(LatePasteTest, TheRestoreWaitsUntilTheFieldShowsThePaste)
{
    struct Case
    {
        const char *name;
        std::chrono::milliseconds stall;
        std::chrono::milliseconds restoredAt;
    };
    for (const Case &c : {Case {"arrives before the restore delay ends", 200ms, 940ms},
                          Case {"arrives after the restore delay", 1500ms, 1640ms},
                          Case {"arrives just within the wait limit", 2900ms, 3040ms}}) {
        SCOPED_TRACE(c.name);
        accessibility.element->value = QStringLiteral("Dear Ann, ");
        accessibility.element->selectedTextRange = AccessibilityElement::Range {10, 0};
        pasteboard.content = userContent;
        trace = std::make_shared<DictationTrace>(50, clock);
        stall = c.stall;
        auto task = insertReading(QStringLiteral("see you soon"));
        advance(c.restoredAt - 1ms);
        EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("see you soon"))
            << "restored before the paste arrived, or restored early";
        advance(2ms);
        EXPECT_EQ(field(), QStringLiteral("Dear Ann, see you soon"));
        EXPECT_EQ(pasteboard.content, userContent);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(result(task), InsertionOutcome::inserted);
        EXPECT_TRUE(
            marks().contains(QStringLiteral("insert.arrived: after %1ms").arg(c.stall.count())))
            << marks().join(u'\n').toStdString();
        EXPECT_EQ(state.pendingCount(), 0);
    }
}

// A paste that does not show within the limit: the words stay on the clipboard, where the user
// can paste them, and the insertion says so.
TEST_F(LatePasteTest, APasteThatNeverArrivesLeavesTheWordsOnTheClipboard)
{
    for (const bool withSelection : {false, true}) {
        SCOPED_TRACE(withSelection ? "over a selection" : "at the caret");
        accessibility.element->value = QStringLiteral("Dear Ann, regards");
        accessibility.element->selectedTextRange =
            AccessibilityElement::Range {10, withSelection ? 7 : 0};
        pasteboard.content = userContent;
        const qsizetype writesBefore = pasteboard.writes.size();
        trace = std::make_shared<DictationTrace>(51, clock);
        stall.reset();
        DebugLog::flush();
        const QString logLine = QStringLiteral("paste: the text did not arrive within 3000 ms — it "
                                               "stays on the clipboard");
        const qsizetype logBefore = DebugLog::tail().count(logLine);
        auto task = insertReading(QStringLiteral("see you soon"));
        advance(150ms);
        ASSERT_TRUE(finished(task)) << "the insertion waited for the check";
        const InsertionResult insertion = QCoro::waitFor(std::move(task));
        EXPECT_EQ(insertion.outcome, InsertionOutcome::inserted);
        if (withSelection) {
            // The paste came out empty: it only took the selection away.
            insertAtSelection(QString());
        }
        advance(2980ms);
        EXPECT_EQ(known(insertion), std::nullopt);
        advance(20ms);
        EXPECT_EQ(known(insertion), InsertionOutcome::onClipboard);
        advance(10s);
        EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("see you soon"));
        EXPECT_EQ(pasteboard.writes.size(), writesBefore + 1) << "restored all the same";
        EXPECT_EQ(state.pendingCount(), 0);
        EXPECT_TRUE(marks().contains(
            QStringLiteral("insert.arrived: no, after 3000ms → the text stays on the clipboard")))
            << marks().join(u'\n').toStdString();
        DebugLog::flush();
        EXPECT_EQ(DebugLog::tail().count(logLine), logBefore + 1);
    }
}

// A field that cannot be read, or is read too slowly to trust the read: the check goes by the
// target's fetch of the text, which comes at the shortcut, so the restore follows the delay.
TEST_F(LatePasteTest, AFieldThatCannotBeReadIsCheckedByTheTargetsFetch)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeAccessibility &)> setUp;
    };
    const QList<Case> cases {
        {"the accessibility service is off",
         [](FakeAccessibility &a) {
             a.trusted = false;
         }},
        {"nothing has the focus",
         [](FakeAccessibility &a) {
             a.element.reset();
         }},
        {"a password field",
         [](FakeAccessibility &a) {
             a.element->secure = true;
         }},
        {"a field that does not say whether it is a password field",
         [](FakeAccessibility &a) {
             a.element->secure.reset();
         }},
        {"an element without text",
         [](FakeAccessibility &a) {
             a.element->value.reset();
         }},
        {"a rich editor whose paragraphs stand in its text",
         [](FakeAccessibility &a) {
             a.element->value = QStringLiteral("\uFFFC\uFFFC");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        accessibility.trusted = true;
        accessibility.element.emplace();
        accessibility.element->value = QStringLiteral("Dear Ann, ");
        accessibility.element->selectedTextRange = AccessibilityElement::Range {10, 0};
        c.setUp(accessibility);
        pasteboard.content = userContent;
        trace = std::make_shared<DictationTrace>(52, clock);
        stall.reset();
        fieldReads = 0;
        auto task = insertReading(QStringLiteral("see you soon"));
        advance(190ms);
        ASSERT_TRUE(finished(task));
        EXPECT_EQ(result(task), InsertionOutcome::inserted);
        advance(800ms);
        EXPECT_EQ(pasteboard.content, userContent);
        EXPECT_EQ(fieldReads, 1);
        EXPECT_TRUE(marks().contains(QStringLiteral("insert.arrived: fetched after 0ms")))
            << marks().join(u'\n').toStdString();
    }
}

TEST_F(LatePasteTest, AReadOfTheFieldThatTakesTooLongIsNotTrusted)
{
    PasteInserter::Services slow = readingServices();
    slow.readField = [this](std::optional<PasteArrival::Element> element) {
        return readLate(clock, applications, accessibility, element);
    };
    stall.reset();
    auto task = PasteInserter::insert(slow, QStringLiteral("see you soon"), true, 800, std::nullopt,
                                      context());
    advance(100ms + PasteArrival::readBudget - 1ms);
    EXPECT_TRUE(keyboard.keyEvents().isEmpty()) << "sent before the field was read";
    advance(100ms);
    ASSERT_TRUE(finished(task));
    EXPECT_EQ(result(task), InsertionOutcome::inserted);
    advance(800ms);
    EXPECT_EQ(pasteboard.content, userContent);
    // The read's late answer changes nothing.
    advance(1s);
    EXPECT_EQ(pasteboard.content, userContent);
}

TEST(PasteInserterResumeOnce, OnlyTheFirstClaimWins)
{
    PasteInserter::ResumeOnce once;
    EXPECT_TRUE(once.claim());
    EXPECT_FALSE(once.claim());
    EXPECT_FALSE(once.claim());
}

} // namespace
