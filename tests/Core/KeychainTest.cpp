#include "Core/Keychain.h"

#include "Base/ManualClock.h"
#include "Base/UserDefaults.h"
#include "Core/DebugLog.h"
#include "Fakes/FakeKeychainBackend.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <QCoro/QCoroTask>

namespace KeychainTests {
namespace {

using namespace std::chrono_literals;

namespace {

struct KeychainFixture
{
    FakeKeychainBackend backend;
    ManualClock clock;
    Keychain keychain {&backend, clock};

    // Runs load() to its end; the backend must be able to finish it without the clock moving.
    void load(QStringList keys = Keychain::knownKeys)
    {
        QCoro::waitFor(keychain.load(std::move(keys)));
    }
};

QString logTail()
{
    DebugLog::flush();
    return DebugLog::tail();
}

} // namespace

TEST(Keychain, LoadReadsTheKnownItemsIntoTheCache)
{
    KeychainFixture f;
    f.backend.items.insert(QStringLiteral("cloudToken"), "token-1");
    f.backend.items.insert(QStringLiteral("cloudEmail"), "ada@example.org");
    f.backend.items.insert(QStringLiteral("unrelated"), "x");
    EXPECT_FALSE(f.keychain.isLoaded());

    f.load();

    EXPECT_TRUE(f.keychain.isLoaded());
    EXPECT_EQ(
        f.backend.jobs,
        (QStringList {QStringLiteral("read cloudToken"), QStringLiteral("read cloudEmail"),
                      QStringLiteral("read cloudTier"), QStringLiteral("read cloudDeviceID")}));
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudToken")), QStringLiteral("token-1"));
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudEmail")), QStringLiteral("ada@example.org"));
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudTier")), std::nullopt);
    EXPECT_EQ(f.keychain.get(QStringLiteral("unrelated")), std::nullopt);
    EXPECT_FALSE(f.keychain.isMemoryOnly());
    EXPECT_EQ(f.clock.activeTimerCount(), 0);
}

TEST(Keychain, GetSetAndRemove)
{
    KeychainFixture f;
    f.load();
    const QString key = QStringLiteral("cloudTier");
    EXPECT_EQ(f.keychain.get(key), std::nullopt) << "never set";

    f.keychain.set(QStringLiteral("pro"), key);
    EXPECT_EQ(f.keychain.get(key), QStringLiteral("pro"));
    f.keychain.set(QStringLiteral("team ✓"), key);
    EXPECT_EQ(f.keychain.get(key), QStringLiteral("team ✓"));
    EXPECT_EQ(f.backend.items.value(key), QStringLiteral("team ✓").toUtf8());
    EXPECT_EQ(f.backend.items.size(), 1);

    f.keychain.set(QString(), key);
    EXPECT_EQ(f.keychain.get(key), QString()) << "an empty string is present";
    EXPECT_TRUE(f.backend.items.contains(key));

    f.keychain.set(std::nullopt, key);
    EXPECT_EQ(f.keychain.get(key), std::nullopt);
    EXPECT_FALSE(f.backend.items.contains(key));

    f.keychain.remove(QStringLiteral("neverThere"));
    EXPECT_EQ(f.keychain.get(QStringLiteral("neverThere")), std::nullopt);
    EXPECT_FALSE(logTail().contains(QStringLiteral("\"neverThere\"")))
        << "removing a missing item is no failure";
}

TEST(Keychain, AnItemThatIsNotUtf8ReadsAsAbsent)
{
    KeychainFixture f;
    f.backend.items.insert(QStringLiteral("cloudToken"), QByteArray("\xff\xfe\x80", 3));
    f.backend.items.insert(QStringLiteral("cloudEmail"),
                           QByteArray("\xef\xbb\xbf"
                                      "bom",
                                      6));
    f.load();
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudToken")), std::nullopt);
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudEmail")), QStringLiteral("\ufeffbom"))
        << "the bytes are kept as they are";
}

// The store runs one job at a time: it is handed the next only once it has answered, and what
// waits meanwhile is one job per key, carrying the key's latest value.
TEST(Keychain, TheStoreGetsOneJobAtATimeAndWhatWaitsIsOneJobPerKey)
{
    KeychainFixture f;
    f.load();
    f.backend.jobs.clear();
    f.backend.mode = FakeKeychainBackend::Mode::deferred;

    f.keychain.set(QStringLiteral("a"), QStringLiteral("cloudToken"));
    f.keychain.set(QStringLiteral("b"), QStringLiteral("cloudToken"));
    f.keychain.remove(QStringLiteral("cloudEmail"));
    f.keychain.set(QStringLiteral("c"), QStringLiteral("cloudToken"));
    // The cache answers at once; the store has been asked for the first job only.
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudToken")), QStringLiteral("c"));
    EXPECT_EQ(f.backend.jobs, QStringList {QStringLiteral("write cloudToken")});

    while (f.backend.answerNext()) { }
    EXPECT_EQ(f.backend.jobs,
              (QStringList {QStringLiteral("write cloudToken"), QStringLiteral("write cloudToken"),
                            QStringLiteral("remove cloudEmail")}));
    EXPECT_EQ(f.backend.items.value(QStringLiteral("cloudToken")), QByteArray("c"));
    EXPECT_EQ(f.clock.activeTimerCount(), 0);
}

// Waiting for the store (at quit) ends when it has confirmed everything, and as soon as waiting is
// in vain: it has not answered a job within its bound, it refused one, or the wait's own limit.
TEST(Keychain, WaitingForPendingJobsEndsWhenConfirmedOrInVain)
{
    enum class End { confirmed, silent, refused, limit };
    for (const End end : {End::confirmed, End::silent, End::refused, End::limit}) {
        SCOPED_TRACE(int(end));
        KeychainFixture f;
        f.load();
        QCoro::waitFor(f.keychain.waitForPendingJobs()); // nothing pending
        f.backend.mode = FakeKeychainBackend::Mode::deferred;
        f.keychain.set(QStringLiteral("a"), QStringLiteral("cloudToken"));
        f.keychain.remove(QStringLiteral("cloudTier"));
        std::optional<bool> confirmed;
        auto waiting = [&]() -> QCoro::Task<> {
            confirmed = co_await f.keychain.waitForPendingJobs(2s);
        };
        QCoro::connect(waiting(), &f.keychain, [] {});
        f.backend.answerNext();
        QCoreApplication::processEvents();
        EXPECT_FALSE(confirmed) << "one job still waits";
        switch (end) {
        case End::confirmed:
            f.backend.answerNext();
            break;
        case End::silent:
            f.clock.advance(Keychain::defaultTimeout);
            break;
        case End::refused:
            f.backend.failWith = KeychainBackend::Status::failed;
            f.backend.answerNext();
            break;
        case End::limit:
            f.clock.advance(2s);
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirmed.has_value(); }, 5000));
        EXPECT_EQ(*confirmed, end == End::confirmed);
    }
}

TEST(Keychain, AnAssignmentDuringLoadWinsOverTheStoredValue)
{
    KeychainFixture f;
    f.backend.mode = FakeKeychainBackend::Mode::deferred;
    f.backend.items.insert(QStringLiteral("cloudToken"), "old");
    f.backend.items.insert(QStringLiteral("cloudEmail"), "old@example.org");
    auto load = f.keychain.load();

    f.keychain.set(QStringLiteral("new"), QStringLiteral("cloudToken"));
    f.keychain.remove(QStringLiteral("cloudEmail"));
    while (f.backend.answerNext()) { }
    QCoro::waitFor(std::move(load));

    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudToken")), QStringLiteral("new"));
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudEmail")), std::nullopt);
    EXPECT_EQ(f.backend.items.value(QStringLiteral("cloudToken")), QByteArray("new"));
    EXPECT_FALSE(f.backend.items.contains(QStringLiteral("cloudEmail")));
}

// A store that does not answer (a locked keyring waiting for its password) holds the launch's
// reads up for one bound in all, not one per item; the items are then unknown, not absent. No job
// is queued behind the one it has not answered, however long it takes; when it answers at last,
// the load completes and what was assigned meanwhile follows, one job per key.
TEST(Keychain, NothingIsQueuedBehindAJobTheStoreHasNotAnswered)
{
    KeychainFixture f;
    f.backend.mode = FakeKeychainBackend::Mode::deferred;
    f.backend.items.insert(QStringLiteral("cloudToken"), "stored");
    f.backend.items.insert(QStringLiteral("cloudEmail"), "user@example.org");
    QSignalSpy unanswered(&f.keychain, &Keychain::loadUnanswered);
    auto load = f.keychain.load();

    f.clock.advance(Keychain::defaultTimeout - 1ms);
    EXPECT_FALSE(f.keychain.isLoaded());
    EXPECT_FALSE(f.keychain.isLoadUnanswered());
    f.clock.advance(1ms);
    QCoro::waitFor(std::move(load));
    EXPECT_EQ(unanswered.size(), 1);
    EXPECT_FALSE(f.keychain.isLoaded()) << "an unanswered load says nothing about the items";
    EXPECT_TRUE(f.keychain.isLoadUnanswered());
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudToken")), std::nullopt);
    EXPECT_TRUE(logTail().contains(
        QStringLiteral("keychain: the secret service did not answer within 5000 ms; reading "
                       "\"cloudToken\", \"cloudEmail\", \"cloudTier\", \"cloudDeviceID\" "
                       "waits for it, the items are unknown until then")));

    // Assignments reach the cache at once and wait for the store.
    f.keychain.set(QStringLiteral("fresh"), QStringLiteral("cloudToken"));
    f.keychain.set(QStringLiteral("pro"), QStringLiteral("cloudTier"));
    f.keychain.set(QStringLiteral("team"), QStringLiteral("cloudTier"));
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudToken")), QStringLiteral("fresh"));
    f.clock.advance(Keychain::retryInterval * 4);
    EXPECT_EQ(f.backend.jobs, QStringList({"read cloudToken"}));

    // The store answers at last.
    QSignalSpy loaded(&f.keychain, &Keychain::loaded);
    while (f.backend.answerNext()) { }
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_TRUE(f.keychain.isLoaded());
    EXPECT_FALSE(f.keychain.isLoadUnanswered());
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudEmail")), QStringLiteral("user@example.org"));
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudToken")), QStringLiteral("fresh"))
        << "the assignment made meanwhile wins";
    EXPECT_EQ(f.backend.jobs,
              QStringList({"read cloudToken", "read cloudEmail", "read cloudDeviceID",
                           "write cloudToken", "write cloudTier"}));
    EXPECT_EQ(f.backend.items.value(QStringLiteral("cloudTier")), QByteArray("team"));
    EXPECT_EQ(f.clock.activeTimerCount(), 0);
}

// Whoever must not wait long for the account asks with a bound of its own: the answer when it
// comes within it, no answer when the bound, the attempt's end or a cancel comes first.
TEST(Keychain, AnsweredWithinEndsAtTheAnswerTheBoundOrTheCancel)
{
    enum class End { answer, bound, attemptGivenUp, cancel };
    for (const End end : {End::answer, End::bound, End::attemptGivenUp, End::cancel}) {
        SCOPED_TRACE(int(end));
        KeychainFixture f;
        f.backend.mode = FakeKeychainBackend::Mode::deferred;
        QCoro::connect(f.keychain.load({QStringLiteral("cloudToken")}), &f.keychain, [] {});
        const std::chrono::nanoseconds limit = end == End::attemptGivenUp ? 10s : 500ms;
        CancellationToken cancel;
        std::optional<bool> answered;
        auto asking = [&]() -> QCoro::Task<> {
            answered = co_await f.keychain.answeredWithin(limit, cancel);
        };
        QCoro::connect(asking(), &f.keychain, [] {});
        QCoreApplication::processEvents();
        EXPECT_FALSE(answered);
        switch (end) {
        case End::answer:
            f.backend.answerNext();
            break;
        case End::bound:
            f.clock.advance(500ms);
            break;
        case End::attemptGivenUp:
            f.clock.advance(Keychain::defaultTimeout);
            break;
        case End::cancel:
            cancel.cancel();
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered.has_value(); }, 5000));
        EXPECT_EQ(*answered, end == End::answer);
    }
}

TEST(Keychain, WithoutASecretServiceTheItemsLiveInMemory)
{
    struct Case
    {
        const char *name;
        bool backendGiven;
        bool available;
        std::optional<KeychainBackend::Status> failure;
        int jobsSent;
    };
    const QList<Case> cases = {
        {"no backend", false, true, std::nullopt, 0},
        {"no service on the bus", true, false, std::nullopt, 0},
        {"the store reports none", true, true, KeychainBackend::Status::noBackend, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeychainBackend backend;
        backend.available = c.available;
        backend.failWith = c.failure;
        ManualClock clock;
        Keychain keychain(c.backendGiven ? &backend : nullptr, clock);
        QCoro::waitFor(keychain.load());

        EXPECT_TRUE(keychain.isMemoryOnly());
        keychain.set(QStringLiteral("in memory"), QStringLiteral("cloudToken"));
        EXPECT_EQ(keychain.get(QStringLiteral("cloudToken")), QStringLiteral("in memory"));
        keychain.remove(QStringLiteral("cloudToken"));
        EXPECT_EQ(keychain.get(QStringLiteral("cloudToken")), std::nullopt);
        EXPECT_EQ(backend.jobs.size(), c.jobsSent);
        EXPECT_EQ(clock.activeTimerCount(), 0);
    }
    EXPECT_TRUE(logTail().contains(QStringLiteral("items are kept in memory for this session")));
}

// A write or a removal the store refuses is logged, without the value, and tried again later
// until the store takes it.
TEST(Keychain, ARefusedWriteIsLoggedAndTriedAgainUntilTheStoreTakesIt)
{
    KeychainFixture f;
    f.load();
    f.backend.jobs.clear();
    f.backend.items.insert(QStringLiteral("cloudEmail"), "user@example.org");
    f.backend.failWith = KeychainBackend::Status::failed;
    const QString secret = QStringLiteral("s3cr3t-%1").arg(QUuid::createUuid().toString());

    f.keychain.set(secret, QStringLiteral("cloudToken"));
    f.keychain.remove(QStringLiteral("cloudEmail"));
    EXPECT_EQ(f.keychain.get(QStringLiteral("cloudToken")), secret);
    const QString log = logTail();
    EXPECT_TRUE(log.contains(QStringLiteral(
        "keychain: could not store \"cloudToken\": the store refused; tried again in 30 s")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "keychain: could not remove \"cloudEmail\": the store refused; tried again in 30 s")));
    EXPECT_FALSE(log.contains(secret));
    f.clock.advance(Keychain::retryInterval - 1ms);
    EXPECT_EQ(f.backend.jobs.size(), 2);
    f.clock.advance(1ms);
    EXPECT_EQ(f.backend.jobs.size(), 4);

    f.backend.failWith.reset();
    f.clock.advance(Keychain::retryInterval);
    EXPECT_EQ(f.backend.jobs,
              QStringList({"write cloudToken", "remove cloudEmail", "write cloudToken",
                           "remove cloudEmail", "write cloudToken", "remove cloudEmail"}));
    EXPECT_EQ(f.backend.items.value(QStringLiteral("cloudToken")), secret.toUtf8());
    EXPECT_FALSE(f.backend.items.contains(QStringLiteral("cloudEmail")));
    EXPECT_TRUE(QCoro::waitFor(f.keychain.waitForPendingJobs()));
    EXPECT_EQ(f.clock.activeTimerCount(), 0);
}

TEST(Keychain, OtherThreadsReadTheCacheAndTheirWritesReachTheStoreOnTheOwnerThread)
{
    KeychainFixture f;
    f.load();
    f.backend.jobs.clear();
    std::optional<QString> seenThere;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        f.keychain.set(QStringLiteral("from a task"), QStringLiteral("cloudToken"));
        seenThere = f.keychain.get(QStringLiteral("cloudToken"));
    }));
    worker->start();
    worker->wait();

    EXPECT_EQ(seenThere, QStringLiteral("from a task"));
    EXPECT_TRUE(f.backend.jobs.isEmpty()) << "the job starts on the owner thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(f.backend.jobs, QStringList {QStringLiteral("write cloudToken")});
    EXPECT_EQ(f.backend.items.value(QStringLiteral("cloudToken")), QByteArray("from a task"));
}

namespace {

// One launch of the application over a store and settings that outlive it.
struct Launch
{
    Launch(FakeKeychainBackend &backend, UserDefaults &settings)
        : keychain(&backend, clock, Keychain::defaultTimeout, &settings)
    { }

    ManualClock clock;
    Keychain keychain;
};

const QStringList accountKeys = {QStringLiteral("cloudToken"), QStringLiteral("cloudEmail"),
                                 QStringLiteral("cloudTier")};

} // namespace

// A sign-out while the store is silent, then a quit: the store still holds the account, yet the
// next launch finds none, whether the store answers by then or not, and removes it again. The
// record goes once the store has confirmed the removals.
TEST(Keychain, ARemovalTheStoreHasNotConfirmedHoldsAtTheNextLaunch)
{
    for (const bool answersAtNextLaunch : {true, false}) {
        SCOPED_TRACE(answersAtNextLaunch ? "the store answers at the next launch"
                                         : "the store is still silent");
        FakeKeychainBackend backend;
        UserDefaults settings;
        backend.items = {{QStringLiteral("cloudToken"), "token"},
                         {QStringLiteral("cloudEmail"), "user@example.org"},
                         {QStringLiteral("cloudTier"), "pro"}};
        {
            Launch first(backend, settings);
            QCoro::waitFor(first.keychain.load());
            ASSERT_EQ(first.keychain.get(QStringLiteral("cloudToken")), QStringLiteral("token"));
            backend.mode = FakeKeychainBackend::Mode::hung;
            for (const QString &key : accountKeys) {
                first.keychain.remove(key);
            }
            EXPECT_EQ(first.keychain.get(QStringLiteral("cloudToken")), std::nullopt);
            first.clock.advance(Keychain::defaultTimeout);
            QCoro::waitFor(first.keychain.finish(1s));
        }
        EXPECT_TRUE(logTail().contains(QStringLiteral(
            "keychain: quitting before the secret service confirmed removing \"cloudToken\", "
            "removing \"cloudEmail\", removing \"cloudTier\"; the removals stay on record for "
            "the next launch")));
        ASSERT_TRUE(backend.items.contains(QStringLiteral("cloudToken")));
        EXPECT_EQ(settings.stringArray(Keychain::removalRecordKey), accountKeys);

        backend.mode = answersAtNextLaunch ? FakeKeychainBackend::Mode::immediate
                                           : FakeKeychainBackend::Mode::hung;
        backend.jobs.clear();
        Launch next(backend, settings);
        auto load = next.keychain.load();
        next.clock.advance(Keychain::defaultTimeout);
        QCoro::waitFor(std::move(load));
        for (const QString &key : accountKeys) {
            EXPECT_EQ(next.keychain.get(key), std::nullopt) << key.toStdString();
        }
        if (answersAtNextLaunch) {
            EXPECT_TRUE(next.keychain.isLoaded());
            EXPECT_EQ(backend.jobs,
                      QStringList({"read cloudDeviceID", "remove cloudToken", "remove cloudEmail",
                                   "remove cloudTier"}));
            EXPECT_TRUE(backend.items.isEmpty());
            EXPECT_FALSE(settings.contains(Keychain::removalRecordKey));
        } else {
            EXPECT_EQ(settings.stringArray(Keychain::removalRecordKey), accountKeys);
        }
    }
}

// A sign-in after a sign-out the store has not confirmed: its token counts at the next launch only
// when the store confirmed it; otherwise the store may still hold the old account, and the next
// launch finds none.
TEST(Keychain, AnAssignmentAfterAnUnconfirmedRemovalTakesTheRecordOffOnlyOnceConfirmed)
{
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "the new token is confirmed" : "the store stays silent");
        FakeKeychainBackend backend;
        UserDefaults settings;
        backend.items = {{QStringLiteral("cloudToken"), "old"}};
        {
            Launch first(backend, settings);
            QCoro::waitFor(first.keychain.load());
            backend.mode = FakeKeychainBackend::Mode::deferred;
            first.keychain.remove(QStringLiteral("cloudToken"));
            first.clock.advance(Keychain::defaultTimeout);
            first.keychain.set(QStringLiteral("new"), QStringLiteral("cloudToken"));
            EXPECT_EQ(first.keychain.get(QStringLiteral("cloudToken")), QStringLiteral("new"));
            if (confirmed) {
                while (backend.answerNext()) { }
                EXPECT_EQ(backend.items.value(QStringLiteral("cloudToken")), QByteArray("new"));
                EXPECT_FALSE(settings.contains(Keychain::removalRecordKey));
            } else {
                EXPECT_EQ(settings.stringArray(Keychain::removalRecordKey),
                          QStringList {QStringLiteral("cloudToken")});
            }
            QCoro::waitFor(first.keychain.finish(1s));
        }
        backend.waiting.clear();
        backend.mode = FakeKeychainBackend::Mode::immediate;
        Launch next(backend, settings);
        QCoro::waitFor(next.keychain.load());
        EXPECT_EQ(next.keychain.get(QStringLiteral("cloudToken")),
                  confirmed ? std::optional<QString>(QStringLiteral("new")) : std::nullopt);
        EXPECT_FALSE(settings.contains(Keychain::removalRecordKey));
    }
}

// A sign-out while the store is silent, with a settings file near its limit: the record of the
// removals reaches the file, and the next launch reads it back. The file holds what the settings
// read at launch, 660,000 numbers written 1e9, which took more than the limit once rewritten as
// 1000000000.0, so that no change, the record included, was written any more.
TEST(Keychain, ASignOutIsRecordedWhateverTheSettingsFileHolds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"playSounds\":false,\"microphoneName\":["
                   + QByteArray("1e9,").repeated(659999) + "1e9]}");
    }
    FakeKeychainBackend backend;
    backend.items = {{QStringLiteral("cloudToken"), "token"}};
    {
        UserDefaults settings(path);
        EXPECT_EQ(settings.string(QStringLiteral("microphoneName")), std::nullopt);
        Launch first(backend, settings);
        QCoro::waitFor(first.keychain.load());
        backend.mode = FakeKeychainBackend::Mode::hung;
        first.keychain.remove(QStringLiteral("cloudToken"));
        first.clock.advance(Keychain::defaultTimeout);
        QCoro::waitFor(first.keychain.finish(1s));
        settings.flush();
    }
    UserDefaults next(path);
    EXPECT_EQ(next.stringArray(Keychain::removalRecordKey),
              QStringList {QStringLiteral("cloudToken")});
    EXPECT_EQ(next.boolValue(QStringLiteral("playSounds")), false);
    EXPECT_EQ(next.object(QStringLiteral("microphoneName")).toList().size(), 660000);
}

} // namespace
} // namespace KeychainTests
