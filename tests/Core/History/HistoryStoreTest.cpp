#include "Core/History/HistoryStore.h"

#include "Base/Json.h"
#include "Base/ManualClock.h"
#include "TestSupport/FileModes.h"
#include "TestSupport/OddFiles.h"
#include "TestSupport/QtPrinters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace HistoryStoreTests {
namespace {

namespace {

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

TranscriptRecord record(const QString &text, const QDateTime &date = kNow)
{
    TranscriptRecord r;
    r.date = date;
    r.rawText = text + QStringLiteral(" raw");
    r.cleanedText = text;
    r.appName = QStringLiteral("Mail");
    r.bundleID = QStringLiteral("org.gnome.Evolution");
    r.windowTitle = QStringLiteral("Inbox");
    r.engineName = QStringLiteral("SFSpeechRecognizer");
    r.localeIdentifier = QStringLiteral("en-US");
    r.durationSeconds = 1.5;
    r.inserted = true;
    return r;
}

QByteArray recordJson(const TranscriptRecord &r)
{
    return Json::serialize(r.toJson(Json::DateEncoding::Iso8601));
}

class HistoryStoreTest : public testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("Sonorvelle/history.json")); }

    std::unique_ptr<HistoryStore> makeStore()
    {
        return std::make_unique<HistoryStore>(path(), m_clock, [this] { return m_retentionDays; });
    }

    void writeFile(const QByteArray &bytes)
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("Sonorvelle")));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray readFile(const QString &filePath) const
    {
        QFile file(filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The history file as the list of cleaned texts it holds, in file order.
    QStringList textsInFile() const
    {
        QStringList texts;
        const Json::Object array = Json::parse(readFile(path()));
        for (const Json::Object &item : array) {
            texts << Json::fromStd(item.at("cleanedText").get<std::string>());
        }
        return texts;
    }

    QStringList entriesBesideTheFile() const
    {
        QDir folder(m_dir.filePath(QStringLiteral("Sonorvelle")));
        return folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    static QStringList texts(const QList<TranscriptRecord> &records)
    {
        QStringList result;
        for (const TranscriptRecord &r : records) {
            result << r.cleanedText;
        }
        return result;
    }

    QTemporaryDir m_dir;
    ManualClock m_clock {kNow};
    qint64 m_retentionDays = 30;
};

TEST_F(HistoryStoreTest, MissingFileIsAnEmptyHistoryAndCreatesTheFolderButNoFile)
{
    auto store = makeStore();
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_EQ(store->fileURL(), path());
    EXPECT_TRUE(QDir(m_dir.filePath(QStringLiteral("Sonorvelle"))).exists());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(HistoryStoreTest, AddKeepsNewestFirstAndTheFileMatchesAcrossAReload)
{
    auto store = makeStore();
    store->add(record(QStringLiteral("first")));
    store->add(record(QStringLiteral("second")));
    EXPECT_EQ(texts(store->records()), (QStringList {"second", "first"}));
    EXPECT_EQ(textsInFile(), (QStringList {"second", "first"}));
    // Compact: no indentation or blanks between tokens.
    EXPECT_FALSE(readFile(path()).contains('\n'));
    EXPECT_TRUE(readFile(path()).startsWith("[{\"id\":\""));

    auto reloaded = makeStore();
    EXPECT_EQ(reloaded->records(), store->records());
}

// The order is that of adding, whatever the dates say: the clock that dated a record may have
// been wrong once. The dictation just made goes on top and is never the one cut; a file of more
// records than the store keeps (never written so by it, so in no order to trust) keeps its newest
// by date. Each case starts from a file of `inFile` records, "file <i>" at index i, dated by
// `fileDate`, adds `added` in turn, and is read back the same from the file it leaves.
TEST_F(HistoryStoreTest, TheRecordJustAddedIsOnTopAndTheCutTakesTheOtherEnd)
{
    const QDateTime nextYear = kNow.addYears(1);
    // Before every record in the files below, yet within the retention period.
    const QDateTime yesterday = kNow.addDays(-1);
    const auto newestFirst = [](int i) {
        return kNow.addSecs(-i);
    };
    const auto oldestFirst = [](int i) {
        return kNow.addSecs(i - 50000);
    };
    const auto oneDate = [](int) {
        return kNow;
    };
    struct Added
    {
        const char *text;
        QDateTime date;
    };
    struct Case
    {
        const char *name;
        int inFile;
        std::function<QDateTime(int)> fileDate;
        QList<Added> added;
        // The first records, top down, and the last one.
        QStringList top;
        const char *bottom;
    };
    const QList<Case> cases {
        {"a record dated next year, then one dated now",
         0,
         oneDate,
         {{"next year", nextYear}, {"now", kNow}},
         {"now", "next year"},
         "next year"},
        {"an earlier session settles last",
         0,
         oneDate,
         {{"later", kNow.addSecs(2)}, {"earlier", kNow.addSecs(1)}},
         {"earlier", "later"},
         "later"},
        {"a full history, then a record dated before all of it",
         500,
         newestFirst,
         {{"yesterday", yesterday}},
         {"yesterday", "file 0"},
         "file 498"},
        {"50,000 records oldest first",
         50000,
         oldestFirst,
         {},
         {"file 49999", "file 49998"},
         "file 49500"},
        {"50,000 records oldest first, then a record dated before all of them",
         50000,
         oldestFirst,
         {{"yesterday", yesterday}},
         {"yesterday", "file 49999"},
         "file 49501"},
        {"600 records of one date", 600, oneDate, {}, {"file 0", "file 1"}, "file 499"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = "[";
        for (int i = 0; i < c.inFile; ++i) {
            file += (i ? "," : "")
                + recordJson(record(QStringLiteral("file %1").arg(i), c.fileDate(i)));
        }
        writeFile(file + "]");
        auto store = makeStore();
        for (const Added &added : c.added) {
            store->add(record(QString::fromLatin1(added.text), added.date));
        }
        const QStringList expectedTop = c.top;
        const auto expectShape = [&](const QStringList &texts, const char *where) {
            ASSERT_EQ(texts.size(),
                      std::min<qsizetype>(c.inFile + c.added.size(), HistoryStore::maxRecords))
                << where;
            EXPECT_EQ(texts.first(expectedTop.size()), expectedTop) << where;
            EXPECT_EQ(texts.last(), QString::fromLatin1(c.bottom)) << where;
        };
        expectShape(texts(store->records()), "in memory");
        if (!c.added.isEmpty()) {
            EXPECT_EQ(textsInFile(), texts(store->records()));
        }
        expectShape(texts(makeStore()->records()), "read back");
    }
}

// What was added while the file was read is newer than anything in it: it stays on top.
TEST_F(HistoryStoreTest, WhatIsAddedDuringABackgroundReadStaysAboveTheFile)
{
    writeFile("[" + recordJson(record(QStringLiteral("file 3"), kNow.addSecs(3))) + ","
              + recordJson(record(QStringLiteral("file 1"), kNow.addSecs(1))) + "]");
    HistoryStore store(
        path(), m_clock, [this] { return m_retentionDays; }, nullptr,
        HistoryStore::Reading::inBackground);
    store.add(record(QStringLiteral("new 2"), kNow.addSecs(2)));
    store.add(record(QStringLiteral("new 4"), kNow.addSecs(4)));
    store.add(record(QStringLiteral("new 3"), kNow.addSecs(3)));
    store.finishReading(QDeadlineTimer(QDeadlineTimer::Forever));
    const QStringList order {"new 3", "new 4", "new 2", "file 3", "file 1"};
    EXPECT_EQ(texts(store.records()), order);
    EXPECT_EQ(textsInFile(), order);
}

TEST_F(HistoryStoreTest, The501stRecordDropsTheOldest)
{
    // 500 records, newest ("499") first.
    QByteArray file = "[";
    for (int i = 499; i >= 0; --i) {
        file += recordJson(record(QString::number(i))) + (i ? "," : "]");
    }
    writeFile(file);
    auto store = makeStore();
    ASSERT_EQ(store->records().size(), 500);
    store->add(record(QStringLiteral("newest")));

    ASSERT_EQ(store->records().size(), HistoryStore::maxRecords);
    EXPECT_EQ(store->records().front().cleanedText, QStringLiteral("newest"));
    EXPECT_EQ(store->records()[1].cleanedText, QStringLiteral("499"));
    EXPECT_EQ(store->records().back().cleanedText, QStringLiteral("1")); // "0" was dropped
    const QStringList inFile = textsInFile();
    ASSERT_EQ(inFile.size(), 500);
    EXPECT_EQ(inFile.front(), QStringLiteral("newest"));
    EXPECT_EQ(inFile.back(), QStringLiteral("1"));
}

TEST_F(HistoryStoreTest, RetentionBoundaryIsInclusiveAndBelowOneDayKeepsForever)
{
    const qint64 thirtyDays = 30 * 86400;
    const struct
    {
        qint64 retentionDays;
        QStringList kept;
    } cases[] = {
        {30, {"today", "exactly 30 days"}},
        {0, {"today", "exactly 30 days", "a second older", "a year old"}},
        {-3, {"today", "exactly 30 days", "a second older", "a year old"}},
        {1, {"today"}},
        // Far beyond any date: nothing expires, nothing overflows.
        {std::numeric_limits<qint64>::max(),
         {"today", "exactly 30 days", "a second older", "a year old"}},
    };
    QByteArray file = "[";
    file += recordJson(record(QStringLiteral("today"))) + ",";
    file += recordJson(record(QStringLiteral("exactly 30 days"), kNow.addSecs(-thirtyDays))) + ",";
    file +=
        recordJson(record(QStringLiteral("a second older"), kNow.addSecs(-thirtyDays - 1))) + ",";
    file += recordJson(record(QStringLiteral("a year old"), kNow.addDays(-365))) + "]";

    for (const auto &c : cases) {
        SCOPED_TRACE(c.retentionDays);
        writeFile(file);
        m_retentionDays = c.retentionDays;
        auto store = makeStore(); // prunes at creation
        EXPECT_EQ(texts(store->records()), c.kept);
        EXPECT_EQ(textsInFile(), c.kept);
    }
}

TEST_F(HistoryStoreTest, PruneSavesOnlyWhenSomethingWasDroppedAndFollowsTheSetting)
{
    m_retentionDays = 7;
    auto store = makeStore();
    store->add(record(QStringLiteral("old")));
    m_clock.setNow(kNow.addDays(3));
    store->add(record(QStringLiteral("new"), m_clock.now()));

    // Nothing expired: the file is not touched (an outside edit survives).
    writeFile("outside edit");
    store->pruneExpired();
    EXPECT_EQ(readFile(path()), QByteArray("outside edit"));

    // The user shortens the period: the old record goes and the file is rewritten.
    QSignalSpy changed(store.get(), &HistoryStore::recordsChanged);
    m_retentionDays = 1;
    store->pruneExpired();
    EXPECT_EQ(texts(store->records()), QStringList {"new"});
    EXPECT_EQ(textsInFile(), QStringList {"new"});
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(HistoryStoreTest, DeleteRemovesEveryMatchAndRewritesTheFileEvenForAnUnknownId)
{
    TranscriptRecord a = record(QStringLiteral("a"));
    TranscriptRecord b = record(QStringLiteral("b"));
    TranscriptRecord bAgain = record(QStringLiteral("b again"));
    bAgain.id = b.id;
    TranscriptRecord c = record(QStringLiteral("c"));
    // Written by hand with blanks and an unknown key, so a rewrite shows.
    Json::Object aWithExtra = a.toJson(Json::DateEncoding::Iso8601);
    aWithExtra["extra"] = 1;
    writeFile("[ " + Json::serialize(aWithExtra) + " , " + recordJson(b) + ", " + recordJson(bAgain)
              + ", " + recordJson(c) + " ]");
    auto store = makeStore();
    ASSERT_EQ(store->records().size(), 4);
    QSignalSpy changed(store.get(), &HistoryStore::recordsChanged);

    store->deleteRecord(QUuid::createUuid());
    EXPECT_EQ(store->records().size(), 4);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(readFile(path()),
              "[" + recordJson(a) + "," + recordJson(b) + "," + recordJson(bAgain) + ","
                  + recordJson(c) + "]");

    store->deleteRecord(b.id);
    EXPECT_EQ(texts(store->records()), (QStringList {"a", "c"}));
    EXPECT_EQ(textsInFile(), (QStringList {"a", "c"}));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(HistoryStoreTest, ClearEmptiesAndSaves)
{
    auto store = makeStore();
    store->add(record(QStringLiteral("a")));
    QSignalSpy changed(store.get(), &HistoryStore::recordsChanged);
    store->clear();
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_EQ(readFile(path()), QByteArray("[]"));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(HistoryStoreTest, AbsentOptionalsAreLeftOutAndDatesKeepWholeSeconds)
{
    auto store = makeStore();
    TranscriptRecord r = record(QStringLiteral("bare"), kNow.addMSecs(-250));
    r.appName.reset();
    r.bundleID.reset();
    r.windowTitle.reset();
    store->add(r);

    const QByteArray file = readFile(path());
    EXPECT_FALSE(file.contains("appName"));
    EXPECT_FALSE(file.contains("bundleID"));
    EXPECT_FALSE(file.contains("windowTitle"));
    EXPECT_TRUE(file.contains("\"date\":\"2026-03-10T11:59:59Z\""));

    auto reloaded = makeStore();
    ASSERT_EQ(reloaded->records().size(), 1);
    const TranscriptRecord &back = reloaded->records().front();
    EXPECT_FALSE(back.appName);
    EXPECT_FALSE(back.bundleID);
    EXPECT_FALSE(back.windowTitle);
    EXPECT_NE(back, r); // the milliseconds are gone...
    TranscriptRecord truncated = r;
    truncated.date = QDateTime(QDate(2026, 3, 10), QTime(11, 59, 59), Qt::UTC);
    EXPECT_EQ(back, truncated); // ...and nothing else changed
}

TEST_F(HistoryStoreTest, SaveReplacesTheFileAtomically)
{
    auto store = makeStore();
    store->add(record(QStringLiteral("first")));
    const QByteArray before = readFile(path());

    // A reader that has the old file open keeps seeing all of it: the new content went to another
    // file that was moved into place, not written over the old one.
    QFile oldFile(path());
    ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
    store->add(record(QStringLiteral("second")));
    EXPECT_EQ(oldFile.readAll(), before);
    EXPECT_EQ(textsInFile(), (QStringList {"second", "first"}));
    // No temporary file is left behind.
    EXPECT_EQ(entriesBesideTheFile(), QStringList {"history.json"});
}

TEST_F(HistoryStoreTest, OneCorruptRecordKeepsTheOthersAndTheFileAsFound)
{
    TranscriptRecord good1 = record(QStringLiteral("good 1"));
    TranscriptRecord good2 = record(QStringLiteral("good 2"));
    Json::Object missingRawText = record(QStringLiteral("bad")).toJson(Json::DateEncoding::Iso8601);
    missingRawText.erase("rawText");
    const QByteArray original = "[" + recordJson(good1) + "," + Json::serialize(missingRawText)
        + ",{\"id\":42}," + recordJson(good2) + "]";
    writeFile(original);

    auto store = makeStore();
    EXPECT_EQ(store->records(), (QList<TranscriptRecord> {good1, good2}));
    // Nothing changes on disk until the next save...
    EXPECT_EQ(entriesBesideTheFile(), QStringList {"history.json"});

    store->add(record(QStringLiteral("new")));
    EXPECT_EQ(textsInFile(), (QStringList {"new", "good 1", "good 2"}));
    // ...which first keeps the file as it was found.
    const QString aside = QStringLiteral("history.json.unreadable-20260310T120000Z");
    EXPECT_EQ(entriesBesideTheFile(), (QStringList {"history.json", aside}));
    EXPECT_EQ(readFile(m_dir.filePath(QStringLiteral("Sonorvelle/") + aside)), original);

    // Once the file holds only good records, later saves keep nothing more aside.
    store->add(record(QStringLiteral("newer")));
    EXPECT_EQ(entriesBesideTheFile().size(), 2);
}

TEST_F(HistoryStoreTest, AnUnreadableFileIsKeptAsideNeverOverwritten)
{
    const QByteArray cases[] = {
        "[{\"id\": \"truncated", // not JSON
        "{\"records\": []}", // JSON, but not a list
    };
    for (const QByteArray &original : cases) {
        SCOPED_TRACE(original.toStdString());
        QDir(m_dir.filePath(QStringLiteral("Sonorvelle"))).removeRecursively();
        writeFile(original);
        // An earlier set-aside file of the same second is not replaced either.
        const QString taken = path() + QStringLiteral(".unreadable-20260310T120000Z");
        {
            QFile earlier(taken);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }

        auto store = makeStore();
        EXPECT_TRUE(store->records().isEmpty());
        EXPECT_EQ(readFile(path()), original); // untouched until a change is saved

        store->add(record(QStringLiteral("new")));
        EXPECT_EQ(textsInFile(), QStringList {"new"});
        EXPECT_EQ(readFile(taken), QByteArray("earlier"));
        EXPECT_EQ(readFile(taken + QStringLiteral("-2")), original);
    }
}

TEST_F(HistoryStoreTest, AnythingButAHistorySizedFileIsKeptAsideUnread)
{
    for (const OddFile &odd : OddFile::all()) {
        SCOPED_TRACE(odd.name);
        QDir(m_dir.filePath(QStringLiteral("Sonorvelle"))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("Sonorvelle"))));
        odd.make(path());

        auto store = makeStore();
        EXPECT_TRUE(store->records().isEmpty());
        store->add(record(QStringLiteral("new")));
        EXPECT_EQ(textsInFile(), QStringList {"new"});
        odd.isIntact(path() + QStringLiteral(".unreadable-20260310T120000Z"));
    }
}

// A file damaged in part (cut off by a full disk or a copy that stopped, bytes overwritten in the
// middle) keeps every whole record before and after the damage, in order; the file as found is
// still kept aside.
TEST_F(HistoryStoreTest, AFileDamagedInPartKeepsItsWholeRecords)
{
    QList<TranscriptRecord> records;
    QList<QByteArray> json;
    for (int i = 1; i <= 5; ++i) {
        records << record(QStringLiteral("text %1").arg(i));
        json << recordJson(records.last());
    }
    const auto join = [](const QList<QByteArray> &parts) {
        return parts.join(',');
    };
    QByteArray zeroed = json[2];
    zeroed.replace(20, 20, QByteArray(20, '\0'));
    QByteArray unquoted = json[2];
    unquoted.replace("\"text 3\"", "\"text 3");
    QByteArray notUtf8 = json[2];
    notUtf8.replace("text 3", "text \xff\xfe 3");
    const QByteArray deep =
        "{\"rawText\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";

    struct Case
    {
        const char *name;
        QByteArray file;
        QStringList kept;
    };
    const Case cases[] = {
        {"cut inside the last record",
         "[" + join(json.mid(0, 3)) + "," + json[3].left(json[3].size() / 2),
         {"text 1", "text 2", "text 3"}},
        {"cut after a comma", "[" + join(json.mid(0, 3)) + ",", {"text 1", "text 2", "text 3"}},
        {"a middle record overwritten with zero bytes",
         "[" + join({json[0], json[1], zeroed, json[3], json[4]}) + "]",
         {"text 1", "text 2", "text 4", "text 5"}},
        {"a middle record that lost a quote",
         "[" + join({json[0], json[1], unquoted, json[3], json[4]}) + "]",
         {"text 1", "text 2", "text 4", "text 5"}},
        {"a middle record that is not UTF-8",
         "[" + join({json[0], json[1], notUtf8, json[3], json[4]}) + "]",
         {"text 1", "text 2", "text 4", "text 5"}},
        // Read with the nesting bound of every document: no stack is spent on it.
        {"a middle record nested far too deep, then cut",
         "[" + join({json[0], deep, json[1]}) + "," + json[2].left(10),
         {"text 1", "text 2"}},
        {"nothing whole", "[" + json[0].left(30), {}},
        {"the first 16 bytes zeroed",
         QByteArray(16, '\0') + ("[" + join(json) + "]").mid(16),
         {"text 2", "text 3", "text 4", "text 5"}},
        {"the comma between two records zeroed",
         "[" + json[0] + '\0' + join(json.mid(1)) + "]",
         {"text 1", "text 2", "text 3", "text 4", "text 5"}},
        {"the comma after the first record turned into a closing bracket",
         "[" + json[0] + "]" + join(json.mid(1)) + "]",
         {"text 1", "text 2", "text 3", "text 4", "text 5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_dir.filePath(QStringLiteral("Sonorvelle"))).removeRecursively();
        writeFile(c.file);

        auto store = makeStore();
        EXPECT_EQ(texts(store->records()), c.kept);

        store->add(record(QStringLiteral("new")));
        EXPECT_EQ(textsInFile(), QStringList {"new"} + c.kept);
        EXPECT_EQ(readFile(path() + QStringLiteral(".unreadable-20260310T120000Z")), c.file);
        // Read back, the file is whole again.
        EXPECT_EQ(texts(makeStore()->records()), QStringList {"new"} + c.kept);
    }
}

// However much damage there is and wherever it lies, it costs no intact record after it.
TEST_F(HistoryStoreTest, DamageNeverCostsTheRecordsAfterIt)
{
    const auto records = [](int first, int count) {
        QList<QByteArray> json;
        for (int i = first; i < first + count; ++i) {
            json << recordJson(record(QStringLiteral("text %1").arg(i)));
        }
        return json;
    };
    const auto textRange = [](int first, int count) {
        QStringList result;
        for (int i = first; i < first + count; ++i) {
            result << QStringLiteral("text %1").arg(i);
        }
        return result;
    };
    // Every other record lost its closing brace: read from its brace, each runs to the end.
    QList<QByteArray> unclosed = records(0, 400);
    QStringList whole;
    for (qsizetype i = 0; i < unclosed.size(); ++i) {
        if (i % 2) {
            unclosed[i].chop(1);
        } else {
            whole << QStringLiteral("text %1").arg(i);
        }
    }
    const QByteArray deeplyNested = QByteArray(130, '{');
    // Dictated code: in the file its `{"` is written `{\"`, and each brace begins a reading.
    const QString code = QStringLiteral("{\"").repeated(5000);
    const QList<QByteArray> withCode = {recordJson(record(QStringLiteral("text 0"))),
                                        recordJson(record(code)),
                                        recordJson(record(QStringLiteral("text 2")))};
    QList<QByteArray> nested = records(0, 20);
    for (QByteArray &json : nested) {
        json = QByteArray("{\"a\":").repeated(119) + json + QByteArray(119, '}');
    }
    const QByteArray braces = (QByteArray(120, '{') + QByteArray(120, '}')).repeated(20);

    const struct
    {
        const char *name;
        QByteArray file;
        QStringList kept;
    } cases[] = {
        {"five elements nested too deep near the start",
         "[" + (records(0, 3) + QList<QByteArray>(5, deeplyNested) + records(3, 1000)).join(',')
             + "]",
         textRange(0, 1003)},
        {"every other record lost its closing brace", "[" + unclosed.join(',') + "]", whole},
        {"a record of dictated code, the first byte lost",
         "x" + withCode.join(',') + "]",
         {"text 0", code, "text 2"}},
        {"records inside 120 levels of objects, the first byte lost", "x" + nested.join(',') + "]",
         textRange(0, 20)},
        {"a brace at every byte between records",
         "[" + (records(0, 2) + QList<QByteArray> {braces} + records(2, 2)).join(',') + "]",
         textRange(0, 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_dir.filePath(QStringLiteral("Sonorvelle"))).removeRecursively();
        writeFile(c.file);
        m_retentionDays = 0;
        auto store = makeStore();
        EXPECT_EQ(texts(store->records()), c.kept);
        store->add(record(QStringLiteral("new")));
        EXPECT_EQ(readFile(path() + QStringLiteral(".unreadable-20260310T120000Z")), c.file);
    }
}

// The shared store reads its file in the background, so that no file holds the launch. A
// dictation recorded before the file is read is kept ahead of the file's records, a record deleted
// meanwhile stays deleted, and nothing is written over the file before it is read.
TEST_F(HistoryStoreTest, WhatHappensBeforeABackgroundReadIsKeptAndNothingIsOverwritten)
{
    const TranscriptRecord old1 = record(QStringLiteral("old 1"));
    writeFile("[" + recordJson(old1) + "," + recordJson(record(QStringLiteral("old 2"))) + "]");
    const QByteArray original = readFile(path());

    HistoryStore store(
        path(), m_clock, [this] { return m_retentionDays; }, nullptr,
        HistoryStore::Reading::inBackground);
    QSignalSpy read(&store, &HistoryStore::fileRead);
    // The result is taken in on the main thread, whose events have not run yet.
    EXPECT_TRUE(store.records().isEmpty());
    store.add(record(QStringLiteral("new")));
    store.deleteRecord(old1.id);
    EXPECT_EQ(texts(store.records()), QStringList {"new"});
    EXPECT_EQ(readFile(path()), original);

    ASSERT_TRUE(read.wait(10000));
    EXPECT_EQ(texts(store.records()), (QStringList {"new", "old 2"}));
    EXPECT_EQ(textsInFile(), (QStringList {"new", "old 2"}));
    EXPECT_EQ(texts(makeStore()->records()), (QStringList {"new", "old 2"}));
}

// A history cleared before its file is read stays empty but for what came after.
TEST_F(HistoryStoreTest, AHistoryClearedBeforeABackgroundReadStaysCleared)
{
    writeFile("[" + recordJson(record(QStringLiteral("old"))) + "]");
    HistoryStore store(
        path(), m_clock, [this] { return m_retentionDays; }, nullptr,
        HistoryStore::Reading::inBackground);
    QSignalSpy read(&store, &HistoryStore::fileRead);
    store.clear();
    store.add(record(QStringLiteral("new")));
    ASSERT_TRUE(read.wait(10000));
    EXPECT_EQ(texts(store.records()), QStringList {"new"});
    EXPECT_EQ(textsInFile(), QStringList {"new"});
}

// At quit the event loop has ended, so the read's result, taken in by a queued event, would never
// arrive, and with it the save that waits for it: the quit takes the read in itself. A small file
// is read in a moment, a full one takes longer on a busy machine; either way the dictation that
// settled meanwhile reaches the disk.
TEST_F(HistoryStoreTest, ADictationRecordedWhileTheFileIsReadSurvivesAQuit)
{
    struct Case
    {
        const char *name;
        int recordsInFile;
    };
    for (const Case &c : {Case {"a small history", 3}, Case {"a full history", 500}}) {
        SCOPED_TRACE(c.name);
        QByteArray file = "[";
        for (int i = 0; i < c.recordsInFile; ++i) {
            file += (i ? "," : "") + recordJson(record(QStringLiteral("old %1").arg(i)));
        }
        writeFile(file + "]");
        auto store = std::make_unique<HistoryStore>(
            path(), m_clock, [this] { return m_retentionDays; }, nullptr,
            HistoryStore::Reading::inBackground);
        QSignalSpy read(store.get(), &HistoryStore::fileRead);
        store->add(record(QStringLiteral("dictated just now")));
        // No event runs from here on, as after the application's event loop.
        store->finishReading(QDeadlineTimer(QDeadlineTimer::Forever));
        EXPECT_EQ(read.count(), 1);
        store.reset();

        const QStringList inFile = textsInFile();
        ASSERT_EQ(inFile.size(),
                  std::min<qsizetype>(c.recordsInFile + 1, HistoryStore::maxRecords));
        EXPECT_EQ(inFile.front(), QStringLiteral("dictated just now"));
        EXPECT_EQ(inFile.at(1), QStringLiteral("old 0"));
    }
}

// The quit waits for the read no longer than its deadline; nothing is written over a file not read
// yet, and taking the read in later (had the loop gone on) still works.
TEST_F(HistoryStoreTest, AQuitPastItsDeadlineWritesNothingOverAFileNotRead)
{
    writeFile("[" + recordJson(record(QStringLiteral("old"))) + "]");
    const QByteArray original = readFile(path());
    // The read cannot start while the pool's one thread is taken.
    QThreadPool *const global = QThreadPool::globalInstance();
    const int threads = global->maxThreadCount();
    QSemaphore release;
    global->setMaxThreadCount(1);
    global->start([&release] { release.acquire(); });
    HistoryStore store(
        path(), m_clock, [this] { return m_retentionDays; }, nullptr,
        HistoryStore::Reading::inBackground);
    QSignalSpy read(&store, &HistoryStore::fileRead);
    store.add(record(QStringLiteral("new")));
    store.finishReading(QDeadlineTimer(0));
    EXPECT_EQ(read.count(), 0);
    EXPECT_EQ(readFile(path()), original);

    release.release();
    store.finishReading(QDeadlineTimer(QDeadlineTimer::Forever));
    global->setMaxThreadCount(threads);
    EXPECT_EQ(read.count(), 1);
    EXPECT_EQ(textsInFile(), (QStringList {"new", "old"}));
    // The event that would have taken it in changes nothing any more.
    QCoreApplication::processEvents();
    EXPECT_EQ(read.count(), 1);
    EXPECT_EQ(texts(store.records()), (QStringList {"new", "old"}));
}

// A record whose date the file cannot hold (before year 1 or after 9999 once its offset is
// applied) is not read, so the first save keeps the file as found rather than losing it.
TEST_F(HistoryStoreTest, ARecordDatedBeyondWhatTheFileHoldsIsKeptAsideNotLost)
{
    for (const char *date : {"0001-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"}) {
        SCOPED_TRACE(date);
        QDir(m_dir.filePath(QStringLiteral("Sonorvelle"))).removeRecursively();
        Json::Object odd = record(QStringLiteral("odd")).toJson(Json::DateEncoding::Iso8601);
        odd["date"] = date;
        const QByteArray original =
            "[" + Json::serialize(odd) + "," + recordJson(record(QStringLiteral("good"))) + "]";
        writeFile(original);
        m_retentionDays = 0;

        auto store = makeStore();
        EXPECT_EQ(texts(store->records()), QStringList {"good"});
        store->add(record(QStringLiteral("new")));
        EXPECT_EQ(textsInFile(), (QStringList {"new", "good"}));
        EXPECT_EQ(readFile(path() + QStringLiteral(".unreadable-20260310T120000Z")), original);
    }
}

// A history found damaged at every start is kept aside every time, but only the newest few copies
// stay.
TEST_F(HistoryStoreTest, AFileDamagedAtEveryStartLeavesOnlyTheNewestCopiesAside)
{
    for (int start = 1; start <= 5; ++start) {
        writeFile("[" + recordJson(record(QStringLiteral("start %1").arg(start))) + ",{\"id");
        auto store = makeStore();
        store->add(record(QStringLiteral("new")));
        m_clock.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(entriesBesideTheFile(),
              (QStringList {"history.json", "history.json.unreadable-20260310T120002Z",
                            "history.json.unreadable-20260310T120003Z",
                            "history.json.unreadable-20260310T120004Z"}));
    EXPECT_EQ(texts(makeStore()->records()).first(), QStringLiteral("new"));
}

// Every dictation's text, window title and application name: no other local user may read them,
// whatever the umask, nor in the copy of a damaged file kept aside.
TEST_F(HistoryStoreTest, TheFileItsFolderAndCopiesKeptAsideAreTheOwnersAlone)
{
    UmaskScope umask(022);
    const QString folder = m_dir.filePath(QStringLiteral("Sonorvelle"));
    {
        auto store = makeStore();
        store->add(record(QStringLiteral("private")));
    }
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(path()), 0600);

    // Found readable to others (an earlier version wrote it so), and broken.
    writeFile("[" + recordJson(record(QStringLiteral("old"))) + ",{");
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    {
        auto store = makeStore();
        store->add(record(QStringLiteral("private")));
    }
    EXPECT_EQ(modeOf(path()), 0600);
    EXPECT_EQ(modeOf(path() + QStringLiteral(".unreadable-20260310T120000Z")), 0600);
    EXPECT_EQ(entriesBesideTheFile().size(), 2) << "no temporary file is left";
}

TEST_F(HistoryStoreTest, AnEmptyFileIsAnEmptyHistoryWithNothingToKeep)
{
    writeFile("");
    auto store = makeStore();
    EXPECT_TRUE(store->records().isEmpty());
    store->add(record(QStringLiteral("new")));
    EXPECT_EQ(entriesBesideTheFile(), QStringList {"history.json"});
}

TEST_F(HistoryStoreTest, ARecordWithoutJsonFormIsLeftOutOfTheFileNotTheOthers)
{
    auto store = makeStore();
    store->add(record(QStringLiteral("good")));
    TranscriptRecord bad = record(QStringLiteral("bad"));
    bad.durationSeconds = std::nan("");
    store->add(bad);
    store->add(record(QStringLiteral("later")));

    EXPECT_EQ(texts(store->records()), (QStringList {"later", "bad", "good"}));
    EXPECT_EQ(textsInFile(), (QStringList {"later", "good"}));
}

TEST_F(HistoryStoreTest, AFolderThatCannotBeWrittenKeepsTheHistoryInMemory)
{
    auto store = makeStore();
    // A plain file where the folder should be: nothing can be written below it.
    QDir(m_dir.filePath(QStringLiteral("Sonorvelle"))).removeRecursively();
    QFile blocker(m_dir.filePath(QStringLiteral("Sonorvelle")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    store->add(record(QStringLiteral("kept in memory")));
    EXPECT_EQ(texts(store->records()), QStringList {"kept in memory"});
}

TEST_F(HistoryStoreTest, RecordsIsAnObservableProperty)
{
    auto store = makeStore();
    QSignalSpy changed(store.get(), &HistoryStore::recordsChanged);
    store->add(record(QStringLiteral("a")));
    EXPECT_EQ(changed.count(), 1);
    const QVariant value = store->property("records");
    ASSERT_TRUE(value.canConvert<QList<TranscriptRecord>>());
    EXPECT_EQ(texts(value.value<QList<TranscriptRecord>>()), QStringList {"a"});
}

} // namespace

} // namespace
} // namespace HistoryStoreTests
