#include "Platform/X11/X11Pasteboard.h"
#include "TestSupport/ResidentMemory.h"
#include "TestSupport/X11SelectionClient.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

// The clipboard owner on a real X11 display (run under scripts/test's session) while another
// client floods it with requests for its text, two million at once, as a misbehaving program can
// at the moment a paste writes its words: how long the paste's write takes while the flood runs,
// how many requests had been answered by then, how long the whole flood takes to answer, and the
// process's resident memory before the flood and once it is over. Goal: the write within a
// second, and memory back within 20 MB of its size before.

namespace {

constexpr int floodRequests = 2'000'000;
// Answers the flood has had when the write starts: the owner is busy with it by then.
constexpr int answersBeforeWrite = 20'000;

class Flood
{
public:
    Flood()
        : m_thread([this] { run(); })
    { }
    ~Flood() { m_thread.join(); }

    std::atomic<int> answered {0};

private:
    void run()
    {
        m_client.floodClipboard(floodRequests, "_BENCH_FLOOD");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (answered < floodRequests) {
            const X11SelectionClient::Event notify =
                m_client.waitFor(deadline, [](const xcb_generic_event_t *e) {
                    return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
                });
            if (!notify) {
                return;
            }
            ++answered;
        }
    }

    X11SelectionClient m_client;
    std::thread m_thread;
};

Pasteboard::Snapshot plain(const char *text)
{
    return {{{Pasteboard::plainTextType, QByteArray(text), {}, 8}}};
}

} // namespace

static void BM_ClipboardWriteDuringRequestFlood(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X11 display");
        return;
    }
    for (auto _ : state) {
        X11Pasteboard pasteboard;
        if (!pasteboard.isAvailable() || !pasteboard.writeItems(plain("the user's copy"))) {
            state.SkipWithError("the clipboard cannot be taken");
            return;
        }
        const double before = double(residentMemoryBytes()) / 1e6;
        QElapsedTimer floodTime;
        floodTime.start();
        double writeMs = 0;
        int answeredAtWrite = 0;
        {
            Flood flood;
            while (flood.answered < answersBeforeWrite && floodTime.elapsed() < 60000) {
                std::this_thread::yield();
            }
            QElapsedTimer write;
            write.start();
            if (!pasteboard.writeItems(plain("dictated words"))) {
                state.SkipWithError("the write failed during the flood");
                return;
            }
            writeMs = double(write.nsecsElapsed()) / 1e6;
            answeredAtWrite = flood.answered;
        }
        const double floodSeconds = double(floodTime.elapsed()) / 1000;
        // The give-back after a flood runs on a thread of its own once the owner is idle again.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double after = double(residentMemoryBytes()) / 1e6;
        state.SetIterationTime(writeMs / 1000);
        state.counters["write_ms"] = writeMs;
        state.counters["answered_at_write"] = answeredAtWrite;
        state.counters["flood_s"] = floodSeconds;
        state.counters["rss_before_mb"] = before;
        state.counters["rss_after_mb"] = after;
    }
}
BENCHMARK(BM_ClipboardWriteDuringRequestFlood)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
