#include "AppLaunch.h"
#include "Fakes/FakeCompanionHost.h"

#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

// The real application under the session's display (scripts/test --bench starts one), with a
// companion host that floods it with commands: toggle, toggle, ask, cancel, round and round at 200
// commands a second for ten seconds, a session started and ended every few of them. Reads the
// application's resident memory at rest before the flood and ten seconds after it; each figure is
// the median over three launches. Its goal: the flood leaves the application within 60 MB of its
// size at rest.

namespace {

constexpr int floodLaunches = 3;
constexpr int commandsPerSecond = 200;
constexpr int floodMs = 10000;
constexpr int afterFloodMs = 10000;

QByteArray command(const char *action)
{
    return QByteArray(R"({"v":1,"type":"widget.command","app":"h","actionId":")") + action
        + "\"}\n";
}

// Sends the commands at the flood's rate until its time is up; the number sent.
int flood(FakeCompanionHost &host)
{
    const std::array<QByteArray, 4> cycle = {command("toggle"), command("toggle"), command("ask"),
                                             command("cancel")};
    constexpr int total = floodMs / 1000 * commandsPerSecond;
    QElapsedTimer elapsed;
    elapsed.start();
    int sent = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    // Caught up by the clock, not by the ticks, so a late tick sends what it missed.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 due = std::min<qint64>(elapsed.elapsed() * commandsPerSecond / 1000, total);
        for (; sent < due && host.client; ++sent) {
            host.send(cycle[size_t(sent) % cycle.size()]);
        }
        host.lines.clear();
    });
    tick.start(1000 / commandsPerSecond);
    (void)QTest::qWaitFor([&] { return sent >= total || !host.client; }, floodMs + waitMs);
    return sent;
}

} // namespace

static void BM_AppBridgeFloodResidentMemory(benchmark::State &state)
{
    std::vector<double> rest;
    std::vector<double> after;
    std::vector<double> growth;
    std::vector<double> sessions;
    for (auto _ : state) {
        for (int round = 0; round < floodLaunches; ++round) {
            Launch run;
            FakeCompanionHost host(run.home.filePath(QStringLiteral("data/Velmoor/bridge.sock")));
            if (!host.start()) {
                state.SkipWithError("the companion host does not listen");
                return;
            }
            if (!run.start(R"({"onboardingCompleted": true, "cleanupMode": "rules"})")
                || !QTest::qWaitFor([&] { return bool(host.client); }, waitMs)) {
                state.SkipWithError("the application did not launch or never connected");
                return;
            }
            run.restUntil(restMs);
            const qint64 pid = run.app.processId();
            const double atRest = procMegabytes(pid, "status", "VmRSS:");
            const int sent = flood(host);
            runFor(afterFloodMs);
            host.lines.clear();
            const double left = procMegabytes(pid, "status", "VmRSS:");
            if (sent < floodMs / 1000 * commandsPerSecond || run.app.state() != QProcess::Running) {
                state.SkipWithError("the flood did not reach the application");
                return;
            }
            rest.push_back(atRest);
            after.push_back(left);
            growth.push_back(left - atRest);
            sessions.push_back(double(run.home.log().count(QStringLiteral("dictation: start #"))));
        }
    }
    state.counters["rest_resident_mb"] = median(rest);
    state.counters["after_flood_resident_mb"] = median(after);
    state.counters["growth_mb"] = median(growth);
    state.counters["growth_max_mb"] = *std::max_element(growth.begin(), growth.end());
    state.counters["sessions"] = median(sessions);
}
BENCHMARK(BM_AppBridgeFloodResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
