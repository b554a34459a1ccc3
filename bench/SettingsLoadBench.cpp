#include "Base/Json.h"
#include "Base/UserDefaults.h"
#include "Core/AppSettings.h"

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

// The settings as launch reads them: the store made from its file, then every key the
// application keeps read once. The shapes are the largest files read, each of what costs most
// per byte. Target: each loads in well under 1.5 s more than a plain file of its size ("plain").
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
        // Numbers in the form that grows the most when written back.
        filledToTheLimit("{\"microphoneName\":[", "1e9,", "]}"),
        // Small objects, each a dictionary of its own.
        filledToTheLimit("{\"holdKey\":[", "{\"a\":{}},", "]}"),
        // Arrays nested as deep as is read, over and over.
        filledToTheLimit("{\"askKey\":[",
                         QByteArray(Json::maxNestingDepth - 2, '[')
                             + QByteArray(Json::maxNestingDepth - 2, ']') + ",",
                         "]}"),
        // A text made of escapes.
        filledToTheLimit("{\"customInstructions\":\"", "\\u00e9", "\"}"),
    };
    const QByteArray &file = shapes[state.range(0)];
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    out.close();
    const QStringList keys = AppSettings::defaultsKeys();
    for (auto _ : state) {
        auto defaults = std::make_unique<UserDefaults>(path);
        for (const QString &key : keys) {
            benchmark::DoNotOptimize(defaults->object(key));
        }
        // The application keeps its settings to the end: tearing them down is no part of launch.
        state.PauseTiming();
        const bool read = !defaults->keys().isEmpty();
        defaults.reset();
        state.ResumeTiming();
        if (!read) {
            state.SkipWithError("the file was not read");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_SettingsLoad)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
