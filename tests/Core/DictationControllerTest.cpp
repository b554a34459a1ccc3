/*
 * Exercises DictationController through DictationRig, which supplies scripted speech engines,
 * scripted audio, a controllable clock, sounds, text insertion, a keychain, a usage reporter and
 * captured log lines. Tests press and release keys or start from the menu, feed engine updates
 * with say(), advance the rig's clock and pump events, then check the state (idle, recording,
 * processing), the sounds played, log lines, trace marks, reported events and what reached
 * insertion. Table tests build a fresh rig for each case so nothing carries over between cases.
 * Rules covered include the minimum hold, the double-tap cancel window, the session and silence
 * limits, cancelling in each state, engine and capture failures, the locale fallback, WAV
 * recording, connection warm-up and sign-in notices.
 */
#include "Core/DictationController.h"

#include "Core/DictationPipeline.h"

#include "Core/DictationRig.h"
#include "Core/Keychain.h"
#include "Core/Transcription/TranscriptionError.h"
#include "Fakes/FakeKeychainBackend.h"
#include "Fakes/FakeUsageReporter.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace DictationControllerTests {
namespace {

using namespace std::chrono_literals;
using State = DictationState;
using Task = DictationTask;

namespace {

// An update whose text is settled and becomes part of finalizedText.
EngineUpdate finalized(const QString &text)
{
    return EngineUpdate::makeFinalized(text);
}

// An update whose text stays volatile until the next update replaces or settles it.
EngineUpdate provisional(const QString &text)
{
    return EngineUpdate::makeVolatile(text);
}

// The controller reference is declared after the rig so that it binds to a rig that is already
// built.
class DictationControllerTest : public testing::Test
{
protected:
    DictationRig rig;
    DictationController &controller = rig.c();
};

} // namespace

TEST_F(DictationControllerTest, HeldSessionRecordsThenProcessesAndReturnsToIdle)
{
    // Both terms must reach the engine's startSession call and appear as terms=2 in the start log
    // line.
    rig.vocabulary.termList = {QStringLiteral("Qt"), QStringLiteral("QCoro")};
    QSignalSpy states(&controller, &DictationController::stateChanged);

    rig.startHeld();
    ASSERT_EQ(controller.state(), State::recording);
    EXPECT_EQ(controller.sessionID(), 1);
    EXPECT_EQ(controller.sessionTrigger(), DictationTrigger::hold);
    EXPECT_EQ(rig.engine().calls, QStringList({"startSession en-US [Qt,QCoro]", "opened"}));
    EXPECT_EQ(rig.sounds.played, QStringList({"Pop"}));
    EXPECT_EQ(rig.logLines("dictation: start"),
              QStringList({"dictation: start #1 trigger=hold engine=Scripted locale=en-US "
                           "cleanup=rules terms=2"}));
    // The focused window is read once at key down, and that read is offered to the learner exactly
    // once.
    EXPECT_EQ(rig.focusReadLengths, QList<qint64>({4000}));
    ASSERT_EQ(rig.learner.checked.size(), 1);
    EXPECT_EQ(rig.learner.checked[0].bundleID, QStringLiteral("org.example.editor"));

    rig.say(provisional(QStringLiteral("hello")));
    EXPECT_EQ(controller.volatileText(), QStringLiteral("hello"));
    // A finalized update moves the text into finalizedText and clears the volatile tail.
    rig.say(finalized(QStringLiteral("hello world")));
    EXPECT_EQ(controller.finalizedText(), QStringLiteral("hello world"));
    EXPECT_EQ(controller.volatileText(), QString());

    // Kept before the release because the controller drops its trace once the session ends.
    const auto trace = controller.trace();
    rig.releaseAfter(1s);

    EXPECT_EQ(controller.state(), State::idle);
    EXPECT_EQ(rig.sounds.played, QStringList({"Pop", "Blow"}));
    EXPECT_EQ(rig.insertion.calls.filter(QStringLiteral("paste")),
              QStringList({"paste rules:hello world restore=true delay=800 snapshot=true"}));
    EXPECT_EQ(controller.finalizedText(), QString());
    EXPECT_EQ(controller.trace(), nullptr);
    // Three changes: recording, processing, then idle, so index 1 must be processing.
    ASSERT_EQ(states.size(), 3);
    EXPECT_EQ(states[1][0].value<DictationState>(), State::processing);

    const QStringList marks = DictationRig::markNames(*trace);
    for (const char *name :
         {"keydown", "audio.engineInit", "audio.start", "ui.recording", "engine.startSession",
          "engine.gateOpen", "engine.firstResult", "keyup", "audio.stop"}) {
        EXPECT_TRUE(marks.contains(QString::fromLatin1(name))) << name;
    }
    // The interface shows recording before the engine session starts, and the first result must
    // arrive before the key-up mark.
    EXPECT_LT(marks.indexOf("ui.recording"), marks.indexOf("engine.startSession"));
    EXPECT_LT(marks.indexOf("engine.firstResult"), marks.indexOf("keyup"));
    EXPECT_EQ(marks.last(), QStringLiteral("done"));
    EXPECT_EQ(DictationRig::detail(*trace, "ui.recording"),
              QStringLiteral("until the start sound"));
    EXPECT_EQ(DictationRig::detail(*trace, "engine.startSession"),
              QStringLiteral("Scripted started"));
}

// Probes the minimum hold on both sides of its boundary: 1 ns under 200 ms is still discarded,
// exactly 200 ms is kept.
TEST(DictationControllerTable, HoldShorterThanTheMinimumIsDiscardedSilently)
{
    struct Case
    {
        std::chrono::nanoseconds held;
        bool discarded;
    };
    const QList<Case> cases = {
        {0ns, true},         {100ms, true},
        {200ms - 1ns, true}, {200ms, false}, // exactly the minimum counts as dictation
        {3s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held.count());
        DictationRig rig;
        rig.startHeld();
        rig.say(finalized(QStringLiteral("words")));
        const auto trace = rig.c().trace();
        rig.releaseAfter(c.held);

        EXPECT_EQ(rig.c().state(), State::idle);
        if (c.discarded) {
            // A discarded hold plays no cancel sound, adds no processing and inserts nothing.
            EXPECT_EQ(rig.sounds.played, QStringList({"Pop"})); // no "Bottle"
            EXPECT_EQ(DictationRig::markNames(*trace).last(),
                      QStringLiteral("discarded (key press too short)"));
            ASSERT_EQ(rig.reporter.eventNames(), QStringList({"session.cancelled"}));
            // afterSec is 0 in every discarded case because each hold is under one second.
            EXPECT_EQ(rig.reporter.last("session.cancelled"),
                      QVariantMap({{"silent", true}, {"state", "recording"}, {"afterSec", 0}}));
            EXPECT_TRUE(rig.insertion.calls.isEmpty());
        } else {
            EXPECT_EQ(rig.sounds.played, QStringList({"Pop", "Blow"}));
            EXPECT_EQ(DictationRig::markNames(*trace).last(), QStringLiteral("done"));
            EXPECT_EQ(rig.reporter.eventNames(), QStringList({"dictation.result"}));
        }
    }
}

// After a stop, a second key down cancels the processing only if it comes within 500 ms inclusive;
// 1 ns later it is ignored and the session runs on.
TEST(DictationControllerTable, SecondPressCancelsProcessingOnlyWithinHalfASecondOfTheStop)
{
    struct Case
    {
        std::chrono::nanoseconds after;
        bool cancels;
    };
    const QList<Case> cases = {
        {0ns, true},
        {500ms, true}, // inclusive
        {500ms + 1ns, false},
        {2s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after.count());
        DictationRig rig;
        // The cleanup waits, so the session stays in processing as long as the test needs.
        rig.cleanup.gate = std::make_shared<TestGate>();
        rig.startHeld();
        rig.say(finalized(QStringLiteral("words")));
        rig.advance(1s);
        rig.c().holdKeyUp(Task::cleanup);
        // Waits until the cleanup has actually been called, so the later press surely lands during
        // processing.
        ASSERT_TRUE(rig.waitUntil([&] { return !rig.cleanup.calls->isEmpty(); }));
        ASSERT_EQ(rig.c().state(), State::processing);

        rig.advance(c.after);
        // A key of a different task still counts as the second press; a cancel adds the "Bottle"
        // sound.
        rig.c().holdKeyDown(Task::ask);
        if (c.cancels) {
            EXPECT_EQ(rig.c().state(), State::idle);
            EXPECT_EQ(rig.sounds.played, QStringList({"Pop", "Blow", "Bottle"}));
            EXPECT_EQ(rig.reporter.last("session.cancelled").value("state"),
                      QStringLiteral("processing"));
        } else {
            EXPECT_EQ(rig.c().state(), State::processing);
            EXPECT_EQ(rig.sounds.played, QStringList({"Pop", "Blow"}));
        }
        // Opening the gate lets the uncancelled session finish, while a cancelled one must still
        // paste nothing.
        rig.cleanup.gate->open();
        rig.waitIdle();
        // A cancelled session inserts nothing; the other one goes through.
        EXPECT_EQ(rig.insertion.calls.filter("paste").size(), c.cancels ? 0 : 1);
    }
}

TEST_F(DictationControllerTest, AnyKeyDownWhileRecordingStopsTheSession)
{
    controller.setSessionTask(Task::cleanup);
    rig.startMenu();
    rig.say(finalized(QStringLiteral("from the menu")));
    // A key-up of a menu session does nothing.
    controller.holdKeyUp(Task::cleanup);
    EXPECT_EQ(controller.state(), State::recording);

    // The translate key stops the menu session, but the session keeps the task it started with.
    controller.holdKeyDown(Task::translate);
    EXPECT_EQ(controller.state(), State::processing);
    EXPECT_EQ(controller.sessionTask(), Task::cleanup); // the key's task does not matter
    rig.waitIdle();
    EXPECT_EQ(rig.insertion.calls.filter("paste"),
              QStringList({"paste rules:from the menu restore=true delay=800 snapshot=true"}));
}

TEST_F(DictationControllerTest, KeyUpOutsideRecordingChangesNothing)
{
    // A key-up while idle neither starts anything nor reports an event.
    controller.holdKeyUp(Task::cleanup);
    EXPECT_EQ(controller.state(), State::idle);
    EXPECT_TRUE(rig.reporter.events.isEmpty());

    rig.cleanup.gate = std::make_shared<TestGate>();
    rig.startHeld();
    rig.say(finalized(QStringLiteral("text")));
    rig.advance(1s);
    controller.holdKeyUp(Task::cleanup);
    ASSERT_EQ(controller.state(), State::processing);
    // A second key-up during processing must not restart, stop or cancel anything.
    controller.holdKeyUp(Task::cleanup);
    EXPECT_EQ(controller.state(), State::processing);
    rig.cleanup.gate->open();
    rig.waitIdle();
}

TEST_F(DictationControllerTest, PauseIgnoresPressesButNotTheReleaseOfAHeldSession)
{
    QSignalSpy paused(&controller, &DictationController::isPausedChanged);
    // Pausing emits isPausedChanged once; while paused a key down starts no engine at all.
    controller.setPaused(true);
    EXPECT_EQ(paused.size(), 1);
    controller.holdKeyDown(Task::cleanup);
    EXPECT_EQ(controller.state(), State::idle);
    EXPECT_TRUE(rig.engines.made.isEmpty());

    controller.setPaused(false);
    rig.startHeld();
    rig.say(finalized(QStringLiteral("held")));
    controller.setPaused(true);
    // Paused mid-session, a new press is ignored rather than stopping the recording, but the
    // release still ends the held session and pastes.
    controller.holdKeyDown(Task::ask); // ignored: no stop
    EXPECT_EQ(controller.state(), State::recording);
    rig.releaseAfter(1s);
    EXPECT_EQ(rig.insertion.calls.filter("paste").size(), 1);
}

// No countdown before 480 s; from then on it shows the whole seconds left until 540 s, rounded
// down: at 480.3 s, 59.7 seconds remain, so 59 shows, and 1 ns before 540 s it is already 0.
TEST(DictationControllerCountdown, ShowsTheWholeSecondsLeftInTheLastMinute)
{
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    struct Case
    {
        nanoseconds elapsed;
        std::optional<int> shown;
    };
    const QList<Case> cases = {
        {0s, std::nullopt},
        {479s, std::nullopt},
        {480s - 1ns, std::nullopt},
        {480s, 60},
        {duration_cast<nanoseconds>(std::chrono::duration<double>(480.3)), 59},
        {539s, 1},
        {540s - 1ns, 0},
        {540s, 0},
        {600s, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(DictationController::countdown(c.elapsed), c.shown);
    }
}

TEST_F(DictationControllerTest, SessionLimitCountsDownAndStopsAt540Seconds)
{
    rig.startHeld();
    rig.say(finalized(QStringLiteral("a long one")));
    QSignalSpy countdown(&controller, &DictationController::secondsRemainingChanged);

    // At 479 s there is no countdown; secondsRemainingValue reports an absent countdown as -1.
    rig.advance(479s);
    EXPECT_FALSE(controller.secondsRemaining());
    EXPECT_EQ(controller.secondsRemainingValue(), -1);
    rig.advance(1s);
    EXPECT_EQ(controller.secondsRemaining(), 60);
    rig.advance(1s);
    EXPECT_EQ(controller.secondsRemaining(), 59);
    EXPECT_TRUE(controller.hasSecondsRemaining());
    rig.advance(58s);
    EXPECT_EQ(controller.secondsRemaining(), 1);
    EXPECT_EQ(controller.state(), State::recording);

    rig.advance(1s);
    // The tick at 540 s showed 0 and stopped the session; the countdown is gone again.
    EXPECT_NE(controller.state(), State::recording);
    EXPECT_FALSE(controller.secondsRemaining());
    // 62 changes: the sixty values from 60 down to 1, then 0, then the countdown removed.
    EXPECT_EQ(countdown.size(), 62); // 60 … 1, 0, absent
    rig.waitIdle();
    rig.pump();
    EXPECT_EQ(rig.insertion.calls.filter("paste").size(), 1);
    // No timer may stay running once the session has finished.
    EXPECT_EQ(rig.clock.activeTimerCount(), 0);
}

TEST_F(DictationControllerTest, WallClockChangesNeitherStretchNorEndASession)
{
    rig.startHeld();
    rig.say(finalized(QStringLiteral("steady")));
    // The user's clock jumps forward a day and back again: the session carries on by its own
    // monotonic time.
    rig.clock.setNow(rig.clock.now().addDays(1));
    rig.advance(10s);
    EXPECT_EQ(controller.state(), State::recording);
    EXPECT_FALSE(controller.secondsRemaining());
    rig.clock.setNow(rig.clock.now().addDays(-2));
    rig.advance(520s);
    // 10 s plus 520 s of monotonic time make 530 s, so 10 s remain despite the day jumps.
    EXPECT_EQ(controller.secondsRemaining(), 10);
    rig.advance(10s);
    EXPECT_NE(controller.state(), State::recording);
    rig.waitIdle();

    // A hold measured across a backwards jump is still a real hold.
    rig.startHeld();
    rig.say(finalized(QStringLiteral("again")));
    rig.clock.setNow(rig.clock.now().addSecs(-3600));
    // The wall clock went back an hour, yet the 300 ms hold is above the 200 ms minimum, so it is
    // pasted; durationSec 0 shows that the duration comes from monotonic time.
    rig.releaseAfter(300ms);
    EXPECT_EQ(rig.insertion.calls.filter("paste").size(), 2);
    EXPECT_EQ(rig.reporter.last("dictation.result").value("durationSec"), 0);
}

// A menu session with no progress for 30 s ends on its own: with recognised text it stops and
// inserts; with only white space or nothing it cancels with the "Bottle" sound.
TEST(DictationControllerTable, MenuSessionEndsAfterThirtySecondsWithoutProgress)
{
    struct Case
    {
        const char *name;
        QString text;
        bool inserts;
    };
    const QList<Case> cases = {
        {"with text", QStringLiteral("spoken"), true},
        {"white space only", QStringLiteral(" \n "), false},
        {"nothing", QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        rig.startMenu();
        // The "nothing" case sends no update at all, while white space is sent but still counts as
        // nothing to insert.
        if (!c.text.isEmpty()) {
            rig.say(provisional(c.text));
        }
        rig.advance(29s);
        EXPECT_EQ(rig.c().state(), State::recording);
        rig.advance(1s);
        if (c.inserts) {
            EXPECT_NE(rig.c().state(), State::recording);
            EXPECT_EQ(rig.logLines("dictation: auto-"),
                      QStringList({"dictation: auto-stop after 30s of silence (inserting "
                                   "recognized text)"}));
            rig.waitIdle();
            EXPECT_EQ(rig.insertion.calls.filter("paste").size(), 1);
        } else {
            EXPECT_EQ(rig.c().state(), State::idle);
            EXPECT_EQ(rig.logLines("dictation: auto-"),
                      QStringList({"dictation: auto-cancel after 30s of silence (nothing "
                                   "recognized)"}));
            EXPECT_EQ(rig.sounds.played, QStringList({"Pop", "Bottle"}));
            EXPECT_EQ(rig.reporter.last("session.cancelled"),
                      QVariantMap({{"silent", false}, {"state", "recording"}, {"afterSec", 30}}));
        }
    }
}

TEST_F(DictationControllerTest, OnlyChangesInTheRecognisedTextCountAsProgress)
{
    rig.startMenu();
    rig.advance(10s);
    // Progress at 10 s; the limit is now measured from here.
    rig.say(provisional(QStringLiteral("one")));
    rig.advance(20s); // 20 s after the progress at 10 s
    rig.say(provisional(QStringLiteral("one"))); // the same provisional text: no progress
    rig.advance(5s);
    // The settled piece is empty, so the volatile "one" is dropped and nothing is left to insert.
    rig.say(finalized(QString())); // an empty settled piece: no progress, but clears the tail
    EXPECT_EQ(controller.volatileText(), QString());
    EXPECT_EQ(controller.state(), State::recording);
    rig.advance(5s); // 30 s after the last progress
    // 10 s plus 20, 5 and 5 is 40 s, which is 30 s after the only progress, so the session
    // auto-cancels.
    EXPECT_EQ(controller.state(), State::idle); // the text was emptied, so nothing to insert
    EXPECT_EQ(rig.logLines("dictation: auto-cancel").size(), 1);
}

TEST_F(DictationControllerTest, HeldSessionHasNoSilenceLimit)
{
    rig.startHeld();
    // Two minutes without any update would end a menu session several times over; a held one ends
    // only on release or at the session limit.
    rig.advance(120s);
    EXPECT_EQ(controller.state(), State::recording);
    EXPECT_TRUE(rig.logLines("dictation: auto-").isEmpty());
}

// The log says what really runs: the cleanup a signed-out cloud mode falls back to, and a line for
// every cancel.
TEST_F(DictationControllerTest, TheLogNamesTheCleanupInUseAndEveryCancel)
{
    // Cloud cleanup is chosen, but with no token in the keychain the session is logged with
    // cleanup=rules.
    rig.appSettings().setCleanupMode(CleanupMode::cloud);
    // The keychain has answered: no token.
    rig.keychain.load({});
    ASSERT_TRUE(rig.keychain.isLoaded());
    const struct
    {
        const char *name;
        bool signedIn;
        bool silent;
        QString cleanup;
        QString cancelLine;
    } cases[] = {
        {"signed out", false, false, QStringLiteral("cleanup=rules"),
         QStringLiteral("dictation: #1 cancelled in recording")},
        {"signed in", true, true, QStringLiteral("cleanup=cloud"),
         QStringLiteral("dictation: #3 discarded (key press too short) in recording")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signedIn) {
            rig.signIn();
        }
        rig.startHeld();
        const QStringList started = rig.logLines("dictation: start");
        ASSERT_FALSE(started.isEmpty());
        EXPECT_TRUE(started.last().contains(c.cleanup)) << started.last().toStdString();
        // A silent cancel is logged as a discard of a short press, a non-silent one as
        // "cancelled".
        controller.cancel(c.silent);
        rig.pump();
        // The session number advances at start and again at the end, so after the first case's
        // session the next one is #3.
        EXPECT_TRUE(rig.logLines(QStringLiteral("dictation: #")).contains(c.cancelLine))
            << rig.logLines(QStringLiteral("dictation: #")).join(u'\n').toStdString();
    }
}

TEST_F(DictationControllerTest, CancelInEachState)
{
    // Idle: nothing at all.
    controller.cancel(false);
    EXPECT_TRUE(rig.reporter.events.isEmpty());
    EXPECT_TRUE(rig.sounds.played.isEmpty());
    // Cancelling or stopping while idle must not advance the session number.
    EXPECT_EQ(controller.sessionID(), 0);
    controller.stopAndInsert();
    EXPECT_EQ(controller.state(), State::idle);

    // Recording.
    rig.startHeld();
    rig.say(finalized(QStringLiteral("gone")));
    auto engine = rig.engines.made.last();
    auto trace = controller.trace();
    rig.advance(3s);
    controller.cancel(false);
    EXPECT_EQ(controller.state(), State::idle);
    // Started as 1 and advanced to 2 when cancelled.
    EXPECT_EQ(controller.sessionID(), 2);
    EXPECT_EQ(controller.finalizedText(), QString());
    EXPECT_EQ(rig.reporter.last("session.cancelled"),
              QVariantMap({{"silent", false}, {"state", "recording"}, {"afterSec", 3}}));
    EXPECT_EQ(DictationRig::markNames(*trace).last(), QStringLiteral("cancelled"));
    EXPECT_EQ(rig.sounds.played, QStringList({"Pop", "Bottle"}));
    // The engine's cancel runs after an event turn, so events are pumped before checking it.
    rig.pump();
    EXPECT_TRUE(engine->calls.contains("cancelSession"));
    EXPECT_FALSE(rig.audio->isRunning());
    // A cancelled session leaves the audio stopped and no timer running.
    EXPECT_EQ(rig.clock.activeTimerCount(), 0);

    // Processing.
    rig.cleanup.gate = std::make_shared<TestGate>();
    rig.startHeld();
    rig.say(finalized(QStringLiteral("also gone")));
    trace = controller.trace();
    rig.advance(1s);
    controller.holdKeyUp(Task::cleanup);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.cleanup.calls->isEmpty(); }));
    // Cancelled while cleanup is still blocked on its gate.
    controller.cancel(false);
    EXPECT_EQ(controller.state(), State::idle);
    EXPECT_EQ(rig.reporter.last("session.cancelled").value("state"), QStringLiteral("processing"));
    rig.cleanup.gate->open();
    rig.pump();
    // Opening the gate afterwards must not let the abandoned result reach insertion or report a
    // dictation result.
    EXPECT_TRUE(rig.insertion.calls.filter("paste").isEmpty());
    EXPECT_EQ(DictationRig::markNames(*trace).last(), QStringLiteral("cancelled"));
    EXPECT_FALSE(rig.reporter.eventNames().contains("dictation.result"));
}

TEST_F(DictationControllerTest, CancelWhileTheEngineIsStillOpeningCancelsItOnceOpen)
{
    // holdStart keeps the engine's session from opening until open() is called.
    rig.engines.script.holdStart = true;
    rig.startHeld();
    auto engine = rig.engines.made.last();
    controller.cancel(false);
    rig.pump();
    // No cancelSession is sent to an engine that has not opened yet.
    EXPECT_EQ(engine->calls, QStringList({"startSession en-US []"}));
    engine->open();
    rig.pump();
    // Once the engine opens it is cancelled straight away, and the interrupted start is not logged
    // as a failure.
    EXPECT_EQ(engine->calls, QStringList({"startSession en-US []", "opened", "cancelSession"}));
    EXPECT_TRUE(rig.logLines("dictation: session FAILED").isEmpty());
    EXPECT_EQ(controller.state(), State::idle);
}

TEST_F(DictationControllerTest, NoSessionStartsWhileTheLastOneStillClosesItsEngine)
{
    // Tries every way of starting: a key down and up on the ask key, and a menu start.
    const auto startAttempts = [&] {
        controller.holdKeyDown(Task::ask);
        controller.holdKeyUp(Task::ask);
        controller.startRecording(DictationTrigger::menu);
        rig.pump();
    };

    // Cancelled while its engine opens: stopping until the engine is closed.
    rig.engines.script.holdStart = true;
    rig.startHeld();
    controller.cancel(false);
    startAttempts();
    EXPECT_EQ(controller.state(), State::idle);
    EXPECT_TRUE(controller.isStopping());
    // The ignored ask press must not change the task left from the held start.
    EXPECT_EQ(controller.sessionTask(), Task::cleanup) << "an ignored press changes nothing";
    EXPECT_EQ(rig.engines.made.size(), 1);

    // An opening that hangs is given up after the same limit as processing gives it.
    rig.advance(DictationPipeline::startupWaitLimit - 1ns);
    EXPECT_TRUE(controller.isStopping());
    rig.advance(1ns);
    EXPECT_TRUE(rig.engines.made.first()->calls.contains("cancelSession"));
    EXPECT_FALSE(controller.isStopping());
    rig.engines.script.holdStart = false;
    rig.startHeld();
    EXPECT_EQ(controller.state(), State::recording);
    EXPECT_EQ(rig.engines.made.size(), 2);
}

// Escape releases the road at once, whatever the abandoned processing still waits for: the next
// press records in the same turn, the new session is left alone when the old wait ends, and the
// old session's late results are dropped.
TEST(DictationControllerCancel, AnAbandonedProcessingHoldsNoPressBack)
{
    struct Case
    {
        const char *name;
        Task task;
        // What the processing waits for when Escape comes.
        bool cleanupThatDoesNotAnswer;
        bool keychainThatAnswersLate;
    };
    const QList<Case> cases = {
        {"a cleanup stage that does not answer", Task::cleanup, true, false},
        {"a keychain that answers after 10 s", Task::ask, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The keychain starts unloaded when the second argument is false, so the late-keychain
        // case can load it itself.
        DictationRig rig(true, !c.keychainThatAnswersLate);
        DictationController &controller = rig.c();
        if (c.keychainThatAnswersLate) {
            rig.keychainStore.mode = FakeKeychainBackend::Mode::deferred;
            rig.keychainStore.items.insert(QStringLiteral("cloudToken"), "token");
            // The load starts but its answer is deferred until the test asks the backend to
            // answer.
            QCoro::connect(rig.keychain.load(), &rig.keychain, [] {});
        }
        if (c.cleanupThatDoesNotAnswer) {
            rig.cleanup.gate = std::make_shared<TestGate>();
        }
        rig.startHeld(c.task);
        rig.say(finalized(QStringLiteral("words")));
        const auto firstTrace = controller.trace();
        rig.advance(1s);
        controller.holdKeyUp(c.task);
        rig.pump();
        if (c.cleanupThatDoesNotAnswer) {
            ASSERT_TRUE(rig.waitUntil([&] { return !rig.cleanup.calls->isEmpty(); }));
        }
        ASSERT_EQ(controller.state(), State::processing);

        // The Escape comes after the double-tap window has closed, so only the explicit cancel
        // ends the processing.
        rig.advance(DictationController::doubleTapCancel + 1ms);
        controller.cancel(false);
        rig.pump();
        // Stopping ends at once even though the old wait is still pending.
        EXPECT_FALSE(controller.isStopping());
        rig.startHeld();
        EXPECT_EQ(controller.state(), State::recording) << "the press after Escape was dropped";
        EXPECT_EQ(rig.engines.made.size(), 2);
        const auto secondTrace = controller.trace();

        // The old wait ends now: nothing of the old session reaches the user or the new session.
        if (c.cleanupThatDoesNotAnswer) {
            rig.cleanup.gate->open();
        } else {
            rig.advance(10s);
            // Answers every deferred keychain request, ending the old session's wait.
            while (rig.keychainStore.answerNext()) { }
        }
        rig.pump();
        EXPECT_EQ(controller.state(), State::recording);
        // The trace must still be the new session's; the old session ending must not replace or
        // close it.
        EXPECT_EQ(controller.trace(), secondTrace);
        EXPECT_TRUE(rig.insertion.calls.filter(QStringLiteral("paste")).isEmpty());
        EXPECT_TRUE(rig.answerCard.calls.isEmpty());
        EXPECT_TRUE(rig.history.records().isEmpty());
        EXPECT_TRUE(DictationRig::markNames(*firstTrace).contains(QStringLiteral("cancelled")));

        // The new session runs to its end as any other.
        rig.say(finalized(QStringLiteral("more")));
        rig.releaseAfter(1s);
        EXPECT_EQ(rig.history.records().size(), 1);
        EXPECT_TRUE(rig.history.records().first().rawText.contains(QStringLiteral("more")));
    }
}

TEST_F(DictationControllerTest, UpdatesOfAnEndedSessionAreNotApplied)
{
    rig.startHeld();
    auto first = rig.engines.made.last();
    // After a cancel, updates from the first engine must not change the text, neither while idle
    // nor during the next session.
    controller.cancel(true);
    first->say(finalized(QStringLiteral("late")));
    rig.pump();
    EXPECT_EQ(controller.finalizedText(), QString());

    rig.startHeld();
    first->say(finalized(QStringLiteral("later")));
    rig.say(finalized(QStringLiteral("current")));
    EXPECT_EQ(controller.finalizedText(), QStringLiteral("current"));
}

// An engine error at start or in mid-stream fails the session; the reported code is 3 for an
// unavailable recogniser and 2 for a failed session.
TEST(DictationControllerTable, FailingEngineFailsTheSession)
{
    struct Case
    {
        const char *name;
        bool atStart;
        std::exception_ptr error;
        int code;
    };
    const QList<Case> cases = {
        {"start", true, std::make_exception_ptr(TranscriptionError::recognizerUnavailable()), 3},
        {"stream", false, std::make_exception_ptr(TranscriptionError::sessionFailed()), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        if (c.atStart) {
            // Only the start case fails at startSession; the stream case ends the engine with the
            // error after some text.
            rig.engines.script.startError = c.error;
        }
        QSignalSpy errors(&rig.c(), &DictationController::lastErrorChanged);
        rig.c().holdKeyDown(Task::cleanup);
        const auto trace = rig.c().trace();
        rig.pump();
        if (!c.atStart) {
            rig.say(finalized(QStringLiteral("some")));
            rig.engine().end(c.error);
            rig.pump();
        }
        EXPECT_EQ(rig.c().state(), State::idle);
        // Started as 1 and advanced to 2 when the session failed.
        EXPECT_EQ(rig.c().sessionID(), 2);
        EXPECT_EQ(rig.c().finalizedText(), QString());
        QString expected;
        try {
            // The expected message is taken from the error itself by rethrowing it and catching it
            // as a TranscriptionError.
            std::rethrow_exception(c.error);
        } catch (const TranscriptionError &e) {
            expected = e.errorDescription();
        }
        EXPECT_EQ(rig.c().lastError(), expected);
        EXPECT_EQ(errors.size(), 1);
        EXPECT_EQ(rig.sounds.played, QStringList({"Pop", "Basso"}));
        EXPECT_EQ(rig.reporter.last("session.failed"),
                  QVariantMap({{"state", "recording"},
                               {"domain", "Sonorvelle.TranscriptionError"},
                               {"code", c.code}}));
        EXPECT_EQ(rig.logLines("dictation: session FAILED: ").size(), 1);
        EXPECT_EQ(DictationRig::markNames(*trace).last(), QStringLiteral("failed"));
        EXPECT_FALSE(rig.audio->isRunning());
        EXPECT_EQ(rig.clock.activeTimerCount(), 0);
        // Errors other than an unsupported locale start no locale check.
        EXPECT_TRUE(rig.localeChecks.isEmpty());
        // The next session clears the error.
        rig.engines.script.startError = nullptr;
        // Clearing the start error lets the next session start, and starting clears lastError.
        rig.startHeld();
        EXPECT_FALSE(rig.c().lastError());
    }
}

// A cancellation from the engine, alone or wrapped in sessionFailed, is not a failure: the session
// stays in recording, and nothing is logged or reported.
TEST(DictationControllerTable, CancellationFromTheEngineIsNeverAFailure)
{
    const QList<std::exception_ptr> errors = {
        std::make_exception_ptr(CancelledError()),
        std::make_exception_ptr(
            TranscriptionError::sessionFailed(std::make_exception_ptr(CancelledError()))),
    };
    for (const auto &error : errors) {
        DictationRig rig;
        rig.engines.script.startError = error;
        rig.startHeld();
        EXPECT_EQ(rig.c().state(), State::recording);
        EXPECT_FALSE(rig.c().lastError());
        EXPECT_TRUE(rig.logLines("dictation: session FAILED").isEmpty());
        EXPECT_TRUE(rig.reporter.events.isEmpty());
    }
}

// When capture cannot start, the session fails while still idle: only the "Basso" sound plays
// because recording never began, and the report carries state "idle" and code 0.
TEST(DictationControllerTable, CaptureThatCannotStartFailsBeforeRecording)
{
    struct Case
    {
        const char *name;
        AudioEngine::Format format;
        std::optional<QString> startFailure;
        QString domain;
        QString error;
    };
    const QList<Case> cases = {
        {"no input device",
         {0, 0},
         std::nullopt,
         "Sonorvelle.AudioCapture.CaptureError",
         AudioCapture::CaptureError().errorDescription()},
        // The sound system's reason goes to the log; the user reads the interface text.
        {"engine refuses",
         {48000, 1},
         QStringLiteral("device busy"),
         "Sonorvelle.AudioEngine.Error",
         AudioCapture::CaptureError().errorDescription()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        rig.audioScript.format = c.format;
        rig.audioScript.startFailure = c.startFailure;
        rig.c().holdKeyDown(Task::cleanup);
        rig.pump();
        EXPECT_EQ(rig.c().state(), State::idle);
        EXPECT_EQ(rig.c().lastError(), c.error);
        // The reason given by the sound system appears only in the log.
        if (c.startFailure) {
            EXPECT_TRUE(
                rig.logLines("dictation: session FAILED: ").join(u'\n').contains(*c.startFailure));
        }
        EXPECT_EQ(rig.sounds.played, QStringList({"Basso"}));
        EXPECT_EQ(rig.reporter.last("session.failed"),
                  QVariantMap({{"state", "idle"}, {"domain", c.domain}, {"code", 0}}));
        EXPECT_EQ(rig.c().sessionID(), 2);
    }
}

// The clipboard is read from key down when the session will paste and restore it, so a slow owner
// gets the recording's time to answer; no other session reads it.
TEST(DictationControllerTable, TheClipboardIsReadAheadOnlyForAPasteThatRestoresIt)
{
    struct Case
    {
        const char *name;
        Task task;
        InsertionMethod method;
        bool restore;
        int readsAhead;
    };
    // Only a cleanup task that pastes and restores the clipboard reads it ahead; restore off,
    // typing, or the ask task read nothing early.
    for (const Case &c :
         {Case {"paste with restore", Task::cleanup, InsertionMethod::paste, true, 1},
          Case {"restore off", Task::cleanup, InsertionMethod::paste, false, 0},
          Case {"typed", Task::cleanup, InsertionMethod::type, true, 0},
          Case {"ask", Task::ask, InsertionMethod::paste, true, 0}}) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        rig.appSettings().setInsertionMethod(c.method);
        rig.appSettings().setRestoreClipboard(c.restore);
        rig.startHeld(c.task);
        ASSERT_EQ(rig.c().state(), State::recording);
        EXPECT_EQ(rig.insertion.readsAhead, c.readsAhead);
        // The read-ahead is not the snapshot; no snapshot is taken while recording.
        EXPECT_FALSE(rig.insertion.calls.contains(QStringLiteral("snapshot")));
    }
}

TEST_F(DictationControllerTest, CaptureLostMidRecordingProcessesTheTextSoFar)
{
    rig.startHeld();
    rig.say(finalized(QStringLiteral("before the cable came out")));
    rig.audioScript.startFailure = QStringLiteral("gone");
    // The audio configuration changes and the restart fails, as when the input device disappears
    // mid-recording.
    rig.audioScript.engines.last()->changeConfiguration(true);
    rig.pump();

    EXPECT_NE(controller.state(), State::recording);
    const QString noInputDevice = AudioCapture::CaptureError().errorDescription();
    // The error is shown, yet the text so far is processed and pasted.
    EXPECT_EQ(controller.lastError(), noInputDevice);
    rig.waitIdle();
    EXPECT_EQ(rig.insertion.calls.filter("paste"),
              QStringList({"paste rules:before the cable came out restore=true delay=800 "
                           "snapshot=true"}));
    // Not a failed session.
    EXPECT_FALSE(rig.reporter.eventNames().contains("session.failed"));
    EXPECT_FALSE(rig.sounds.played.contains("Basso"));
    EXPECT_EQ(controller.lastError(), noInputDevice);
}

TEST(DictationControllerTable, UnsupportedLocaleSwitchesTheLocaleOnlyWhenTheResolverChangedIt)
{
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        DictationRig rig;
        // The resolver returns ja-JP and reports whether it changed the locale.
        rig.localeResolution = {SpeechLocale(QStringLiteral("ja-JP")), changed};
        rig.engines.script.startError = std::make_exception_ptr(
            TranscriptionError::localeNotSupported(SpeechLocale(QStringLiteral("en-US"))));
        rig.c().holdKeyDown(Task::cleanup);
        rig.pump();
        // Two pumps let the failed start and the locale check that follows it both run.
        rig.pump();

        EXPECT_EQ(rig.c().state(), State::idle);
        ASSERT_EQ(rig.localeChecks.size(), 1);
        // A fresh engine is asked, not the failed session's.
        ASSERT_EQ(rig.engines.made.size(), 2);
        // The check must go to the second engine made, a fresh one, not the one whose session
        // failed.
        EXPECT_EQ(rig.localeChecks[0], rig.engines.made[1]);
        // Only a locale the resolver changed is announced and prepared on the fresh engine;
        // otherwise the fresh engine is asked nothing.
        if (changed) {
            EXPECT_EQ(rig.announcements, QStringList({"ja-JP"}));
            EXPECT_EQ(rig.engines.made[1]->calls, QStringList({"prepare ja-JP"}));
        } else {
            EXPECT_TRUE(rig.announcements.isEmpty());
            EXPECT_TRUE(rig.engines.made[1]->calls.isEmpty());
        }
        // The failed session itself is not retried.
        EXPECT_EQ(rig.engines.made[0]->calls.filter("startSession").size(), 1);
    }
}

TEST_F(DictationControllerTest, WithoutMicrophoneAccessNoSessionStarts)
{
    // A failed session leaves its error behind.
    rig.engines.script.startError =
        std::make_exception_ptr(TranscriptionError::recognizerUnavailable());
    rig.startHeld();
    const auto error = controller.lastError();
    ASSERT_TRUE(error);
    rig.microphoneGranted = false;
    controller.startRecording(DictationTrigger::menu);
    rig.pump();
    EXPECT_EQ(controller.state(), State::idle);
    // Microphone access is requested once; without it no engine is made, the earlier error stays,
    // and the session number does not advance.
    EXPECT_EQ(rig.microphoneRequests, 1);
    EXPECT_EQ(controller.lastError(), error);
    EXPECT_EQ(controller.sessionID(), 2);
    EXPECT_EQ(rig.engines.made.size(), 1);
    EXPECT_EQ(rig.sounds.played, QStringList({"Pop", "Basso"}));
}

TEST_F(DictationControllerTest, AudioWaitsAtTheGateUntilTheEngineSessionIsOpen)
{
    // The engine session stays unopened, so delivered audio must wait at the gate.
    rig.engines.script.holdStart = true;
    rig.startHeld();
    ASSERT_TRUE(rig.deliver(100));
    ASSERT_TRUE(rig.deliver(200));
    EXPECT_TRUE(rig.engine().fed.isEmpty());
    rig.engine().open();
    rig.pump();
    ASSERT_TRUE(rig.deliver(300));
    // Buffered audio is passed on in its order once the engine opens, followed by later audio.
    EXPECT_EQ(rig.engine().fed, QList<qsizetype>({100, 200, 300}));
    const auto trace = controller.trace();
    EXPECT_EQ(DictationRig::detail(*trace, "audio.firstBuffer"), QStringLiteral("48000Hz 2ch"));
    // The first-buffer mark is set only once, even though three buffers arrive.
    EXPECT_EQ(DictationRig::markNames(*trace).filter("audio.firstBuffer").size(), 1);
    EXPECT_EQ(DictationRig::detail(*trace, "engine.gateOpen"),
              QStringLiteral("buffered audio passed on"));
}

// A WAV is finished only when the account is signed in and cloud speech recognition is still on at
// release; turning it off mid-recording drops the WAV.
TEST(DictationControllerTable, WavRecordingFollowsSignInAndTheCloudSetting)
{
    struct Case
    {
        const char *name;
        bool signedIn;
        bool cloudBefore;
        bool cloudAfter;
        bool marked;
    };
    const QList<Case> cases = {
        {"signed out", false, true, true, false},
        {"turned off while recording", true, true, false, false},
        {"signed in", true, true, true, true},
        {"cloud off", true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        if (c.signedIn) {
            rig.signIn();
        }
        rig.appSettings().setCloudSTT(c.cloudBefore);
        rig.startHeld();
        // Ten deliveries give the one second of audio that the wav.finish detail reports.
        for (int i = 0; i < 10; ++i) {
            rig.deliver(4800);
        }
        rig.appSettings().setCloudSTT(c.cloudAfter);
        const auto trace = rig.c().trace();
        rig.releaseAfter(1s);
        EXPECT_EQ(DictationRig::markNames(*trace).contains("wav.finish"), c.marked);
        if (c.marked) {
            // One second of audio: 32,000 bytes of PCM and the header.
            EXPECT_EQ(DictationRig::detail(*trace, "wav.finish"),
                      QStringLiteral("31KB / audio 1.0s"));
        }
    }
}

TEST_F(DictationControllerTest, ShortRecordingMarksThatNoWavWasMade)
{
    rig.signIn();
    rig.appSettings().setCloudSTT(true);
    rig.startHeld();
    const auto trace = controller.trace();
    // Nothing was delivered, so no WAV could be made and the mark says so.
    rig.releaseAfter(1s);
    EXPECT_EQ(DictationRig::detail(*trace, "wav.finish"),
              QStringLiteral("none (recording too short or conversion failed)"));
}

// A key held before the keychain has answered at launch: the recording is kept for the service
// when the account turns out signed in by the release, and dropped when it does not.
TEST(DictationControllerTable, AKeyHeldBeforeTheKeychainAnsweredStillRecordsForTheService)
{
    for (const bool signedInByRelease : {true, false}) {
        SCOPED_TRACE(signedInByRelease ? "signed in" : "signed out");
        // The keychain has not answered when the key goes down.
        DictationRig rig(true, false);
        ASSERT_FALSE(rig.keychain.isLoaded());
        rig.appSettings().setCloudSTT(true);
        rig.startHeld();
        const auto trace = rig.controller->trace();
        if (signedInByRelease) {
            // Signing in during the recording is enough for the WAV to be kept at release.
            rig.signIn();
        }
        rig.releaseAfter(2s);
        EXPECT_EQ(DictationRig::detail(*trace, "wav.finish").isEmpty(), !signedInByRelease);
    }
}

// The connection is warmed only when signed in and a cloud step follows, either cloud speech
// recognition or a cloud cleanup mode; signed out, cloud settings warm nothing.
TEST(DictationControllerTable, ConnectionIsWarmedOnlyWhenACloudStepFollows)
{
    struct Case
    {
        bool signedIn;
        bool cloudSTT;
        CleanupMode mode;
        int warmups;
    };
    const QList<Case> cases = {
        {false, true, CleanupMode::cloud, 0},
        {true, false, CleanupMode::rules, 0},
        {true, true, CleanupMode::rules, 1},
        {true, false, CleanupMode::cloudRewrite, 1},
    };
    for (const Case &c : cases) {
        DictationRig rig;
        if (c.signedIn) {
            rig.signIn();
        }
        rig.appSettings().setCloudSTT(c.cloudSTT);
        rig.appSettings().setCleanupMode(c.mode);
        rig.startHeld();
        EXPECT_EQ(rig.warmer.warmups, c.warmups) << RawEnum::rawValue(c.mode).toStdString();
    }
}

TEST_F(DictationControllerTest, LateFocusReadOfAnEarlierSessionIsDropped)
{
    // The focus read blocks, so the first session's read is still pending when it is cancelled.
    rig.holdFocusRead(true);
    controller.holdKeyDown(Task::cleanup);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.blockedReads() == 1; }));
    controller.cancel(true);
    rig.pump();

    FocusContext second;
    second.appName = QStringLiteral("Terminal");
    rig.setFocus(second);
    // The second session's read runs without blocking and sees the Terminal window.
    rig.holdFocusRead(false);
    rig.startHeld();
    ASSERT_TRUE(controller.focusContext());
    EXPECT_EQ(controller.focusContext()->appName, QStringLiteral("Terminal"));

    // The first session's read ends now, with the first window.
    rig.focusGate.release();
    // Waits for the thread pool so the first read has finished before events are pumped.
    QThreadPool::globalInstance()->waitForDone();
    rig.pump();
    EXPECT_EQ(controller.focusContext()->appName, QStringLiteral("Terminal"));
    // The first session's late read must replace neither the focus context nor add a learner
    // check.
    ASSERT_EQ(rig.learner.checked.size(), 1);
    EXPECT_EQ(rig.learner.checked[0].appName, QStringLiteral("Terminal"));
}

TEST_F(DictationControllerTest, MicrophoneFollowsTheSetting)
{
    // No preferred device until one is set; setting the microphone to nullopt clears it again.
    EXPECT_FALSE(rig.audio->preferredDeviceUID());
    rig.appSettings().setMicrophone(QStringLiteral("usb-mic"), QStringLiteral("USB"));
    EXPECT_EQ(rig.audio->preferredDeviceUID(), QStringLiteral("usb-mic"));
    rig.appSettings().setMicrophone(std::nullopt, std::nullopt);
    EXPECT_FALSE(rig.audio->preferredDeviceUID());
}

TEST_F(DictationControllerTest, LevelFollowsTheCaptureAndFallsBackToZero)
{
    rig.startHeld();
    // Constant samples of 0.5 across two channels, enough to raise the level above zero.
    std::vector<float> loud(4096 * 2, 0.5f);
    AudioBuffer buffer {48000, 2, loud};
    rig.audioScript.engines.last()->deliver(buffer);
    rig.pump();
    EXPECT_GT(controller.level(), 0.0f);
    rig.releaseAfter(1s);
    // After the session the level falls back to exactly zero.
    EXPECT_EQ(controller.level(), 0.0f);
}

TEST_F(DictationControllerTest, TheLaunchRecordsItsEnvironmentOnceTheKeychainHasAnswered)
{
    FakeKeychainBackend backend;
    backend.mode = FakeKeychainBackend::Mode::deferred;
    backend.items.insert(QStringLiteral("cloudToken"), "token");
    Keychain keychain {&backend, rig.clock};
    FakeUsageReporter reporter;
    // The launch reads the keychain; the keyring takes its time to answer.
    QCoro::connect(keychain.load(), &keychain, [] {});
    // recordEnvironment must wait for the keychain, because signedIn depends on its answer.
    QCoro::connect(DictationController::recordEnvironment(reporter, rig.appSettings(), keychain,
                                                          rig.vocabulary),
                   &keychain, [] {});
    EXPECT_TRUE(reporter.events.isEmpty()) << "recorded before the keychain answered";
    // Answers every deferred request; processEvents then lets the waiting coroutine resume and
    // report.
    while (backend.answerNext()) { }
    QCoreApplication::processEvents();
    ASSERT_EQ(reporter.eventNames(), QStringList({"app.env"}));
    EXPECT_EQ(reporter.last(QStringLiteral("app.env")).value("signedIn"), true);
}

TEST_F(DictationControllerTest, EnvironmentPropsDescribeTheConfiguration)
{
    AppSettings &settings = rig.appSettings();
    rig.vocabulary.termList = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // Default settings with three vocabulary terms; vocabCount counts the terms.
    EXPECT_EQ(DictationController::environmentProps(settings, rig.keychain, rig.vocabulary),
              QVariantMap({{"cleanupMode", "rules"},
                           {"intensity", 2},
                           {"cloudSTT", false},
                           {"cloudLearning", true},
                           {"locale", "en-US"},
                           {"holdKeyDefault", true},
                           {"askKeyDefault", true},
                           {"translateKeyOff", true},
                           {"insertMethod", "paste"},
                           {"focusContext", false},
                           {"history", true},
                           {"customInstructions", false},
                           {"vocabCount", 3},
                           {"signedIn", false}}));

    settings.setCleanupMode(CleanupMode::cloudRewrite);
    settings.setCleanupIntensity(3);
    settings.setCloudSTT(true);
    settings.setCloudLearning(false);
    settings.setSpeechLocaleID(QStringLiteral("ja-JP"));
    settings.setHoldKey(DictationHoldKey::rightShift);
    settings.setAskKey(DictationHoldKey::none);
    settings.setTranslateKey(DictationHoldKey::rightControl);
    settings.setInsertionMethod(InsertionMethod::type);
    settings.setUseFocusContext(true);
    settings.setHistoryEnabled(false);
    // White space alone does not count as custom instructions.
    settings.setCustomInstructions(QStringLiteral(" \n"));
    rig.signIn();
    QVariantMap props =
        DictationController::environmentProps(settings, rig.keychain, rig.vocabulary);
    // The map has exactly the same 14 keys before and after the changes.
    EXPECT_EQ(props.size(), 14);
    EXPECT_EQ(props,
              QVariantMap({{"cleanupMode", "cloudRewrite"},
                           {"intensity", 3},
                           {"cloudSTT", true},
                           {"cloudLearning", false},
                           {"locale", "ja-JP"},
                           {"holdKeyDefault", false},
                           {"askKeyDefault", false},
                           {"translateKeyOff", false},
                           {"insertMethod", "type"},
                           {"focusContext", true},
                           {"history", false},
                           {"customInstructions", false},
                           {"vocabCount", 3},
                           {"signedIn", true}}));
    settings.setCustomInstructions(QStringLiteral("formal"));
    props = DictationController::environmentProps(settings, rig.keychain, rig.vocabulary);
    // Any text other than white space makes customInstructions true.
    EXPECT_EQ(props.value("customInstructions"), true);
}

// Signed out, the ask and translate keys say that they need sign-in as they go down, before the
// user speaks a whole question; the card keeps its sign-in state at the release, and nothing is
// said twice. A keychain that has not answered yet claims nothing.
TEST(DictationControllerSignIn, TheAskAndTranslateKeysSaySignInIsNeededAsTheyGoDown)
{
    // unknown stands for a keychain whose answer never comes.
    enum class Account { signedIn, signedOut, unknown };
    struct Case
    {
        const char *name;
        Task task;
        Account account;
        QList<Task> notices;
        QStringList cards;
    };
    const QList<Case> cases = {
        {"ask, signed out", Task::ask, Account::signedOut, {Task::ask}, {"signIn"}},
        {"translate, signed out", Task::translate, Account::signedOut, {Task::translate}, {}},
        {"dictation, signed out", Task::cleanup, Account::signedOut, {}, {}},
        {"ask, signed in", Task::ask, Account::signedIn, {}, {"show words | cloud:words"}},
        {"ask, keychain not answered yet", Task::ask, Account::unknown, {}, {"error"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig(true, c.account != Account::unknown);
        if (c.account == Account::unknown) {
            // A hung backend keeps the load from finishing, so sign-in stays unknown.
            rig.keychainStore.mode = FakeKeychainBackend::Mode::hung;
            QCoro::connect(rig.keychain.load(), &rig.keychain, [] {});
        }
        if (c.account == Account::signedIn) {
            rig.signIn();
        }
        QList<Task> notices;
        QObject::connect(&rig.c(), &DictationController::signInNeeded, &rig.c(),
                         [&notices](Task task) { notices << task; });

        rig.startHeld(c.task);
        EXPECT_EQ(rig.c().state(), State::recording);
        EXPECT_EQ(notices, c.notices) << "as the key went down";

        rig.say(finalized(QStringLiteral("words")));
        rig.advance(1s);
        rig.c().holdKeyUp(c.task);
        rig.pump();
        // Waiting for the keychain timeout lets the read stuck on the hung keychain give up.
        rig.advance(Keychain::defaultTimeout);
        ASSERT_TRUE(rig.waitIdle());
        rig.pump();
        // The notices are unchanged after the release: nothing is said twice.
        EXPECT_EQ(notices, c.notices) << "after the release";
        // Signed out, ask shows the sign-in card while translate shows no card; signed in, the
        // answer is shown; with no keychain answer the card shows an error.
        EXPECT_EQ(rig.answerCard.calls, c.cards);
    }
}

} // namespace
} // namespace DictationControllerTests
