/*
 * Tests a ModernTranscriptionEngine against a fake analysis service and a manual clock. They cover
 * model installation and progress polling, the start sequence, silence filtering and format
 * conversion before audio reaches the analyzer, pass-through of transcriber results, and how
 * finish, cancel and failures close the stream. The fixture marks en-US and ja-JP as supported but
 * installs only en-US, so ordinary starts skip the download; the model subclass clears the
 * installed list to exercise it. Pending and track let a test start a coroutine that suspends on a
 * fake gate and inspect its outcome after the gate opens.
 */
#include "Core/Transcription/ModernTranscriptionEngine.h"

#include "Base/CancelledError.h"
#include "Base/ManualClock.h"
#include "Core/Transcription/RunTask.h"
#include "Core/Transcription/StreamRecorder.h"
#include "Core/Transcription/TranscriptionError.h"
#include "Fakes/FakeSpeechAnalysisService.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace ModernTranscriptionEngineTests {
namespace {

using namespace std::chrono_literals;

namespace {

// The one locale the fixture installs, so starting with it needs no download.
const SpeechLocale english(QStringLiteral("en-US"));

// Defaults to 48 kHz stereo in 4,096-frame buffers, about 85 ms each.
AudioBuffer tone(float amplitude, double rate = 48000, int channels = 2, int frames = 4096)
{
    AudioBuffer buffer;
    buffer.sampleRate = rate;
    buffer.channels = channels;
    buffer.samples.assign(size_t(frames) * channels, amplitude);
    return buffer;
}

AudioBuffer voiced(double rate = 48000, int channels = 2)
{
    return tone(0.1f, rate, channels);
}

AudioBuffer silent()
{
    // Above digital zero but under the -50 dBFS silence threshold.
    return tone(0.0005f); // about -66 dBFS: room noise
}

template<typename F>
std::exception_ptr errorOf(F &&call)
{
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Returns a copy of the TranscriptionError, or nullopt when something else was thrown.
std::optional<TranscriptionError> transcriptionError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionError &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// A task started now and looked at later: whether it ended, with what value or error.
template<typename T>
struct Pending
{
    // Set only after the task ends, whether it returned a value or threw.
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// The fixture asserts on the fake's gate right after calling this, so it relies on the tracked
// task running up to its first suspension before track returns. Callers keep the returned task in
// a variable or in m_trackers.
template<typename T>
QCoro::Task<void> track(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending)
{
    try {
        pending->value = co_await task;
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->done = true;
}

} // namespace

class ModernTranscriptionEngineTest : public ::testing::Test
{
protected:
    ModernTranscriptionEngineTest()
    {
        service->supported = {english, SpeechLocale(QStringLiteral("ja-JP"))};
        // Only en-US is installed, so only en-US starts skip the installation step.
        service->installed = {english};
    }

    // Cancels the session, drops the recorder, then pumps the fake analyzer so work it has queued
    // runs before teardown.
    void TearDown() override
    {
        runTask(engine->cancelSession());
        recorder.reset();
        FakeSpeechAnalyzer::pump();
    }

    void start(QStringList hints = {})
    {
        recorder = std::make_unique<StreamRecorder>(runTask(engine->startSession(english, hints)));
    }

    FakeSpeechAnalyzer &analyzer() { return service->lastAnalyzer(); }
    // Pumps first so buffers still queued for the analyzer are counted.
    size_t received()
    {
        FakeSpeechAnalyzer::pump();
        return analyzer().received.size();
    }

    ManualClock clock;
    std::shared_ptr<FakeSpeechAnalysisService> service =
        std::make_shared<FakeSpeechAnalysisService>();
    std::shared_ptr<ModernTranscriptionEngine> engine =
        ModernTranscriptionEngine::make(service, clock);
    std::unique_ptr<StreamRecorder> recorder;
};

TEST_F(ModernTranscriptionEngineTest, PassesTheTranscribersResultsThroughAndFinishes)
{
    start({QStringLiteral("Sonorvelle")});
    EXPECT_EQ(engine->name(), QStringLiteral("SpeechAnalyzer"));
    const auto &options = service->lastTranscriber().options;
    EXPECT_TRUE(options.volatileResults);
    EXPECT_TRUE(options.fastResults);
    EXPECT_EQ(analyzer().context, QStringList {QStringLiteral("Sonorvelle")});
    EXPECT_EQ(analyzer().startCalls, 1);

    engine->feed(voiced());
    // The 48 kHz stereo input reaches the analyzer as 16 kHz mono.
    ASSERT_EQ(received(), 1u);
    EXPECT_EQ(analyzer().received[0].sampleRate, 16000);
    EXPECT_EQ(analyzer().received[0].channels, 1);

    service->lastTranscriber().yieldVolatile(QStringLiteral(" hel"));
    service->lastTranscriber().yieldFinal(QStringLiteral(" Hello. "));
    // Volatile and final text pass through untouched, surrounding spaces included.
    EXPECT_EQ(recorder->take(),
              (QStringList {QStringLiteral("v: hel"), QStringLiteral("f: Hello. ")}))
        << "passed on unchanged";

    runTask(engine->finishSession());
    // finishSession finalises the analyzer once without cancelling it; the analyzer's input is
    // closed only after a pump.
    EXPECT_EQ(analyzer().finalizeCalls, 1);
    EXPECT_EQ(analyzer().cancelCalls, 0);
    EXPECT_TRUE(recorder->ended());
    EXPECT_FALSE(recorder->error());
    FakeSpeechAnalyzer::pump();
    EXPECT_TRUE(analyzer().inputEnded);

    engine->feed(voiced());
    EXPECT_EQ(received(), 1u) << "audio after the finish is dropped";
}

TEST_F(ModernTranscriptionEngineTest, WithoutHintsSetsNoContextAndIgnoresAContextFailure)
{
    start();
    // Without hints, setContext is never called.
    EXPECT_EQ(analyzer().setContextCalls, 0);

    auto second = ModernTranscriptionEngine::make(service, clock);
    service->prepareAnalyzer = [](FakeSpeechAnalyzer &fake) {
        fake.contextError = std::make_exception_ptr(std::runtime_error("no context"));
    };
    auto stream = runTask(second->startSession(english, {QStringLiteral("word")}));
    EXPECT_EQ(service->lastAnalyzer().setContextCalls, 1);
    // A failing setContext does not stop the start: the stream stays open.
    EXPECT_FALSE(stream.isFinished());
    runTask(second->cancelSession());
}

TEST_F(ModernTranscriptionEngineTest, FiltersSilenceBeforeSpeechAndBeyondHalfASecondAfterIt)
{
    start();
    engine->feed(silent());
    engine->feed(silent());
    // Silence before any speech is dropped.
    EXPECT_EQ(received(), 0u) << "silence before the first speech";

    engine->feed(voiced());
    // Two seconds of pause at 48 kHz in buffers of 4,096 frames: the first five (20,480 frames,
    // at most 24,000) pass; the sixth makes 24,576 and the rest of the pause is dropped.
    for (int i = 0; i < 23; ++i) {
        engine->feed(silent());
    }
    EXPECT_EQ(received(), 1u + 5u);
    engine->feed(voiced());
    engine->feed(silent());
    // The voiced buffer and the silent one after it both pass, since speech restarts the
    // half-second allowance.
    EXPECT_EQ(received(), 1u + 5u + 2u) << "speech resets the count";
}

TEST_F(ModernTranscriptionEngineTest, SilenceMeansBelowMinus50Dbfs)
{
    // About 0.00316 in amplitude.
    const float threshold = std::pow(10.0f, -50.0f / 20.0f);
    AudioBuffer loudSecondChannel = tone(0.5f);
    for (size_t i = 0; i < loudSecondChannel.samples.size(); i += 2) {
        // Zeroing the even indices silences the first channel, which alone decides.
        loudSecondChannel.samples[i] = 0;
    }
    const struct
    {
        const char *name;
        AudioBuffer buffer;
        bool silent;
    } cases[] = {
        {"just above", tone(threshold * 1.001f), false},
        {"just below", tone(threshold * 0.999f), true},
        {"-20 dBFS", tone(0.1f), false},
        {"empty", tone(0.5f, 48000, 2, 0), true},
        {"no channels", tone(0.5f, 48000, 0), true},
        {"only the second channel loud", loudSecondChannel, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ModernTranscriptionEngine::isSilent(c.buffer), c.silent) << c.name;
    }
}

TEST_F(ModernTranscriptionEngineTest, ConvertsOnlyWhatIsNotInTheAnalyzersFormat)
{
    service->format = AudioFormat {48000, 2};
    start();
    const AudioBuffer same = voiced();
    engine->feed(same);
    engine->feed(voiced(44100, 1)); // the capture format changed
    engine->feed(voiced(44100, 1));
    ASSERT_EQ(received(), 3u);
    // Input already in the analyzer's format is passed on with identical samples.
    EXPECT_EQ(analyzer().received[0].samples, same.samples);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(analyzer().received[i].sampleRate, 48000);
        EXPECT_EQ(analyzer().received[i].channels, 2);
    }
    // 4,096 frames at 44.1 kHz become about 4,096 × 48,000 / 44,100 ≈ 4,458 frames at 48 kHz.
    EXPECT_GT(analyzer().received[2].frameCount(), 4096) << "44.1 kHz grows into 48 kHz";
}

TEST_F(ModernTranscriptionEngineTest, ASilentDictationCancelsTheAnalyzerAndEndsWithoutText)
{
    start();
    for (int i = 0; i < 10; ++i) {
        engine->feed(silent());
    }
    // Nothing was sent, so finishSession cancels the analyzer instead of finalising it, and the
    // stream ends with no text and no error.
    runTask(engine->finishSession());
    EXPECT_EQ(received(), 0u);
    EXPECT_EQ(analyzer().finalizeCalls, 0);
    EXPECT_EQ(analyzer().cancelCalls, 1);
    EXPECT_EQ(recorder->take(), QStringList());
    EXPECT_TRUE(recorder->ended());
    EXPECT_FALSE(recorder->error());
}

TEST_F(ModernTranscriptionEngineTest, AFailedFinaliseCancelsAndKeepsTheTextSoFar)
{
    service->prepareAnalyzer = [](FakeSpeechAnalyzer &fake) {
        fake.finalizeError = std::make_exception_ptr(std::runtime_error("finalise failed"));
    };
    start();
    engine->feed(voiced());
    service->lastTranscriber().yieldFinal(QStringLiteral("kept"));
    EXPECT_EQ(recorder->take(), QStringList {QStringLiteral("f:kept")});
    runTask(engine->finishSession());
    // A failed finalise falls back to cancelling; the text already emitted stays, and the stream
    // ends with no error.
    EXPECT_EQ(analyzer().cancelCalls, 1);
    EXPECT_TRUE(recorder->ended());
    EXPECT_FALSE(recorder->error());
}

TEST_F(ModernTranscriptionEngineTest, ResultsThatFailEndTheStreamWithASessionFailureUnlessCancelled)
{
    start();
    const auto failure = std::make_exception_ptr(std::runtime_error("transcriber broke"));
    service->lastTranscriber().stream.finish(failure);
    ASSERT_TRUE(recorder->ended());
    const auto error = transcriptionError(recorder->error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::sessionFailed);
    // The failure is wrapped as sessionFailed, and the original exception is kept as the
    // underlying error.
    EXPECT_EQ(error->underlying(), failure);

    auto second = ModernTranscriptionEngine::make(service, clock);
    StreamRecorder secondRecorder(runTask(second->startSession(english, {})));
    // A cancellation ending the results ends the stream quietly.
    service->lastTranscriber().stream.finish(std::make_exception_ptr(CancelledError()));
    EXPECT_TRUE(secondRecorder.ended());
    EXPECT_FALSE(secondRecorder.error());
}

TEST_F(ModernTranscriptionEngineTest, CancelStopsEverythingAndEndsTheStreamQuietly)
{
    start();
    engine->feed(voiced());
    service->lastTranscriber().yieldVolatile(QStringLiteral("pending"));
    runTask(engine->cancelSession());
    EXPECT_EQ(analyzer().cancelCalls, 1);
    EXPECT_TRUE(recorder->ended());
    EXPECT_FALSE(recorder->error());
    FakeSpeechAnalyzer::pump();
    EXPECT_TRUE(analyzer().inputEnded);

    engine->feed(voiced());
    // Still 1: the buffer fed after cancelling never reaches the analyzer.
    EXPECT_EQ(received(), 1u);
    runTask(engine->cancelSession());
    // Repeating cancel and finish after a cancel completes without effect.
    runTask(engine->finishSession());

    const auto again = errorOf([&] { runTask(engine->startSession(english, {})); });
    EXPECT_TRUE(TranscriptionError::isCancellation(again)) << "an engine is not started again";
}

TEST_F(ModernTranscriptionEngineTest, FinishWhileTheModelDownloadsLeavesNothingRunning)
{
    service->installed = {};
    service->request = std::make_shared<FakeInstallationRequest>();
    auto pending = std::make_shared<Pending<AsyncStream<EngineUpdate>>>();
    auto tracker = track(engine->startSession(english, {}), pending);
    // The start is suspended on the installation request's gate.
    ASSERT_TRUE(service->request->gate.hasWaiters());

    runTask(engine->finishSession());
    // The finish returns while the start is still waiting; once the gate opens, the start ends
    // with a cancellation and creates no analyzer.
    EXPECT_FALSE(pending->done);
    service->request->gate.open();
    ASSERT_TRUE(pending->done);
    EXPECT_TRUE(TranscriptionError::isCancellation(pending->error));
    EXPECT_TRUE(service->analyzers.empty()) << "no analyzer made after the model step";
}

TEST_F(ModernTranscriptionEngineTest, CancelWhileTheAnalyzerStartsShutsDownWhatWasMade)
{
    ManualGate gate;
    service->prepareAnalyzer = [&](FakeSpeechAnalyzer &fake) {
        fake.startGate = &gate;
    };
    auto pending = std::make_shared<Pending<AsyncStream<EngineUpdate>>>();
    auto tracker = track(engine->startSession(english, {}), pending);
    ASSERT_EQ(service->analyzers.size(), 1u);
    ASSERT_FALSE(pending->done);

    runTask(engine->cancelSession());
    gate.open();
    ASSERT_TRUE(pending->done);
    EXPECT_TRUE(TranscriptionError::isCancellation(pending->error));
    // At least one cancel; the exact count is not fixed.
    EXPECT_GE(analyzer().cancelCalls, 1);
    FakeSpeechAnalyzer::pump();
    EXPECT_TRUE(analyzer().inputEnded);
    engine->feed(voiced());
    EXPECT_EQ(received(), 0u);
}

TEST_F(ModernTranscriptionEngineTest, StartFailures)
{
    // No audio format for the transcriber.
    service->format.reset();
    // Without an audio format the start fails as recognizerUnavailable.
    const auto noFormat = transcriptionError(errorOf([&] { start(); }));
    ASSERT_TRUE(noFormat);
    EXPECT_EQ(noFormat->kind(), TranscriptionError::Kind::recognizerUnavailable);

    // The analyzer does not start: the feed is closed and the failure carries the error.
    service->format = AudioFormat {16000, 1};
    const auto cause = std::make_exception_ptr(std::runtime_error("no start"));
    service->prepareAnalyzer = [&](FakeSpeechAnalyzer &fake) {
        fake.startError = cause;
    };
    // A fresh engine for each case, since an engine does not start a second time.
    engine = ModernTranscriptionEngine::make(service, clock);
    const auto notStarted = transcriptionError(errorOf([&] { start(); }));
    ASSERT_TRUE(notStarted);
    EXPECT_EQ(notStarted->kind(), TranscriptionError::Kind::sessionFailed);
    EXPECT_EQ(notStarted->underlying(), cause);
    FakeSpeechAnalyzer::pump();
    // After a failed analyzer start, its input is still closed.
    EXPECT_TRUE(analyzer().inputEnded);

    // A locale the transcriber does not offer.
    engine = ModernTranscriptionEngine::make(service, clock);
    const auto unsupported = transcriptionError(
        errorOf([&] { runTask(engine->startSession(SpeechLocale(QStringLiteral("de-CH")), {})); }));
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->kind(), TranscriptionError::Kind::localeNotSupported);
    EXPECT_EQ(unsupported->locale().identifier(), QStringLiteral("de-CH"));
}

class ModernTranscriptionEngineModelTest : public ModernTranscriptionEngineTest
{
protected:
    ModernTranscriptionEngineModelTest()
    {
        // No model is installed and a request is pending, so prepare goes through the download
        // path.
        service->installed = {};
        service->request = std::make_shared<FakeInstallationRequest>();
    }

    std::shared_ptr<Pending<bool>> prepare(const SpeechLocale &locale = english)
    {
        auto pending = std::make_shared<Pending<bool>>();
        // The coroutine lambda receives engine, locale and the progress pointer as parameters
        // rather than captures, because parameters are copied into the coroutine frame while
        // captures would die with the temporary lambda. It returns bool only so Pending has a
        // value type.
        m_trackers.push_back(track(
            [](std::shared_ptr<ModernTranscriptionEngine> engine, SpeechLocale locale,
               QList<double> *progress) -> QCoro::Task<bool> {
                co_await engine->prepare(locale,
                                         [progress](double value) { progress->append(value); });
                co_return true;
            }(engine, locale, &progress),
            pending));
        return pending;
    }

    QList<double> progress;
    std::vector<QCoro::Task<void>> m_trackers;
};

TEST_F(ModernTranscriptionEngineModelTest, AnInstalledModelReportsDoneAtOnce)
{
    service->installed = {english};
    const auto pending = prepare();
    // An installed model completes at once with a single 1.0 and never requests an installation.
    ASSERT_TRUE(pending->done);
    EXPECT_FALSE(pending->error);
    EXPECT_EQ(progress, QList<double> {1.0});
    EXPECT_EQ(service->installationRequests, 0);
}

TEST_F(ModernTranscriptionEngineModelTest, DownloadsReportingProgressEveryQuarterSecond)
{
    service->request->fraction = 0.1;
    const auto pending = prepare();
    // The first progress report comes at once, then one every 250 ms; 1.7 is reported as 1.0.
    EXPECT_EQ(progress, QList<double> {0.1}) << "the first report comes at once";
    service->request->fraction = 0.4;
    clock.advance(250ms);
    service->request->fraction = 1.7;
    clock.advance(250ms);
    EXPECT_EQ(progress, (QList<double> {0.1, 0.4, 1.0})) << "capped at 1";
    EXPECT_FALSE(pending->done);

    service->request->gate.open();
    ASSERT_TRUE(pending->done);
    EXPECT_FALSE(pending->error);
    EXPECT_EQ(progress.last(), 1.0);
    const auto reports = progress.size();
    FakeSpeechAnalyzer::pump();
    clock.advance(1s);
    // After the download ends, a further second of clock time adds no reports.
    EXPECT_EQ(progress.size(), reports) << "polling stops with the download";
}

TEST_F(ModernTranscriptionEngineModelTest, ReleasesEveryOtherReservedLocaleAtTheLimit)
{
    const SpeechLocale french(QStringLiteral("fr-FR"));
    const SpeechLocale german(QStringLiteral("de-DE"));
    service->reserved = {french, english, german};
    service->maximumReserved = 3;
    const auto pending = prepare();
    // At the limit of three reserved locales, every reserved locale other than the one being
    // prepared is released before the installation request.
    EXPECT_EQ(service->released, (QList<SpeechLocale> {french, german}));
    EXPECT_EQ(service->installationRequests, 1);
    service->request->gate.open();
    EXPECT_TRUE(pending->done);

    service->released.clear();
    service->reserved = {french};
    service->request = std::make_shared<FakeInstallationRequest>();
    prepare();
    EXPECT_TRUE(service->released.isEmpty()) << "below the limit nothing is released";
}

TEST_F(ModernTranscriptionEngineModelTest, FailuresOfTheModelStep)
{
    // Nothing to install.
    service->request.reset();
    // With no request, there is nothing to install: prepare completes with a single 1.0.
    auto nothing = prepare();
    ASSERT_TRUE(nothing->done);
    EXPECT_FALSE(nothing->error);
    EXPECT_EQ(progress, QList<double> {1.0});

    // No request can be made.
    const auto cause = std::make_exception_ptr(std::runtime_error("offline"));
    service->requestError = cause;
    auto noRequest = prepare();
    ASSERT_TRUE(noRequest->done);
    auto error = transcriptionError(noRequest->error);
    ASSERT_TRUE(error);
    // Failing to make a request is reported as modelDownloadFailed wrapping the cause.
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::modelDownloadFailed);
    EXPECT_EQ(error->underlying(), cause);

    // The download fails; polling stops.
    service->requestError = nullptr;
    service->request = std::make_shared<FakeInstallationRequest>();
    progress.clear();
    auto failed = prepare();
    // A failed download is reported as modelDownloadFailed, and polling stops as after a success.
    service->request->gate.fail(cause);
    ASSERT_TRUE(failed->done);
    error = transcriptionError(failed->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::modelDownloadFailed);
    const auto reports = progress.size();
    FakeSpeechAnalyzer::pump();
    clock.advance(1s);
    EXPECT_EQ(progress.size(), reports);

    // A locale not offered.
    auto unsupported = prepare(SpeechLocale(QStringLiteral("xx-YY")));
    ASSERT_TRUE(unsupported->done);
    error = transcriptionError(unsupported->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::localeNotSupported);
}

TEST(ModernTranscriptionEngineLinuxTest, IsNotAvailableAndSaysSo)
{
    EXPECT_FALSE(ModernTranscriptionEngine::isAvailable());
    // Made with no service, the engine offers no locales and cannot start, yet it still accepts a
    // cancel.
    auto engine = ModernTranscriptionEngine::make();
    EXPECT_TRUE(runTask(engine->supportedLocales()).isEmpty());
    const auto error =
        transcriptionError(errorOf([&] { runTask(engine->startSession(english, {})); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::recognizerUnavailable);
    runTask(engine->cancelSession());
}

} // namespace
} // namespace ModernTranscriptionEngineTests
