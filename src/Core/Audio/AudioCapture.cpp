/*
 * Captures microphone input through an AudioEngine that the factory makes anew on each start or
 * restart. Every tapped buffer goes to the buffer callback on whatever thread the engine calls the
 * tap, and is turned into level values that reach the main context as one queued call per buffer.
 * start() builds the engine, pins the preferred device if the hardware still lists it, checks the
 * input format, installs the tap and starts IO, reporting each stage. A failure tears the engine
 * down and rethrows. Configuration changes and a new preferred device go through restart(), which
 * reports failures through the failure callback instead of throwing. Callbacks are swapped under
 * one mutex and copied out before being called.
 */
#include "Core/Audio/AudioCapture.h"

#include "Core/Audio/MicrophoneDevices.h"
#include "Core/DebugLog.h"
#include "Support/L10n.h"

#include <QThreadPool>

QString AudioCapture::CaptureError::errorDescription() const
{
    // Uses the language the shared localization currently has.
    return errorDescription(L10n::shared().language());
}

QString AudioCapture::CaptureError::errorDescription(AppLanguage language) const
{
    // Every CaptureError gives the same "no input device" text, whether the factory returned no
    // engine or the input format was unusable.
    return L10n::lookup(QStringLiteral("error.no_input_device"), language);
}

std::optional<QString> AudioCapture::failureDescription(const std::exception_ptr &error)
{
    return failureDescription(error, L10n::shared().language());
}

std::optional<QString> AudioCapture::failureDescription(const std::exception_ptr &error,
                                                        AppLanguage language)
{
    // A null pointer, or an exception of any other type, gives nullopt so the caller chooses its
    // own message; AudioEngine::Error is reported as a missing input device.
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &captureError) {
        return captureError.errorDescription(language);
    } catch (const AudioEngine::Error &) {
        return CaptureError().errorDescription(language);
    } catch (...) {
        return std::nullopt;
    }
}

// m_mainContext is only a receiver for queued calls, so they run on the thread that owns it;
// posted calls still pending when it is deleted along with the capture are dropped.
AudioCapture::AudioCapture(EngineFactory makeEngine, AudioHardware &hardware, Clock &clock)
    : m_makeEngine(std::move(makeEngine))
    , m_hardware(hardware)
    , m_clock(clock)
    , m_mainContext(std::make_unique<QObject>())
{ }

AudioCapture::~AudioCapture()
{
    // Disconnects the configuration observer and removes the tap before the engine stops and is
    // destroyed.
    teardownEngine();
}

void AudioCapture::setOnBuffer(BufferCallback callback)
{
    std::lock_guard guard(m_callbackLock);
    m_onBuffer = std::move(callback);
}

void AudioCapture::setOnLevel(LevelCallback callback)
{
    std::lock_guard guard(m_callbackLock);
    m_onLevel = std::move(callback);
}

void AudioCapture::setOnFailure(FailureCallback callback)
{
    std::lock_guard guard(m_callbackLock);
    m_onFailure = std::move(callback);
}

void AudioCapture::setOnStartStage(StageCallback callback)
{
    std::lock_guard guard(m_callbackLock);
    m_onStartStage = std::move(callback);
}

void AudioCapture::start()
{
    if (m_running) {
        return;
    }
    // Metering starts from a fresh state on each start; restart() keeps it.
    m_meter.reset();
    rebuildEngine();
    reportStage(QStringLiteral("audio.engineInit"));
    try {
        installTapAndStart();
    } catch (...) {
        // m_running stays false and the error reaches the caller; a factory that made no engine
        // arrives here as a CaptureError.
        teardownEngine();
        throw;
    }
    m_running = true;
}

void AudioCapture::stop()
{
    if (!m_running) {
        return;
    }
    // Cleared before teardown, so a configurationChanged call that was already queued returns
    // early.
    m_running = false;
    teardownEngine();
    // Queued behind the level values the tap has already posted, so meters end at 0.
    postLevels({0.0f});
}

void AudioCapture::setPreferredDeviceUID(const std::optional<QString> &uid)
{
    // Two absent UIDs also compare equal. While stopped the UID is only stored and is used at the
    // next start.
    if (uid == m_preferredDeviceUID) {
        return;
    }
    m_preferredDeviceUID = uid;
    if (m_running) {
        restart();
    }
}

void AudioCapture::rebuildEngine()
{
    teardownEngine();
    m_engine = m_makeEngine();
    if (!m_engine) {
        return;
    }
    // Queued with m_mainContext as receiver, so configurationChanged runs on the main context's
    // thread even when the engine emits elsewhere.
    m_configObserver = QObject::connect(
        m_engine.get(), &AudioEngine::configurationChanged, m_mainContext.get(),
        [this] { configurationChanged(); }, Qt::QueuedConnection);
}

void AudioCapture::teardownEngine()
{
    // Does nothing when there is no engine or observer, so it may run repeatedly (stop, then the
    // destructor). The observer goes first so that no new notification is queued for an engine
    // that is being torn down.
    if (m_configObserver) {
        QObject::disconnect(m_configObserver);
        m_configObserver = {};
    }
    if (m_engine) {
        m_engine->removeTap();
        m_engine->stop();
        m_engine.reset();
    }
}

void AudioCapture::installTapAndStart()
{
    if (!m_engine) {
        throw CaptureError();
    }
    AudioEngine &engine = *m_engine;
    applyPreferredDevice(engine);

    const AudioEngine::Format format = engine.inputFormat();
    // Written as !(rate > 0) so that a NaN rate fails too, like zero or a negative rate.
    if (!(format.sampleRate > 0) || format.channels == 0) {
        throw CaptureError();
    }
    // Kept so that configurationChanged can tell whether the input format has moved away from the
    // one the tap was installed with.
    m_tapFormat = format;
    engine.removeTap();
    engine.installTap(tapBufferSize, format, [this](const AudioBuffer &buffer) { tap(buffer); });
    engine.prepare();
    reportStage(QStringLiteral("audio.tapReady"),
                QString::asprintf("%.0fHz %dch", format.sampleRate, format.channels));

    const auto before = m_clock.uptime();
    engine.start();
    // The tick count is divided by a million, so ticks are read as nanoseconds: 250,000,000 ticks
    // give 250 ms.
    const double milliseconds = double((m_clock.uptime() - before).count()) / 1'000'000.0;
    reportStage(QStringLiteral("audio.engineStart"),
                QString::asprintf("IO start %.0fms", milliseconds));
    if (milliseconds > double(slowStartThreshold.count())) {
        reportSlowStart(milliseconds);
    }
}

void AudioCapture::applyPreferredDevice(AudioEngine &engine)
{
    if (!m_preferredDeviceUID) {
        return;
    }
    // A device that is not there is passed over silently: the system default takes its place.
    const auto deviceID = MicrophoneDevices::deviceID(*m_preferredDeviceUID, m_hardware);
    if (!deviceID) {
        return;
    }
    // On failure the engine stays on its current device; capture goes on.
    if (const auto failure = engine.setCurrentDevice(*deviceID)) {
        DebugLog::log(QStringLiteral("audio: mic pin failed (") + *failure
                      + QStringLiteral(") uid=") + *m_preferredDeviceUID
                      + QStringLiteral(" → falling back to the system default"));
    }
}

void AudioCapture::restart()
{
    // Unlike start(), it never rethrows: it runs from queued notifications where no caller could
    // catch.
    rebuildEngine();
    try {
        installTapAndStart();
    } catch (...) {
        // The exception is kept so that failureDescription can turn it into text on the main
        // context, after the level has been reset to 0.
        const std::exception_ptr error = std::current_exception();
        m_running = false;
        teardownEngine();
        QMetaObject::invokeMethod(
            m_mainContext.get(),
            [this, error] {
                LevelCallback onLevel;
                FailureCallback onFailure;
                {
                    std::lock_guard guard(m_callbackLock);
                    onLevel = m_onLevel;
                    onFailure = m_onFailure;
                }
                if (onLevel) {
                    onLevel(0.0f);
                }
                if (onFailure) {
                    onFailure(error);
                }
            },
            Qt::QueuedConnection);
    }
}

void AudioCapture::configurationChanged()
{
    if (!m_running) {
        return;
    }
    // A restart happens only when the engine is missing, has stopped, or now reports a different
    // input format.
    if (m_engine && m_engine->isRunning() && m_engine->inputFormat() == m_tapFormat) {
        return;
    }
    restart();
}

void AudioCapture::tap(const AudioBuffer &buffer)
{
    BufferCallback onBuffer;
    {
        std::lock_guard guard(m_callbackLock);
        onBuffer = m_onBuffer;
    }
    // Called synchronously on the tap's thread, before metering; the mutex is held only for the
    // copy, not for the call.
    if (onBuffer) {
        onBuffer(buffer);
    }
    QList<float> values = m_meter.meter(buffer);
    // A buffer that yields no level values posts nothing.
    if (!values.isEmpty()) {
        postLevels(std::move(values));
    }
}

void AudioCapture::postLevels(QList<float> values)
{
    // One hop for all values of a buffer.
    QMetaObject::invokeMethod(
        m_mainContext.get(),
        [this, values = std::move(values)] {
            LevelCallback onLevel;
            {
                std::lock_guard guard(m_callbackLock);
                // Read at delivery, not at posting, so a callback set or cleared in between
                // decides whether the values are delivered.
                onLevel = m_onLevel;
            }
            if (!onLevel) {
                return;
            }
            for (const float value : values) {
                onLevel(value);
            }
        },
        Qt::QueuedConnection);
}

void AudioCapture::reportStage(const QString &stage, const std::optional<QString> &detail)
{
    StageCallback onStartStage;
    {
        std::lock_guard guard(m_callbackLock);
        onStartStage = m_onStartStage;
    }
    // Runs synchronously on the caller's thread, during start() or restart().
    if (onStartStage) {
        onStartStage(stage, detail);
    }
}

void AudioCapture::reportSlowStart(double milliseconds) const
{
    // The name lookup and the log run on the global thread pool, so the start does not wait for
    // them. The UID is copied and the hardware is taken by pointer, so the hardware must outlive
    // the task.
    QThreadPool::globalInstance()->start([milliseconds, uid = m_preferredDeviceUID,
                                          hardware = &m_hardware] {
        const QString name =
            MicrophoneDevices::inputDeviceName(uid, *hardware).value_or(QStringLiteral("unknown"));
        DebugLog::log(
            QString::asprintf("audio: slow microphone IO start %.0fms device=", milliseconds) + name
            + QLatin1Char('(')
            + (uid ? QStringLiteral("chosen in the settings") : QStringLiteral("system default"))
            + QStringLiteral(") — another microphone, chosen in the settings under Dictation, may "
                             "start faster"));
    });
}
