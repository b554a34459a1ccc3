/*
 * Drives the account tab's model against a loopback cloud service. Each test builds an AccountRig,
 * scripts the replies the service gives on the usage path, then constructs the model, which starts
 * its usage query at once. Tests then wait either for the model to leave the loading state or for
 * the session to have no transfer left. After that they check the request the service saw, the
 * figures the model formats, and that the account stays signed in. Token changes reach the model
 * through the account's stateChanged signal, and the model only asks again when the token it reads
 * differs.
 */
#include "UI/Settings/AccountTabModel.h"

#include "Base/ManualClock.h"
#include "Core/CloudAccount.h"
#include "Core/CloudSession.h"
#include "Core/CloudSync.h"
#include "Core/Keychain.h"
#include "Fakes/FakeKeychainBackend.h"
#include "Fakes/FakeUrlOpener.h"
#include "Fakes/TestAppSettings.h"
#include "Support/L10n.h"
#include "TestSupport/FakeCloudService.h"
#include "TestSupport/PoolHold.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace AccountTabModelTests {
namespace {

using namespace std::chrono_literals;
using Reply = FakeCloudService::Reply;
using UsageState = AccountTabModel::UsageState;

namespace {

// Path the service scripts and records; tests count the requests made to it to prove nothing was
// asked twice.
const std::string kUsage = "/api/cleanup/usage";
// A body with every key the model needs: 12 of 200 requests gives a fraction of 0.06, and 125 of
// 1000 cost micros gives 0.125, shown as 13%.
const std::string kGood = R"({"tier":"free","requests":{"used":12,"limit":200},)"
                          R"("costMicros":{"used":125,"limit":1000},)"
                          R"("resetAt":"2026-12-10T00:00:00Z"})";

// The account on a keychain that holds a token (unless a test empties it), its sync switch and
// the session, all pointed at the loopback service.
struct AccountRig
{
    // Serves scripted replies and records each request; declared first because the session below
    // is built from its base URL.
    FakeCloudService service;
    // The sync switch reads and writes the settings and defaults this holds.
    TestAppSettings store {true};
    ManualClock clock;
    FakeKeychainBackend backend;
    // Declared after the backend and clock, since members are built in declaration order and the
    // keychain takes both.
    Keychain keychain {&backend, clock};
    // Every request the model makes goes to the fake service through this session.
    CloudSession session {service.baseURL()};
    FakeUrlOpener opener;
    // The account and sync are built in the constructor body, only after the keychain has been
    // loaded and given its entries.
    std::unique_ptr<CloudAccount> account;
    std::unique_ptr<CloudSync> sync;

    explicit AccountRig(const QString &token = QStringLiteral("tok-1"),
                        const QString &email = QStringLiteral("ada@example.org"))
    {
        // English is applied so the title and reset line can be compared as English text.
        L10n::shared().apply(QStringLiteral("en"));
        // The keychain load is awaited before any key is written to it.
        QCoro::waitFor(keychain.load());
        // An empty token leaves the keychain with no entries at all, the signed-out start the
        // sign-in test needs.
        if (!token.isEmpty()) {
            keychain.set(token, CloudAccount::tokenKey);
            keychain.set(email, CloudAccount::emailKey);
        }
        account =
            std::make_unique<CloudAccount>(CloudAccount::Services {&keychain, &session, &opener});
        sync = std::make_unique<CloudSync>(CloudSync::Services {
            store.settings.get(), &store.defaults, &session, account.get(), &clock});
    }

    // The model starts its fetch in its constructor, so replies must be scripted before this is
    // called.
    std::unique_ptr<AccountTabModel> make()
    {
        return std::make_unique<AccountTabModel>(L10n::shared(), account.get(), sync.get(),
                                                 &session);
    }

    // Until the model's query has its answer (or the deadline passed).
    static bool answered(AccountTabModel &model)
    {
        // Runs the event loop for up to 5000 ms; false means the model was still loading when time
        // ran out.
        return QTest::qWaitFor([&] { return model.usageState() != UsageState::loading; }, 5000);
    }

    // Until no transfer is left, so that a late answer has surely come back.
    bool drained()
    {
        // Waits on the session rather than the model, for tests where the model is meant to stay
        // loading or drop a late reply.
        return QTest::qWaitFor([&] { return session.transfersInFlight() == 0; }, 5000);
    }
};

} // namespace

TEST(AccountTabModel, AsksForTheUsageWithTheBearerTokenAloneAndShowsTheFigures)
{
    AccountRig rig;
    rig.service.script(kUsage, Reply::json(kGood));
    auto model = rig.make();
    EXPECT_TRUE(model->hasToken());
    // Right after construction the query is in flight, so the state is still loading.
    EXPECT_EQ(model->usageState(), UsageState::loading);
    ASSERT_TRUE(AccountRig::answered(*model));

    const auto requests = rig.service.requests(kUsage);
    ASSERT_EQ(requests.size(), 1u);
    const auto &request = requests.front();
    EXPECT_EQ(request.method, "GET");
    // Empty query and body: the Authorization header is the only thing the request carries from
    // the account.
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    // Only what the HTTP stack itself sends accompanies the token.
    const std::set<std::string> transport = {
        "host",        "connection",  "accept-encoding", "accept-language", "user-agent",
        "remote_addr", "remote_port", "local_addr",      "local_port"};
    // Any header that is neither authorization nor in the transport set fails, with its name and
    // value printed.
    for (const auto &[name, value] : request.headers) {
        std::string lower = name;
        for (char &c : lower) {
            // Header names are compared lowercased because HTTP names ignore case; the unsigned
            // char cast keeps tolower defined for bytes above 127.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_TRUE(lower == "authorization" || transport.count(lower)) << name << ": " << value;
    }

    EXPECT_EQ(model->usageState(), UsageState::loaded);
    EXPECT_EQ(model->requestsDetail(), QStringLiteral("12 / 200"));
    // 12 / 200 = 0.06, well below the warning level, so requestsWarn is false.
    EXPECT_DOUBLE_EQ(model->requestsFraction(), 0.06);
    EXPECT_FALSE(model->requestsWarn());
    // 125 / 1000 is 12.5%, which rounds half away from zero to 13%.
    EXPECT_EQ(model->costDetail(), QStringLiteral("13%"));
    EXPECT_DOUBLE_EQ(model->costFraction(), 0.125);
    EXPECT_TRUE(model->resetLine().startsWith(QStringLiteral("Resets daily at ")))
        << model->resetLine().toStdString();
    // No unfilled placeholder may remain once the time is put into the line.
    EXPECT_FALSE(model->resetLine().contains(QStringLiteral("%@")));
    EXPECT_TRUE(rig.account->isSignedIn());
}

// Any reply but a 200 with the whole record shows "Could not load usage"; none signs the user
// out, a 401 included, and none is asked again.
TEST(AccountTabModel, BadRepliesShowTheFailureAndNeverSignOut)
{
    // Each case runs on its own rig so one reply's effects cannot carry into the next.
    struct Case
    {
        const char *name;
        Reply reply;
    };
    // The good body, but the service cuts the connection partway through it.
    Reply dropped = Reply::json(kGood);
    dropped.dropMidBody = true;
    // A body that is not JSON, served as HTML.
    Reply html = Reply::json("<html>usage</html>");
    html.contentType = "text/html";
    const Case cases[] = {
        {"201", Reply::json(kGood, 201)},
        {"204", Reply::json("", 204)},
        {"401", Reply::json(R"({"error":"unauthorized"})", 401)},
        {"500", Reply::json(kGood, 500)},
        {"302", Reply::json(kGood, 302)},
        {"no tier",
         Reply::json(R"({"requests":{"used":1,"limit":2},)"
                     R"("costMicros":{"used":1,"limit":2},"resetAt":"x"})")},
        {"used a text",
         Reply::json(R"({"tier":"free","requests":{"used":"1","limit":2},)"
                     R"("costMicros":{"used":1,"limit":2},"resetAt":"x"})")},
        {"limit a float",
         Reply::json(R"({"tier":"free","requests":{"used":1,"limit":2.5},)"
                     R"("costMicros":{"used":1,"limit":2},"resetAt":"x"})")},
        {"null pair",
         Reply::json(R"({"tier":"free","requests":null,)"
                     R"("costMicros":{"used":1,"limit":2},"resetAt":"x"})")},
        {"not JSON", html},
        {"cut off", dropped},
    };
    for (const Case &c : cases) {
        AccountRig rig;
        rig.service.script(kUsage, c.reply);
        auto model = rig.make();
        ASSERT_TRUE(AccountRig::answered(*model)) << c.name;
        EXPECT_EQ(model->usageState(), UsageState::failed) << c.name;
        EXPECT_TRUE(model->usageFailed()) << c.name;
        EXPECT_TRUE(model->requestsDetail().isEmpty()) << c.name;
        EXPECT_TRUE(rig.account->isSignedIn()) << c.name;
        EXPECT_EQ(rig.account->storedToken(), std::optional<QString>(QStringLiteral("tok-1")))
            << c.name;
        EXPECT_TRUE(model->hasToken()) << c.name;
        // Exactly one request per case: a failure is not retried.
        EXPECT_EQ(rig.service.requests(kUsage).size(), 1u) << c.name;
        // No logout call reached the service, not even after the 401.
        EXPECT_TRUE(rig.service.requests("/api/app/logout").empty()) << c.name;
    }

    // A service nobody answers for: the transfer error shows the same way.
    AccountRig rig;
    // Nothing answers on this port, so the model sees a transfer error instead of a reply.
    CloudSession nowhere(QUrl(QStringLiteral("http://127.0.0.1:1")));
    AccountTabModel model(L10n::shared(), rig.account.get(), rig.sync.get(), &nowhere);
    ASSERT_TRUE(AccountRig::answered(model));
    EXPECT_EQ(model.usageState(), UsageState::failed);
    EXPECT_TRUE(rig.account->isSignedIn());
}

// A reset time with fractional seconds leaves out only the reset line.
TEST(AccountTabModel, AResetTimeThatDoesNotParseLeavesOutOnlyTheResetLine)
{
    AccountRig rig;
    // 160 / 200 = 0.8 reaches the warning level; a cost limit of 0 gives a fraction of 0 and "0%".
    rig.service.script(kUsage,
                       Reply::json(R"({"tier":"free","requests":{"used":160,"limit":200},)"
                                   R"("costMicros":{"used":5,"limit":0},)"
                                   R"("resetAt":"2026-12-10T00:00:00.000Z"})"));
    auto model = rig.make();
    ASSERT_TRUE(AccountRig::answered(*model));
    EXPECT_EQ(model->usageState(), UsageState::loaded);
    EXPECT_EQ(model->requestsDetail(), QStringLiteral("160 / 200"));
    EXPECT_TRUE(model->requestsWarn());
    EXPECT_EQ(model->costDetail(), QStringLiteral("0%"));
    // A zero fraction gives no fill at all on a 300-wide bar.
    EXPECT_DOUBLE_EQ(model->fillWidth(model->costFraction(), 300), 0);
    // Fractional seconds do not parse, so only the reset line is empty while the figures still
    // load.
    EXPECT_TRUE(model->resetLine().isEmpty());
}

TEST(AccountTabModel, AReplyThatArrivesAfterSignOutIsDropped)
{
    AccountRig rig;
    Reply slow = Reply::json(kGood);
    // The delay keeps the request in flight while the sign-out happens.
    slow.delay = 300ms;
    rig.service.script(kUsage, slow);
    auto model = rig.make();
    // Signing out only after the request has reached the service makes the reply certain to arrive
    // afterwards.
    ASSERT_TRUE(rig.service.waitForRequests(kUsage, 1));
    QSignalSpy flips(model.get(), &AccountTabModel::hasTokenChanged);

    rig.account->signOut();
    // A single sign-out flips the token flag once.
    EXPECT_EQ(flips.count(), 1);
    EXPECT_FALSE(model->hasToken());
    EXPECT_FALSE(model->signedIn());
    ASSERT_TRUE(rig.drained());
    // A short extra wait lets any queued handling of the late reply run before the checks.
    QTest::qWait(20);
    // The late reply was discarded: still loading, with no usage record.
    EXPECT_EQ(model->usageState(), UsageState::loading);
    EXPECT_FALSE(model->usage());
    // The flip ran the fetch again, which found no token and asked nothing.
    EXPECT_EQ(rig.service.requests(kUsage).size(), 1u);
}

TEST(AccountTabModel, ANewerFetchOvertakesAnOlderOneAndASignInFetchesAgain)
{
    // An empty token: the rig writes nothing to the keychain.
    AccountRig rig {QString()};
    auto model = rig.make();
    EXPECT_FALSE(model->hasToken());
    EXPECT_FALSE(model->signedIn());
    EXPECT_EQ(model->accountTitle(), QStringLiteral("Not signed in"));

    // Signed in elsewhere: the token flag flips and the usage is asked for.
    Reply older = Reply::json(R"({"tier":"free","requests":{"used":1,"limit":200},)"
                              R"("costMicros":{"used":0,"limit":1000},"resetAt":""})");
    older.delay = 300ms;
    // The first request gets this delayed reply and the second gets the good body.
    rig.service.script(kUsage, older);
    rig.service.script(kUsage, Reply::json(kGood));
    rig.keychain.set(QStringLiteral("tok-2"), CloudAccount::tokenKey);
    // Emitting the account's signal makes the model re-read the token, find tok-2 and start a
    // fetch.
    Q_EMIT rig.account->stateChanged();
    EXPECT_TRUE(model->hasToken());
    ASSERT_TRUE(rig.service.waitForRequests(kUsage, 1));

    // A second fetch started directly; its quick answer sets 12 / 200 while the first is still
    // delayed.
    QCoro::waitFor(model->fetchUsage());
    EXPECT_EQ(model->requestsDetail(), QStringLiteral("12 / 200"));
    ASSERT_TRUE(rig.drained());
    QTest::qWait(20);
    // The older fetch's slow answer came back and was dropped, so the newer figures stay.
    EXPECT_EQ(model->requestsDetail(), QStringLiteral("12 / 200"));
    const auto requests = rig.service.requests(kUsage);
    ASSERT_EQ(requests.size(), 2u);
    // The newer request carried the token set above.
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer tok-2");

    // A change the account announces that leaves the token as it was asks nothing again.
    Q_EMIT rig.account->stateChanged();
    QTest::qWait(20);
    EXPECT_EQ(rig.service.requests(kUsage).size(), 2u);
    EXPECT_EQ(model->usageState(), UsageState::loaded);
}

TEST(AccountTabModel, TitleSyncSwitchSignInAndSignOut)
{
    {
        // A token with an empty email: the title falls back to a generic text that follows the
        // interface language.
        AccountRig rig(QStringLiteral("tok-1"), QString());
        auto model = rig.make();
        EXPECT_TRUE(model->signedIn());
        EXPECT_EQ(model->accountTitle(), QStringLiteral("Signed in"));
        L10n::shared().apply(QStringLiteral("de"));
        EXPECT_EQ(model->accountTitle(), QStringLiteral("Angemeldet"));
        // English restored so the checks below compare English text.
        L10n::shared().apply(QStringLiteral("en"));
    }

    AccountRig rig;
    auto model = rig.make();
    // With an email stored, the email is the title.
    EXPECT_EQ(model->accountTitle(), QStringLiteral("ada@example.org"));

    QSignalSpy switched(model.get(), &AccountTabModel::syncEnabledChanged);
    EXPECT_TRUE(model->syncEnabled());
    // The switch writes through to CloudSync and the stored defaults, and the model announces the
    // change once.
    model->setSyncEnabled(false);
    EXPECT_FALSE(rig.sync->enabled());
    EXPECT_EQ(rig.store.defaults.boolValue(CloudSync::enabledKey), std::optional<bool>(false));
    EXPECT_EQ(switched.count(), 1);
    // A change made on CloudSync directly shows in the model too.
    rig.sync->setEnabled(true);
    EXPECT_TRUE(model->syncEnabled());

    // Signing out through the model clears the stored token.
    model->signOut();
    EXPECT_FALSE(model->signedIn());
    EXPECT_FALSE(rig.account->storedToken());
    // Sign-in only opens the connect page in the browser; the tab stays signed out until a token
    // arrives.
    model->signIn();
    ASSERT_EQ(rig.opener.opened.size(), 1);
    EXPECT_TRUE(rig.opener.opened.front().toString().contains(QStringLiteral("/app/connect")));
    EXPECT_FALSE(model->signedIn());
}

// A build without the cloud: signed out, nothing asked, and the switch writes nothing.
TEST(AccountTabModel, WithoutAccountOrSyncTheTabIsSignedOut)
{
    L10n::shared().apply(QStringLiteral("en"));
    // All three services are null.
    AccountTabModel model(L10n::shared(), nullptr, nullptr, nullptr);
    EXPECT_FALSE(model.signedIn());
    EXPECT_FALSE(model.hasToken());
    EXPECT_FALSE(model.syncEnabled());
    // With nothing behind it, each action runs without effect.
    model.setSyncEnabled(true);
    model.signIn();
    model.signOut();
    QCoro::waitFor(model.fetchUsage());
    // With no account and no session, a fetch never leaves the loading state.
    EXPECT_EQ(model.usageState(), UsageState::loading);
}

// The usage reply is read on the thread pool, as every reply is: while the pool is busy the answer
// waits, and the window goes on being drawn.
TEST(AccountTabModel, TheUsageReplyIsReadOffTheMainThread)
{
    AccountRig rig;
    rig.service.script(kUsage, Reply::json(kGood));
    // Held before the model is built, so the reply cannot be read before the check below.
    auto hold = std::make_unique<PoolHold>();
    auto model = rig.make();
    ASSERT_TRUE(rig.service.waitForRequests(kUsage, 1));
    ASSERT_TRUE(rig.drained());
    // Delivers queued main-thread events; had the reply been read on the main thread, the state
    // would already be loaded.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->usageState(), UsageState::loading) << "the reply was read on the main thread";
    // Releasing the pool lets the waiting read run and the model load.
    hold.reset();
    ASSERT_TRUE(AccountRig::answered(*model));
    EXPECT_EQ(model->usageState(), UsageState::loaded);
}

} // namespace
} // namespace AccountTabModelTests
