#include "Base/Json.h"
#include "Base/ManualClock.h"
#include "Core/History/HistoryStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Files of the shapes that cost a reader of damaged JSON the most, each about `size` bytes, whole
// (as written; some are no JSON even so). A recovery reads them with the first byte damaged.
enum Shape : int64_t {
    // Three records, the middle one dictated code: its text holds `{"` (in the file `{\"`) over
    // and over.
    codeRecord,
    // Records each inside 120 levels of objects.
    deepNesting,
    // A brace at every byte: runs of 120 opening braces, each followed by its 120 closing ones.
    bracePerByte,
    // An array of empty objects.
    tinyObjects,
    // Records each holding 80,000 keys of no record field besides their own.
    manyKeys,
};

const char *shapeName(int64_t shape)
{
    static const char *const names[] = {"code record", "120 deep", "brace per byte", "tiny objects",
                                        "80,000 keys"};
    return names[shape];
}

QByteArray benchRecord(const QString &text)
{
    TranscriptRecord record;
    record.rawText = text;
    record.cleanedText = text;
    record.engineName = QStringLiteral("Pocketsphinx");
    record.localeIdentifier = QStringLiteral("en-US");
    return Json::serialize(record.toJson(Json::DateEncoding::Iso8601));
}

QByteArray shapedFile(int64_t shape, qsizetype size)
{
    const QByteArray plain = benchRecord(QStringLiteral("a dictation as recognised"));
    QByteArray file = "[";
    // Never beyond `size`: a file larger than HistoryStore::maxFileBytes is not read at all.
    const auto repeat = [&file, size](const QByteArray &unit) {
        while (file.size() + unit.size() + 2 <= size) {
            file += unit + ",";
        }
        file.chop(1);
    };
    switch (shape) {
    case codeRecord:
        file += plain + "," + benchRecord(QStringLiteral("{\"").repeated((size - 1024) / 6)) + ","
            + plain;
        break;
    case deepNesting:
        repeat(QByteArray("{\"a\":").repeated(119) + plain + QByteArray(119, '}'));
        break;
    case bracePerByte:
        file += plain + ",";
        while (file.size() + 241 <= size) {
            file += QByteArray(120, '{') + QByteArray(120, '}');
        }
        break;
    case tinyObjects:
        repeat("{}");
        break;
    case manyKeys: {
        QByteArray keys;
        for (int i = 0; i < 80000; ++i) {
            keys += ",\"k" + QByteArray::number(i) + "\":0";
        }
        repeat(plain.chopped(1) + keys + "}");
        break;
    }
    default:
        break;
    }
    return file + "]";
}

// Every shape at 1, 4, 16 and 64 MB, each run once per repetition: the larger files take seconds.
void shapedRuns(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Iterations(1)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);
    for (int64_t shape = codeRecord; shape <= manyKeys; ++shape) {
        for (int64_t kilobytes : {1024, 4096, 16384, 65536}) {
            benchmark->Args({shape, kilobytes});
        }
    }
}

// Loads the file as the store does when it is made, once per iteration; `mustFind` names the
// shapes from which at least one record must come.
void loadFile(benchmark::State &state, const QByteArray &file, bool mustFind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
        state.SkipWithError("cannot write the history file");
        return;
    }
    out.close();
    ManualClock clock;
    for (auto _ : state) {
        HistoryStore store(path, clock, [] { return 0; });
        if (mustFind && store.records().isEmpty()) {
            state.SkipWithError("nothing was recovered");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}

} // namespace

// A history file in which every other record lost its closing brace, read when the store is made.
// Read from such a brace, each record runs on to the end of the file, so a reader that walks on
// from every brace takes time in the square of the size. Target: the whole records are recovered
// in time that grows with the file's size (the fitted complexity is O(N)), under 1 s for 16 MB.
static void BM_HistoryRecoveryOfADamagedFile(benchmark::State &state)
{
    const QByteArray whole = benchRecord(QStringLiteral("a dictation as recognised"));
    const qsizetype size = qsizetype(state.range(0)) << 20;
    QByteArray file = "[";
    while (file.size() < size) {
        file += whole + "," + whole.chopped(1) + ",";
    }
    file += "]";
    loadFile(state, file, true);
    state.SetComplexityN(file.size());
}
BENCHMARK(BM_HistoryRecoveryOfADamagedFile)
    ->RangeMultiplier(4)
    ->Range(1, 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A file of whole records, oldest first, many more than the store keeps (an older version wrote
// back all it read, however many), read when the store is made. Target: the newest maxRecords are
// found in time that grows with the file's size (the fitted complexity is O(N)): picking them adds
// nothing to the parse of the file, about 70 ms for 16,384 records (4 MB) on an idle machine.
static void BM_HistoryLoadOfAnOversizedFile(benchmark::State &state)
{
    const qsizetype count = qsizetype(state.range(0));
    const QDateTime start(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    QByteArray file = "[";
    for (qsizetype i = 0; i < count; ++i) {
        TranscriptRecord record;
        record.date = start.addSecs(i);
        record.rawText = QStringLiteral("a dictation as recognised");
        record.cleanedText = record.rawText;
        record.engineName = QStringLiteral("Pocketsphinx");
        record.localeIdentifier = QStringLiteral("en-US");
        file += (i ? "," : "") + Json::serialize(record.toJson(Json::DateEncoding::Iso8601));
    }
    loadFile(state, file + "]", true);
    state.SetComplexityN(count);
}
BENCHMARK(BM_HistoryLoadOfAnOversizedFile)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The load of a history file of each costly shape, damaged at its first byte or whole.
static void loadShapedFile(benchmark::State &state, bool damaged)
{
    QByteArray file = shapedFile(state.range(0), qsizetype(state.range(1)) << 10);
    if (damaged) {
        file[0] = 'x';
    }
    state.SetLabel(shapeName(state.range(0)));
    loadFile(state, file, damaged && state.range(0) != tinyObjects);
}

// The first byte damaged, so that the whole file is searched for records. Target: time that grows
// with the file's size whatever its shape, and at 64 MB (the largest file read) within a second
// of the load of a plain file of that size (the code record's whole file below). The application
// reads the file on the thread pool, so this is time of a background thread, not of the launch.
static void BM_HistoryRecoveryOfACostlyShape(benchmark::State &state)
{
    loadShapedFile(state, true);
}
BENCHMARK(BM_HistoryRecoveryOfACostlyShape)->Apply(shapedRuns);

// The whole file, as written: what the recovery is compared with.
static void BM_HistoryLoadOfACostlyShape(benchmark::State &state)
{
    loadShapedFile(state, false);
}
BENCHMARK(BM_HistoryLoadOfACostlyShape)->Apply(shapedRuns);

// Json::parse of the same shapes undamaged: what a reader of the whole file costs, to compare the
// recovery with.
static void BM_JsonParseOfACostlyShape(benchmark::State &state)
{
    const QByteArray file = shapedFile(state.range(0), qsizetype(state.range(1)) << 10);
    state.SetLabel(shapeName(state.range(0)));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(Json::parse(file).size());
        } catch (const Json::DecodeError &) {
            // Some shapes are no JSON at all: the time is that of finding out.
        }
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_JsonParseOfACostlyShape)->Apply(shapedRuns);
