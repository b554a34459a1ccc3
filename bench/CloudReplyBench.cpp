#include "Base/ManualClock.h"
#include "Base/UserDefaults.h"
#include "Core/AppSettings.h"
#include "Core/CloudAccount.h"
#include "Core/CloudSession.h"
#include "Core/CloudSync.h"
#include "Core/DictationTrace.h"
#include "Core/Keychain.h"
#include "Core/QuotaNotice.h"
#include "Core/SyncPayload.h"
#include "Core/TextCleanup/CloudCleanup.h"
#include "Fakes/FakeUrlOpener.h"
#include "QuietAppServices.h"
#include "StallProbe.h"
#include "TestSupport/FakeCloudService.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

// The main thread's longest stall while each reply route of the cloud service takes a hostile
// reply as large as the route lets in. A 1 ms timer on the main thread records the longest gap
// between its turns, from the request until the route is done with the reply (its work on the
// thread pool included). The goal is within 50 ms for every route.
//
// - cleanup, long text: 110,000 times "今日は" (990,000 bytes) against a transcript of three, which
//   the guard must judge;
// - cleanup, many keys: a text of 600 words and 90,000 further keys (982 KB);
// - ask and translate: the same long text, only counted;
// - account: the account query's answer with as many keys as its 64 KiB bound holds;
// - sync: a settings copy whose instructions fill almost the whole megabyte a copy may have, in a
//   reply padded to its 4 MiB bound.

namespace {

enum class Route { cleanupLongText, cleanupManyKeys, ask, translate, account, sync };

std::string longJapanese()
{
    std::string text;
    for (int i = 0; i < 110000; ++i) {
        text += "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF"; // 今日は
    }
    return text;
}

// Four-letter words "aaaa aaab ..." as many as asked.
std::string words(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += {char('a' + i / 17576 % 26), char('a' + i / 676 % 26), char('a' + i / 26 % 26),
                 char('a' + i % 26)};
    }
    return text;
}

// `head` (an object's text without its closing brace) and "k0":0, "k1":0 ... up to `bytes`.
std::string withKeys(std::string head, size_t bytes, int maxKeys = 1 << 30)
{
    for (int i = 0; i < maxKeys; ++i) {
        const std::string key = ",\"k" + std::to_string(i) + "\":0";
        if (head.size() + key.size() + 1 > bytes) {
            break;
        }
        head += key;
    }
    return head + '}';
}

void pump(const std::function<bool()> &done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The work the route left on the thread pool has ended.
void settlePool()
{
    pump([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
}

void cleanupRoute(benchmark::State &state, Route route)
{
    const bool manyKeys = route == Route::cleanupManyKeys;
    const std::string text = manyKeys ? words(600) : longJapanese();
    const std::string reply = manyKeys ? withKeys(R"({"text":")" + text + '"', 1024 * 1024, 90000)
                                       : R"({"text":")" + text + R"("})";
    FakeCloudService service;
    service.respond("/api/cleanup", FakeCloudService::Reply::json(reply));
    CloudSession session(service.baseURL());
    ManualClock clock;
    QuotaNotice quota(clock);
    CloudCleanup::Services services;
    services.session = &session;
    services.quota = &quota;
    services.token = [] {
        return std::optional<QString>(QStringLiteral("benchmark-token"));
    };
    services.clock = &clock;
    const QString task = route == Route::ask ? QStringLiteral("ask")
        : route == Route::translate   ? QStringLiteral("translate")
                                      : QStringLiteral("cleanup");
    CloudCleanup stage(services, CloudCleanup::Settings {QStringLiteral("faithful"), task,
                                                         QStringLiteral("ja"), 2});
    const QString transcript =
        manyKeys ? QString::fromStdString(text) : QStringLiteral("今日は今日は今日は");
    for (auto _ : state) {
        CleanupContext context;
        context.localeIdentifier = QStringLiteral("ja-JP");
        context.trace = std::make_shared<DictationTrace>(1, clock);
        StallProbe probe;
        const QString cleaned = QCoro::waitFor(stage.cleanup(transcript, context));
        settlePool();
        state.counters["longestStallMs"] = probe.longestMs();
        state.counters["outChars"] = double(cleaned.size());
    }
}

// A signed-in computer on the fake service.
struct Computer
{
    Computer()
    {
        QCoro::waitFor(keychain.load());
        keychain.set(QStringLiteral("benchmark-token"), CloudAccount::tokenKey);
        keychain.set(QStringLiteral("bench@example.org"), CloudAccount::emailKey);
    }

    FakeCloudService service;
    CloudSession session {service.baseURL()};
    ManualClock clock;
    Keychain keychain {nullptr, clock};
    FakeUrlOpener opener;
    CloudAccount account {{&keychain, &session, &opener}};
};

void accountRoute(benchmark::State &state)
{
    Computer computer;
    computer.service.respond(
        "/api/me", FakeCloudService::Reply::json(withKeys(
                       R"({"email":"bench@example.org","tier":"pro")", CloudAccount::maxReplyBytes)));
    for (auto _ : state) {
        StallProbe probe;
        QCoro::waitFor(computer.account.refresh());
        settlePool();
        state.counters["longestStallMs"] = probe.longestMs();
    }
}

// A settings copy whose instructions fill almost the whole megabyte, and a reply that carries it
// padded to the reply's bound.
std::string hostileSyncReply(const AppSettings &settings)
{
    SyncPayload payload = SyncPayload::from(settings);
    payload.customInstructions = QString::fromStdString(words(190000)).left(1000 * 1000);
    const QString blob = payload.blob();
    std::string reply = nlohmann::json {{"version", 6}, {"blob", blob.toStdString()}}.dump();
    reply.pop_back();
    reply += R"(,"pad":[0)";
    while (reply.size() + 4 < size_t(VersionedBlobSync::maxReplyBytes)) {
        reply += ",0";
    }
    return reply + "]}";
}

void syncRoute(benchmark::State &state)
{
    QTemporaryDir home;
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8()); // the debug log goes here, not to the user's
    Computer computer;
    UserDefaults defaults;
    QuietAppServices quiet;
    AppSettings settings(defaults, {&quiet, &quiet, &quiet, &quiet, QString()});
    computer.service.respond("/api/sync/sonorvelle",
                             FakeCloudService::Reply::json(hostileSyncReply(settings)));
    CloudSync sync({&settings, &defaults, &computer.session, &computer.account, &computer.clock});
    for (auto _ : state) {
        settings.setCustomInstructions(QString());
        StallProbe probe;
        // Forced: the copy is installed every time, as after a conflict.
        sync.sync().pull(true);
        pump([&] { return !sync.sync().isBusy(); });
        settlePool();
        state.counters["longestStallMs"] = probe.longestMs();
        if (settings.customInstructions().isEmpty()) {
            state.SkipWithError("the copy was not installed");
            break;
        }
    }
    qputenv("XDG_DATA_HOME", previousData);
}

void BM_CloudReplyLongestMainThreadStall(benchmark::State &state)
{
    const auto route = Route(state.range(0));
    switch (route) {
    case Route::cleanupLongText:
    case Route::cleanupManyKeys:
    case Route::ask:
    case Route::translate:
        cleanupRoute(state, route);
        break;
    case Route::account:
        accountRoute(state);
        break;
    case Route::sync:
        syncRoute(state);
        break;
    }
}

} // namespace

// One reply per run; the median of five.
BENCHMARK(BM_CloudReplyLongestMainThreadStall)
    ->ArgName("route")
    ->DenseRange(int(Route::cleanupLongText), int(Route::sync))
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
