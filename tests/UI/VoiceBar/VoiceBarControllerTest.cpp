/*
 * Drives VoiceBarController against a real dictation controller from DictationRig.
 * FakeVoiceBarPanels records each window step as a log line such as "bar1 fade 0 90ms default",
 * and the rig's manual clock steps holds, fades and meter ticks. The tests check when the bar
 * shows and fades, and when toasts for errors, notices and sign-in replace it and give the place
 * back. They also check how the meter paces audio levels and which screen a window lands on. Each
 * test calls make() to build the controller, and the fixture destroys it before restoring the
 * language.
 */
#include "UI/VoiceBar/VoiceBarController.h"

#include "Core/DictationRig.h"
#include "Core/IslandBridge.h"
#include "Core/QuotaNotice.h"
#include "Core/Transcription/SpeechLocaleNotifications.h"
#include "Core/Transcription/TranscriptionError.h"
#include "Fakes/FakeCompanionHost.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeVoiceBarPanels.h"
#include "Platform/Qt/QtCompanionSocket.h"
#include "Support/L10n.h"
#include "UI/VoiceBar/VoiceBarModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace VoiceBarControllerTests {
namespace {

using namespace std::chrono_literals;
using ScreenArea = OverlayWindowing::ScreenArea;

namespace {

// A 1920x1080 screen whose second rectangle stops 40 pixels short of the bottom. Both expected
// frames are centred horizontally: (1920-480)/2 = 720 for the notch style and (1920-380)/2 = 770
// for the classic style.
const ScreenArea fullHD {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};

// The voice bar over a real dictation controller on fakes, with windows that only record.
class VoiceBarControllerTest : public testing::Test
{
protected:
    VoiceBarControllerTest() { L10n::shared().apply(QStringLiteral("en")); }
    ~VoiceBarControllerTest() override
    {
        // Destroys the controller before the language is reset, so a live controller never sees
        // that change.
        bar.reset();
        L10n::shared().apply(std::nullopt);
    }

    // Builds a fresh controller from the fixture's rig, panels and quota notice. The screen
    // lambdas read pointerScreen and mainScreen each time they are called. bridge stays null
    // unless a test connects one.
    void make(IslandBridge *bridge = nullptr)
    {
        VoiceBarController::Services services;
        services.controller = &rig.c();
        services.settings = &rig.appSettings();
        services.clock = &rig.clock;
        services.l10n = &L10n::shared();
        services.panels = &panels;
        services.bridge = bridge;
        services.localeNotices = &SpeechLocaleNotifications::shared();
        services.quotaNotice = &quota;
        services.screenUnderPointer = [this] {
            return pointerScreen;
        };
        services.mainScreen = [this] {
            return mainScreen;
        };
        bar = std::make_unique<VoiceBarController>(services);
    }

    // Raises the notice for a switched speech locale through the shared notifier the controller
    // was given.
    void localeSwitched(const QString &name)
    {
        Q_EMIT SpeechLocaleNotifications::shared().speechLocaleSwitched(name);
    }

    // Fails the running session the way a broken speech engine does.
    void failSession()
    {
        // Sends one finalized word, then ends the engine with sessionFailed; pump lets the queued
        // updates reach the controller and the bar.
        rig.say(EngineUpdate::makeFinalized(QStringLiteral("some")));
        rig.engine().end(std::make_exception_ptr(TranscriptionError::sessionFailed()));
        rig.pump();
    }

    // The message the error toast must carry, taken from the error itself rather than spelled out.
    static QString sessionFailedText()
    {
        return TranscriptionError::sessionFailed().errorDescription();
    }

    // The frame line of a window placed on the full-HD screen in `style`.
    static QStringList shownSteps(const char *style)
    {
        // Builds the four log lines of a shown window: made in its style, then its frame (notch,
        // otherwise classic), then brought to front, then a 140 ms ease-out fade to full opacity.
        return {QStringLiteral("made ") + QLatin1String(style),
                QLatin1String(qstrcmp(style, "notch") == 0 ? "frame 720,0 480x76"
                                                           : "frame 770,916 380x44"),
                QStringLiteral("front"), QStringLiteral("fade 1 140ms ease-out")};
    }

    DictationRig rig;
    FakeVoiceBarPanels panels;
    QuotaNotice quota {rig.clock};
    // The pointer starts on the full-HD screen and no main screen is set; the screen test changes
    // both.
    std::optional<ScreenArea> pointerScreen = fullHD;
    std::optional<ScreenArea> mainScreen;
    std::unique_ptr<VoiceBarController> bar;
};

} // namespace

TEST_F(VoiceBarControllerTest, TheBarShowsOnceForASessionAndFadesOutAtIdle)
{
    make();
    EXPECT_TRUE(panels.log.isEmpty()) << "nothing shows before a session";

    rig.startHeld();
    EXPECT_EQ(panels.of("bar1"), shownSteps("notch"));
    EXPECT_TRUE(bar->isShown());

    // take() returns the log and empties it, so the next checks see only what follows.
    panels.take();
    rig.advance(1s);
    rig.c().holdKeyUp(DictationTask::cleanup);
    ASSERT_TRUE(rig.waitIdle());
    // Recording, processing and idle: one bar, faded out at idle.
    EXPECT_EQ(panels.bars, 1);
    // At idle the bar starts a 90 ms fade to 0. The window is ordered out and destroyed only when
    // that fade ends, which the steps at 89 ms and 90 ms check.
    EXPECT_EQ(panels.take(), QStringList({"bar1 fade 0 90ms default"}));
    EXPECT_FALSE(bar->isShown());
    EXPECT_EQ(bar->panel(), nullptr);

    rig.advance(89ms);
    EXPECT_TRUE(panels.log.isEmpty()) << "ordered out before its fade ended";
    rig.advance(1ms);
    EXPECT_EQ(panels.take(), QStringList({"bar1 out", "bar1 gone"}));
    EXPECT_EQ(rig.clock.activeTimerCount(), 0) << "a meter or fade timer was left running";
}

TEST_F(VoiceBarControllerTest, WithTheBarSwitchedOffOnlyErrorsShowAToast)
{
    rig.appSettings().setShowVoiceBar(false);
    make();
    rig.startHeld();
    // With the bar off, neither the locale switch nor the quota notice makes any window; the
    // failure below does, as a notch-style toast.
    localeSwitched(QStringLiteral("German"));
    quota.show();
    rig.pump();
    EXPECT_TRUE(panels.log.isEmpty()) << panels.log.join(u'\n').toStdString();

    failSession();
    EXPECT_EQ(panels.of("toast1"), shownSteps("notch"));
    ASSERT_EQ(panels.toastsShown.size(), 1);
    EXPECT_EQ(
        panels.toastsShown[0],
        (VoiceBarPanelFactory::Toast {sessionFailedText(), VoiceBarPanelFactory::Symbol::warning,
                                      VoiceBarPanelFactory::Tint::warn}));
    // No bar window was ever made, so the toast is the only window.
    EXPECT_EQ(panels.bars, 0);
}

TEST_F(VoiceBarControllerTest, NoticesShowTheirTextsWithTheInfoSymbol)
{
    make();
    localeSwitched(QStringLiteral("German (Germany)"));
    rig.advance(VoiceBarController::toastHold);
    quota.show();
    rig.pump();
    using Factory = VoiceBarPanelFactory;
    EXPECT_EQ(panels.toastsShown,
              (QList<Factory::Toast> {
                  {QStringLiteral("Recognition language set to “German (Germany)”. You can change "
                                  "it in Settings → Dictation → Recognition language."),
                   Factory::Symbol::info, Factory::Tint::secondary},
                  {QStringLiteral("Daily cloud cleanup limit reached — using basic cleanup "
                                  "(resets at midnight UTC)."),
                   Factory::Symbol::info, Factory::Tint::secondary}}));
}

// Signed out, the ask and translate keys say that they need sign-in as they go down, before the
// user speaks; a translation still inserts the words as spoken, and nothing is said twice. Signed
// in, or with the bar off, no notice.
TEST_F(VoiceBarControllerTest, ASignedOutAskOrTranslationSaysItNeedsSignInAsTheKeyGoesDown)
{
    make();
    QList<VoiceBarPanelFactory::Toast> atKeyDown;
    // Each run is one full session with the given task: key down, a finalized phrase, key up after
    // a second, then idle. A whole toast hold follows, so the next run starts without a toast on
    // screen.
    const auto run = [&](DictationTask task) {
        rig.startHeld(task);
        // The toasts as they stood right after key down, before any speech.
        atKeyDown = panels.toastsShown;
        rig.say(EngineUpdate::makeFinalized(QStringLiteral("good morning")));
        rig.advance(1s);
        rig.c().holdKeyUp(task);
        ASSERT_TRUE(rig.waitIdle());
        rig.pump();
        rig.advance(VoiceBarController::toastHold);
    };
    const VoiceBarPanelFactory::Toast translateNotice {
        QStringLiteral("Translation needs sign-in — inserted as spoken"),
        VoiceBarPanelFactory::Symbol::info, VoiceBarPanelFactory::Tint::secondary};
    const VoiceBarPanelFactory::Toast askNotice {QStringLiteral("Asking needs sign-in"),
                                                 VoiceBarPanelFactory::Symbol::info,
                                                 VoiceBarPanelFactory::Tint::secondary};

    run(DictationTask::translate);
    EXPECT_EQ(atKeyDown, QList<VoiceBarPanelFactory::Toast> {translateNotice});
    EXPECT_EQ(panels.toastsShown, QList<VoiceBarPanelFactory::Toast> {translateNotice});
    EXPECT_EQ(rig.insertion.calls.filter("paste").size(), 1) << "the words go in anyway";

    run(DictationTask::ask);
    // atKeyDown holds every toast so far, so the ask notice was already there at key down, after
    // the translate notice from the first run.
    EXPECT_EQ(atKeyDown, QList<VoiceBarPanelFactory::Toast>({translateNotice, askNotice}));
    EXPECT_EQ(panels.toastsShown.size(), 2);
    EXPECT_EQ(rig.answerCard.calls, QStringList {"signIn"}) << "the card still offers the sign-in";

    // Signed in, neither task adds a toast. Removing the cloud token then leaves the last run
    // signed out, but with the bar off.
    rig.signIn();
    run(DictationTask::translate);
    run(DictationTask::ask);
    rig.keychain.remove(QStringLiteral("cloudToken"));
    rig.appSettings().setShowVoiceBar(false);
    run(DictationTask::translate);
    // Three of the five runs are translations, and each of them pastes its words, whether signed
    // in or not.
    EXPECT_EQ(rig.insertion.calls.filter("paste").size(), 3);
    EXPECT_EQ(panels.toastsShown.size(), 2) << "a notice while signed in or with the bar off";
}

// The words did not go in and wait on the clipboard: said as an error is, with the bar off too.
TEST_F(VoiceBarControllerTest, WordsLeftOnTheClipboardAreAnnouncedWhateverTheSetting)
{
    const VoiceBarPanelFactory::Toast onClipboard {
        QStringLiteral("Couldn’t paste here — the text is on the clipboard"),
        VoiceBarPanelFactory::Symbol::warning, VoiceBarPanelFactory::Tint::warn};
    make();
    const auto run = [&](InsertionOutcome outcome) {
        // Sets what the fake insertion reports for the paste, and so which outcome the controller
        // sees.
        rig.insertion.pasteResult = outcome;
        rig.startHeld();
        rig.say(EngineUpdate::makeFinalized(QStringLiteral("see you soon")));
        rig.advance(1s);
        rig.c().holdKeyUp(DictationTask::cleanup);
        ASSERT_TRUE(rig.waitIdle());
        rig.pump();
        rig.advance(VoiceBarController::toastHold);
    };
    run(InsertionOutcome::inserted);
    EXPECT_TRUE(panels.toastsShown.isEmpty());
    run(InsertionOutcome::onClipboard);
    EXPECT_EQ(panels.toastsShown, QList<VoiceBarPanelFactory::Toast> {onClipboard});
    // Even when the bar is turned off after make(), the clipboard warning is still shown.
    rig.appSettings().setShowVoiceBar(false);
    run(InsertionOutcome::onClipboard);
    EXPECT_EQ(panels.toastsShown, QList<VoiceBarPanelFactory::Toast>({onClipboard, onClipboard}));
}

TEST_F(VoiceBarControllerTest, AnErrorReplacesTheBarAtOnceAndItsToastHoldsThreeSeconds)
{
    make();
    rig.startHeld();
    panels.take();
    failSession();
    ASSERT_EQ(rig.c().state(), DictationState::idle);
    // The bar goes without a fade, the toast fades in; idle leaves the toast alone.
    QStringList expected = {"bar1 out", "bar1 gone"};
    for (const QString &step : shownSteps("notch")) {
        expected << QStringLiteral("toast1 ") + step;
    }
    EXPECT_EQ(panels.take(), expected);
    EXPECT_TRUE(bar->isShowingError());

    // The toast stays for exactly toastHold: nothing happens 1 ms before, and its 90 ms fade
    // starts at the mark.
    rig.advance(VoiceBarController::toastHold - 1ms);
    EXPECT_TRUE(panels.log.isEmpty());
    rig.advance(1ms);
    EXPECT_EQ(panels.take(), QStringList({"toast1 fade 0 90ms default"}));
    // Once fadeOutDuration passes, the toast is ordered out and destroyed.
    rig.advance(VoiceBarController::fadeOutDuration);
    EXPECT_EQ(panels.take(), QStringList({"toast1 out", "toast1 gone"}));
    EXPECT_EQ(panels.bars, 1) << "the bar came back after the session had ended";
    EXPECT_FALSE(bar->isShown());
    EXPECT_FALSE(bar->isShowingError());
}

// A notice at the start of a recording used to hide the bar for the rest of it: the toast's end
// only faded the toast out, and nothing showed the bar again until the next session.
TEST_F(VoiceBarControllerTest, AToastThatEndsWhileTheSessionRunsGivesThePlaceBackToTheBar)
{
    make();
    rig.startHeld();
    localeSwitched(QStringLiteral("English (United States)"));
    // bar1's four shown steps are followed by out and gone: the locale toast pushed the bar away.
    EXPECT_EQ(panels.of("bar1").mid(4), QStringList({"out", "gone"}));
    QSignalSpy levels(&bar->model(), &VoiceBarModel::levelsChanged);
    rig.advance(VoiceBarController::meterInterval);
    EXPECT_EQ(levels.size(), 1) << "the meter stops under a toast that covers the bar";

    panels.take();
    // The expected order has bar2 made and shown while toast1 fades, and toast1 ordered out only
    // after that.
    rig.advance(VoiceBarController::toastHold);
    rig.advance(VoiceBarController::fadeOutDuration);
    QStringList expected = {"toast1 fade 0 90ms default"};
    for (const QString &step : shownSteps("notch")) {
        expected << QStringLiteral("bar2 ") + step;
    }
    expected << QStringLiteral("toast1 out") << QStringLiteral("toast1 gone");
    EXPECT_EQ(panels.take(), expected);
    EXPECT_TRUE(bar->isShown());
    EXPECT_FALSE(bar->isShowingError());

    // The bar is the session's again: it fades out at idle.
    rig.c().holdKeyUp(DictationTask::cleanup);
    ASSERT_TRUE(rig.waitIdle());
    EXPECT_TRUE(panels.log.contains(QStringLiteral("bar2 fade 0 90ms default")));
}

TEST_F(VoiceBarControllerTest, ASecondToastReplacesTheFirstAndIsHeldAFullThreeSeconds)
{
    make();
    quota.show();
    rig.pump();
    // Two seconds into the first toast's hold, the second toast replaces it at once: toast1 goes
    // out without a fade.
    rig.advance(2s);
    localeSwitched(QStringLiteral("French"));
    EXPECT_EQ(panels.of("toast1"), shownSteps("notch") + QStringList({"out", "gone"}));
    EXPECT_EQ(panels.of("toast2"), shownSteps("notch"));
    panels.take();
    // The hold is counted from the second toast, so nothing ends when the first toast's remaining
    // second runs out.
    rig.advance(VoiceBarController::toastHold - 1ms);
    EXPECT_TRUE(panels.log.isEmpty()) << "the first toast's hold ended the second";
    rig.advance(1ms);
    EXPECT_EQ(panels.take(), QStringList({"toast2 fade 0 90ms default"}));
}

TEST_F(VoiceBarControllerTest, ANewSessionReplacesAToastAtOnce)
{
    make();
    quota.show();
    rig.pump();
    panels.take();
    // Starting a session removes the toast without a fade and shows bar1 in its place.
    rig.startHeld();
    QStringList expected = {"toast1 out", "toast1 gone"};
    for (const QString &step : shownSteps("notch")) {
        expected << QStringLiteral("bar1 ") + step;
    }
    EXPECT_EQ(panels.take(), expected);
    EXPECT_FALSE(bar->isShowingError());
    // The dismissed toast's hold does not reach the bar.
    rig.advance(VoiceBarController::toastHold);
    EXPECT_FALSE(panels.log.contains(QStringLiteral("bar1 fade 0 90ms default")));
    EXPECT_TRUE(bar->isShown());
}

TEST_F(VoiceBarControllerTest, TheStyleIsReadWhenAWindowIsMade)
{
    make();
    rig.startHeld();
    panels.take();
    // Changing the style while the bar is shown leaves that bar alone; the next window made, the
    // quota toast, uses the classic frame.
    rig.appSettings().setVoiceBarStyle(VoiceBarStyle::classic);
    rig.pump();
    EXPECT_TRUE(panels.log.isEmpty()) << "a style change redrew the bar on screen";
    quota.show();
    rig.pump();
    EXPECT_EQ(panels.of("toast1"), shownSteps("classic"));
}

TEST_F(VoiceBarControllerTest, TheCompanionHostTakingOverHidesTheBarAndGivesItBackFresh)
{
    // A companion host on a real local socket. The bridge is started on the rig's controller and
    // settings, and the test waits up to two seconds for it to connect before making the bar with
    // it.
    FakeCompanionHost host;
    FakePasteboard pasteboard;
    IslandBridge::Services services;
    services.clock = &rig.clock;
    services.socket = std::make_unique<QtCompanionSocket>();
    services.history = &rig.history;
    services.pasteboard = &pasteboard;
    services.socketPath = host.socketPath();
    services.appID = QStringLiteral("org.sonorvelle.Sonorvelle");
    IslandBridge bridge(std::move(services));
    ASSERT_TRUE(host.start());
    bridge.start(&rig.c(), &rig.appSettings());
    DictationRig::pump();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.isConnected(); }, 2000));
    make(&bridge);

    rig.startHeld();
    // Once the host has taken the session over, the bar fades out as it does at idle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.handedOver(); }, 2000));
    EXPECT_TRUE(panels.log.contains(QStringLiteral("bar1 fade 0 90ms default")))
        << panels.log.join(u'\n').toStdString();
    EXPECT_FALSE(bar->isShown());
    // Meter ticks pass while the session is handed over, so the test can see the returning bar
    // start with every level at zero.
    rig.advance(VoiceBarController::meterInterval * 3);

    // Stopping the host hands the session back: a new window, bar2, shows with a cleared meter
    // while the recording goes on.
    host.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge.handedOver(); }, 5000));
    EXPECT_EQ(panels.of("bar2"), shownSteps("notch"));
    EXPECT_EQ(bar->model().levels(), QList<float>(VoiceBarModel::levelCount, 0.0f));
    EXPECT_EQ(rig.c().state(), DictationState::recording);
    // The bar goes first, so it never outlives the bridge and host on this test's stack that it
    // points at.
    bar.reset();
}

// Twenty levels between two ticks: the newest twelve are drawn one per tick, oldest first; then the
// current level repeats until new ones come.
TEST_F(VoiceBarControllerTest, TheMeterDrawsTheNewestTwelveLevelsOnePerTick)
{
    make();
    rig.startHeld();
    QList<float> arrived;
    QObject::connect(&rig.c(), &DictationController::levelChanged,
                     [&](float level) { arrived << level; });
    for (int i = 1; i <= 20; ++i) {
        // Each buffer holds 4096 samples of one constant value, i/25, so the twenty buffers carry
        // rising sample values from 0.04 to 0.8.
        std::vector<float> samples(4096, float(i) / 25.0f);
        AudioBuffer buffer {48000, 1, samples};
        ASSERT_TRUE(rig.audioScript.engines.last()->deliver(buffer));
        rig.pump();
    }
    // Levels may arrive later than the deliveries, so this waits until at least twenty have been
    // signalled.
    ASSERT_TRUE(DictationRig::waitUntil([&] { return arrived.size() >= 20; }))
        << arrived.size() << " levels arrived";

    // With twenty levels arrived, newest holds entries 8 to 19. Fourteen ticks draw those twelve
    // and then two more.
    const QList<float> newest = arrived.mid(arrived.size() - 12);
    QList<float> drawn;
    for (int tick = 0; tick < 14; ++tick) {
        rig.advance(VoiceBarController::meterInterval);
        drawn << bar->model().levels().last();
    }
    EXPECT_EQ(drawn.mid(0, 12), newest);
    EXPECT_EQ(drawn.mid(12), QList<float>({rig.c().level(), rig.c().level()}));
    EXPECT_EQ(bar->model().levels().size(), VoiceBarModel::levelCount);
}

TEST_F(VoiceBarControllerTest, TheWindowGoesToThePointersScreenElseTheMainScreenElseStaysPut)
{
    // A second 1280x800 screen to the right of the first; its notch frame lands at 1920 +
    // (1280-480)/2 = 2320.
    const ScreenArea second {QRect(1920, 0, 1280, 800), QRect(1920, 0, 1280, 800)};
    struct Case
    {
        const char *name;
        std::optional<ScreenArea> pointer;
        std::optional<ScreenArea> main;
        QStringList frames;
    };
    const QList<Case> cases = {
        {"pointer's screen", second, fullHD, {"frame 2320,0 480x76"}},
        {"main screen", std::nullopt, fullHD, {"frame 720,0 480x76"}},
        {"no screen", std::nullopt, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pointerScreen = c.pointer;
        mainScreen = c.main;
        panels.take();
        // Each case builds a new controller, raises the quota notice and runs the clock for one
        // QuotaNotice interval.
        make();
        quota.show();
        rig.advance(QuotaNotice::interval);
        QStringList frames;
        for (const QString &line : panels.log) {
            if (line.contains(QStringLiteral(" frame "))) {
                // section(' ', 1) drops the window name and keeps the rest, e.g. "frame 720,0
                // 480x76".
                frames << line.section(u' ', 1);
            }
        }
        EXPECT_EQ(frames, c.frames);
        // With no screen at all, the toast still comes to the front, only without a frame line.
        EXPECT_TRUE(panels.log.join(u'\n').contains(QStringLiteral(" front")))
            << "the toast was not shown";
        // Resets the controller so the next case makes its own.
        bar.reset();
    }
}

} // namespace
} // namespace VoiceBarControllerTests
