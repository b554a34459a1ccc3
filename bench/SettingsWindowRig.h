#pragma once

#include "NextFrame.h"

#include "Base/ManualClock.h"
#include "Core/Audio/MicrophoneDevices.h"
#include "Fakes/FakeAudioHardware.h"
#include "Fakes/TestAppSettings.h"
#include "Support/L10n.h"
#include "UI/Settings/SettingsRouter.h"
#include "UI/Settings/SettingsWindowController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickView>

#include <memory>
#include <optional>

// The settings window as the application builds it, on settings of its own and two microphones.
struct SettingsWindowRig
{
    TestAppSettings store {true};
    SettingsRouter router;
    ManualClock clock;
    FakeAudioHardware hardware;
    std::unique_ptr<MicrophoneDevices> microphones;
    std::unique_ptr<SettingsWindowController> controller;

    SettingsWindowRig()
    {
        hardware.setDevices({{"usb-1", "USB Mic", 1}, {"builtin", "Built-in Audio", 2}});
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

    // Opens the window and returns the milliseconds to its first frame, or -1 without a frame.
    double open(std::optional<SettingsTab> tab = std::nullopt)
    {
        QElapsedTimer timer;
        timer.start();
        controller->show(tab);
        if (!nextFrame(controller->window())) {
            return -1;
        }
        return double(timer.nsecsElapsed()) / 1e6;
    }

    // Closes the window and lets its view go; what the close queued besides is left to the loop.
    void close()
    {
        controller->window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
