/*
 * Tests that SignInPrompt asks the user to sign in only when the account holds no token. The alert
 * shows the localized texts with the sign-in button first, and choosing that button opens the
 * browser to the connect path and marks sign-in as pending. The fixture builds a manual clock, a
 * fake keychain backend, a session with no server behind it, a fake URL opener and a fake alert,
 * and feeds them into CloudAccount and then SignInPrompt. Unforced prompts are limited by the
 * clock's monotonic time, and only one alert is open at a time. A prompt at launch waits for the
 * keychain load and for an optional idle hook before it asks.
 */
#include "Core/SignInPrompt.h"

#include "Base/ManualClock.h"
#include "Core/CloudAccount.h"
#include "Core/CloudSession.h"
#include "Core/Keychain.h"
#include "Fakes/FakeKeychainBackend.h"
#include "Fakes/FakeModalAlert.h"
#include "Fakes/FakeUrlOpener.h"
#include "Support/L10n.h"
#include "TestSupport/QtPrinters.h"

#include <QTest>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

namespace SignInPromptTests {
namespace {

using namespace std::chrono_literals;

namespace {

class SignInPromptTest : public ::testing::Test
{
protected:
    // The keychain load finishes before any test body runs, so the account's signed-in state
    // already reflects the fake backend's items.
    SignInPromptTest() { QCoro::waitFor(keychain.load()); }

    // Blocks until the prompt coroutine ends, so by the time it returns the alert has been
    // answered and the answer has been acted on.
    void prompt(bool force) { QCoro::waitFor(signIn.prompt(force)); }

    ManualClock clock;
    FakeKeychainBackend backend;
    // Members are built in declaration order, and each one is constructed from those above it, so
    // reordering them would hand out objects that do not exist yet.
    Keychain keychain {&backend, clock};
    // Nothing listens there: the prompt never talks to the service.
    CloudSession session {QUrl(QStringLiteral("http://127.0.0.1:1"))};
    FakeUrlOpener opener;
    CloudAccount account {{&keychain, &session, &opener}};
    FakeModalAlert alert;
    SignInPrompt signIn {account, alert, clock};
};

TEST_F(SignInPromptTest, AsksWithTheTextsAndTheSignInButtonFirst)
{
    prompt(false);
    ASSERT_EQ(alert.shown.size(), 1);
    const L10n &l10n = L10n::shared();
    EXPECT_EQ(alert.shown[0].messageText, l10n.string(QStringLiteral("cloud.signInRequired")));
    EXPECT_EQ(alert.shown[0].informativeText,
              l10n.string(QStringLiteral("cloud.signInRequiredBody")));
    EXPECT_EQ(alert.shown[0].buttons,
              (QStringList {l10n.string(QStringLiteral("clean.signIn")),
                            l10n.string(QStringLiteral("common.later"))}));
    // Guards against the lookup returning the key itself, which would make the equality checks
    // above pass without any real translation.
    EXPECT_NE(alert.shown[0].messageText, QStringLiteral("cloud.signInRequired"));
}

TEST_F(SignInPromptTest, SignInOpensTheBrowserAndLaterDoesNothing)
{
    // The answer is a button index: 1 is the second button, "later", and 0 is the sign-in button.
    alert.answer = 1;
    prompt(false);
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_FALSE(account.isSignInPending());

    alert.answer = -1; // closed otherwise
    // Forced, so the interval left by the previous prompt cannot suppress this alert and the
    // assertion really tests the closed answer.
    prompt(true);
    EXPECT_TRUE(opener.opened.isEmpty());

    alert.answer = 0;
    prompt(true);
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0].path(), QStringLiteral("/app/connect"));
    EXPECT_TRUE(account.isSignInPending());
}

TEST_F(SignInPromptTest, ASignedInUserIsNeverAsked)
{
    // A stored token makes the account count as signed in, so neither an unforced nor a forced
    // prompt may show anything.
    keychain.set(QStringLiteral("token"), QStringLiteral("cloudToken"));
    prompt(false);
    prompt(true);
    EXPECT_TRUE(alert.shown.isEmpty());
}

TEST(SignInPromptAtLaunch, WaitsForTheKeychainAndAsksOnlyWhenItHoldsNoToken)
{
    struct Case
    {
        const char *name;
        bool tokenStored;
        qsizetype alerts;
    };
    const Case cases[] = {
        {"signed in", true, 0},
        {"signed out", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        FakeKeychainBackend backend;
        // Deferred mode holds each keychain reply until answerNext is called, which lets the test
        // look at the prompt while the load is still running.
        backend.mode = FakeKeychainBackend::Mode::deferred;
        if (c.tokenStored) {
            backend.items.insert(QStringLiteral("cloudToken"), "token");
        }
        Keychain keychain {&backend, clock};
        // The launch reads the keychain; the keyring takes its time to answer.
        QCoro::connect(keychain.load(), &keychain, [] {});
        CloudSession session {QUrl(QStringLiteral("http://127.0.0.1:1"))};
        FakeUrlOpener opener;
        CloudAccount account {{&keychain, &session, &opener}};
        FakeModalAlert alert;
        SignInPrompt signIn {account, alert, clock};

        // Returns at once; the alert can come only after the load completes.
        signIn.promptForCloud(false);
        EXPECT_TRUE(alert.shown.isEmpty()) << "asked before the keychain answered";
        // Releases every held backend reply until none remain.
        while (backend.answerNext()) { }
        ASSERT_TRUE(keychain.isLoaded());
        // Runs the prompt's continuation, which was queued when the load finished.
        QCoreApplication::processEvents();
        EXPECT_EQ(alert.shown.size(), c.alerts);
        EXPECT_FALSE(signIn.isShowing());
    }
}

TEST_F(SignInPromptTest, UnforcedPromptsWaitOneHundredTwentySecondsOfMonotonicTime)
{
    // Trace: the first alert at t=0 starts the interval. At 60 s an unforced prompt is refused,
    // while a forced one shows and restarts the interval at 60 s. At 180 s minus 1 ns the next
    // prompt is refused, and at 180 s it shows.
    prompt(false);
    clock.advance(60s);
    prompt(false);
    EXPECT_EQ(alert.shown.size(), 1) << "60 s later, not forced";
    prompt(true);
    EXPECT_EQ(alert.shown.size(), 2) << "60 s later, forced";

    // The forced prompt restarted the interval.
    clock.advance(120s - 1ns);
    prompt(false);
    EXPECT_EQ(alert.shown.size(), 2) << "just under 120 s after the forced one";
    clock.advance(1ns);
    prompt(false);
    EXPECT_EQ(alert.shown.size(), 3) << "exactly 120 s";

    // Moves only the wall-clock time back. The monotonic time still advances 120 s, so the
    // interval has passed and the alert shows.
    clock.setNow(clock.now().addDays(-1));
    clock.advance(120s);
    prompt(false);
    EXPECT_EQ(alert.shown.size(), 4) << "the wall clock set back a day";
}

TEST_F(SignInPromptTest, OneAlertAtATime)
{
    // holdOpen keeps the alert open until answerWith, so isShowing stays true while the forced
    // request arrives.
    alert.holdOpen = true;
    signIn.promptForCloud(false);
    ASSERT_TRUE(signIn.isShowing());
    // A forced request while an alert is open adds no second alert.
    signIn.promptForCloud(true);
    EXPECT_EQ(alert.shown.size(), 1);
    alert.answerWith(0);
    // The answer is handled asynchronously, so the test polls for up to 2 s until the prompt
    // closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signIn.isShowing(); }, 2000));
    EXPECT_EQ(opener.opened.size(), 1);
}

} // namespace

namespace {

// The alert takes the focus: it must not come up while the session that asked still inserts.
TEST_F(SignInPromptTest, WaitsUntilTheSessionHasEndedAndAsksOnlyIfStillSignedOut)
{
    bool idle = false;
    // The hook polls a flag every 5 ms, and promptForCloud awaits it before showing anything.
    signIn.setWaitUntilIdle([&idle]() -> QCoro::Task<> {
        while (!idle) {
            co_await QCoro::sleepFor(5ms);
        }
    });
    signIn.promptForCloud(false);
    // About ten polls of the hook pass here without an alert.
    QTest::qWait(50);
    EXPECT_TRUE(alert.shown.isEmpty());
    idle = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alert.shown.isEmpty(); }, 2000));

    // Signed in while the session ran: nothing to ask.
    idle = false;
    signIn.promptForCloud(true);
    // The token arrives after the request but before the idle point, so the prompt must check the
    // signed-in state again after waiting.
    keychain.set(QStringLiteral("token"), QStringLiteral("cloudToken"));
    idle = true;
    // The prompt finishes without a second alert because the account is signed in by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signIn.isShowing(); }, 2000));
    EXPECT_EQ(alert.shown.size(), 1);
}

} // namespace

} // namespace
} // namespace SignInPromptTests
