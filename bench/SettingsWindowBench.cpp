#include "SettingsWindowRig.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickView>
#include <benchmark/benchmark.h>

#include <unistd.h>

// The settings window in a running process: the first open to its first frame, a re-open after a
// close, a tab switch to the next frame, and the memory the process keeps after a close. Run it
// under a display (scripts/test starts one) for figures that include the window system; the
// offscreen platform gives the same steps without it. Targets: first open under 300 ms, re-open
// under 100 ms, tab switch under 30 ms, memory after closes within 5 MB of before.

namespace {

// The process's resident memory in MB.
double residentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0
                             : 0;
}

SettingsWindowRig &rig()
{
    static auto *shared = new SettingsWindowRig;
    return *shared;
}

// Closes the window and runs the turn of the loop that follows.
void closeWindow()
{
    rig().close();
    QCoreApplication::processEvents();
}

// The resident memory before the first open, noted once.
double idleMB()
{
    static const double mb = [] {
        rig();
        // As in the application, whose voice bar drew its first frame off-screen at the start:
        // the graphics driver is loaded before the window first opens.
        QQuickView prepared;
        prepared.resize(8, 8);
        prepared.grabWindow();
        QCoreApplication::processEvents();
        return residentMB();
    }();
    return mb;
}

// The first open of this process, measured once whichever benchmark runs first.
double firstOpenMs()
{
    static const double ms = [] {
        idleMB();
        const double opened = rig().open(SettingsTab::general);
        closeWindow();
        return opened;
    }();
    return ms;
}

} // namespace

static void BM_SettingsWindowFirstOpen(benchmark::State &state)
{
    const double ms = firstOpenMs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ms);
    }
    if (ms < 0) {
        state.SkipWithError("the window drew no frame");
    }
    state.counters["first_open_ms"] = ms;
}
BENCHMARK(BM_SettingsWindowFirstOpen)->Iterations(1);

static void BM_SettingsWindowReopen(benchmark::State &state)
{
    firstOpenMs();
    for (auto _ : state) {
        const double ms = rig().open(SettingsTab::general);
        state.PauseTiming();
        if (ms < 0) {
            state.SkipWithError("the window drew no frame");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        closeWindow();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SettingsWindowReopen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Each step selects the next tab of the sidebar (the four tabs built so far and the others'
// placeholders alike) and waits for the frame that shows it.
static void BM_SettingsTabSwitch(benchmark::State &state)
{
    firstOpenMs();
    rig().open(SettingsTab::general);
    const SettingsTab order[] = {SettingsTab::dictation, SettingsTab::permissions,
                                 SettingsTab::about, SettingsTab::general};
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        rig().router.setSelectedTab(order[step++ % 4]);
        if (!nextFrame(rig().controller->window())) {
            state.SkipWithError("the window drew no frame");
            break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    closeWindow();
}
BENCHMARK(BM_SettingsTabSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Twenty opens and closes, each through every built tab; the memory after the last close less
// the memory after the first.
static void BM_SettingsWindowMemoryAfterClose(benchmark::State &state)
{
    firstOpenMs();
    // One more round first, so that caches a window fills once per process count as before.
    rig().open(SettingsTab::dictation);
    closeWindow();
    const double before = residentMB();
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            for (SettingsTab tab : {SettingsTab::general, SettingsTab::dictation,
                                    SettingsTab::permissions, SettingsTab::about}) {
                rig().open(tab);
            }
            closeWindow();
        }
    }
    state.counters["rss_growth_mb"] = residentMB() - before;
}
BENCHMARK(BM_SettingsWindowMemoryAfterClose)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two rounds of opening the window through every built tab and closing it, as the first thing
// the process does with it (run it alone, --benchmark_filter=TwoRounds): the resident memory
// before the first open, with the window open, and after each close. Target: after the second
// close within 40 MB of the idle figure.
static void BM_SettingsWindowMemoryTwoRounds(benchmark::State &state)
{
    state.counters["idle_mb"] = idleMB();
    for (auto _ : state) {
        for (int round = 1; round <= 2; ++round) {
            const std::string name = std::to_string(round);
            for (SettingsTab tab : {SettingsTab::general, SettingsTab::dictation,
                                    SettingsTab::permissions, SettingsTab::about}) {
                const double ms = rig().open(tab);
                if (tab == SettingsTab::general) {
                    state.counters["open_" + name + "_ms"] = ms;
                }
            }
            state.counters["open_" + name + "_mb"] = residentMB();
            closeWindow();
            // The memory goes back on the turn after the window is gone.
            QCoreApplication::processEvents();
            state.counters["closed_" + name + "_mb"] = residentMB();
        }
    }
}
BENCHMARK(BM_SettingsWindowMemoryTwoRounds)->Iterations(1)->Unit(benchmark::kMillisecond);
