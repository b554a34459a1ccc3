// Giving freed memory back to the system after a window closes, with the recogniser loaded as it
// is in the running application (two idle decoders of the English model, about 100 MB each): how
// long the call takes, and how long the main thread is held by it where the application makes it.
// Target: the main thread held under 5 ms.
#include "NextFrame.h"

#include "Base/ManualClock.h"
#include "Core/Audio/MicrophoneDevices.h"
#include "Fakes/FakeAudioHardware.h"
#include "Fakes/TestAppSettings.h"
#include "Platform/Linux/FreedMemory.h"
#include "Platform/Pocketsphinx/PocketsphinxDecoderPool.h"
#include "Platform/Pocketsphinx/PocketsphinxModel.h"
#include "Support/L10n.h"
#include "UI/Settings/SettingsRouter.h"
#include "UI/Settings/SettingsWindowController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickView>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct WindowRig
{
    TestAppSettings store {true};
    SettingsRouter router;
    ManualClock clock;
    FakeAudioHardware hardware;
    std::unique_ptr<MicrophoneDevices> microphones;
    std::unique_ptr<SettingsWindowController> controller;

    WindowRig()
    {
        hardware.setDevices({{"usb-1", "USB Mic", 1}});
        microphones = std::make_unique<MicrophoneDevices>(hardware, clock);
        SettingsWindowController::Services services;
        services.settings = store.settings.get();
        services.l10n = &L10n::shared();
        services.router = &router;
        services.clock = &clock;
        services.microphones = microphones.get();
        services.shortVersion = QStringLiteral("0.1.0");
        controller = std::make_unique<SettingsWindowController>(services);
    }

    // Opens the window on every tab that has content, then closes it and lets the view go; the
    // give-back it asks for is left queued.
    bool openAndClose()
    {
        for (SettingsTab tab : {SettingsTab::general, SettingsTab::dictation,
                                SettingsTab::dictionary, SettingsTab::history}) {
            controller->show(tab);
            if (!nextFrame(controller->window())) {
                return false;
            }
        }
        controller->window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }
};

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

WindowRig &rig()
{
    static auto *shared = new WindowRig;
    return *shared;
}

} // namespace

// The call itself, right after a window with every tab shown was taken apart.
static void BM_FreedMemoryGiveBackAfterAWindowCloses(benchmark::State &state)
{
    if (!loadRecogniser()) {
        state.SkipWithError("the English recogniser model (pocketsphinx-en-us) is not installed");
        return;
    }
    for (auto _ : state) {
        if (!rig().openAndClose()) {
            state.SkipWithError("the window drew no frame");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        FreedMemory::giveBack();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FreedMemoryGiveBackAfterAWindowCloses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

// The turn of the main loop that runs what the close queued (the give-back among it), as the
// application's main thread lives it.
static void BM_FreedMemoryMainThreadHeldAfterAWindowCloses(benchmark::State &state)
{
    if (!loadRecogniser()) {
        state.SkipWithError("the English recogniser model (pocketsphinx-en-us) is not installed");
        return;
    }
    for (auto _ : state) {
        if (!rig().openAndClose()) {
            state.SkipWithError("the window drew no frame");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_FreedMemoryMainThreadHeldAfterAWindowCloses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
