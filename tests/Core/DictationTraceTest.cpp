/*
 * Checks DictationTrace. A trace opens with a keydown mark at its clock's uptime and collects
 * named marks with optional details. Its first flush appends the reason as a last mark and logs
 * one summary line of durations between chosen marks; in tester mode a timeline message is logged
 * before it. Time comes either from a ManualClock moved forward by markAt or from a ScriptedClock
 * that hands out fixed readings in order, and DebugLogCapture collects the logged messages. The
 * trace reads tester mode from the standard UserDefaults, which the fixture points at its own
 * instance for every test.
 */
#include "Core/DictationTrace.h"

#include "Base/ManualClock.h"
#include "Base/Timer.h"
#include "Base/UserDefaults.h"
#include "Core/DebugLogCapture.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QList>

#include <string>
#include <thread>
#include <vector>

namespace DictationTraceTests {
namespace {

using namespace std::chrono_literals;

namespace {

// A clock that reads out a scripted list of uptimes, to put marks against their clock order the
// way two racing threads can.
class ScriptedClock final : public Clock
{
public:
    // Each uptime() call consumes the next reading in list order, so the list must hold at least
    // as many readings as the trace reads its clock.
    explicit ScriptedClock(QList<qint64> readings)
        : m_readings(std::move(readings))
    { }
    QDateTime now() const override { return {}; }
    std::chrono::nanoseconds uptime() const override
    {
        return std::chrono::nanoseconds(m_readings.at(m_next++));
    }
    std::unique_ptr<Timer> makeTimer() override { return nullptr; }

private:
    QList<qint64> m_readings;
    // Mutable because uptime() is const yet has to step through the readings.
    mutable qsizetype m_next = 0;
};

class DictationTraceTest : public ::testing::Test
{
protected:
    // Redirects the standard defaults to the fixture's instance so setTesterMode reaches the
    // trace; TearDown clears the redirect before m_defaults is destroyed with the fixture.
    void SetUp() override { UserDefaults::overrideStandard(&m_defaults); }
    void TearDown() override { UserDefaults::overrideStandard(nullptr); }

    void setTesterMode(bool on) { m_defaults.setValue(QStringLiteral("testerModeEnabled"), on); }

    // Advances the clock to `atMillis` after the trace's creation, then marks.
    void markAt(DictationTrace &trace, double atMillis, const QString &name,
                const std::optional<QString> &detail = std::nullopt)
    {
        // Converts the offset to nanoseconds, truncating toward zero: 12.34 ms becomes 12,340,000
        // ns.
        const auto target = std::chrono::nanoseconds(qint64(atMillis * 1'000'000));
        // Time already elapsed since the trace's origin is subtracted, so the mark lands at
        // exactly `atMillis` whatever the shared clock read before, even across several traces.
        m_clock.advance(target - (m_clock.uptime() - std::chrono::nanoseconds(trace.origin())));
        trace.mark(name, detail);
    }

    UserDefaults m_defaults;
    ManualClock m_clock;
    DebugLogCapture m_log;
};

TEST_F(DictationTraceTest, StartsWithKeydownAtOrigin)
{
    DictationTrace trace(4, m_clock);
    EXPECT_EQ(trace.id(), 4);
    // The fixture's ManualClock starts at an uptime of 1000 s, so the origin is that uptime in
    // nanoseconds and the keydown mark has no detail.
    EXPECT_EQ(trace.origin(), quint64(std::chrono::nanoseconds(1000s).count()));
    EXPECT_EQ(trace.marks(),
              (QList<DictationTrace::Mark> {{QStringLiteral("keydown"), trace.origin(), {}}}));
}

TEST_F(DictationTraceTest, SummaryOfAFullSession)
{
    DictationTrace trace(12, m_clock);
    markAt(trace, 120, QStringLiteral("audio.start"));
    markAt(trace, 2000, QStringLiteral("keyup"));
    markAt(trace, 2010, QStringLiteral("audio.stop"));
    markAt(trace, 2015, QStringLiteral("wav.finish"), QStringLiteral("1.98s"));
    markAt(trace, 2400, QStringLiteral("stream.drain"));
    markAt(trace, 2900, QStringLiteral("dictate.done"));
    markAt(trace, 2910, QStringLiteral("cleanup.begin"));
    markAt(trace, 3410, QStringLiteral("cleanup.done"));
    markAt(trace, 3420, QStringLiteral("insert.begin"));
    markAt(trace, 3470, QStringLiteral("insert.cmdV"));
    markAt(trace, 3720, QStringLiteral("insert.restore"));
    m_clock.advance(10ms);
    // The reason mark lands at 3730 ms, 10 ms after insert.restore.
    trace.flush(QStringLiteral("done"));

    EXPECT_EQ(trace.marks().last().name, QStringLiteral("done"));
    // Traced from the marks: mic 120 ms, hold 2000 ms, finalize 2400 − 2010, cleanup 3410 − 2910,
    // insert 3470 − 3420, restore 3720 − 3470, VISIBLE 3470 − 2000 and total 3730 − 2000, each
    // printed in seconds to two decimals.
    EXPECT_EQ(m_log.lines(),
              std::vector<std::string> {
                  ("trace #12 summary: mic=0.12s hold=2.00s finalize=0.39s dictate=0.89s "
                   "cleanup=0.50s insert=0.05s restore=0.25s VISIBLE(release→Ctrl+V)=1.47s "
                   "total(release→done)=1.73s")});
}

TEST_F(DictationTraceTest, SummaryItemsFollowTheMarks)
{
    struct Case
    {
        const char *what;
        QList<std::pair<double, const char *>> marks; // (ms after creation, name)
        QString expected;
    };
    // In the third case hold uses the first keyup (1000), and insert (1200 − 1100) and restore
    // (1600 − 1200) use the first cmdV, while VISIBLE (1500 − 1300) and total (1600 − 1300) use
    // the latest keyup and cmdV.
    const QList<Case> cases {
        {"cancelled before release: no hold, no VISIBLE, no total",
         {{150, "audio.start"}, {300, "insert.cmdV"}},
         QStringLiteral("trace #1 summary: mic=0.15s")},
        {"nothing to measure: the message ends in the blank",
         {},
         QStringLiteral("trace #1 summary: ")},
        {"first mark of a name for the items, latest keyup and cmdV for VISIBLE and total",
         {{1000, "keyup"},
          {1100, "insert.begin"},
          {1200, "insert.cmdV"},
          {1300, "keyup"},
          {1500, "insert.cmdV"},
          {1600, "insert.restore"}},
         QStringLiteral("trace #1 summary: hold=1.00s insert=0.10s restore=0.40s "
                        "VISIBLE(release→Ctrl+V)=0.20s total(release→done)=0.30s")},
        {"an end before its start leaves the item out",
         {{100, "cleanup.done"}, {200, "cleanup.begin"}, {300, "audio.start"}},
         QStringLiteral("trace #1 summary: mic=0.30s")},
        {"a detached local finalisation renames the item",
         {{500, "audio.stop"}, {510, "localFinalize.detached"}, {900, "stream.drain"}},
         QStringLiteral("trace #1 summary: finalize(parallel)=0.40s")},
        {"keyup without a paste: total only",
         {{800, "keyup"}},
         QStringLiteral("trace #1 summary: hold=0.80s total(release→done)=0.00s")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log capture and trace per case keep each case's lines apart; m_clock keeps
        // running across cases, which markAt absorbs by measuring from each trace's own origin.
        DebugLogCapture log;
        DictationTrace trace(1, m_clock);
        for (const auto &[at, name] : c.marks) {
            markAt(trace, at, QString::fromUtf8(name));
        }
        // Nothing advances the clock before this flush, so the reason mark takes the time of the
        // last mark; that is why the keyup-only case prints total=0.00s.
        trace.flush(QStringLiteral("end"));
        EXPECT_EQ(log.lines(), DebugLogCapture::toStd({c.expected}));
    }
}

TEST_F(DictationTraceTest, TesterModeLogsTheTimelineBeforeTheSummary)
{
    setTesterMode(true);
    const QString longName = QStringLiteral("engine.startSession.prewarmed1");
    // Thirty characters overflow the 24-column name field, so that row shows the name unpadded,
    // then two spaces and the detail.
    ASSERT_EQ(longName.size(), 30);

    DictationTrace trace(7, m_clock);
    markAt(trace, 12.34, QStringLiteral("audio.start"));
    markAt(trace, 112.34, longName, QStringLiteral("x=1"));
    // A present but empty detail still adds the two-space separator, so this row is two characters
    // longer than a row without detail.
    markAt(trace, 112.84, QStringLiteral("stage"), QString());
    m_clock.advance(2ms);
    trace.flush(QStringLiteral("done"));

    // Columns are milliseconds since keydown and since the previous mark, to one decimal: 12.34
    // prints 12.3, and the step from 112.34 to 112.84 prints +0.5.
    const QStringList timeline {
        QStringLiteral(
            "trace #7 — dictation timeline (ms: since the key press / since the previous mark)"),
        QStringLiteral("        0.0       +0.0  keydown                 "),
        QStringLiteral("       12.3      +12.3  audio.start             "),
        QStringLiteral("      112.3     +100.0  engine.startSession.prewarmed1  x=1"),
        QStringLiteral("      112.8       +0.5  stage                     "),
        QStringLiteral("      114.8       +2.0  done                    "),
    };
    // The whole timeline is one message of newline-joined rows, logged before the summary;
    // mic=0.01s is 12.34 ms rounded to hundredths of a second.
    EXPECT_EQ(m_log.lines(),
              DebugLogCapture::toStd({timeline.join(QLatin1Char('\n')),
                                      QStringLiteral("trace #7 summary: mic=0.01s")}));
}

TEST_F(DictationTraceTest, TesterModeOffLogsOnlyTheSummary)
{
    setTesterMode(false);
    DictationTrace trace(2, m_clock);
    // A trace holding only keydown still logs its summary, which then ends in the blank after the
    // colon.
    trace.flush(QStringLiteral("cancel"));
    EXPECT_EQ(m_log.lines(), std::vector<std::string> {"trace #2 summary: "});
}

TEST_F(DictationTraceTest, ClosesAtTheFirstFlush)
{
    setTesterMode(true);
    DictationTrace trace(3, m_clock);
    trace.flush(QStringLiteral("done"));
    // Snapshot after the first flush: the marks and the flush below must leave both the mark list
    // and the logged messages exactly as they are here.
    const auto marks = trace.marks();
    const auto messages = m_log.messages();
    ASSERT_EQ(messages.size(), 2);

    m_clock.advance(5ms);
    trace.mark(QStringLiteral("insert.restore"));
    trace.mark(QStringLiteral("keyup"));
    trace.flush(QStringLiteral("again"));

    EXPECT_TRUE(trace.isFlushed());
    EXPECT_EQ(trace.marks(), marks);
    EXPECT_EQ(m_log.lines(), DebugLogCapture::toStd(messages));
}

TEST_F(DictationTraceTest, OutOfOrderMarksNeitherTrapNorWrap)
{
    // keydown at 10 s; "keyup" read at 12 s but appended after "insert.cmdV" read at 11.5 s; the
    // flush reason reads 11 s: negative steps and a negative VISIBLE and total.
    ScriptedClock clock({10'000'000'000, 12'000'000'000, 11'500'000'000, 11'000'000'000});
    setTesterMode(true);
    DictationTrace trace(9, clock);
    trace.mark(QStringLiteral("keyup"));
    trace.mark(QStringLiteral("insert.cmdV"));
    trace.flush(QStringLiteral("done"));

    const auto messages = m_log.messages();
    ASSERT_EQ(messages.size(), 2);
    const QStringList lines = messages[0].split(QLatin1Char('\n'));
    // Header, keydown, keyup, insert.cmdV and done; steps are signed differences, so a reading of
    // 11.5 s after one of 12 s prints −500.0 rather than wrapping round the unsigned origin.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], QStringLiteral("     1500.0     -500.0  insert.cmdV             "));
    EXPECT_EQ(lines[4], QStringLiteral("     1000.0     -500.0  done                    "));
    // hold is 12 − 10 s; VISIBLE is 11.5 − 12 s and total is 11 − 12 s, both printed negative.
    EXPECT_EQ(messages[1],
              QStringLiteral("trace #9 summary: hold=2.00s VISIBLE(release→Ctrl+V)=-0.50s "
                             "total(release→done)=-1.00s"));
}

TEST_F(DictationTraceTest, MarksFromManyThreadsAreAllKept)
{
    // Eight threads call mark at once; the count below shows no concurrent mark was lost.
    DictationTrace trace(5);
    constexpr int threads = 8;
    constexpr int perThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&trace, t] {
            for (int i = 0; i < perThread; ++i) {
                trace.mark(i % 2 ? QStringLiteral("keyup") : QStringLiteral("insert.cmdV"),
                           QString::number(t));
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    trace.flush(QStringLiteral("done"));
    // Keydown, 8 × 500 worker marks and the flush reason make 4002; tester mode is unset, so only
    // the summary is logged.
    EXPECT_EQ(trace.marks().size(), 1 + threads * perThread + 1);
    const QStringList messages = m_log.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("VISIBLE(release→Ctrl+V)=")))
        << messages[0].toStdString();
}

} // namespace

} // namespace
} // namespace DictationTraceTests
