#include "Base/UserDefaults.h"
#include "Core/AppSettings.h"
#include "Core/Audio/AudioCapture.h"
#include "Core/CloudDictate.h"
#include "Core/CloudSession.h"
#include "Core/DictationController.h"
#include "Core/History/HistoryStore.h"
#include "Core/Insertion/TextInsertion.h"
#include "Core/Keychain.h"
#include "Core/QuotaNotice.h"
#include "Core/Services/AnswerPresenting.h"
#include "Core/Services/CleanupStageFactory.h"
#include "Core/Services/CloudDictation.h"
#include "Core/Services/ConnectionWarming.h"
#include "Core/Services/ContextComposing.h"
#include "Core/Services/CorrectionLearning.h"
#include "Core/Services/SignInPrompting.h"
#include "Core/Services/UsageReporting.h"
#include "Core/Services/VocabularySource.h"
#include "Core/TextCleanup/RuleBasedCleanup.h"
#include "Core/Transcription/TranscriptionEngineFactory.h"
#include "Platform/AudioEngine.h"
#include "Platform/Linux/LinuxLowDelayConnections.h"
#include "Platform/SoundPlayer.h"
#include "QuietAppServices.h"
#include "StallProbe.h"
#include "TestSupport/FakeCloudService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

// The dictation pipeline's own cost: from the stop of a recording to the text handed to the
// inserter, with an engine that settles at once, rule-based cleanup, history on (a real file in
// a temporary folder) and the neighbouring services doing nothing. Beside it the same for a
// signed-in user with cloud transcription: three seconds of speech (about 96 KB of WAV) go to a
// loopback service that answers at once. The cloud path should stay within the on-device one
// plus 60 ms: everything it adds is the request's way through the loopback connection.
//
// And the same against a service that trickles its answer, one byte every 200 ms, with the
// dictation's time-out as the argument (in ms; 25,000 is the shipped one): the on-device text
// must arrive at that time-out, not when the trickle ends.
//
// And the main thread's longest stall while a signed-in dictation takes a hostile reply of almost
// the whole 1 MiB the reply may hold (argument 0): a raw text of 86,666 short key words against a
// text of 779,900 letters, which the fidelity guard must search for every one of them, and which
// the comparison with the on-device words must measure; and (argument 1) 170,000 Japanese
// characters that the guard lets pass, so that all of them go on to the insertion and the
// history. A 1 ms timer on the main thread records the longest gap between its turns, from the
// key release until the comparison has been logged. The goal is within 50 ms.

namespace {

class SilentAudioEngine final : public AudioEngine
{
public:
    std::optional<QString> setCurrentDevice(const QString &) override { return std::nullopt; }
    Format inputFormat() const override { return {48000, 1}; }
    void installTap(qsizetype, const Format &, TapBlock block) override { m_block = block; }
    void removeTap() override { m_block = {}; }
    void prepare() override { }
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

    // `seconds` of silence, as the capture thread would hand them over.
    void deliver(double seconds)
    {
        AudioBuffer buffer;
        buffer.sampleRate = 48000;
        buffer.channels = 1;
        buffer.samples.assign(4800, 0.0f);
        for (int i = 0; m_block && i < int(seconds * 10); ++i) {
            m_block(buffer);
        }
    }

private:
    bool m_running = false;
    TapBlock m_block;
};

// Recognises one sentence as soon as its session opens and ends the stream when finished.
class SettledEngine final : public TranscriptionEngine
{
public:
    QString name() const override { return QStringLiteral("Settled"); }
    QCoro::Task<void> prepare(SpeechLocale, ProgressCallback) override { co_return; }
    QCoro::Task<QList<SpeechLocale>> supportedLocales() override { co_return {}; }
    QCoro::Task<AsyncStream<EngineUpdate>> startSession(SpeechLocale, QStringList) override
    {
        m_stream.yield(EngineUpdate::makeFinalized(
            QStringLiteral("um so the meeting is moved to Thursday at three, uh, in room four")));
        co_return AsyncStream<EngineUpdate>(m_stream);
    }
    void feed(const AudioBuffer &) override { }
    QCoro::Task<void> finishSession() override
    {
        m_stream.finish();
        co_return;
    }
    QCoro::Task<void> cancelSession() override
    {
        m_stream.finish();
        co_return;
    }

private:
    AsyncStream<EngineUpdate> m_stream;
};

struct Engines final : TranscriptionEngineFactory
{
    std::shared_ptr<TranscriptionEngine> make() override
    {
        return std::make_shared<SettledEngine>();
    }
};

struct Inserter final : TextInsertion
{
    void readClipboardAhead() override { }
    PasteInserter::SnapshotTask beginSnapshot() override
    {
        return PasteInserter::SnapshotTask(empty());
    }
    QCoro::Task<InsertionResult>
    paste(QString, bool, int, std::optional<PasteInserter::SnapshotTask>, SessionContext) override
    {
        ++insertions;
        co_return InsertionResult {InsertionOutcome::inserted};
    }
    QCoro::Task<InsertionResult> type(QString, SessionContext) override
    {
        co_return InsertionResult {InsertionOutcome::inserted};
    }
    void putOnClipboard(const QString &) override { }
    void settleAll(std::chrono::milliseconds) override { }
    static QCoro::Task<std::optional<PasteInserter::SavedClipboard>> empty()
    {
        co_return PasteInserter::SavedClipboard {};
    }
    int insertions = 0;
};

struct RulesFactory final : CleanupStageFactory
{
    std::shared_ptr<const TextCleanupService> make(CleanupMode, int) override
    {
        return std::make_shared<RuleBasedCleanup>();
    }
    std::shared_ptr<const TextCleanupService> makeCloud(const QString &, const QString &,
                                                        const QString &, int) override
    {
        return std::make_shared<RuleBasedCleanup>();
    }
};

struct Nothing final
    : VocabularySource
    , CorrectionLearning
    , ContextComposing
    , CloudDictation
    , ConnectionWarming
    , UsageReporting
    , SignInPrompting
    , AnswerPresenting
    , SoundPlayer
    , QuietAppServices
{
    QStringList terms() const override { return {QStringLiteral("Thursday")}; }
    QList<Replacement> replacements() const override { return {}; }
    void checkAndSend(const FocusContext &) override { }
    void remember(const QString &, const std::optional<QString> &) override { }
    std::optional<QString> compose(const std::optional<FocusContext> &,
                                   const QStringList &) const override
    {
        return std::nullopt;
    }
    QCoro::Task<std::optional<Outcome>> run(QByteArray, DictationTask, CleanupMode, QString, int,
                                            CleanupContext, SessionContext) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<QString> finalText(Outcome outcome, DictationTask, CleanupMode, CleanupContext,
                                   SessionContext) override
    {
        co_return outcome.raw;
    }
    void warm() override { }
    void record(const QString &, const QVariantMap &) override { }
    void sample(const QVariantMap &) override { }
    void promptForCloud(bool) override { }
    void show(const QString &, const QString &) override { }
    void showError() override { }
    void showSignInRequired() override { }
    void play(const QString &) override { }
};

void pumpUntil(const std::function<bool()> &done)
{
    while (!done()) {
        QCoreApplication::processEvents();
    }
}

enum class Service {
    // Signed out: the on-device path alone.
    none,
    // Signed in with cloud transcription; the service answers at once.
    answering,
    // Signed in with cloud transcription; the service trickles its answer.
    trickling,
    // Signed in with cloud transcription; the service answers at once with a hostile reply of
    // key words the guard must search for, or of a long text it lets pass.
    hostileKeyWords,
    hostileLongText,
};

// A reply just under the 1 MiB the dictation reads: 86,666 key words in the raw text, and a
// cleaned text within the growth limit that holds none of them; or a long Japanese raw text and
// the same with a full stop.
std::string hostileReply(Service kind)
{
    std::string raw;
    if (kind == Service::hostileKeyWords) {
        for (int i = 0; i < 43333; ++i) {
            raw += "ab 12 ";
        }
        return R"({"raw":")" + raw + R"(","text":")" + std::string(779900, 'a') + R"("})";
    }
    for (int i = 0; i < 34000; ++i) {
        raw += "今日は晴れ";
    }
    return R"({"raw":")" + raw + R"(","text":")" + raw + R"(。"})";
}

// Key release to the text handed to the inserter.
void releaseToInsertion(benchmark::State &state, Service kind,
                        std::chrono::milliseconds timeout = CloudDictate::defaultTimeout)
{
    const bool cloud = kind != Service::none;
    QTemporaryDir home;
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8()); // the debug log goes here, not to the user's

    UserDefaults defaults;
    UserDefaults::overrideStandard(&defaults);
    Nothing nothing;
    AppSettings settings(defaults, {&nothing, &nothing, &nothing, &nothing, QString()});
    settings.setSpeechLocaleID(QStringLiteral("en-US"));
    settings.setCleanupMode(CleanupMode::rules);
    settings.setPlaySounds(false);
    Keychain keychain(nullptr, Clock::system());
    FakeCloudService service;
    FakeCloudService::Reply answer =
        FakeCloudService::Reply::json(R"({"raw":"um so the meeting is moved to Thursday at three",)"
                                      R"("text":"So the meeting is moved to Thursday at three."})");
    if (kind == Service::trickling) {
        answer.body += std::string(100000, ' ');
        answer.trickle = std::chrono::milliseconds(200);
    }
    const bool hostile = kind == Service::hostileKeyWords || kind == Service::hostileLongText;
    if (hostile) {
        answer.body = hostileReply(kind);
    }
    service.respond("/api/dictate", answer);
    CloudSession session(service.baseURL());
    LinuxLowDelayConnections lowDelay;
    session.setLowDelay(&lowDelay);
    QuotaNotice quota(Clock::system());
    CloudDictate::Services cloudServices;
    cloudServices.session = &session;
    cloudServices.quota = &quota;
    cloudServices.token = [] {
        return std::optional<QString>(QStringLiteral("bench-token"));
    };
    cloudServices.clock = &Clock::system();
    cloudServices.timeout = timeout;
    CloudDictate dictate(cloudServices);
    if (cloud) {
        keychain.set(QStringLiteral("bench-token"), QStringLiteral("cloudToken"));
        settings.setCloudSTT(true);
        settings.setCleanupMode(CleanupMode::cloud);
    }
    HistoryStore history(home.path() + QStringLiteral("/history.json"), Clock::system(),
                         [] { return qint64(30); });
    Engines engines;
    Inserter inserter;
    RulesFactory cleanup;

    DictationController::Services services;
    services.settings = &settings;
    services.keychain = &keychain;
    services.defaults = &defaults;
    services.engines = &engines;
    services.history = &history;
    services.insertion = &inserter;
    services.sounds = &nothing;
    services.vocabulary = &nothing;
    services.learner = &nothing;
    services.composer = &nothing;
    services.cleanup = &cleanup;
    services.cloud = cloud ? static_cast<CloudDictation *>(&dictate) : &nothing;
    services.warmer = &nothing;
    services.reporter = &nothing;
    services.signIn = &nothing;
    services.answerCard = &nothing;
    services.readFocus = [](qint64) {
        return FocusContext {};
    };
    services.microphoneGranted = [] {
        return true;
    };
    SilentAudioEngine *microphone = nullptr;
    auto audio = std::make_unique<AudioCapture>([&microphone] {
        auto engine = std::make_unique<SilentAudioEngine>();
        microphone = engine.get();
        return engine;
    });
    DictationController controller(services, std::move(audio));

    for (auto _ : state) {
        state.PauseTiming();
        controller.startRecording(DictationTrigger::menu);
        pumpUntil([&] { return !controller.finalizedText().isEmpty(); });
        pumpUntil([&] { return controller.focusContext().has_value(); });
        if (microphone) {
            microphone->deliver(3.0);
        }
        const int before = inserter.insertions;
        state.ResumeTiming();

        std::optional<StallProbe> probe;
        if (hostile) {
            probe.emplace();
        }
        controller.stopAndInsert();
        pumpUntil([&] { return inserter.insertions > before; });

        state.PauseTiming();
        pumpUntil([&] { return controller.state() == DictationState::idle; });
        if (probe) {
            // The comparison with the on-device words ends the session's work.
            pumpUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
            QElapsedTimer settle;
            settle.start();
            pumpUntil([&] { return settle.elapsed() > 200; });
            state.counters["longestStallMs"] = probe->longestMs();
        }
        state.ResumeTiming();
    }
    if (cloud && service.requests("/api/dictate").size() < size_t(state.iterations())) {
        state.SkipWithError("a dictation did not go to the service");
    }

    QThreadPool::globalInstance()->waitForDone();
    UserDefaults::overrideStandard(nullptr);
    qputenv("XDG_DATA_HOME", previousData);
}

void BM_KeyReleaseToInsertion(benchmark::State &state)
{
    releaseToInsertion(state, Service::none);
}

void BM_SignedInCloudKeyReleaseToInsertion(benchmark::State &state)
{
    releaseToInsertion(state, Service::answering);
}

void BM_TricklingServiceKeyReleaseToInsertion(benchmark::State &state)
{
    releaseToInsertion(state, Service::trickling, std::chrono::milliseconds(state.range(0)));
}

void BM_HostileReplyLongestMainThreadStall(benchmark::State &state)
{
    releaseToInsertion(state,
                       state.range(0) == 0 ? Service::hostileKeyWords : Service::hostileLongText);
}

} // namespace

BENCHMARK(BM_KeyReleaseToInsertion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignedInCloudKeyReleaseToInsertion)->Unit(benchmark::kMillisecond);
// One dictation per run, each as long as the time-out; the median of three.
BENCHMARK(BM_TricklingServiceKeyReleaseToInsertion)
    ->Arg(2000)
    ->Arg(25000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
// One dictation per run; the median of five.
BENCHMARK(BM_HostileReplyLongestMainThreadStall)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
