/*
 * Tests AudioCapture against a scripted fake engine factory, fake hardware and a manual clock,
 * with no real sound system involved. The fixture records every callback into lists.
 * FakeAudioEngine::Script collects each engine made and the calls made on it, and lets a test set
 * the input format, pin or start failures and how long the start takes. Buffers reach their
 * callback at once, inside deliver(). Level values and failure reports are queued on the main
 * thread, so a test drains the event loop before checking them.
 */
#include "Core/Audio/AudioCapture.h"

#include "Base/ManualClock.h"
#include "Base/Timer.h"
#include "Core/DebugLogCapture.h"
#include "Fakes/FakeAudioEngine.h"
#include "Fakes/FakeAudioHardware.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <cmath>

namespace AudioCaptureTests {
namespace {

using namespace std::chrono_literals;

namespace {

// Fills frames × channels samples with one value, e.g. 4096 frames × 2 channels = 8192 samples, so
// the level it produces depends only on value.
AudioBuffer constantBuffer(double sampleRate, int channels, qsizetype frames, float value)
{
    AudioBuffer buffer;
    buffer.sampleRate = sampleRate;
    buffer.channels = channels;
    buffer.samples.assign(size_t(frames * channels), value);
    return buffer;
}

// Turns Qt string lists into the std form that DebugLogCapture::lines() returns, so call lists and
// log lines compare the same way.
std::vector<std::string> toStd(const QStringList &list)
{
    return DebugLogCapture::toStd(list);
}

class AudioCaptureTest : public ::testing::Test
{
protected:
    AudioCaptureTest()
    {
        // The script and the capture share one clock, so engines made from the script and the
        // capture read the same time.
        m_script.clock = &m_clock;
        // Two inputs with different channel counts and display names; the slow-start hints and the
        // pinning cases look these up by uid.
        m_hardware.setDevices({{QStringLiteral("builtin"), QStringLiteral("Built-in Mic"), 2},
                               {QStringLiteral("usb"), QStringLiteral("USB Mic"), 1}});
        m_hardware.setDefaultInput(QStringLiteral("builtin"));
        // Every engine the capture asks for is made from m_script, so m_script.engines and
        // m_script.calls show each rebuild.
        m_capture =
            std::make_unique<AudioCapture>(FakeAudioEngine::factory(m_script), m_hardware, m_clock);
        m_capture->setOnLevel([this](float level) { m_levels << level; });
        m_capture->setOnBuffer([this](const AudioBuffer &buffer) { m_buffers << buffer; });
        // Failures also go into m_events, so a test can check their order against level values.
        m_capture->setOnFailure([this](std::exception_ptr error) {
            m_failures << error;
            m_events << QStringLiteral("failure");
        });
        // A stage with detail is recorded as "stage | detail", e.g. "audio.tapReady | 48000Hz
        // 2ch".
        m_capture->setOnStartStage(
            [this](const QString &stage, const std::optional<QString> &detail) {
                m_stages << stage + (detail ? QStringLiteral(" | ") + *detail : QString());
            });
    }

    // Gives the newest engine, or null once it has been destroyed; m_script.engines still counts
    // destroyed engines, so its size shows how many were made.
    FakeAudioEngine *engine() const
    {
        return m_script.engines.isEmpty() ? nullptr : m_script.engines.last().data();
    }
    // Runs the main-thread deliveries (level values, failure reports).
    static void drain() { QCoreApplication::processEvents(); }

    ManualClock m_clock;
    FakeAudioEngine::Script m_script;
    FakeAudioHardware m_hardware;
    std::unique_ptr<AudioCapture> m_capture;
    QList<float> m_levels;
    QList<AudioBuffer> m_buffers;
    QList<std::exception_ptr> m_failures;
    QStringList m_stages;
    QStringList m_events;
};

TEST_F(AudioCaptureTest, StartBuildsTapsAndReportsItsStages)
{
    m_capture->start();
    EXPECT_TRUE(m_capture->isRunning());
    // The default script format is 48000 Hz, 2 channels; any old tap is removed before the
    // 4096-frame tap is installed, and prepare comes before start.
    EXPECT_EQ(toStd(m_script.calls),
              toStd({"made", "removeTap", "installTap 4096 48000Hz 2ch", "prepare", "start"}));
    EXPECT_EQ(toStd(m_stages),
              toStd({"audio.engineInit", "audio.tapReady | 48000Hz 2ch",
                     "audio.engineStart | IO start 12ms"}));

    // A second start does nothing.
    m_capture->start();
    EXPECT_EQ(m_script.engines.size(), 1);
    EXPECT_EQ(m_stages.size(), 3);
}

TEST_F(AudioCaptureTest, BuffersGoOutUnchangedWithTheirLevelsOnTheMainThread)
{
    struct Case
    {
        double sampleRate;
        qsizetype expectedValues;
    };
    // The number of level values one 4096-frame buffer yields depends on the sample rate; each
    // case gives its expected count.
    for (const Case c : {Case {48000, 3}, Case {44100, 3}, Case {16000, 4}}) {
        SCOPED_TRACE(c.sampleRate);
        m_levels.clear();
        m_buffers.clear();
        m_script.format = {c.sampleRate, 1};
        m_capture->start();
        const AudioBuffer buffer = constantBuffer(c.sampleRate, 1, 4096, 0.1f);
        ASSERT_TRUE(engine()->deliver(buffer));
        ASSERT_EQ(m_buffers.size(), 1);
        EXPECT_EQ(m_buffers[0].samples, buffer.samples);
        // The buffer has already arrived by this point, but no level has yet, because levels are
        // queued.
        EXPECT_TRUE(m_levels.isEmpty()) << "levels must travel through the main thread's queue";
        drain();
        EXPECT_EQ(m_levels.size(), c.expectedValues);
        // Stopping before the next case makes its start build a new engine with the new format.
        m_capture->stop();
        drain();
    }
}

// At 48000 Hz a 4096-frame buffer gives three levels, and stop adds a final 0, so four values are
// expected, with the third near 0.973.
TEST_F(AudioCaptureTest, StopEndsWithLevelZeroAfterTheQueuedValues)
{
    m_capture->start();
    engine()->deliver(constantBuffer(48000, 2, 4096, 1.0f));
    m_capture->stop();
    EXPECT_FALSE(m_capture->isRunning());
    // The first five calls belong to start; stop then removes the tap, stops the engine and
    // destroys it.
    EXPECT_EQ(m_script.calls.mid(5), (QStringList {"removeTap", "stop", "destroyed"}));
    drain();
    ASSERT_EQ(m_levels.size(), 4);
    EXPECT_NEAR(m_levels[2], 0.973f, 1e-5);
    EXPECT_EQ(m_levels.last(), 0.0f);

    // Stopping again does nothing, not even another 0.
    m_capture->stop();
    drain();
    EXPECT_EQ(m_levels.size(), 4);
}

TEST_F(AudioCaptureTest, NoUsableInputFailsWithNothingLeft)
{
    // A zero sample rate or zero channels both count as having no input device.
    for (const AudioEngine::Format format :
         {AudioEngine::Format {0, 1}, AudioEngine::Format {48000, 0}}) {
        m_script.format = format;
        m_script.calls.clear();
        try {
            m_capture->start();
            ADD_FAILURE() << "start succeeded";
        } catch (const AudioCapture::CaptureError &error) {
            EXPECT_EQ(error.kind(), AudioCapture::CaptureError::Kind::noInputDevice);
        }
        EXPECT_FALSE(m_capture->isRunning());
        // No tap is installed and the engine is never prepared or started; the one that was made
        // is stopped and destroyed at once.
        EXPECT_EQ(toStd(m_script.calls), toStd({"made", "removeTap", "stop", "destroyed"}));
    }

    // No engine at all.
    AudioCapture capture([] { return std::unique_ptr<AudioEngine>(); }, m_hardware, m_clock);
    EXPECT_THROW(capture.start(), AudioCapture::CaptureError);
    EXPECT_FALSE(capture.isRunning());
}

TEST_F(AudioCaptureTest, EngineStartErrorComesOutUnchanged)
{
    // The engine's own error passes through start as it is, not wrapped in CaptureError.
    m_script.startFailure = QStringLiteral("device busy");
    try {
        m_capture->start();
        ADD_FAILURE() << "start succeeded";
    } catch (const AudioEngine::Error &error) {
        EXPECT_STREQ(error.what(), "device busy");
    }
    EXPECT_FALSE(m_capture->isRunning());
    EXPECT_EQ(m_script.calls.mid(5), (QStringList {"removeTap", "stop", "destroyed"}));

    // The next start tries again with a fresh engine.
    m_script.startFailure.reset();
    m_capture->start();
    EXPECT_TRUE(m_capture->isRunning());
    EXPECT_EQ(m_script.engines.size(), 2);
}

TEST_F(AudioCaptureTest, CaptureErrorText)
{
    // A default-constructed CaptureError is the no-input-device kind, and its text is localized.
    const AudioCapture::CaptureError error;
    EXPECT_EQ(error.errorDescription(AppLanguage::en),
              QStringLiteral("No audio input device is available."));
    EXPECT_EQ(error.errorDescription(AppLanguage::ja),
              QStringLiteral("利用可能な音声入力デバイスがありません。"));
}

// Every failure of the capture reaches the user in the interface language; the sound system's
// own reason does not.
TEST_F(AudioCaptureTest, FailureTextsAreInTheInterfaceLanguage)
{
    // Both the capture's own error and an engine refusal map to the same localized no-device text;
    // the engine's reason ("device busy") never reaches the user.
    const auto noDevice = std::make_exception_ptr(AudioCapture::CaptureError());
    const auto engineRefused = std::make_exception_ptr(AudioEngine::Error("device busy"));
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ja, AppLanguage::de}) {
        SCOPED_TRACE(language.rawValue().toStdString());
        const QString expected = AudioCapture::CaptureError().errorDescription(language);
        EXPECT_EQ(AudioCapture::failureDescription(noDevice, language), expected);
        EXPECT_EQ(AudioCapture::failureDescription(engineRefused, language), expected);
    }
    EXPECT_EQ(AudioCapture::failureDescription(engineRefused, AppLanguage::de),
              QStringLiteral("Es ist kein Audioeingabegerät verfügbar."));
    // Not the capture's: left to whoever raised it.
    EXPECT_EQ(AudioCapture::failureDescription(std::make_exception_ptr(std::runtime_error("x")),
                                               AppLanguage::en),
              std::nullopt);
    // A null exception pointer also gives no description.
    EXPECT_EQ(AudioCapture::failureDescription(nullptr, AppLanguage::en), std::nullopt);
}

TEST_F(AudioCaptureTest, PreferredDevice)
{
    struct Case
    {
        const char *what;
        std::optional<QString> uid;
        std::optional<QString> pinFailure;
        QStringList expectedCalls;
        QStringList expectedLog;
    };
    // Pinning happens right after the engine is made and before the tap is removed; an unknown uid
    // is skipped with no call and no log line.
    const QList<Case> cases {
        {"no preference: the system default",
         std::nullopt,
         std::nullopt,
         {"made", "removeTap"},
         {}},
        {"a present device is pinned",
         QStringLiteral("usb"),
         std::nullopt,
         {"made", "pin usb", "removeTap"},
         {}},
        {"an unknown uid is passed over silently",
         QStringLiteral("gone"),
         std::nullopt,
         {"made", "removeTap"},
         {}},
        {"a failed pin is logged and capture goes on",
         QStringLiteral("usb"),
         QStringLiteral("not an input device"),
         {"made", "pin usb", "removeTap"},
         {"audio: mic pin failed (not an input device) uid=usb → falling back to the system "
          "default"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DebugLogCapture log;
        m_script.calls.clear();
        m_script.pinFailure = c.pinFailure;
        m_capture->setPreferredDeviceUID(c.uid);
        m_capture->start();
        EXPECT_TRUE(m_capture->isRunning());
        // Only the start of the call list is compared, so the tap, prepare and start calls after
        // it are not checked here.
        EXPECT_EQ(toStd(m_script.calls.mid(0, c.expectedCalls.size())), toStd(c.expectedCalls));
        EXPECT_EQ(log.lines(), toStd(c.expectedLog));
        // Stopping lets the next case's start build a fresh engine with that case's preference.
        m_capture->stop();
    }
}

TEST_F(AudioCaptureTest, ChangingThePreferredDevice)
{
    // While stopped: nothing happens until the next start, which uses it.
    m_capture->setPreferredDeviceUID(QStringLiteral("usb"));
    EXPECT_TRUE(m_script.engines.isEmpty());
    m_capture->start();
    EXPECT_TRUE(m_script.calls.contains(QStringLiteral("pin usb")));

    // The same value while running: no restart.
    m_capture->setPreferredDeviceUID(QStringLiteral("usb"));
    EXPECT_EQ(m_script.engines.size(), 1);

    // Another value while running: at once on a new engine, without the engine-init stage.
    m_stages.clear();
    m_script.calls.clear();
    // Changing the device while running tears down the old engine, then builds, pins and starts a
    // new one. The engine-init stage is not reported again.
    m_capture->setPreferredDeviceUID(QStringLiteral("builtin"));
    EXPECT_TRUE(m_capture->isRunning());
    EXPECT_EQ(m_script.engines.size(), 2);
    EXPECT_EQ(toStd(m_script.calls),
              toStd({"removeTap", "stop", "destroyed", "made", "pin builtin", "removeTap",
                     "installTap 4096 48000Hz 2ch", "prepare", "start"}));
    EXPECT_EQ(toStd(m_stages),
              toStd({"audio.tapReady | 48000Hz 2ch", "audio.engineStart | IO start 12ms"}));

    // Back to the system default.
    m_capture->setPreferredDeviceUID(std::nullopt);
    EXPECT_EQ(m_script.engines.size(), 3);
    // The first nine calls are the previous restart, so only the newest engine's calls are
    // searched for a pin.
    EXPECT_FALSE(m_script.calls.mid(9).join(',').contains(QStringLiteral("pin")));
}

TEST_F(AudioCaptureTest, ConfigurationChanges)
{
    struct Case
    {
        const char *what;
        bool engineStops;
        std::optional<AudioEngine::Format> newFormat;
        bool restarts;
    };
    // Only a changed format or a stopped engine restarts the capture; a notice with the same
    // format and a running engine is ignored.
    const Case cases[] = {
        {"same format, engine still running", false, std::nullopt, false},
        {"format changed", false, AudioEngine::Format {44100, 1}, true},
        {"engine stopped", true, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_script.format = {48000, 2};
        m_capture->start();
        const qsizetype before = m_script.engines.size();
        if (c.newFormat) {
            m_script.format = *c.newFormat;
        }
        // The notice is handled only when the main thread's queue runs, so engine counts are
        // checked after drain().
        engine()->changeConfiguration(c.engineStops);
        drain(); // delivered on the main thread's queue
        EXPECT_EQ(m_script.engines.size(), before + (c.restarts ? 1 : 0));
        EXPECT_TRUE(m_capture->isRunning());
        EXPECT_TRUE(engine()->isRunning());
        m_capture->stop();
    }

    // A notification that arrives after the stop is ignored.
    m_capture->start();
    // The notice is queued, then the capture stops before it is handled, so the later drain must
    // not rebuild.
    engine()->changeConfiguration(true);
    m_capture->stop();
    EXPECT_EQ(engine(), nullptr) << "a stopped capture keeps no engine";
    const qsizetype engines = m_script.engines.size();
    drain();
    EXPECT_EQ(m_script.engines.size(), engines);
    EXPECT_FALSE(m_capture->isRunning());
}

TEST_F(AudioCaptureTest, RestartKeepsTheSmoothedLevel)
{
    m_script.format = {16000, 1};
    m_capture->start();
    // At 16000 Hz a 1024-frame buffer gives one level value; a full-scale buffer gives 0.7.
    engine()->deliver(constantBuffer(16000, 1, 1024, 1.0f)); // 0.7
    m_capture->setPreferredDeviceUID(QStringLiteral("usb"));
    // The smoothed level carries over the restart: a silent buffer gives 0.7 × 0.65 = 0.455. Only
    // two values show that a restart, unlike stop, adds no 0.
    engine()->deliver(constantBuffer(16000, 1, 1024, 0.0f)); // 0.7 falls by 0.35
    drain();
    ASSERT_EQ(m_levels.size(), 2);
    EXPECT_NEAR(m_levels[1], 0.7f * 0.65f, 1e-6);
}

TEST_F(AudioCaptureTest, FailedRestartStopsAndReportsLevelZeroThenTheError)
{
    m_capture->setOnLevel([this](float level) {
        m_levels << level;
        m_events << QStringLiteral("level %1").arg(level);
    });
    m_capture->start();
    m_script.startFailure = QStringLiteral("device vanished");
    // A stopped-engine notice makes the capture restart, and here the restart fails.
    engine()->changeConfiguration(true);
    // The first drain handles the notice and the failed restart; the failure report is queued
    // behind it, so a second drain is needed.
    drain(); // the notification
    EXPECT_FALSE(m_capture->isRunning());
    EXPECT_EQ(engine(), nullptr) << "the failed engine is torn down";
    drain(); // the failure report
    // A level of 0 is reported before the failure.
    EXPECT_EQ(toStd(m_events), toStd({"level 0", "failure"}));
    ASSERT_EQ(m_failures.size(), 1);
    try {
        std::rethrow_exception(m_failures[0]);
    } catch (const AudioEngine::Error &error) {
        EXPECT_STREQ(error.what(), "device vanished");
    }

    // A restart that finds no input fails with noInputDevice.
    m_script.startFailure.reset();
    m_capture->start();
    // The format is changed after a good start, so only the restart caused by the device change
    // finds no input; that failure goes to onFailure instead of being thrown.
    m_script.format = {0, 0};
    m_capture->setPreferredDeviceUID(QStringLiteral("usb"));
    EXPECT_FALSE(m_capture->isRunning());
    drain();
    ASSERT_EQ(m_failures.size(), 2);
    EXPECT_THROW(std::rethrow_exception(m_failures[1]), AudioCapture::CaptureError);
}

TEST_F(AudioCaptureTest, NothingIsDeliveredToADestroyedCapture)
{
    m_capture->start();
    // This leaves queued level values, and the failed restart below queues a failure report;
    // destroying the capture before drain must stop all of them from reaching the callbacks.
    engine()->deliver(constantBuffer(48000, 2, 4096, 0.5f));
    m_script.startFailure = QStringLiteral("gone");
    m_capture->setPreferredDeviceUID(QStringLiteral("usb")); // fails, reports later
    m_capture.reset();
    drain();
    EXPECT_TRUE(m_levels.isEmpty());
    EXPECT_TRUE(m_failures.isEmpty());
}

TEST_F(AudioCaptureTest, SlowStartLeavesAHint)
{
    struct Case
    {
        const char *what;
        std::chrono::milliseconds duration;
        std::optional<QString> uid;
        QStringList expectedLog;
    };
    // The hint starts at 301 ms, not at 300 ms. It names the device by its display name and says
    // whether it is the system default or chosen in the settings.
    const QList<Case> cases {
        {"300 ms is not slow", 300ms, std::nullopt, {}},
        {"301 ms on the default input",
         301ms,
         std::nullopt,
         {"audio: slow microphone IO start 301ms device=Built-in Mic(system default) — "
          "another microphone, chosen in the settings under Dictation, may start faster"}},
        {"on the chosen device",
         1250ms,
         QStringLiteral("usb"),
         {"audio: slow microphone IO start 1250ms device=USB Mic(chosen in the settings) — "
          "another microphone, chosen in the settings under Dictation, may start faster"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DebugLogCapture log;
        m_script.startDuration = c.duration;
        m_capture->setPreferredDeviceUID(c.uid);
        m_stages.clear();
        m_capture->start();
        // The hint is written on the global thread pool, so the log is read only after that work
        // is done.
        QThreadPool::globalInstance()->waitForDone(); // the hint is written in the background
        EXPECT_EQ(log.lines(), toStd(c.expectedLog));
        // The engineStart stage reports the start time whether or not it was slow.
        EXPECT_EQ(m_stages.last(),
                  QStringLiteral("audio.engineStart | IO start %1ms").arg(c.duration.count()));
        m_capture->stop();
    }

    // No name to be found.
    DebugLogCapture log;
    // With no default input and no preference, the device name in the hint falls back to
    // "unknown".
    m_hardware.setDefaultInput(std::nullopt);
    m_capture->setPreferredDeviceUID(std::nullopt);
    m_script.startDuration = 400ms;
    m_capture->start();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(
        log.lines(),
        toStd({"audio: slow microphone IO start 400ms device=unknown(system default) — "
               "another microphone, chosen in the settings under Dictation, may start faster"}));
}

} // namespace

} // namespace
} // namespace AudioCaptureTests
