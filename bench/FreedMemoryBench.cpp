// Giving freed memory back to the system after a window closes, with the recogniser loaded as it
// is in the running application (two idle decoders of the English model, about 100 MB each): how
// long the call takes, and how long the main thread is held by it where the application makes it.
// Target: the main thread held under 5 ms.
#include "SettingsWindowRig.h"

#include "Platform/Linux/FreedMemory.h"
#include "Platform/Pocketsphinx/PocketsphinxDecoderPool.h"
#include "Platform/Pocketsphinx/PocketsphinxModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

// Opens the settings window on every tab that has content, then closes it and lets the view go;
// the give-back the close asks for is left queued.
bool openAndClose(SettingsWindowRig &rig)
{
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::dictation, SettingsTab::dictionary,
                            SettingsTab::history}) {
        if (rig.open(tab) < 0) {
            return false;
        }
    }
    rig.close();
    return true;
}

// The recogniser as a dictation leaves it: decoders loaded and idle in the process's pool.
bool loadRecogniser()
{
    static const bool loaded = [] {
        for (const PocketsphinxModel &model : PocketsphinxModel::installed()) {
            if (model.locale == SpeechLocale(QStringLiteral("en-US"))) {
                PocketsphinxDecoderPool &pool = PocketsphinxDecoderPool::shared();
                auto first = pool.acquire(model);
                auto second = pool.acquire(model);
                pool.release(std::move(first));
                pool.release(std::move(second));
                return pool.idleCount(model) == 2;
            }
        }
        return false;
    }();
    return loaded;
}

SettingsWindowRig &rig()
{
    static auto *shared = new SettingsWindowRig;
    return *shared;
}

// Times `step` right after each time a window with every tab shown was taken apart.
template<typename Step>
void timeAfterEveryClose(benchmark::State &state, Step step)
{
    if (!loadRecogniser()) {
        state.SkipWithError("the English recogniser model (pocketsphinx-en-us) is not installed");
        return;
    }
    for (auto _ : state) {
        if (!openAndClose(rig())) {
            state.SkipWithError("the window drew no frame");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        step();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();
    }
}

} // namespace

// The call itself.
static void BM_FreedMemoryGiveBackAfterAWindowCloses(benchmark::State &state)
{
    timeAfterEveryClose(state, [] { FreedMemory::giveBack(); });
}
BENCHMARK(BM_FreedMemoryGiveBackAfterAWindowCloses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

// The turn of the main loop that runs what the close queued (the give-back among it), as the
// application's main thread lives it.
static void BM_FreedMemoryMainThreadHeldAfterAWindowCloses(benchmark::State &state)
{
    timeAfterEveryClose(state, [] { QCoreApplication::processEvents(); });
}
BENCHMARK(BM_FreedMemoryMainThreadHeldAfterAWindowCloses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
