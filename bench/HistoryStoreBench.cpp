#include "Base/Json.h"
#include "Base/ManualClock.h"
#include "Core/History/HistoryStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

// A history file in which every other record lost its closing brace, read when the store is made.
// Read from such a brace, each record runs on to the end of the file, so a reader that walks on
// from every brace takes time in the square of the size. Target: the whole records are recovered
// in time that grows with the file's size (the fitted complexity is O(N)), under 1 s for 16 MB.
static void BM_HistoryRecoveryOfADamagedFile(benchmark::State &state)
{
    TranscriptRecord record;
    record.rawText = QStringLiteral("a dictation as recognised");
    record.cleanedText = QStringLiteral("A dictation as recognised.");
    record.engineName = QStringLiteral("Pocketsphinx");
    record.localeIdentifier = QStringLiteral("en-US");
    const QByteArray whole = Json::serialize(record.toJson(Json::DateEncoding::Iso8601));
    const qsizetype size = qsizetype(state.range(0)) << 20;
    QByteArray file = "[";
    while (file.size() < size) {
        file += whole + "," + whole.chopped(1) + ",";
    }
    file += "]";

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
        if (store.records().isEmpty()) {
            state.SkipWithError("nothing was recovered");
            break;
        }
    }
    state.SetComplexityN(file.size());
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_HistoryRecoveryOfADamagedFile)
    ->RangeMultiplier(4)
    ->Range(1, 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
