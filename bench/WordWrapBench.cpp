#include "Support/WordWrap.h"

#include <benchmark/benchmark.h>

namespace {

// A run of `length` characters with no space or punctuation in it, `unit` repeated: a cleanup
// instruction or a dictionary entry pasted in one piece can be that long. Wrapping it for the
// interface must take no longer than its length calls for.
QString unbrokenRun(const QString &unit, qsizetype length)
{
    QString text;
    text.reserve(length + unit.size());
    while (text.size() < length) {
        text += unit;
    }
    text.truncate(length);
    return text;
}

void wrapRun(benchmark::State &state, const QString &unit)
{
    const QString text = unbrokenRun(unit, state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(WordWrap::keepWordsWhole(text, AppLanguage::ja));
    }
    state.SetItemsProcessed(state.iterations() * text.size());
}

void BM_WordWrapKanjiRun(benchmark::State &state)
{
    wrapRun(state, QStringLiteral("漢字変換日本語文章入力設定"));
}
BENCHMARK(BM_WordWrapKanjiRun)->Arg(64 * 1024)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_WordWrapHiraganaRun(benchmark::State &state)
{
    wrapRun(state, QStringLiteral("ひらがなのぶんしょうをにゅうりょくします"));
}
BENCHMARK(BM_WordWrapHiraganaRun)->Arg(64 * 1024)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_WordWrapLatinRun(benchmark::State &state)
{
    wrapRun(state, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
}
BENCHMARK(BM_WordWrapLatinRun)->Arg(64 * 1024)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace
