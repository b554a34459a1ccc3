#include "Base/UserDefaults.h"

#include "Base/Json.h"
#include "Base/ManualClock.h"
#include "TestSupport/FileModes.h"
#include "TestSupport/OddFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace UserDefaultsTests {
namespace {

using namespace std::chrono_literals;

TEST(UserDefaults, TypedReadsGiveNothingForAnotherType)
{
    UserDefaults defaults;
    defaults.setValue(QStringLiteral("flag"), true);
    defaults.setValue(QStringLiteral("count"), 540);
    defaults.setValue(QStringLiteral("ratio"), 0.5);
    defaults.setValue(QStringLiteral("whole"), 3.0);
    defaults.setValue(QStringLiteral("name"), QStringLiteral("rightCommand"));
    defaults.setValue(QStringLiteral("list"), QStringList {QStringLiteral("ja")});
    defaults.setValue(QStringLiteral("blob"), QByteArray("\x00\x01", 2));
    defaults.setValue(QStringLiteral("dict"), QVariantMap {{QStringLiteral("a"), 1}});

    EXPECT_EQ(defaults.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(defaults.integer(QStringLiteral("count")), 540);
    EXPECT_EQ(defaults.integer(QStringLiteral("ratio")), std::nullopt);
    EXPECT_EQ(defaults.integer(QStringLiteral("whole")), 3);
    EXPECT_EQ(defaults.integer(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("count")), 540.0);
    EXPECT_EQ(defaults.string(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(defaults.string(QStringLiteral("name")), QStringLiteral("rightCommand"));
    EXPECT_EQ(defaults.stringArray(QStringLiteral("name")), std::nullopt);
    EXPECT_EQ(defaults.stringArray(QStringLiteral("list")), QStringList {QStringLiteral("ja")});
    EXPECT_EQ(defaults.data(QStringLiteral("blob")), QByteArray("\x00\x01", 2));
    EXPECT_EQ(defaults.data(QStringLiteral("name")), std::nullopt);
    EXPECT_EQ(defaults.dictionary(QStringLiteral("dict"))->value(QStringLiteral("a")).toInt(), 1);
    EXPECT_EQ(defaults.string(QStringLiteral("missing")), std::nullopt);
}

TEST(UserDefaults, PersistsEveryTypeAcrossInstances)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        UserDefaults defaults(path);
        defaults.setValue(QStringLiteral("flag"), false);
        defaults.setValue(QStringLiteral("count"), qint64(1) << 40);
        defaults.setValue(QStringLiteral("double"), 2.0); // must stay a double, not become 2
        defaults.setValue(QStringLiteral("text"), QStringLiteral("日本語 “quoted”"));
        defaults.setValue(QStringLiteral("empty"), QStringList {});
        defaults.setValue(QStringLiteral("blob"), QByteArray("{\"$data\":1}"));
        defaults.setValue(
            QStringLiteral("dict"),
            QVariantMap {{QStringLiteral("nested"), QVariantList {1, QStringLiteral("x")}}});
        defaults.setValue(QStringLiteral("gone"), 1);
        defaults.remove(QStringLiteral("gone"));
    }
    UserDefaults reread(path);
    EXPECT_EQ(reread.boolValue(QStringLiteral("flag")), false);
    EXPECT_EQ(reread.integer(QStringLiteral("count")), qint64(1) << 40);
    EXPECT_EQ(reread.object(QStringLiteral("double")).typeId(), QMetaType::Double);
    EXPECT_EQ(reread.string(QStringLiteral("text")), QStringLiteral("日本語 “quoted”"));
    EXPECT_EQ(reread.stringArray(QStringLiteral("empty")), QStringList {});
    EXPECT_EQ(reread.data(QStringLiteral("blob")), QByteArray("{\"$data\":1}"));
    const QVariantList nested =
        reread.dictionary(QStringLiteral("dict"))->value(QStringLiteral("nested")).toList();
    ASSERT_EQ(nested.size(), 2);
    EXPECT_EQ(nested[1].toString(), QStringLiteral("x"));
    EXPECT_FALSE(reread.contains(QStringLiteral("gone")));
}

namespace {

QByteArray deeplyNested(int depth)
{
    return "{\"a\": " + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

} // namespace

// Whatever is at the path and cannot be read (also by root, who ignores file permissions) gives an
// empty store and is kept aside, as it was, before the first write puts a new file in its place.
TEST(UserDefaults, UnreadableFileStartsEmptyAndIsKeptAsideBeforeTheFirstWrite)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &path)> make;
        std::function<void(const QString &kept)> check;
    };
    const auto fileWith = [](QByteArray bytes) {
        return Case {nullptr, [bytes](const QString &path) { writeFile(path, bytes); },
                     [bytes](const QString &kept) {
                         EXPECT_EQ(readFile(kept), bytes);
                     }};
    };
    QList<Case> cases;
    cases << fileWith("{ not json") << fileWith("[1, 2]") << fileWith("")
          << fileWith(R"({"big": 1e400})") << fileWith(deeplyNested(200000));
    cases[0].name = "not JSON";
    cases[1].name = "not an object";
    cases[2].name = "empty";
    cases[3].name = "number out of range";
    cases[4].name = "nested too deeply";
    cases << Case {"a directory in its place",
                   [](const QString &path) {
                       ASSERT_TRUE(QDir().mkpath(path));
                       writeFile(path + QStringLiteral("/inside"), "kept");
                   },
                   [](const QString &kept) {
                       EXPECT_TRUE(QFileInfo(kept).isDir());
                       EXPECT_EQ(readFile(kept + QStringLiteral("/inside")), "kept");
                   }};
    // Opens, but every read fails with an I/O error.
    cases << Case {"a read that fails",
                   [](const QString &path) {
                       ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path));
                   },
                   [](const QString &kept) {
                       EXPECT_EQ(QFileInfo(kept).symLinkTarget(), QStringLiteral("/proc/self/mem"));
                   }};
    // Neither read nor waited for: a device that never ends, a pipe, a file far past any settings.
    for (const OddFile &odd : OddFile::all()) {
        cases << Case {odd.name, odd.make, odd.isIntact};
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        c.make(path);
        ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
        UserDefaults defaults(path, nullptr, clock);
        EXPECT_TRUE(defaults.keys().isEmpty());
        // Reading alone touches nothing.
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList {QStringLiteral("defaults.json")});

        defaults.setValue(QStringLiteral("a"), 1);
        defaults.flush();
        const QString kept = path + QStringLiteral(".unreadable-20260304T050607Z");
        c.check(kept);
        EXPECT_EQ(UserDefaults(path).integer(QStringLiteral("a")), 1);
    }
}

TEST(UserDefaults, SettingsThatWouldOutgrowTheReadBoundAreNotWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    UserDefaults defaults(path);
    defaults.setValue(QStringLiteral("a"), 1);
    defaults.flush();
    defaults.setValue(QStringLiteral("huge"), QString(UserDefaults::maxFileBytes, u'x'));
    defaults.flush();
    EXPECT_EQ(UserDefaults(path).keys(), QStringList {QStringLiteral("a")});
    defaults.remove(QStringLiteral("huge"));
    defaults.setValue(QStringLiteral("b"), 2);
    defaults.flush();
    EXPECT_EQ(UserDefaults(path).integer(QStringLiteral("b")), 2);
}

// Every file within the read limits is written again after a change: compact, and without the
// keys the application does not know when even that would outgrow the limit.
TEST(UserDefaults, AChangeIsWrittenWhateverTheFileItReplacesHeld)
{
    // An unused key holding arrays as deep as is read, around 40,000 numbers: 80 KB.
    const QByteArray deepNumbers = "{\"playSounds\":false,\"x\":" + QByteArray(127, '[')
        + QByteArray("1,").repeated(39999) + "1" + QByteArray(127, ']') + "}";
    // A file a few bytes short of the limit, most of it a key no version of the application has.
    QByteArray full = "{\"holdKey\":\"rightShift\",\"small\":\"kept\",\"wide\":\"\"}";
    full.insert(full.size() - 2, QByteArray(UserDefaults::maxFileBytes - full.size() - 4, 'w'));

    const struct
    {
        const char *name;
        QByteArray file;
        QString readKey; // used by the application, not changed
        QStringList keptKeys;
    } cases[] = {
        {"deep", deepNumbers, QStringLiteral("playSounds"), {"playSounds", "x"}},
        {"full", full, QStringLiteral("holdKey"), {"holdKey", "playSounds", "small"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        writeFile(path, c.file);
        UserDefaults defaults(path);
        EXPECT_TRUE(defaults.contains(c.readKey));
        defaults.setValue(QStringLiteral("playSounds"), true);
        defaults.flush();

        UserDefaults reread(path);
        EXPECT_EQ(reread.boolValue(QStringLiteral("playSounds")), true);
        QStringList keys = reread.keys();
        keys.sort();
        EXPECT_EQ(keys, c.keptKeys);
        EXPECT_EQ(reread.object(QStringLiteral("x")), defaults.object(QStringLiteral("x")));
    }
}

// A value the application read but did not change goes back into the file exactly as it came:
// rewritten from what it reads as, 1e9 became 1000000000.0, and a file of such numbers grew past
// the limit at its first rewrite, after which no change of any setting was written again. A value
// that changed is written from its new value.
TEST(UserDefaults, AValueNotChangedIsWrittenBackAsItWasRead)
{
    const struct
    {
        const char *name;
        QByteArray stored; // the value's text in the file
        std::function<void(UserDefaults &, const QString &)> change;
        QByteArray written; // in the file rewritten; empty for no entry
    } cases[] = {
        {"a number in exponent form", "1e9", {}, "1e9"},
        {"numbers in other forms", "[1E+2, 2.50,-0.0,0.1 ,12345678901234567890]", {},
         "[1E+2, 2.50,-0.0,0.1 ,12345678901234567890]"},
        {"escapes", R"("caf\u00e9 \/ \ud83d\ude00")", {}, R"("caf\u00e9 \/ \ud83d\ude00")"},
        {"keys out of order", R"({"z":1,"a":{"y":[],"b":2}})", {}, R"({"z":1,"a":{"y":[],"b":2}})"},
        {"data", R"({"$data":"AAE="})", {}, R"({"$data":"AAE="})"},
        {"changed to another value", "1e9",
         [](UserDefaults &d, const QString &key) { d.setValue(key, 2.5); }, "2.5"},
        {"assigned what it holds", "1e9",
         [](UserDefaults &d, const QString &key) { d.setValue(key, d.object(key)); },
         "1000000000.0"},
        {"removed", "1e9", [](UserDefaults &d, const QString &key) { d.remove(key); }, ""},
        {"removed and set again", "[1e9]",
         [](UserDefaults &d, const QString &key) {
             d.remove(key);
             d.setValue(key, QStringList {QStringLiteral("new")});
         },
         R"(["new"])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        // The key is written with escapes in the file and without them when rewritten.
        const QString key = QStringLiteral("v\"é");
        writeFile(path, "{ \"other\": 0,\n  \"v\\\"\\u00e9\" :  " + c.stored + " \n}");
        UserDefaults defaults(path);
        const QVariant read = defaults.object(key);
        EXPECT_TRUE(read.isValid());
        if (c.change) {
            c.change(defaults, key);
        }
        defaults.setValue(QStringLiteral("other"), 1);
        defaults.flush();

        const QByteArray entry = R"("v\"é":)" + c.written;
        EXPECT_EQ(readFile(path),
                  c.written.isEmpty() ? R"({"other":1})" : "{\"other\":1," + entry + "}");
        if (!c.change) {
            EXPECT_EQ(UserDefaults(path).object(key), read);
        }
    }
}

// A number beyond what a qint64 holds is no integer, whether the file writes it whole or as a
// double: read as one, it would wrap to a negative value. The file keeps it as it was.
TEST(UserDefaults, AnIntegerBeyondTheRangeOfQint64IsNoIntegerAndIsKeptAsWritten)
{
    const struct
    {
        const char *text;
        std::optional<qint64> integer;
    } cases[] = {
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"1.8446744073709552e19", std::nullopt},
        {"-1.8446744073709552e19", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        writeFile(path, QByteArray("{\"n\":") + c.text + "}");
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.integer(QStringLiteral("n")), c.integer);
        EXPECT_EQ(defaults.doubleValue(QStringLiteral("n")), std::stod(c.text));
        defaults.setValue(QStringLiteral("other"), 1);
        defaults.flush();
        EXPECT_EQ(readFile(path), QByteArray("{\"n\":") + c.text + ",\"other\":1}");
    }
}

// A key repeated in the file reads as its last value, and is written once, as that value was.
TEST(UserDefaults, ARepeatedKeyIsWrittenOnceAsItsLastValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    writeFile(path, R"({"a":1e0,"b":true,"a":2e0})");
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.integer(QStringLiteral("a")), 2);
    defaults.setValue(QStringLiteral("b"), false);
    defaults.flush();
    EXPECT_EQ(readFile(path), R"({"a":2e0,"b":false})");
}

// Typing in a settings field changes a key several times a second: the file follows at most one
// delay behind, written once per delay rather than once per keystroke, and completely at a flush.
TEST(UserDefaults, ChangesInQuickSuccessionAreWrittenTogetherAtMostOneDelayLate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    ManualClock clock;
    UserDefaults defaults(path, nullptr, clock);
    const auto onDisk = [&]() -> std::optional<qint64> {
        defaults.waitForWritesForTesting();
        return UserDefaults(path).integer(QStringLiteral("typed"));
    };
    static_assert(UserDefaults::writeDelay == 300ms, "the timeline below is laid out for 300 ms");

    std::vector<std::optional<qint64>> seen;
    for (int keystroke = 1; keystroke <= 10; ++keystroke) {
        defaults.setValue(QStringLiteral("typed"), keystroke);
        EXPECT_EQ(defaults.integer(QStringLiteral("typed")), keystroke);
        clock.advance(100ms);
        seen.push_back(onDisk());
    }
    const std::optional<qint64> none;
    EXPECT_EQ(seen, (std::vector<std::optional<qint64>> {none, none, 3, 3, 3, 6, 6, 6, 9, 9}));

    defaults.flush();
    EXPECT_EQ(onDisk(), 10);
    // Nothing is left to write: the timer of the last change was stopped by the flush.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(UserDefaults, UnreadableFileThatCannotBeKeptAsideIsNeverOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    writeFile(path, "{ \"holdKey\": \"rightShift\", broken");
    // Every name the file could be kept under is taken.
    const QString stem = path + QStringLiteral(".unreadable-20260101T090000Z");
    writeFile(stem, "older");
    for (int attempt = 2; attempt <= 100; ++attempt) {
        writeFile(stem + QLatin1Char('-') + QString::number(attempt), "older");
    }
    ManualClock clock;
    UserDefaults defaults(path, nullptr, clock);
    defaults.setValue(QStringLiteral("a"), 1);
    defaults.setValue(QStringLiteral("b"), 2);
    defaults.flush();

    // The store still works for this run; the file stays as it was.
    EXPECT_EQ(defaults.integer(QStringLiteral("b")), 2);
    EXPECT_EQ(readFile(path), "{ \"holdKey\": \"rightShift\", broken");
    EXPECT_EQ(readFile(stem), "older");
}

TEST(UserDefaults, KeepsOneAsideFilePerUnreadableFileFound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    ManualClock clock;
    for (const QByteArray &bytes : {QByteArray("first"), QByteArray("second")}) {
        writeFile(path, bytes);
        UserDefaults defaults(path, nullptr, clock);
        defaults.setValue(QStringLiteral("a"), 1);
        defaults.setValue(QStringLiteral("a"), 2);
    }
    const QString stem = path + QStringLiteral(".unreadable-20260101T090000Z");
    EXPECT_EQ(readFile(stem), "first");
    EXPECT_EQ(readFile(stem + QStringLiteral("-2")), "second");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(UserDefaults(path).integer(QStringLiteral("a")), 2);
}

// Settings found broken at every start are kept aside every time, but only the newest few copies
// stay, so that they cannot fill the disk.
TEST(UserDefaults, AFileBrokenAtEveryStartLeavesOnlyTheNewestCopiesAside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 0), Qt::UTC));
    for (int start = 1; start <= 5; ++start) {
        writeFile(path, "broken " + QByteArray::number(start));
        UserDefaults defaults(path, nullptr, clock);
        defaults.setValue(QStringLiteral("a"), start);
        defaults.flush();
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList {"defaults.json", "defaults.json.unreadable-20260304T050602Z",
                            "defaults.json.unreadable-20260304T050603Z",
                            "defaults.json.unreadable-20260304T050604Z"}));
    EXPECT_EQ(readFile(path + QStringLiteral(".unreadable-20260304T050604Z")), "broken 5");
}

// Custom instructions and vocabulary: no other local user may read them, whatever the umask, nor
// in a copy kept aside.
TEST(UserDefaults, TheFileAndACopyKeptAsideAreTheOwnersAlone)
{
    UmaskScope umask(022);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    const auto write = [&] {
        UserDefaults defaults(path, nullptr, clock);
        defaults.setValue(QStringLiteral("customInstructions"), QStringLiteral("private"));
        defaults.flush();
    };
    write();
    EXPECT_EQ(modeOf(path), 0600);

    // Found readable to others, as an earlier version left it: whole, then broken.
    for (const QByteArray &found : {QByteArray(R"({"a": 1})"), QByteArray("{ broken")}) {
        SCOPED_TRACE(found.toStdString());
        writeFile(path, found);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        write();
        EXPECT_EQ(modeOf(path), 0600);
    }
    EXPECT_EQ(modeOf(path + QStringLiteral(".unreadable-20260304T050607Z")), 0600);
}

// A value nested deeper than the reader accepts is refused when set, so that no write can make
// the file unreadable at the next start.
TEST(UserDefaults, ValuesNestedBeyondWhatIsReadBackAreRefused)
{
    const auto nested = [](int depth) {
        QVariant value = 1;
        for (int level = 0; level < depth; ++level) {
            value = QVariantList {value};
        }
        return value;
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    UserDefaults defaults(path);
    // The file's own object is one level.
    defaults.setValue(QStringLiteral("deepest"), nested(Json::maxNestingDepth - 1));
    defaults.setValue(QStringLiteral("deeper"), nested(Json::maxNestingDepth));

    EXPECT_TRUE(defaults.contains(QStringLiteral("deepest")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("deeper")));
    defaults.flush();
    UserDefaults reread(path);
    EXPECT_EQ(reread.keys(), QStringList {QStringLiteral("deepest")});
    EXPECT_EQ(reread.object(QStringLiteral("deepest")), defaults.object(QStringLiteral("deepest")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList {QStringLiteral("defaults.json")});
}

TEST(UserDefaults, NullValuesInTheFileReadAsAbsentAndNeverBreakTheNextWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"cleanupIntensity": null, "holdKey": "rightShift", "list": [1, null],
                  "dict": {"gone": null, "kept": true}})");
    file.close();
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.contains(QStringLiteral("cleanupIntensity")));
    EXPECT_FALSE(defaults.dictionary(QStringLiteral("dict"))->contains(QStringLiteral("gone")));
    defaults.setValue(QStringLiteral("playSounds"), false);
    defaults.flush();

    UserDefaults reread(path);
    EXPECT_EQ(reread.string(QStringLiteral("holdKey")), QStringLiteral("rightShift"));
    EXPECT_EQ(reread.boolValue(QStringLiteral("playSounds")), false);
    EXPECT_EQ(reread.object(QStringLiteral("list")).toList().size(), 2);
    EXPECT_EQ(reread.dictionary(QStringLiteral("dict"))->value(QStringLiteral("kept")).toBool(),
              true);
}

TEST(UserDefaults, NotifiesEveryChangeAndRejectsUnsupportedTypes)
{
    UserDefaults defaults;
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.setValue(QStringLiteral("a"), 1);
    defaults.setValue(QStringLiteral("a"), 1);
    defaults.setValue(QStringLiteral("a"), QVariant()); // removes
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
    defaults.setValue(QStringLiteral("b"), QVariant::fromValue(QPoint(1, 2)));
    EXPECT_FALSE(defaults.contains(QStringLiteral("b")));
}

TEST(UserDefaults, StandardCanBeReplacedForTests)
{
    UserDefaults memory;
    UserDefaults::overrideStandard(&memory);
    UserDefaults::standard().setValue(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(memory.string(QStringLiteral("k")), QStringLiteral("v"));
    UserDefaults::overrideStandard(nullptr);
    EXPECT_NE(&UserDefaults::standard(), &memory);
    EXPECT_TRUE(UserDefaults::standard().filePath().endsWith(
        QStringLiteral("org.sonorvelle.Sonorvelle/defaults.json")));
}

// A value of the file is built at its first read, and a typed read builds nothing of a value of
// another kind: whatever the order of the reads, each gives what it gives once the whole value is
// built.
TEST(UserDefaults, TypedReadsOfTheFileGiveWhatTheWholeValueGives)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    writeFile(path, R"({"flag":true,"count":540,"negative":-1,"ratio":0.5,"whole":3.0,
        "huge":12345678901234567890,"name":"x","list":["ja"],"empty":[],"mixed":["a",1],
        "nested":[["a"]],"blob":{"$data":"AAE="},"notData":{"$data":"AAE=","x":1},
        "markerNotText":{"$data":1},"dict":{"a":1,"b":null},"gone":null})");
    const QStringList keys = UserDefaults(path).keys();
    EXPECT_EQ(keys.size(), 15) << "a null value is no key";
    const auto readAll = [](const UserDefaults &d, const QString &key) {
        return QVariantList {d.boolValue(key) ? QVariant(*d.boolValue(key)) : QVariant(),
                             d.integer(key) ? QVariant(*d.integer(key)) : QVariant(),
                             d.doubleValue(key) ? QVariant(*d.doubleValue(key)) : QVariant(),
                             d.string(key) ? QVariant(*d.string(key)) : QVariant(),
                             d.stringArray(key) ? QVariant(*d.stringArray(key)) : QVariant(),
                             d.data(key) ? QVariant(*d.data(key)) : QVariant(),
                             d.dictionary(key) ? QVariant(*d.dictionary(key)) : QVariant()};
    };
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        const UserDefaults built(path);
        EXPECT_TRUE(built.object(key).isValid());
        const QVariantList expected = readAll(built, key);
        // Each read first, on a store that has built nothing yet.
        for (qsizetype read = 0; read < expected.size(); ++read) {
            const UserDefaults fresh(path);
            EXPECT_EQ(readAll(fresh, key).at(read), expected.at(read)) << "read " << read;
        }
    }
    const UserDefaults d(path);
    EXPECT_EQ(d.stringArray(QStringLiteral("mixed")), std::nullopt);
    EXPECT_EQ(d.stringArray(QStringLiteral("nested")), std::nullopt);
    EXPECT_EQ(d.data(QStringLiteral("blob")), QByteArray("\x00\x01", 2));
    EXPECT_EQ(d.data(QStringLiteral("notData")), std::nullopt);
    EXPECT_EQ(d.dictionary(QStringLiteral("notData"))->size(), 2);
    EXPECT_EQ(d.dictionary(QStringLiteral("dict")), (QVariantMap {{QStringLiteral("a"), 1}}));
    EXPECT_EQ(d.integer(QStringLiteral("whole")), 3);
    EXPECT_FALSE(d.contains(QStringLiteral("gone")));
}

} // namespace
} // namespace UserDefaultsTests
