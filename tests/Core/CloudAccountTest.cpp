/*
 * Tests the cloud account: its proof-key helpers, the request helpers get, post and send with the
 * way they map replies to results or errors, and the account's sign-in, refresh and sign-out. Each
 * account runs against a fake service, an in-memory keychain and an opener that records the pages
 * it is asked to show. Sign-in opens a connect page carrying a challenge and a state;
 * handleCallback checks the code and state that come back, and an exchange then stores the token.
 * refresh asks /api/me with the stored token, and signOut clears the keychain at once and tells
 * the service afterwards. Tests observe stateChanged and the keychain's items.
 */
#include "Core/CloudAccount.h"

#include "Base/ManualClock.h"
#include "Core/CloudSession.h"
#include "Core/CloudTransferError.h"
#include "Core/DebugLogCapture.h"
#include "Core/Keychain.h"
#include "Fakes/FakeKeychainBackend.h"
#include "Fakes/FakeUrlOpener.h"
#include "TestSupport/FakeCloudService.h"
#include "TestSupport/PoolHold.h"
#include "TestSupport/QtPrinters.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <memory>

namespace CloudAccountTests {
namespace {

using namespace std::chrono_literals;
using Reply = FakeCloudService::Reply;
using State = CloudAccount::State;

namespace {

// An account on the fake service, an in-memory keychain holding `stored`, and an opener that
// records the browser's page.
class AccountRig
{
public:
    // The keychain is loaded before the account is built, so the account starts from `stored`; the
    // spy is attached after construction, so it counts only later publications.
    explicit AccountRig(QHash<QString, QByteArray> stored = {})
    {
        backend.items = std::move(stored);
        QCoro::waitFor(keychain.load());
        account =
            std::make_unique<CloudAccount>(CloudAccount::Services {&keychain, &session, &opener});
        spy = std::make_unique<QSignalSpy>(account.get(), &CloudAccount::stateChanged);
    }

    // Starts a sign-in and answers it as the browser would; true when the account took it.
    bool completeSignIn(const QString &code = QStringLiteral("the-code"))
    {
        account->signIn();
        // The state comes from the page of the latest sign-in; a sign-in started earlier would
        // carry a different state.
        const QUrlQuery page(opener.opened.last());
        return account->handleCallback(
            QUrl(QStringLiteral("sonorvelle://auth?code=%1&state=%2")
                     .arg(code, page.queryItemValue(QStringLiteral("state")))));
    }

    bool waitForPublications(int count)
    {
        // Processes events while it polls, for up to 5 s; false if fewer publications arrived by
        // then.
        return QTest::qWaitFor([&] { return spy->count() >= count; }, 5000);
    }

    std::optional<QString> item(const QString &key) const { return keychain.get(key); }

    // Members are built in declaration order: the session needs the service's base URL, and the
    // keychain needs the backend and the clock, so these must stay declared above them.
    FakeCloudService service;
    CloudSession session {service.baseURL()};
    FakeKeychainBackend backend;
    ManualClock clock;
    Keychain keychain {&backend, clock};
    FakeUrlOpener opener;
    std::unique_ptr<CloudAccount> account;
    std::unique_ptr<QSignalSpy> spy;
};

// The reply or the exception of a request (QCoro::waitFor would never return from a task that
// throws).
struct Outcome
{
    std::optional<Json::Object> reply;
    std::exception_ptr error;
};

Outcome outcomeOf(QCoro::Task<Json::Object> task)
{
    // An exception becomes the error of the Outcome, which waitFor can return; tests then rethrow
    // it to check its type.
    auto wrapped = [](QCoro::Task<Json::Object> task) -> QCoro::Task<Outcome> {
        try {
            Json::Object reply = co_await std::move(task);
            co_return Outcome {std::move(reply), nullptr};
        } catch (...) {
            co_return Outcome {std::nullopt, std::current_exception()};
        }
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}

QHash<QString, QByteArray> signedInItems(const QByteArray &token = "old-token")
{
    // The three items of a signed-in account; no device ID is included.
    return {{QStringLiteral("cloudToken"), token},
            {QStringLiteral("cloudEmail"), "old@example.org"},
            {QStringLiteral("cloudTier"), "pro"}};
}

// MARK: Proof key

TEST(CloudAccountProofKey, TheChallengeMatchesTheRfc7636Example)
{
    // The challenge is checked against a fixed verifier and challenge pair, so any change in
    // hashing or encoding shows up here.
    EXPECT_EQ(
        CloudAccount::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(CloudAccountProofKey, RandomValuesAreUnpaddedBase64UrlOfTheirLength)
{
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString verifier = CloudAccount::randomURLBase64(32);
        const QString state = CloudAccount::randomURLBase64(16);
        // Unpadded base64 of n bytes has ceil(4n/3) characters: 32 bytes give 43 and 16 bytes give
        // 22.
        EXPECT_EQ(verifier.size(), 43);
        EXPECT_EQ(state.size(), 22);
        EXPECT_TRUE(alphabet.match(verifier).hasMatch()) << qPrintable(verifier);
        EXPECT_TRUE(alphabet.match(state).hasMatch()) << qPrintable(state);
        seen.insert(verifier);
    }
    // 200 distinct verifiers from 200 calls shows that each call draws fresh values.
    EXPECT_EQ(seen.size(), 200);
}

// MARK: Requests and the status table

struct StatusCase
{
    const char *name;
    Reply reply;
    // Absent: the call succeeds with `dictionary`.
    std::optional<CloudAccount::NetworkError::Kind> error;
    // Checked only when an error is expected.
    int status = 0;
    // A success whose body holds no usable object is expected to yield this empty object.
    Json::Object dictionary = Json::Object::object();
};

class CloudAccountStatusTest : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(CloudAccountStatusTest, MapsTheAnswer)
{
    const StatusCase &c = GetParam();
    FakeCloudService service;
    CloudSession session(service.baseURL());
    service.script("/api/me", c.reply);
    const Outcome outcome =
        outcomeOf(CloudAccount::get(session, QStringLiteral("me"), QStringLiteral("t")));
    // Rethrowing the captured error lets the catch clause check its type and read its kind and
    // status; any other exception type escapes and fails the test.
    try {
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        EXPECT_FALSE(c.error.has_value()) << c.name << ": no error raised";
        EXPECT_EQ(outcome.reply, c.dictionary) << c.name;
    } catch (const CloudAccount::NetworkError &error) {
        ASSERT_TRUE(c.error.has_value()) << c.name << ": " << error.what();
        EXPECT_EQ(error.kind(), *c.error) << c.name;
        EXPECT_EQ(error.status(), c.status) << c.name;
    }
}

Reply withType(Reply reply, std::string type)
{
    reply.contentType = std::move(type);
    return reply;
}

// The case's name stands for it in test listings, which ctest reads.
void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.name;
}

StatusCase succeeds(const char *name, Reply reply, Json::Object dictionary = Json::Object::object())
{
    return {name, std::move(reply), std::nullopt, 0, std::move(dictionary)};
}

StatusCase fails(const char *name, Reply reply, CloudAccount::NetworkError::Kind kind, int status)
{
    return {name, std::move(reply), kind, status, Json::Object::object()};
}

using Kind = CloudAccount::NetworkError::Kind;

// Every 2xx reply succeeds, and a body that is empty, not an object, not JSON or not valid UTF-8
// yields the empty object; only 401 is unauthorized, and any other status outside 2xx, a redirect
// included, is a server error that carries its status.
INSTANTIATE_TEST_SUITE_P(
    Table, CloudAccountStatusTest,
    ::testing::Values(succeeds("object", Reply::json(R"({"email":"a@b","n":1})"),
                               Json::Object {{"email", "a@b"}, {"n", 1}}),
                      succeeds("no content", Reply::json("", 204)),
                      succeeds("empty body", Reply::json("")), succeeds("array", Reply::json("[]")),
                      succeeds("string", Reply::json(R"("hello")")),
                      succeeds("not JSON", withType(Reply::json("<html>busy</html>"), "text/html")),
                      succeeds("broken JSON", Reply::json(R"({"email": )")),
                      succeeds("invalid UTF-8", Reply::json("{\"email\":\"\xff\xfe\"}")),
                      // Read with the bound on nesting of every JSON document: no such object
                      // is built in memory.
                      succeeds("nested deeper than any answer",
                               Reply::json(R"({"email":"a@b","x":)" + std::string(300, '[')
                                           + std::string(300, ']') + "}")),
                      fails("401 with a body", Reply::json(R"({"email":"x"})", 401),
                            Kind::unauthorized, 401),
                      fails("404", Reply::json("{}", 404), Kind::server, 404),
                      fails("500", Reply::json("{}", 500), Kind::server, 500),
                      fails("redirect", Reply::json("", 307), Kind::server, 307)),
    [](const auto &info) {
        // Parameter names may hold only letters, digits and underscores, so "401 with a body"
        // becomes 401_with_a_body.
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

TEST(CloudAccountRequests, AStalledReplyFailsAsATransferErrorAtItsTimeOut)
{
    FakeCloudService service;
    CloudSession session(service.baseURL());
    Reply stalled;
    // The reply waits 5 s while the request allows 200 ms, so the timeout comes first and surfaces
    // as a transfer error, not as a NetworkError.
    stalled.delay = 5s;
    service.script("/api/me", stalled);
    CloudRequest request = session.request(QStringLiteral("me"));
    request.timeout = 200ms;
    const Outcome outcome = outcomeOf(CloudAccount::send(session, request));
    try {
        ASSERT_TRUE(outcome.error) << "no error raised";
        std::rethrow_exception(outcome.error);
    } catch (const CloudTransferError &error) {
        EXPECT_EQ(error.kind(), CloudReply::TransferError::timedOut);
    }
}

// The account's answers are a few hundred bytes: one of 100 kB is cut off unread, whatever it
// holds.
TEST(CloudAccountRequests, AnAnswerPastTheAccountsBoundIsCutOffUnread)
{
    FakeCloudService service;
    CloudSession session(service.baseURL());
    const std::string padded = R"({"email":"a@b","pad":")" + std::string(100 * 1024, 'p') + "\"}";
    // Both the GET and the POST path must refuse the padded answer.
    service.respond("/api/me", Reply::json(padded));
    service.respond("/api/app/token", Reply::json(padded));
    const Outcome outcomes[] = {
        outcomeOf(CloudAccount::get(session, QStringLiteral("me"), QStringLiteral("t"))),
        outcomeOf(CloudAccount::post(session, QStringLiteral("app/token"), Json::Object::object(),
                                     std::nullopt)),
    };
    for (const Outcome &outcome : outcomes) {
        try {
            ASSERT_TRUE(outcome.error) << "the answer was read";
            std::rethrow_exception(outcome.error);
        } catch (const CloudTransferError &error) {
            EXPECT_EQ(error.kind(), CloudReply::TransferError::tooLarge);
        }
    }
}

TEST(CloudAccountRequests, GetAlwaysSendsTheTokenAndPostOnlyWhenGiven)
{
    FakeCloudService service;
    CloudSession session(service.baseURL());
    QCoro::waitFor(CloudAccount::get(session, QStringLiteral("me"), QStringLiteral("abc")));
    QCoro::waitFor(CloudAccount::post(session, QStringLiteral("app/token"),
                                      Json::Object {{"code", "c"}}, std::nullopt));
    QCoro::waitFor(CloudAccount::post(session, QStringLiteral("app/logout"), Json::Object::object(),
                                      QStringLiteral("abc")));
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    // A GET carries no body and so no Content-Type; the POST without a token has no Authorization
    // header, and an empty object is sent as "{}".
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
    EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_FALSE(seen[1].hasHeader("Authorization"));
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"code":"c"})");
    EXPECT_EQ(seen[2].path, "/api/app/logout");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer abc");
    EXPECT_EQ(seen[2].body, "{}");
}

// MARK: State at construction

TEST(CloudAccountState, StartsFromTheKeychain)
{
    AccountRig out;
    EXPECT_EQ(out.account->state(), State::signedOut());

    AccountRig in({{QStringLiteral("cloudToken"), "t"}});
    // A stored token without an e-mail or a tier reads as signed in with an empty e-mail and the
    // free tier, and building the account sends no request.
    EXPECT_EQ(in.account->state(), State::signedIn(QString(), QStringLiteral("free")));
    EXPECT_EQ(in.service.requestCount(), 0u);
}

TEST(CloudAccountState, TakesTheStoredAccountOnceTheKeychainHasAnswered)
{
    FakeCloudService service;
    CloudSession session(service.baseURL());
    FakeKeychainBackend backend;
    backend.items = signedInItems();
    // In deferred mode the backend holds back its answers until answerNext, so the account is
    // built while the keychain is still loading.
    backend.mode = FakeKeychainBackend::Mode::deferred;
    ManualClock clock;
    Keychain keychain(&backend, clock);
    FakeUrlOpener opener;
    auto load = keychain.load();
    CloudAccount account({&keychain, &session, &opener});
    EXPECT_FALSE(account.isSignedIn());
    // Drains every held answer; the account then takes the stored account without being built
    // again.
    while (backend.answerNext()) { }
    QCoro::waitFor(std::move(load));
    EXPECT_EQ(account.state(),
              State::signedIn(QStringLiteral("old@example.org"), QStringLiteral("pro")));
}

// MARK: Sign-in

TEST(CloudAccountSignIn, OpensTheConnectPageWithChallengeAndState)
{
    AccountRig rig;
    rig.account->signIn();
    ASSERT_EQ(rig.opener.opened.size(), 1);
    const QUrl page = rig.opener.opened.first();
    EXPECT_EQ(page.path(), QStringLiteral("/app/connect"));
    EXPECT_EQ(page.host(), QStringLiteral("127.0.0.1"));
    const auto items = QUrlQuery(page).queryItems();
    // Exactly three items in this order: the app, a 43-character challenge, as long as any
    // unpadded base64 of 32 bytes, and a 22-character state, the length of randomURLBase64(16).
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0],
              (QPair<QString, QString>(QStringLiteral("app"), QStringLiteral("sonorvelle"))));
    EXPECT_EQ(items[1].first, QStringLiteral("challenge"));
    EXPECT_EQ(items[1].second.size(), 43);
    EXPECT_EQ(items[2].first, QStringLiteral("state"));
    EXPECT_EQ(items[2].second.size(), 22);
    EXPECT_TRUE(rig.account->isSignInPending());
}

TEST(CloudAccountSignIn, TheExchangeStoresTheAccountAndPublishesIt)
{
    AccountRig rig;
    rig.service.script(
        "/api/app/token",
        Reply::json(R"({"token":"new-token","email":"me@example.org","tier":"pro"})"));
    rig.account->signIn();
    // The callback below writes the code as c%2B1, and the service must receive a literal plus,
    // "c+1", not a space.
    const QUrlQuery page(rig.opener.opened.last());
    // Items in another order and extra ones are fine.
    ASSERT_TRUE(
        rig.account->handleCallback(QUrl(QStringLiteral("sonorvelle://auth?state=%1&x=1&code=c%2B1")
                                             .arg(page.queryItemValue(QStringLiteral("state"))))));
    ASSERT_TRUE(rig.waitForPublications(1));

    EXPECT_EQ(rig.account->state(),
              State::signedIn(QStringLiteral("me@example.org"), QStringLiteral("pro")));
    EXPECT_EQ(rig.item(QStringLiteral("cloudToken")), QStringLiteral("new-token"));
    EXPECT_EQ(rig.item(QStringLiteral("cloudEmail")), QStringLiteral("me@example.org"));
    EXPECT_EQ(rig.item(QStringLiteral("cloudTier")), QStringLiteral("pro"));
    const auto device = rig.item(QStringLiteral("cloudDeviceID"));
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE(Json::parseUuid(*device).has_value());
    // The device ID is a UUID in upper case, stored by the exchange because the rig held none.
    EXPECT_EQ(*device, device->toUpper());

    const auto seen = rig.service.requests("/api/app/token");
    ASSERT_EQ(seen.size(), 1u);
    // The exchange sends no token; the code, the device ID and the verifier travel in the body.
    EXPECT_FALSE(seen[0].hasHeader("Authorization"));
    const Json::Object body = Json::parse(QByteArray::fromStdString(seen[0].body));
    EXPECT_EQ(body.at("code"), "c+1");
    EXPECT_EQ(body.at("deviceId"), device->toStdString());
    const QString verifier = Json::fromStd(body.at("verifier").get<std::string>());
    // The verifier sent must hash to the challenge shown on the page, which ties the exchange to
    // this sign-in.
    EXPECT_EQ(CloudAccount::challenge(verifier), page.queryItemValue(QStringLiteral("challenge")));
}

TEST(CloudAccountSignIn, ATokenAloneGivesAnEmptyEmailAndTheFreeTier)
{
    // A tier that is not text and a null e-mail count as absent and fall back to an empty e-mail
    // and the free tier.
    for (const char *reply : {R"({"token":"t"})", R"({"token":"t","tier":3,"email":null})"}) {
        AccountRig rig({{QStringLiteral("cloudDeviceID"), "KEPT-DEVICE"}});
        rig.service.script("/api/app/token", Reply::json(reply));
        ASSERT_TRUE(rig.completeSignIn());
        ASSERT_TRUE(rig.waitForPublications(1));
        EXPECT_EQ(rig.account->state(), State::signedIn(QString(), QStringLiteral("free")))
            << reply;
        EXPECT_EQ(rig.item(QStringLiteral("cloudEmail")), QString()) << reply;
        EXPECT_EQ(rig.item(QStringLiteral("cloudTier")), QStringLiteral("free")) << reply;
        // A device ID already stored is reused, not replaced.
        EXPECT_EQ(rig.item(QStringLiteral("cloudDeviceID")), QStringLiteral("KEPT-DEVICE"));
    }
}

// A failed sign-in leaves the account the keychain holds, and says so: clients keep using a
// stored token, so the state must not claim "signed out" while one is stored.
TEST(CloudAccountSignIn, AFailedExchangePublishesTheStateTheKeychainHolds)
{
    const std::vector<std::pair<const char *, Reply>> failures = {
        {"500", Reply::json("{}", 500)},
        {"401", Reply::json("{}", 401)},
        {"no token", Reply::json(R"({"email":"x@y"})")},
        {"token not a string", Reply::json(R"({"token":42})")},
        {"empty token", Reply::json(R"({"token":""})")},
        {"not JSON", Reply::json("oops")},
    };
    for (const auto &[name, reply] : failures) {
        AccountRig stored(signedInItems());
        stored.service.script("/api/app/token", reply);
        // handleCallback accepts the callback even though the exchange fails later; the failure
        // shows only in what is published.
        ASSERT_TRUE(stored.completeSignIn()) << name;
        ASSERT_TRUE(stored.waitForPublications(1)) << name;
        EXPECT_EQ(stored.account->state(),
                  State::signedIn(QStringLiteral("old@example.org"), QStringLiteral("pro")))
            << name;
        EXPECT_EQ(stored.item(QStringLiteral("cloudToken")), QStringLiteral("old-token")) << name;

        // With nothing stored, the same failure publishes signed out and stores no token.
        AccountRig none;
        none.service.script("/api/app/token", reply);
        ASSERT_TRUE(none.completeSignIn()) << name;
        ASSERT_TRUE(none.waitForPublications(1)) << name;
        EXPECT_EQ(none.account->state(), State::signedOut()) << name;
        EXPECT_FALSE(none.item(QStringLiteral("cloudToken")).has_value()) << name;
    }
}

TEST(CloudAccountSignIn, RefusedCallbacksChangeNothing)
{
    AccountRig rig;
    rig.account->signIn();
    const QString state =
        QUrlQuery(rig.opener.opened.last()).queryItemValue(QStringLiteral("state"));
    // Refused: another host, a URL without "//", a missing or empty code or state, a code with no
    // value, a state given twice even when both match, a state that differs or has extra
    // characters, and no query at all.
    const QStringList refused = {
        QStringLiteral("sonorvelle://login?code=c&state=%1"),
        QStringLiteral("sonorvelle:auth?code=c&state=%1"),
        QStringLiteral("sonorvelle://auth?code=c"),
        QStringLiteral("sonorvelle://auth?state=%1"),
        QStringLiteral("sonorvelle://auth?code=&state=%1"),
        QStringLiteral("sonorvelle://auth?code&state=%1"),
        QStringLiteral("sonorvelle://auth?code=c&state="),
        QStringLiteral("sonorvelle://auth?code=c&state=%1&state=%1"),
        QStringLiteral("sonorvelle://auth?code=c&state=%1&state=other"),
        QStringLiteral("sonorvelle://auth?code=c&state=other"),
        QStringLiteral("sonorvelle://auth?code=c&state=%1x"),
        QStringLiteral("sonorvelle://auth"),
    };
    for (const QString &url : refused) {
        // Only the templates containing %1 get the pending state inserted.
        const QString text = url.contains(u'%') ? url.arg(state) : url;
        EXPECT_FALSE(rig.account->handleCallback(QUrl(text))) << qPrintable(text);
        EXPECT_TRUE(rig.account->isSignInPending()) << qPrintable(text);
    }
    // The wait gives any request or publication that a refused callback might have started time to
    // show up.
    QTest::qWait(50);
    EXPECT_EQ(rig.service.requestCount(), 0u);
    EXPECT_EQ(rig.spy->count(), 0);

    // The pending sign-in still completes afterwards.
    EXPECT_TRUE(rig.account->handleCallback(
        QUrl(QStringLiteral("sonorvelle://auth?code=c&state=%1").arg(state))));
}

TEST(CloudAccountSignIn, OnlyTheLatestSignInCompletesAndOnlyOnce)
{
    AccountRig rig;
    EXPECT_FALSE(
        rig.account->handleCallback(QUrl(QStringLiteral("sonorvelle://auth?code=c&state=s"))))
        << "no sign-in in progress";

    rig.account->signIn();
    const QString first =
        QUrlQuery(rig.opener.opened.last()).queryItemValue(QStringLiteral("state"));
    // A second sign-in replaces the state of the first, so the first one's callback is refused.
    rig.account->signIn();
    const QString second =
        QUrlQuery(rig.opener.opened.last()).queryItemValue(QStringLiteral("state"));
    ASSERT_NE(first, second);

    const QString callback = QStringLiteral("sonorvelle://auth?code=c&state=%1");
    EXPECT_FALSE(rig.account->handleCallback(QUrl(callback.arg(first))));
    EXPECT_TRUE(rig.account->handleCallback(QUrl(callback.arg(second))));
    // A successful callback ends the pending sign-in, so the same URL is refused the second time.
    EXPECT_FALSE(rig.account->handleCallback(QUrl(callback.arg(second)))) << "delivered twice";
    ASSERT_TRUE(rig.service.waitForRequests("/api/app/token", 1));
    // Waiting past the first request means a second exchange, if one were sent, would be counted.
    QTest::qWait(50);
    EXPECT_EQ(rig.service.requests("/api/app/token").size(), 1u);
}

// MARK: Account query

TEST(CloudAccountRefresh, UpdatesTheStoredDetails)
{
    AccountRig rig(signedInItems());
    // Fields other than the e-mail and the tier are ignored.
    rig.service.script("/api/me",
                       Reply::json(R"({"email":"new@example.org","tier":"team","extra":[1]})"));
    QCoro::waitFor(rig.account->refresh());
    EXPECT_EQ(rig.account->state(),
              State::signedIn(QStringLiteral("new@example.org"), QStringLiteral("team")));
    EXPECT_EQ(rig.item(QStringLiteral("cloudEmail")), QStringLiteral("new@example.org"));
    EXPECT_EQ(rig.item(QStringLiteral("cloudTier")), QStringLiteral("team"));
    EXPECT_EQ(rig.spy->count(), 1);
    // The query is sent with the stored token.
    EXPECT_EQ(rig.service.requests("/api/me").at(0).header("Authorization"), "Bearer old-token");
}

TEST(CloudAccountRefresh, A401SignsOutAndOtherFailuresChangeNothing)
{
    AccountRig rejected(signedInItems());
    rejected.service.script("/api/me", Reply::json(R"({"error":"expired"})", 401));
    QCoro::waitFor(rejected.account->refresh());
    EXPECT_EQ(rejected.account->state(), State::signedOut());
    // A 401 removes the token, the e-mail and the tier from the keychain.
    for (const char *key : {"cloudToken", "cloudEmail", "cloudTier"}) {
        EXPECT_FALSE(rejected.item(QString::fromLatin1(key)).has_value()) << key;
    }

    Reply stalled;
    stalled.delay = 5s;
    Reply huge;
    // 20 MB of filler is far past the 100 kB that is already cut off unread above.
    huge.fillerBytes = 20 * 1024 * 1024;
    Reply dropped = Reply::json(std::string(100000, ' ') + "{}");
    // The transfer breaks off partway through the body, before any JSON arrives.
    dropped.dropMidBody = true;
    // A success the app cannot read (a proxy's page, a document that is no object) is no account.
    Reply page = Reply::json("<html><body>Bad gateway</body></html>");
    page.contentType = "text/html";
    // Server errors, a redirect, an oversized or broken transfer, an HTML page and a JSON array
    // each leave the stored account as it was, with no publication.
    for (const Reply &reply : {Reply::json("{}", 500), Reply::json("{}", 302), huge, dropped, page,
                               Reply::json(R"(["old@example.org"])")}) {
        AccountRig rig(signedInItems());
        rig.service.script("/api/me", reply);
        QCoro::waitFor(rig.account->refresh());
        EXPECT_EQ(rig.spy->count(), 0) << reply.status;
        EXPECT_EQ(rig.item(QStringLiteral("cloudTier")), QStringLiteral("pro"));
        EXPECT_EQ(rig.item(QStringLiteral("cloudToken")), QStringLiteral("old-token"));
        EXPECT_EQ(rig.item(QStringLiteral("cloudEmail")), QStringLiteral("old@example.org"));
    }
}

// A success that does not name the account is no account: taking what it leaves out as "no
// e-mail, free tier" would overwrite a paying user's stored account with nothing.
TEST(CloudAccountRefresh, AnAnswerWithoutTheEmailAndTierAsTextsChangesNothing)
{
    const struct
    {
        const char *name;
        Reply reply;
    } cases[] = {
        {"empty body", Reply::json("")},
        {"no content", Reply::json("", 204)},
        {"empty object", Reply::json("{}")},
        {"fields of other types", Reply::json(R"({"email":42,"tier":["pro"]})")},
        {"an error object", Reply::json(R"({"error":"upstream timeout"})")},
        {"no tier", Reply::json(R"({"email":"new@example.org"})")},
        {"no e-mail", Reply::json(R"({"tier":"team"})")},
        {"a null e-mail", Reply::json(R"({"email":null,"tier":"team"})")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each refused answer is logged exactly once with the "account: " prefix.
        DebugLogCapture log;
        AccountRig rig(signedInItems());
        rig.service.script("/api/me", c.reply);
        QCoro::waitFor(rig.account->refresh());
        // The query is sent exactly once, so nothing retries after an unusable answer.
        EXPECT_EQ(rig.service.requests("/api/me").size(), 1u);
        EXPECT_EQ(rig.spy->count(), 0);
        EXPECT_EQ(rig.account->state(),
                  State::signedIn(QStringLiteral("old@example.org"), QStringLiteral("pro")));
        EXPECT_EQ(rig.item(QStringLiteral("cloudToken")), QStringLiteral("old-token"));
        EXPECT_EQ(rig.item(QStringLiteral("cloudEmail")), QStringLiteral("old@example.org"));
        EXPECT_EQ(rig.item(QStringLiteral("cloudTier")), QStringLiteral("pro"));
        EXPECT_EQ(log.messages().filter(QStringLiteral("account: ")).size(), 1)
            << testing::PrintToString(log.lines());
    }
}

TEST(CloudAccountRefresh, WithoutATokenNothingIsSent)
{
    AccountRig rig;
    QCoro::waitFor(rig.account->refresh());
    // Neither refresh nor start sends a query while no token is stored.
    rig.account->start();
    QTest::qWait(50);
    EXPECT_EQ(rig.service.requestCount(), 0u);
    EXPECT_EQ(rig.spy->count(), 0);
}

// The answer of an account query speaks only for the token it was asked with.
TEST(CloudAccountRefresh, ASuccessArrivingAfterSignOutDoesNotSignBackIn)
{
    AccountRig rig(signedInItems());
    Reply late = Reply::json(R"({"email":"old@example.org","tier":"pro"})");
    late.delay = 300ms;
    rig.service.script("/api/me", late);
    rig.account->start();
    ASSERT_TRUE(rig.service.waitForRequests("/api/me", 1));
    rig.account->signOut();
    ASSERT_TRUE(rig.service.waitForRequests("/api/app/logout", 1));
    // 600 ms outlasts the 300 ms delay, so the late answer has arrived and been handled before the
    // checks.
    QTest::qWait(600);

    EXPECT_EQ(rig.account->state(), State::signedOut());
    EXPECT_EQ(rig.spy->count(), 1) << "only the sign-out publishes";
    EXPECT_FALSE(rig.item(QStringLiteral("cloudToken")).has_value());
    EXPECT_FALSE(rig.item(QStringLiteral("cloudEmail")).has_value());
}

// The account's answers are read on the thread pool, like every reply of the service. With every
// pool thread taken, the account query waits once its answer has arrived, and the account changes
// only when the reading is let through; a sign-out meanwhile leaves that answer nothing to say.
TEST(CloudAccountRefresh, TheAnswerIsReadOffTheMainThread)
{
    for (const bool signOutMeanwhile : {false, true}) {
        SCOPED_TRACE(signOutMeanwhile ? "signed out meanwhile" : "still signed in");
        AccountRig rig(signedInItems());
        rig.service.script("/api/me", Reply::json(R"({"email":"new@example.org","tier":"team"})"));
        bool done = false;
        // While `hold` lives, the answer can arrive but cannot be read.
        auto hold = std::make_unique<PoolHold>();
        QCoro::connect(rig.account->refresh(), qApp, [&] { done = true; });
        ASSERT_TRUE(rig.service.waitForRequests("/api/me", 1));
        // No transfer in flight means the answer has fully arrived; processing events after that
        // shows it is not read on the main thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.session.transfersInFlight() == 0; }, 5000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(done) << "the answer was read on the main thread";
        EXPECT_EQ(rig.spy->count(), 0);
        if (signOutMeanwhile) {
            rig.account->signOut();
        }
        // Releasing the hold lets the answer be read; after a sign-out the answer is dropped, and
        // the single publication is the sign-out's.
        hold.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
        EXPECT_EQ(rig.account->state(),
                  signOutMeanwhile ? State::signedOut()
                                   : State::signedIn(QStringLiteral("new@example.org"),
                                                     QStringLiteral("team")));
        EXPECT_EQ(rig.spy->count(), 1);
    }
}

TEST(CloudAccountRefresh, A401ForAnOldTokenNeverDeletesANewerOne)
{
    AccountRig rig(signedInItems());
    Reply late = Reply::json("{}", 401);
    // The 401 for the old token arrives 400 ms later, after the sign-in with the new token has
    // completed.
    late.delay = 400ms;
    rig.service.script("/api/me", late);
    rig.service.script("/api/app/token",
                       Reply::json(R"({"token":"new-token","email":"new@example.org"})"));
    rig.account->start();
    ASSERT_TRUE(rig.service.waitForRequests("/api/me", 1));
    ASSERT_TRUE(rig.completeSignIn());
    ASSERT_TRUE(rig.waitForPublications(1));
    // 700 ms outlasts the 400 ms delay, so the stale 401 has been handled.
    QTest::qWait(700);

    EXPECT_EQ(rig.item(QStringLiteral("cloudToken")), QStringLiteral("new-token"));
    // The exchange reply named no tier, so the free tier applies.
    EXPECT_EQ(rig.account->state(),
              State::signedIn(QStringLiteral("new@example.org"), QStringLiteral("free")));
    // Only the sign-in publishes; the stale 401 neither signs out nor publishes.
    EXPECT_EQ(rig.spy->count(), 1);
}

// MARK: Sign-out

TEST(CloudAccountSignOut, ForgetsTheAccountAtOnceAndTellsTheService)
{
    auto items = signedInItems();
    items.insert(QStringLiteral("cloudDeviceID"), "DEVICE");
    AccountRig rig(items);
    Reply slow;
    slow.delay = 300ms;
    // The logout answer is delayed 300 ms, so the checks below run before the service has
    // answered.
    rig.service.script("/api/app/logout", slow);

    rig.account->signOut();
    // The state, the publication and the cleared keychain are all in place as soon as signOut
    // returns.
    EXPECT_EQ(rig.account->state(), State::signedOut());
    EXPECT_EQ(rig.spy->count(), 1);
    for (const char *key : {"cloudToken", "cloudEmail", "cloudTier"}) {
        EXPECT_FALSE(rig.item(QString::fromLatin1(key)).has_value()) << key;
    }
    // The device ID survives sign-out.
    EXPECT_EQ(rig.item(QStringLiteral("cloudDeviceID")), QStringLiteral("DEVICE"));
    ASSERT_TRUE(rig.service.waitForRequests("/api/app/logout", 1));
    const auto seen = rig.service.requests("/api/app/logout").at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("Authorization"), "Bearer old-token");
    EXPECT_EQ(seen.body, "{}");
}

TEST(CloudAccountSignOut, WithoutATokenSendsNothingButStillPublishes)
{
    AccountRig rig;
    // With no token nothing is sent to the service, yet the signed-out state is still published
    // once.
    rig.account->signOut();
    QTest::qWait(50);
    EXPECT_EQ(rig.service.requestCount(), 0u);
    EXPECT_EQ(rig.spy->count(), 1);
    EXPECT_EQ(rig.account->state(), State::signedOut());
}

} // namespace

} // namespace
} // namespace CloudAccountTests
