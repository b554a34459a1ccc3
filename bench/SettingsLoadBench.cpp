#include "Base/Json.h"
#include "Base/UserDefaults.h"
#include "Core/AppSettings.h"
#include "Core/Keychain.h"
#include "Core/SharedVocabulary.h"
#include "Fakes/TestAppSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// {"k0":0,"k1":0,...}: a settings file of `count` keys, 0.87 MB for 80,000.
QByteArray manyKeys(int count)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    }
    return QByteArray::fromStdString(text + "}");
}

// Repeats `unit` between `open` and `close` as often as the file limit allows; a comma that ends
// the last unit is left out.
QByteArray filledToTheLimit(const QByteArray &open, const QByteArray &unit, const QByteArray &close)
{
    const qsizetype room = UserDefaults::maxFileBytes - open.size() - close.size();
    QByteArray text = open + unit.repeated(room / unit.size());
    if (text.endsWith(',')) {
        text.chop(1);
    }
    return text + close;
}

} // namespace

// Reading an object of 80,000 keys, as a settings file or a reply may hold. Target: well under
// 100 ms (the order-keeping object that searched its keys one by one took 6.3 s).
static void BM_JsonParseOf80000Keys(benchmark::State &state)
{
    const QByteArray text = manyKeys(80'000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_JsonParseOf80000Keys)->Unit(benchmark::kMillisecond);

// The settings as launch reads them: the store made from its file, the settings object made on
// it, and the other reads of launch (the vocabulary's lists, the keychain's record, the interface
// language). The shapes are the largest files read, each made of what costs most per byte, under
// keys launch reads. Target: each loads in well under 1.5 s more than a plain file of its size
// ("plain", shape 0).
static void BM_SettingsLoad(benchmark::State &state)
{
    const QByteArray plain = "{\"k\":\"" + QByteArray(UserDefaults::maxFileBytes - 9, 'x') + "\"}";
    const QByteArray shapes[] = {
        plain,
        manyKeys(80'000),
        // As many keys as fit.
        filledToTheLimit("{", "\"00000\":0,", "}"),
        // One key repeated as often as fits.
        filledToTheLimit("{", "\"k\":0,", "}"),
        // Numbers in the form that grows the most when written back, where a text is read.
        filledToTheLimit("{\"microphoneName\":[", "1e9,", "]}"),
        // Small objects, each a dictionary of its own, where a loosely read boolean is.
        filledToTheLimit("{\"onboardingCompleted\":[", "{\"a\":{}},", "]}"),
        // Arrays nested as deep as is read, over and over, where a list of texts is read.
        filledToTheLimit("{\"dictionaryTerms\":[",
                         QByteArray(Json::maxNestingDepth - 2, '[')
                             + QByteArray(Json::maxNestingDepth - 2, ']') + ",",
                         "]}"),
        // A text made of escapes.
        filledToTheLimit("{\"customInstructions\":\"", "\\u00e9", "\"}"),
        // The most texts a list of texts can hold.
        filledToTheLimit("{\"sharedDictionaryTerms\":[", "\"a\",", "]}"),
        // Data as large as fits, where the legacy replacements are read.
        filledToTheLimit("{\"replacements\":{\"$data\":\"", "AAAA", "\"}}"),
    };
    const QByteArray &file = shapes[state.range(0)];
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    TestAppSettings fakes;
    for (auto _ : state) {
        // Launch writes the file (the first-run step, a key this version does not know left out):
        // each run starts from the shape again.
        state.PauseTiming();
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
            state.SkipWithError("cannot write the settings file");
            break;
        }
        out.close();
        state.ResumeTiming();

        auto defaults = std::make_unique<UserDefaults>(path);
        auto settings = std::make_unique<AppSettings>(*defaults, fakes.services());
        benchmark::DoNotOptimize(defaults->stringArray(SharedVocabulary::termsKey));
        benchmark::DoNotOptimize(defaults->data(SharedVocabulary::replacementsKey));
        benchmark::DoNotOptimize(defaults->stringArray(Keychain::removalRecordKey));
        benchmark::DoNotOptimize(defaults->string(QStringLiteral("languageCode")));

        // The application keeps its settings to the end: tearing them down is no part of launch.
        state.PauseTiming();
        const bool read = !defaults->keys().isEmpty();
        settings.reset();
        defaults.reset();
        state.ResumeTiming();
        if (!read) {
            state.SkipWithError("the file was not read");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_SettingsLoad)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);
