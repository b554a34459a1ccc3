/*
 * Exercises CloudCleanup, which posts a transcript to /api/cleanup and falls back to
 * RuleBasedCleanup when the reply cannot be used. The fixture puts a FakeCloudService behind a
 * CloudSession, shares a ManualClock with the QuotaNotice and the DictationTrace, and takes the
 * token from either a fixed value or a Keychain. Tests run the stage through QCoro tasks and then
 * inspect the requests, the trace marks (cleanup.send, recv, guard, fallback), the quota signal
 * and the refresh count. Beyond those checks, they cover the JSON body, cancellation, thread-pool
 * work and the memory-reset DELETE.
 */
#include "Core/TextCleanup/CloudCleanup.h"

#include "Base/ManualClock.h"
#include "Core/CloudSession.h"
#include "Core/DebugLogCapture.h"
#include "Core/DictationTrace.h"
#include "Core/Keychain.h"
#include "Core/QuotaNotice.h"
#include "Core/TextCleanup/RuleBasedCleanup.h"
#include "Fakes/FakeKeychainBackend.h"
#include "TestSupport/PoolHold.h"
#include "TestSupport/FakeCloudService.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace CloudCleanupTests {
namespace {

using namespace std::chrono_literals;

namespace {

using Settings = CloudCleanup::Settings;
using Reply = FakeCloudService::Reply;

// Settings are positional: style, task, target language, intensity. faithful uses intensity 2,
// which the body never sends.
const Settings faithful {QStringLiteral("faithful"), QStringLiteral("cleanup"), {}, 2};
// Polish at intensity 3. With the cleanup task, this is the combination whose body carries an
// intensity.
const Settings polish3 {QStringLiteral("polish"), QStringLiteral("cleanup"), {}, 3};

// Words the guard checks closely: a web address and a version.
const QString transcript = QStringLiteral("um see example.com for version 2.4.1");

// Expected fallback output: the rule-based cleanup for en-US, the same locale that context() sets.
QString rules(const QString &text)
{
    return RuleBasedCleanup::clean(text, QStringLiteral("en-US"));
}

class CloudCleanupTest : public testing::Test
{
protected:
    // Builds a stage from the fixture's current members, so a test changes timeout or keychain
    // before calling make. The default token is "tok", and std::nullopt stands for a signed-out
    // user.
    CloudCleanup make(Settings settings = faithful,
                      std::optional<QString> token = QStringLiteral("tok"))
    {
        CloudCleanup::Services services;
        services.session = &session;
        services.quota = &quota;
        services.token = [token] {
            return token;
        };
        // A set keychain replaces the fixed token. whenTokenKnown hands the stage the keychain's
        // load, which it waits on before treating a missing token as a sign-out.
        if (keychain) {
            services.token = [this] {
                return keychain->get(QStringLiteral("cloudToken"));
            };
            services.whenTokenKnown = [this] {
                return keychain->load();
            };
        }
        // Counts account refreshes. Among the failed replies, only the 401 case expects one.
        services.refreshAccount = [this] {
            ++refreshes;
        };
        services.clock = &clock;
        services.timeout = timeout;
        return CloudCleanup(std::move(services), std::move(settings));
    }

    CleanupContext context() const
    {
        CleanupContext context;
        context.localeIdentifier = QStringLiteral("en-US");
        // Shares the fixture's trace, so marks made during cleanup reach lastDetail. A test that
        // replaces trace must do so before calling context().
        context.trace = trace;
        return context;
    }

    QString clean(const CloudCleanup &stage, const QString &text = transcript)
    {
        // QCoro::waitFor spins an event loop until the coroutine finishes, then returns its text.
        return QCoro::waitFor(stage.cleanup(text, context()));
    }

    QString lastDetail(const QString &name) const
    {
        const auto marks = trace->marks();
        for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
            if (it->name == name) {
                return it->detail.value_or(QString());
            }
        }
        return QStringLiteral("<none>");
    }

    std::string sentBody() const
    {
        // Body of the last /api/cleanup request, or an empty string when none was made.
        const auto requests = service.requests("/api/cleanup");
        return requests.empty() ? std::string() : requests.back().body;
    }

    FakeCloudService service;
    // Members are initialised in declaration order, so service must come before session, and clock
    // before quota and trace, which take it at construction.
    CloudSession session {service.baseURL()};
    ManualClock clock;
    QuotaNotice quota {clock};
    std::shared_ptr<DictationTrace> trace = std::make_shared<DictationTrace>(1, clock);
    std::chrono::milliseconds timeout = CloudCleanup::defaultTimeout;
    int refreshes = 0;
    // When set, the token comes from this keychain.
    Keychain *keychain = nullptr;
};

} // namespace

// Builds bodies directly with body(), without sending anything, to pin which optional keys appear
// for each settings and context combination.
TEST_F(CloudCleanupTest, TheBodyCarriesEachFieldOnlyWhenItApplies)
{
    CleanupContext learning;
    learning.personalize = true;
    learning.customInstructions = QStringLiteral("be brief");
    learning.localeIdentifier = QStringLiteral("en-US");
    // Used as the context when present. caretOnly shows that an empty composed context gives way
    // to the focus field's text.
    learning.composedContext = QStringLiteral("APP: Mail");
    // The all-blank first term is dropped from the body, while " Qt " keeps its spaces.
    learning.dictionaryTerms = {QStringLiteral(" \t"), QStringLiteral(" Qt "),
                                QStringLiteral("KDE")};
    CleanupContext caretOnly;
    caretOnly.composedContext = QString();
    caretOnly.focus = FocusContext();
    caretOnly.focus->fieldText = QStringLiteral("Dear Ann,");
    // A copy of learning with a secure field added. Its expected body keeps the dictionary and
    // learn but drops every kind of context.
    CleanupContext secure = learning;
    secure.focus = FocusContext();
    secure.focus->isSecureField = true;
    secure.focus->fieldText = QStringLiteral("hunter2");

    struct Case
    {
        const char *name;
        Settings settings;
        CleanupContext context;
        std::string expected;
    };
    // From the rows: intensity appears only for the polish style with the cleanup task at a value
    // other than 2. task appears only when it is not cleanup. learn needs both personalize and the
    // cleanup task. The custom instructions never appear.
    const Case cases[] = {
        {"faithful dictation: the bare minimum", faithful, CleanupContext(),
         R"({"transcript":"t","style":"faithful"})"},
        {"cloud mode never sends an intensity",
         {QStringLiteral("faithful"), QStringLiteral("cleanup"), {}, 3},
         CleanupContext(),
         R"({"transcript":"t","style":"faithful"})"},
        {"polish sends a non-default intensity", polish3, CleanupContext(),
         R"({"transcript":"t","style":"polish","intensity":3})"},
        {"polish never sends intensity 2",
         {QStringLiteral("polish"), QStringLiteral("cleanup"), {}, 2},
         CleanupContext(),
         R"({"transcript":"t","style":"polish"})"},
        {"learning: context, terms untrimmed, blanks dropped, no instructions", faithful, learning,
         R"({"transcript":"t","style":"faithful","context":"APP: Mail","dictionary":[" Qt ","KDE"],"learn":true})"},
        {"ask: no intensity and no learning",
         {QStringLiteral("polish"), QStringLiteral("ask"), {}, 3},
         learning,
         R"({"transcript":"t","style":"polish","task":"ask","context":"APP: Mail","dictionary":[" Qt ","KDE"]})"},
        {"translate with its target",
         {QStringLiteral("faithful"), QStringLiteral("translate"), QStringLiteral("ja"), 2},
         CleanupContext(),
         R"({"transcript":"t","style":"faithful","task":"translate","targetLang":"ja"})"},
        {"translate without a target",
         {QStringLiteral("faithful"), QStringLiteral("translate"), {}, 2},
         CleanupContext(),
         R"({"transcript":"t","style":"faithful","task":"translate"})"},
        {"an empty composed context gives way to the caret window", faithful, caretOnly,
         R"({"transcript":"t","style":"faithful","context":"Dear Ann,"})"},
        {"a secure field sends no context of any kind", faithful, secure,
         R"({"transcript":"t","style":"faithful","dictionary":[" Qt ","KDE"],"learn":true})"},
    };
    for (const Case &c : cases) {
        // The comparison is on the dumped string, so key order and spacing are checked as well.
        EXPECT_EQ(make(c.settings).body(QStringLiteral("t"), c.context).dump(), c.expected)
            << c.name;
    }
}

TEST_F(CloudCleanupTest, TheRequestIsAnAuthorisedJsonPostAndItsJourneyIsMarked)
{
    // The reply's surrounding white space is trimmed away from the result. The body below shows
    // that the transcript is trimmed before it is sent, too.
    Reply timed = Reply::json(R"({"text":" hello there. \n"})");
    // The Server-Timing entries come back as srv[llm=80, db=2] at the end of the cleanup.recv
    // detail.
    timed.headers = {{"Server-Timing", "llm;dur=80, db;dur=2"}};
    service.script("/api/cleanup", timed);
    CloudCleanup stage = make();
    EXPECT_EQ(stage.name(), QStringLiteral("cloud"));
    EXPECT_EQ(clean(stage, QStringLiteral("  hello there \n")), QStringLiteral("hello there."));

    const auto requests = service.requests("/api/cleanup");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"transcript":"hello there","style":"faithful"})");

    // in=11ch is the trimmed "hello there". The out=12ch at cleanup.guard below is "hello there."
    // with its full stop.
    EXPECT_EQ(lastDetail(QStringLiteral("cleanup.send")),
              QStringLiteral("task=cleanup style=faithful in=11ch ctx=0ch dict=0"));
    const QString received = lastDetail(QStringLiteral("cleanup.recv"));
    // Only the start and end of the receive detail are checked; the middle is left open.
    EXPECT_TRUE(received.startsWith(QStringLiteral("http=200 "))) << received.toStdString();
    EXPECT_TRUE(received.endsWith(QStringLiteral(" srv[llm=80, db=2]"))) << received.toStdString();
    EXPECT_EQ(lastDetail(QStringLiteral("cleanup.guard")), QStringLiteral("ok out=12ch"));
}

TEST_F(CloudCleanupTest, ABlankTranscriptIsReturnedAsItIsWithoutARequestOrAMark)
{
    CloudCleanup stage = make();
    const auto marksBefore = trace->marks().size();
    // Only white space: the input comes back untouched, not even trimmed.
    EXPECT_EQ(clean(stage, QStringLiteral(" \n\t ")), QStringLiteral(" \n\t "));
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_EQ(trace->marks().size(), marksBefore);
}

TEST_F(CloudCleanupTest, SignedOutGivesTheRulesWithoutARequest)
{
    // A nullopt token means signed out, so the stage falls back at once with reason=signedOut and
    // never reaches the service.
    CloudCleanup stage = make(faithful, std::nullopt);
    EXPECT_EQ(clean(stage), rules(transcript));
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_EQ(lastDetail(QStringLiteral("cleanup.fallback")), QStringLiteral("reason=signedOut"));
}

TEST_F(CloudCleanupTest, ATokenTheKeychainHasNotReadYetIsWaitedForNotTakenForASignOut)
{
    FakeKeychainBackend backend;
    // In deferred mode, the backend holds each read until answerNext is called.
    backend.mode = FakeKeychainBackend::Mode::deferred;
    backend.items.insert(QStringLiteral("cloudToken"), "tok");
    Keychain store {&backend, clock};
    keychain = &store;
    // The launch reads the keychain; the keyring takes its time to answer.
    QCoro::connect(store.load(), &store, [] {});
    service.script("/api/cleanup", Reply::json(R"({"text":"hello there."})"));
    CloudCleanup stage = make();

    // The task starts while the load is still pending. No fallback is marked at that point, so the
    // missing token is not taken as a sign-out.
    QCoro::Task<QString> cleaning = stage.cleanup(QStringLiteral("hello there"), context());
    EXPECT_EQ(lastDetail(QStringLiteral("cleanup.fallback")), QStringLiteral("<none>"));
    // Answers every queued backend read, which lets the load finish and makes the token known.
    while (backend.answerNext()) { }
    EXPECT_EQ(QCoro::waitFor(std::move(cleaning)), QStringLiteral("hello there."));
    const auto requests = service.requests("/api/cleanup");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(lastDetail(QStringLiteral("cleanup.fallback")), QStringLiteral("<none>"));
}

TEST_F(CloudCleanupTest, EveryFailedReplyFallsBackToTheRulesAndTheSessionGoesOn)
{
    Reply stalled = Reply::json(R"({"text":"late"})");
    // 2s is well past the 200ms time-out set below.
    stalled.delay = 2s;
    Reply huge;
    // One byte over the largest reply the stage accepts.
    huge.fillerBytes = CloudCleanup::maxReplyBytes + 1;
    struct Case
    {
        const char *name;
        Reply reply;
        QString fallback;
        bool quota = false;
        bool refresh = false;
    };
    // Only quota_exceeded on a 429 raises didReach and gives reason=quota. A 401 alone triggers
    // one account refresh. Every other row, including malformed JSON, a wrong content type, an
    // oversize reply and a late reply, is a plain failure.
    const Case cases[] = {
        {"a server error", Reply::json(R"({"text":"x"})", 500), QStringLiteral("reason=failed")},
        {"the quota used up", Reply::json(R"({"error":"quota_exceeded"})", 429),
         QStringLiteral("reason=quota"), true},
        {"429 for another reason is an ordinary failure",
         Reply::json(R"({"error":"rate_limited"})", 429), QStringLiteral("reason=failed")},
        {"a token the service no longer takes", Reply::json("{}", 401),
         QStringLiteral("reason=failed"), false, true},
        {"a blank text", Reply::json(R"({"text":" \n"})"), QStringLiteral("reason=failed")},
        {"a text of the wrong type", Reply::json(R"({"text":["a"]})"),
         QStringLiteral("reason=failed")},
        {"no text at all", Reply::json(R"({"raw":"hello"})"), QStringLiteral("reason=failed")},
        {"not an object", Reply::json(R"(["text"])"), QStringLiteral("reason=failed")},
        {"not UTF-8", Reply::json("{\"text\":\"\xff\xfe\"}"), QStringLiteral("reason=failed")},
        {"a multipart reply",
         [] {
             // Reply::json only builds the reply here. Its content type is replaced with a
             // multipart one on the next line.
             Reply reply = Reply::json("--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b--\r\n");
             reply.contentType = "multipart/mixed; boundary=b";
             return reply;
         }(),
         QStringLiteral("reason=failed")},
        {"longer than any answer", huge, QStringLiteral("reason=failed")},
        {"an answer that stalls past the time-out", stalled, QStringLiteral("reason=failed")},
    };
    // Set before make(), which copies timeout into the services.
    timeout = 200ms;
    // One stage serves every case, which shows that a failure leaves it usable for the next call.
    CloudCleanup stage = make();
    QSignalSpy reached(&quota, &QuotaNotice::didReach);
    for (const Case &c : cases) {
        // The spy and the refresh counter accumulate across the loop, so each case is checked by
        // the difference from its starting values.
        const int reachedBefore = int(reached.count());
        const int refreshesBefore = refreshes;
        service.script("/api/cleanup", c.reply);
        EXPECT_EQ(clean(stage), rules(transcript)) << c.name;
        EXPECT_EQ(lastDetail(QStringLiteral("cleanup.fallback")), c.fallback) << c.name;
        EXPECT_EQ(reached.count() - reachedBefore, c.quota ? 1 : 0) << c.name;
        EXPECT_EQ(refreshes - refreshesBefore, c.refresh ? 1 : 0) << c.name;
    }
    // The last case leaves the latest receive mark: a time-out is recorded as a transport error,
    // not as an HTTP status.
    EXPECT_TRUE(
        lastDetail(QStringLiteral("cleanup.recv")).startsWith(QStringLiteral("transport-error ")))
        << "the stalled answer";
}

TEST_F(CloudCleanupTest, TheGuardJudgesDictationButNotAnswersOrTranslations)
{
    struct Case
    {
        const char *name;
        Settings settings;
        std::string replyText;
        QString expected;
        QString markName;
        QString markDetail;
        QString logLine; // empty: none
    };
    const QString plain = QStringLiteral("see example.com for version 2.4.1");
    // kept is 34 characters, plain's 33 plus the full stop, which matches out=34ch.
    const QString kept = plain + QLatin1Char('.');
    // The guard judges only the cleanup task. A polish reply that loses the address and version is
    // refused, falls back to the rules and logs one rejection line. ask and translate replies are
    // returned as they are, with a skip(task=...) mark. "Forty-two." counts 10 characters, and the
    // translation counts 15.
    const Case cases[] = {
        {"faithful text is kept",
         faithful,
         kept.toStdString(),
         kept,
         QStringLiteral("cleanup.guard"),
         QStringLiteral("ok out=34ch"),
         {}},
        {"a lost address and version are refused", polish3, "See the site.", rules(plain),
         QStringLiteral("cleanup.fallback"), QStringLiteral("reason="),
         QStringLiteral("cleanup: rejected: ")},
        {"an answer is not judged",
         {QStringLiteral("polish"), QStringLiteral("ask"), {}, 2},
         "Forty-two.",
         QStringLiteral("Forty-two."),
         QStringLiteral("cleanup.guard"),
         QStringLiteral("skip(task=ask) out=10ch"),
         {}},
        {"a translation is not judged",
         {QStringLiteral("faithful"), QStringLiteral("translate"), QStringLiteral("ja"), 2},
         "example.com を見て",
         QStringLiteral("example.com を見て"),
         QStringLiteral("cleanup.guard"),
         QStringLiteral("skip(task=translate) out=15ch"),
         {}},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case, so the filter counts only this case's log lines.
        DebugLogCapture log;
        // replyText is spliced into the JSON string as it stands, so it must hold no quote or
        // backslash.
        service.script("/api/cleanup", Reply::json(R"({"text":")" + c.replyText + "\"}"));
        EXPECT_EQ(clean(make(c.settings), plain), c.expected) << c.name;
        // The last mark names the verdict: cleanup.guard when the text is used, cleanup.fallback
        // when it is refused.
        EXPECT_EQ(trace->marks().last().name, c.markName) << c.name;
        // Only a prefix is compared, so the reason after "reason=" is left open.
        EXPECT_TRUE(trace->marks().last().detail.value_or(QString()).startsWith(c.markDetail))
            << c.name << ": " << trace->marks().last().detail.value_or(QString()).toStdString();
        if (!c.logLine.isEmpty()) {
            EXPECT_EQ(log.messages().filter(c.logLine).size(), 1)
                << c.name << "\n"
                << log.messages().join(u'\n').toStdString();
        }
    }
}

// The session is cancelled while its text is with the service, which holds it or is about to
// answer that the quota is used up: the connection closes at once, and the stage hands the text
// back as it came, with no rule-based fallback, no mark and no quota notice over the next session.
TEST_F(CloudCleanupTest, ACancelledSessionAbortsTheRequestWithoutFallbackOrNotice)
{
    Reply held;
    // A held reply keeps the request open without an answer, and waitForClose below reports when
    // the connection ends.
    held.hold = true;
    Reply lateQuota = Reply::json(R"({"error":"quota_exceeded"})", 429);
    // The answer comes only after 300ms, so the cancel reaches the stage first.
    lateQuota.delay = 300ms;
    const struct
    {
        const char *name;
        Reply reply;
    } cases[] = {{"held", held}, {"quota used up, answered late", lateQuota}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.script("/api/cleanup", c.reply);
        QSignalSpy notices(&quota, &QuotaNotice::didReach);
        const CloudCleanup stage =
            make(Settings {QStringLiteral("polish"), QStringLiteral("ask"), {}, 2});
        trace = std::make_shared<DictationTrace>(1, clock);
        CleanupContext cancellable = context();
        CancellationToken cancellation;
        cancellable.cancellation = cancellation;

        std::optional<QString> result;
        // connect is used rather than waitFor so the test can cancel while the task is still
        // pending. The callback records the result.
        QCoro::connect(stage.cleanup(transcript, cancellable), qApp,
                       [&](const QString &text) { result = text; });
        // The cancel happens only once the request has reached the service.
        ASSERT_TRUE(service.waitForRequests("/api/cleanup", 1));
        const auto cancelledAt = std::chrono::steady_clock::now();
        cancellation.cancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
        EXPECT_EQ(*result, transcript);
        if (c.reply.hold) {
            // For the held reply, the service must see the connection close within 500ms of the
            // cancel.
            const auto closedAt = service.waitForClose("/api/cleanup", 0, 2s);
            ASSERT_TRUE(closedAt.has_value()) << "the connection stayed open";
            EXPECT_LT(*closedAt - cancelledAt, 500ms);
        }
        // Even the late quota answer must raise no notice.
        EXPECT_EQ(notices.count(), 0);
        EXPECT_EQ(lastDetail(QStringLiteral("cleanup.recv")), QStringLiteral("<none>"));
        EXPECT_EQ(lastDetail(QStringLiteral("cleanup.fallback")), QStringLiteral("<none>"));
        // Still exactly one request, so cancelling makes no retry.
        EXPECT_EQ(service.requests("/api/cleanup").size(), 1u);
    }
}

// A reply may hold a megabyte, which takes a while to parse, count and judge: all of it happens on
// the thread pool, and the main thread goes on meanwhile. With every pool thread taken, the stage
// waits after the answer has arrived; let through, the reading ends and the judging waits in turn
// (the hold taken again queues behind the reading); let through again, the text comes out as
// before. The same for dictation, whose text the guard judges, and for answers and translations,
// whose text is only counted.
TEST_F(CloudCleanupTest, TheReplyIsReadAndJudgedOffTheMainThread)
{
    const QString plain = QStringLiteral("see example.com for version 2.4.1");
    const QString kept = plain + QLatin1Char('.');
    const struct
    {
        const char *name;
        Settings settings;
        QString guardMark;
    } cases[] = {
        {"dictation", faithful, QStringLiteral("ok out=34ch")},
        {"an answer", {QStringLiteral("polish"), QStringLiteral("ask"), {}, 2},
         QStringLiteral("skip(task=ask) out=34ch")},
        {"a translation",
         {QStringLiteral("faithful"), QStringLiteral("translate"), QStringLiteral("ja"), 2},
         QStringLiteral("skip(task=translate) out=34ch")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.script("/api/cleanup", Reply::json(R"({"text":")" + kept.toStdString() + "\"}"));
        trace = std::make_shared<DictationTrace>(1, clock);
        const CloudCleanup stage = make(c.settings);
        // Taken before cleanup starts, so the pool threads are already occupied when the reply
        // arrives.
        auto hold = std::make_unique<PoolHold>();
        QCoro::Task<QString> cleaning = stage.cleanup(plain, context());
        // The receive mark shows the answer has arrived, while the reading itself is still stuck
        // behind the hold.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return lastDetail(QStringLiteral("cleanup.recv")) != QStringLiteral("<none>"); },
            5000));
        QCoreApplication::processEvents();
        // Had the reply been read on this thread, the task would be ready after this pass of
        // events.
        EXPECT_FALSE(cleaning.isReady()) << "the reply was read on the main thread";

        hold.reset();
        // Releasing the hold lets the reading run, and the new hold taken at once makes the
        // judging wait.
        hold = std::make_unique<PoolHold>();
        // Several passes, so that the continuation after the reading can run and queue the
        // judging.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(cleaning.isReady()) << "the text was judged on the main thread";
        // No guard mark yet, for ask and translate as well, whose text is only counted.
        EXPECT_EQ(lastDetail(QStringLiteral("cleanup.guard")), QStringLiteral("<none>"));

        hold.reset();
        EXPECT_EQ(QCoro::waitFor(std::move(cleaning)), kept);
        // All three cases reply with kept, 34 characters, so the marks differ only in their
        // verdict.
        EXPECT_EQ(lastDetail(QStringLiteral("cleanup.guard")), c.guardMark);
    }
}

// A session cancelled while its reply is being read or judged on the thread pool is over when
// that work ends: the text comes back as it came, with no mark of a verdict or a fallback, and a
// reply that said the quota is used up puts no notice over the next session.
TEST_F(CloudCleanupTest, ASessionCancelledWhileItsReplyIsReadOrJudgedTakesNothingOfIt)
{
    const struct
    {
        const char *name;
        Reply reply;
        // The pool is let through this many times before the session is cancelled.
        int stagesDone;
    } cases[] = {
        {"text, cancelled while read", Reply::json(R"({"text":"See example.com."})"), 0},
        {"text, cancelled while judged", Reply::json(R"({"text":"See example.com."})"), 1},
        {"quota used up, cancelled while read",
         Reply::json(R"({"error":"quota_exceeded"})", 429), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.script("/api/cleanup", c.reply);
        trace = std::make_shared<DictationTrace>(1, clock);
        QSignalSpy notices(&quota, &QuotaNotice::didReach);
        const CloudCleanup stage = make();
        CleanupContext cancellable = context();
        CancellationToken cancellation;
        cancellable.cancellation = cancellation;

        // Taken before cleanup starts, so both the reading and the judging wait on the pool.
        auto hold = std::make_unique<PoolHold>();
        QCoro::Task<QString> cleaning = stage.cleanup(transcript, cancellable);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return lastDetail(QStringLiteral("cleanup.recv")) != QStringLiteral("<none>"); },
            5000));
        // A stagesDone of 0 cancels while the reading waits. A stagesDone of 1 lets the reading
        // through and cancels while the judging waits.
        for (int step = 0; step < c.stagesDone; ++step) {
            hold.reset();
            hold = std::make_unique<PoolHold>();
            QCoreApplication::processEvents();
        }
        // The cancel comes before the hold is released, so the pending pool work finishes after
        // the session is already over.
        cancellation.cancel();
        hold.reset();
        // The result is the original transcript, neither the reply's text nor the rules output.
        EXPECT_EQ(QCoro::waitFor(std::move(cleaning)), transcript);
        EXPECT_EQ(notices.count(), 0);
        EXPECT_EQ(lastDetail(QStringLiteral("cleanup.guard")), QStringLiteral("<none>"));
        EXPECT_EQ(lastDetail(QStringLiteral("cleanup.fallback")), QStringLiteral("<none>"));
    }
}

TEST_F(CloudCleanupTest, ResettingTheMemoryIsTrueOnlyWhenTheServiceConfirmsIt)
{
    // Signed out: the result is false, and no request is made.
    EXPECT_FALSE(QCoro::waitFor(make(faithful, std::nullopt).resetMemory()));
    EXPECT_EQ(service.requestCount(), 0u);

    struct Case
    {
        const char *name;
        Reply reply;
        bool expected;
    };
    // 204 and 200 both count as confirmed, and an error status counts as not confirmed.
    const Case cases[] = {
        {"204", Reply::json("", 204), true},
        {"200", Reply::json("{}"), true},
        {"500", Reply::json("{}", 500), false},
        {"401", Reply::json("{}", 401), false},
    };
    CloudCleanup stage = make();
    for (const Case &c : cases) {
        service.script("/api/cleanup/memory", c.reply);
        EXPECT_EQ(QCoro::waitFor(stage.resetMemory()), c.expected) << c.name;
    }
    const auto requests = service.requests("/api/cleanup/memory");
    // One request per case, all sent by the same stage.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    // A DELETE without a body carries no Content-Type, unlike the cleanup POST.
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_TRUE(requests[0].body.empty());

    // A session pointed at port 1 on the loopback address, where nothing is expected to listen, so
    // a transport failure must also give false.
    CloudSession nowhere(QUrl(QStringLiteral("http://127.0.0.1:1")));
    // Only session and token are set. This stage is built without quota, clock or refresh hooks.
    CloudCleanup::Services services;
    services.session = &nowhere;
    services.token = [] {
        return std::optional<QString>(QStringLiteral("tok"));
    };
    EXPECT_FALSE(QCoro::waitFor(CloudCleanup(services, faithful).resetMemory()));
}

} // namespace
} // namespace CloudCleanupTests
