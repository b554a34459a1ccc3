/*
 * Tests ImproveReporter against a fake cloud service, a manual clock and a queue file in a
 * temporary folder. Events are recorded as JSON lines, flushed to /api/improve in batches of 200,
 * and the service's answer decides which lines leave the file. The fixture builds the reporter
 * with the consent page marked as shown and with a token provider that reads a mutable field, so a
 * test can sign out by resetting it. The helpers write and read the queue file directly, and each
 * one first waits for the reporter's queued file work. settle() lets a whole flush, with its
 * request and its answer, run out before anything is asserted.
 */
#include "Core/ImproveReporter.h"

#include "Base/Json.h"
#include "Base/ManualClock.h"
#include "Base/UserDefaults.h"
#include "Core/CloudSession.h"
#include "Core/ImproveConfig.h"
#include "TestSupport/FakeCloudService.h"
#include "TestSupport/FileModes.h"
#include "TestSupport/OddFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace ImproveReporterTests {
namespace {

using namespace std::chrono_literals;

namespace {

// Seconds in one day, used to place lines whole days before or after the clock's now, since "t" is
// in seconds.
constexpr double kDay = 24 * 3600;

// Each test gets its own folder, fake service, defaults and a clock fixed at noon UTC, so every
// stamped time, and any file name built from the time, is reproducible.
class ImproveReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The folder does not exist yet: the reporter makes it.
        path = dir.path() + QStringLiteral("/data/org.sonorvelle.Sonorvelle/improve-queue.jsonl");
        // The user has seen the consent page of the guide.
        ImproveConfig::setConsentShown(defaults, true);
        // Services carries pointers to the fixture's session, defaults and clock, so a test
        // changes them in place instead of rebuilding the reporter.
        reporter = std::make_unique<ImproveReporter>(
            ImproveReporter::Services {&session, &defaults, &clock, path});
        // The lambda reads token at each call, so token.reset() signs the reporter out without
        // replacing the provider.
        reporter->setTokenProvider([this] { return token; });
    }

    // The clock's time as fractional seconds since the epoch, which is the unit of "t" in queue
    // lines.
    double now() const { return double(clock.now().toMSecsSinceEpoch()) / 1000.0; }

    static QByteArray line(double t, const char *name = "app.env",
                           const char *properties = R"({"k":1})")
    {
        // Builds one queue line in the reporter's format; for example, line(100) gives
        // {"t":100.000,"n":"app.env","p":{"k":1}}, with t always written with three decimals.
        return QStringLiteral(R"({"t":%1,"n":"%2","p":%3})")
            .arg(QString::number(t, 'f', 3), QLatin1String(name), QLatin1String(properties))
            .toUtf8();
    }

    // `count` fresh lines named "e0", "e1", ... in file order.
    QList<QByteArray> freshLines(int count) const
    {
        QList<QByteArray> lines;
        for (int i = 0; i < count; ++i) {
            // Each line is a minute old and 10 ms after the one before, so all are fresh and in
            // order; while the clock stands still, a second call returns the same bytes, which
            // lets tests compare the file with a fresh call.
            lines << line(now() - 60 + i * 0.01, qPrintable(QStringLiteral("e%1").arg(i)));
        }
        return lines;
    }

    void writeFile(const QList<QByteArray> &lines, const QByteArray &trailer = {})
    {
        // The reporter may not have made the folder yet, so it is created here first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // Truncate replaces any earlier queue; the trailer is written with no newline, which is
        // how tests leave a cut last line.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QByteArray &each : lines) {
            file.write(each + '\n');
        }
        file.write(trailer);
    }

    QList<QByteArray> fileLines()
    {
        // Waits for every append and rewrite the reporter has queued, so the read sees the file as
        // the reporter left it.
        reporter->waitForQueuedWork();
        QFile file(path);
        // A missing or unreadable queue reads as no lines.
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // Splitting on newline leaves an empty piece after the final newline, and removing the
        // empty pieces drops it along with any blank lines.
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    bool fileExists()
    {
        reporter->waitForQueuedWork();
        return QFile::exists(path);
    }

    // Lets a flush run to its end: the file work, the request on this thread, the answer.
    void settle()
    {
        reporter->waitForQueuedWork();
        // Waits up to ten seconds for the answer to be handled; if it never is, the ASSERT ends
        // the test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reporter->uploadInFlight(); }, 10000));
        QTest::qWait(10); // a request that should not exist has its chance to show up
        // Handling the answer may have queued a rewrite of the file, so this waits for that
        // rewrite too.
        reporter->waitForQueuedWork();
    }

    std::vector<FakeCloudService::Request> uploads() const
    {
        return service.requests("/api/improve");
    }

    static std::vector<std::string> eventNames(const FakeCloudService::Request &upload)
    {
        std::vector<std::string> names;
        // Parses the request body and collects the "n" of each element of its events array, in the
        // order sent.
        const auto body = nlohmann::json::parse(upload.body);
        for (const auto &event : body.at("events")) {
            names.push_back(event.at("n").get<std::string>());
        }
        return names;
    }

    // The names freshLines gives for indices from `from` up to, but not including, `to`; for
    // example, names(0, 3) is e0, e1, e2.
    static std::vector<std::string> names(int from, int to)
    {
        std::vector<std::string> result;
        for (int i = from; i < to; ++i) {
            result.push_back("e" + std::to_string(i));
        }
        return result;
    }

    QTemporaryDir dir;
    FakeCloudService service;
    CloudSession session {service.baseURL()};
    UserDefaults defaults;
    ManualClock clock {QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)};
    // Signed in by default; a test resets this to send without a token.
    std::optional<QString> token = QStringLiteral("token-1");
    QString path;
    std::unique_ptr<ImproveReporter> reporter;
};

TEST_F(ImproveReporterTest, EventPropertiesAreSanitisedAndSamplesKeepTheirTexts)
{
    // 300 characters of which each is two code points (e + combining acute).
    QString longText;
    for (int i = 0; i < 300; ++i) {
        longText += QStringLiteral("e\u0301");
    }
    // Covers a text, a bool, an int, a double, non-finite doubles, a date, a list, a null and a
    // 64-bit integer, plus app and os keys that the reporter sets itself.
    const QVariantMap properties {
        {QStringLiteral("a"), longText},
        {QStringLiteral("b"), true},
        {QStringLiteral("c"), 3},
        {QStringLiteral("d"), 2.5},
        {QStringLiteral("e"), std::numeric_limits<double>::infinity()},
        {QStringLiteral("f"), QDateTime::currentDateTimeUtc()},
        {QStringLiteral("g"), std::nan("")},
        {QStringLiteral("h"), QVariantList {1, 2}},
        {QStringLiteral("i"), QVariant()},
        {QStringLiteral("j"), qint64(1) << 40},
        {QStringLiteral("app"), QStringLiteral("caller")},
        {QStringLiteral("os"), QStringLiteral("caller")},
    };
    // The same properties go to the queue as an event and straight to the service as a sample, so
    // the two treatments can be compared.
    reporter->record(QStringLiteral("dictation.result"), properties);
    reporter->sample(properties);

    const auto lines = fileLines();
    // Only record writes to the queue; the sample leaves as a request and adds no line.
    ASSERT_EQ(lines.size(), 1);
    const auto event = nlohmann::json::parse(lines[0].toStdString());
    EXPECT_EQ(event.at("n"), "dictation.result");
    EXPECT_DOUBLE_EQ(event.at("t").get<double>(), now()) << "stamped when recorded";
    const auto &p = event.at("p");
    // longText.left(512) is exactly the first 256 e-plus-acute pairs, since each pair takes two
    // code units.
    EXPECT_EQ(Json::fromStd(p.at("a").get<std::string>()), longText.left(512))
        << "cut to 256 characters, not code units";
    EXPECT_EQ(p.at("b"), true);
    EXPECT_EQ(p.at("c"), 3);
    EXPECT_EQ(p.at("d"), 2.5);
    EXPECT_EQ(p.at("j"), qint64(1) << 40);
    // Infinity, a date, NaN, a list and a null are left out of the event rather than converted.
    for (const char *dropped : {"e", "f", "g", "h", "i"}) {
        EXPECT_FALSE(p.contains(dropped)) << dropped;
    }

    // The sample is sent asynchronously, so the test waits up to five seconds for it to arrive.
    ASSERT_TRUE(service.waitForRequests("/api/improve/sample", 1, 5s));
    const auto sample = service.requests("/api/improve/sample").at(0);
    EXPECT_EQ(sample.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sample.header("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(sample.body);
    EXPECT_EQ(Json::fromStd(body.at("a").get<std::string>()), longText) << "kept whole";
    EXPECT_EQ(body.at("app"), "sonorvelle") << "the reporter's own values win";
    EXPECT_EQ(Json::fromStd(body.at("os").get<std::string>()), QSysInfo::prettyProductName());
    // Compared with the stored crash install ID, or with an empty text when none is stored.
    EXPECT_EQ(Json::fromStd(body.at("installID").get<std::string>()),
              defaults.string(QStringLiteral("crashInstallID")).value_or(QString()));
    EXPECT_TRUE(body.contains("appVersion"));
    // A sample carries fewer fields than a batch upload: no build, arch or locale, and the
    // property kinds dropped from events are dropped here as well.
    for (const char *absent : {"build", "arch", "locale", "e", "f"}) {
        EXPECT_FALSE(body.contains(absent)) << absent;
    }
}

TEST_F(ImproveReporterTest, ASampleNeedsAToken)
{
    // Signed out: the provider now returns no token.
    token.reset();
    reporter->sample({{QStringLiteral("cleaned"), QStringLiteral("text")}});
    // The short wait gives a sample sent by mistake time to reach the fake service before the
    // requests are counted.
    QTest::qWait(50);
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(ImproveReporterTest, WithSharingOffNothingIsKeptOrSentAndStartDeletesTheQueue)
{
    // A queue left from before sharing was turned off.
    writeFile(freshLines(3));
    defaults.setValue(QStringLiteral("improveDataSharing"), false);

    reporter->record(QStringLiteral("app.env"), {});
    reporter->sample({{QStringLiteral("cleaned"), QStringLiteral("text")}});
    // flushNow(false) asks for an upload without waiting for it; settle() then lets any upload
    // that did start run out.
    reporter->flushNow(false);
    settle();
    // The new event is not appended, and the flush does not empty the old lines.
    EXPECT_EQ(fileLines(), freshLines(3));
    EXPECT_EQ(service.requestCount(), 0u);

    // With sharing off, start() removes the stored queue.
    reporter->start();
    EXPECT_FALSE(fileExists());
}

// Before the consent page of the guide has shown, nothing leaves: events wait in the queue and go
// once it has; samples are dropped. A guide completed before the page was tracked counts as seen,
// a guide closed before it does not.
TEST_F(ImproveReporterTest, NothingLeavesBeforeTheConsentPageHasShown)
{
    struct Case
    {
        const char *name;
        QVariantMap stored;
        bool sends;
    };
    const QList<Case> cases = {
        {"fresh installation", {}, false},
        {"guide closed before the page",
         {{"consentShown", false}, {"onboardingCompleted", true}},
         false},
        {"guide completed before the page was tracked", {{"onboardingCompleted", true}}, true},
        {"page shown", {{"consentShown", true}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        // Both keys are removed before each case, so the defaults of one case do not carry into
        // the next.
        defaults.remove(QStringLiteral("consentShown"));
        defaults.remove(QStringLiteral("onboardingCompleted"));
        for (auto it = c.stored.cbegin(); it != c.stored.cend(); ++it) {
            defaults.setValue(it.key(), it.value());
        }
        // The consent gate is checked directly as well as through its effect on what is sent.
        EXPECT_EQ(ImproveConfig::consentGiven(defaults), c.sends);
        writeFile(freshLines(3));
        reporter->sample({{QStringLiteral("cleaned"), QStringLiteral("text")}});
        reporter->flushNow(false);
        settle();
        if (c.sends) {
            EXPECT_TRUE(service.waitForRequests("/api/improve/sample", 1, 5s));
            // One sample and one batch upload.
            EXPECT_EQ(service.requestCount(), 2u);
        } else {
            QTest::qWait(50);
            EXPECT_EQ(service.requestCount(), 0u);
            EXPECT_EQ(fileLines(), freshLines(3)) << "the queue is kept for later";
            // Once the page counts as shown, the kept lines go out in a single upload; the sample
            // dropped earlier is not sent.
            ImproveConfig::setConsentShown(defaults, true);
            reporter->flushNow(false);
            settle();
            EXPECT_EQ(service.requestCount(), 1u);
        }
        // In both outcomes the three lines were delivered in the end, so the queue file is gone.
        EXPECT_FALSE(fileExists());
    }
}

// What one flush of a file holding 250 fresh lines sends, and what the answer leaves in the file.
TEST_F(ImproveReporterTest, TheAnswerDecidesWhichLinesLeaveTheFile)
{
    FakeCloudService::Reply dropped;
    // A reply cut off partway through its body stands for a dropped connection.
    dropped.dropMidBody = true;
    dropped.body = std::string(4096, 'x');
    // Statuses below 500 count as delivered and remove the sent lines; a 5xx status or a dropped
    // connection keeps every line for a later try.
    const struct
    {
        const char *name;
        FakeCloudService::Reply reply;
        bool delivered;
    } cases[] = {
        {"200", FakeCloudService::Reply::json("{}", 200), true},
        {"404 will never be taken", FakeCloudService::Reply::json("{}", 404), true},
        {"499", FakeCloudService::Reply::json("{}", 499), true},
        {"500", FakeCloudService::Reply::json("{}", 500), false},
        {"503", FakeCloudService::Reply::json("{}", 503), false},
        {"connection dropped", dropped, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        writeFile(freshLines(250));
        service.script("/api/improve", c.reply);
        reporter->flushNow(false);
        settle();

        // 250 lines exceed one batch, yet a single flush sends only one request, holding 200
        // lines.
        ASSERT_EQ(uploads().size(), 1u);
        EXPECT_EQ(eventNames(uploads()[0]), names(0, 200)) << "the first 200, in file order";
        if (c.delivered) {
            EXPECT_EQ(fileLines(), freshLines(250).mid(200)) << "the other 50 stay, in order";
        } else {
            EXPECT_EQ(fileLines(), freshLines(250)) << "unchanged";
        }
    }
}

TEST_F(ImproveReporterTest, TheUploadCarriesTheInstallationAndThisBuild)
{
    writeFile(freshLines(2));
    reporter->flushNow(false);
    settle();
    // The second flush runs signed out.
    token.reset();
    writeFile(freshLines(2));
    reporter->flushNow(false);
    settle();

    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    EXPECT_FALSE(sent[1].hasHeader("Authorization")) << "signed out: sent without";

    // ordered_json keeps the keys in the order they were sent, so the order of the fields is
    // checked as well.
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(sent[0].body);
    std::vector<std::string> keys;
    for (const auto &item : body.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string> {"app", "installID", "appVersion", "build", "os", "arch",
                                         "locale", "events"}));
    EXPECT_EQ(body.at("app"), "sonorvelle");
    EXPECT_EQ(Json::fromStd(body.at("installID").get<std::string>()),
              *defaults.string(QStringLiteral("crashInstallID")));
    EXPECT_EQ(Json::fromStd(body.at("arch").get<std::string>()), QSysInfo::currentCpuArchitecture())
        << "the processor this build runs on";
    // Comparing parsed values rather than bytes checks the content, not the spacing or the
    // formatting of numbers.
    EXPECT_EQ(nlohmann::json::parse(body.at("events").at(0).dump()),
              nlohmann::json::parse(freshLines(1)[0].toStdString()))
        << "each event as it stands in the file";
}

// Lines the service could never use are dropped; the good ones around them go out in order.
TEST_F(ImproveReporterTest, BadLinesAreDroppedAndGoodOnesSent)
{
    const double t = now();
    // The ages bracket the limits: eight days old and two days ahead are dropped, while six days
    // old and an hour ahead are kept; also dropped are non-JSON text, a top-level array, a missing
    // or textual t, a missing n, a p that is not an object, runs of brackets and invalid UTF-8.
    const QList<QByteArray> lines {
        line(t - 10, "good.first"),
        "not json at all",
        R"([1,2,3])",
        R"({"n":"no.time","p":{}})",
        R"({"t":"yesterday","n":"text.time","p":{}})",
        line(t - 8 * kDay, "eight.days.old"),
        line(t - 6 * kDay, "good.six.days.old"),
        line(t + 2 * kDay, "two.days.ahead"),
        line(t + 3600, "good.an.hour.ahead"),
        line(t + 1e12, "far.future"),
        R"({"t":1,"p":{}})",
        QStringLiteral(R"({"t":%1,"n":"props.not.object","p":[1]})").arg(t).toUtf8(),
        QByteArray(100, '{'),
        QByteArray(300, '[') + QByteArray(300, ']'),
        "\xff\xfe garbage \x01",
        line(t - 5, "good.last"),
    };
    // The trailer has no closing newline, so it stands for a line cut off while being written; it
    // is dropped as well.
    writeFile(lines, R"({"t":1772366400,"n":"cut.sh)");
    reporter->flushNow(false);
    settle();

    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(eventNames(uploads()[0]),
              (std::vector<std::string> {"good.first", "good.six.days.old", "good.an.hour.ahead",
                                         "good.last"}));
    EXPECT_FALSE(fileExists()) << "nothing worth keeping is left";

    service.clearRequests();
    // A file in which no line is usable at all.
    writeFile({"garbage", line(t - 8 * kDay, "old"), R"({"n":"x","p":{}})"}, "{\"t\":");
    reporter->flushNow(false);
    settle();
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_FALSE(fileExists()) << "a file of bad lines only is deleted without a request";
}

TEST_F(ImproveReporterTest, AnEventRecordedAfterACutLineIsNotSwallowedByIt)
{
    // The queue ends in a cut line, so the next record has to start on a line of its own rather
    // than be joined onto the cut one.
    writeFile({line(now() - 1, "before")}, R"({"t":1772366400,"n":"cut.sh)");
    reporter->record(QStringLiteral("after.cut"), {});
    reporter->flushNow(false);
    settle();
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(eventNames(uploads()[0]), (std::vector<std::string> {"before", "after.cut"}));
}

TEST_F(ImproveReporterTest, TheTwoHundredthLineStartsAFlushAtOnce)
{
    // 198 lines plus the recorded e198 make 199, one short of a full batch.
    writeFile(freshLines(198));
    reporter->record(QStringLiteral("e198"), {});
    settle();
    EXPECT_EQ(uploads().size(), 0u) << "199 lines wait for the timer";

    // The 200th line starts an upload without the timer; the upload is asynchronous, so the test
    // waits for the request.
    reporter->record(QStringLiteral("e199"), {});
    ASSERT_TRUE(service.waitForRequests("/api/improve", 1, 5s));
    settle();
    EXPECT_EQ(eventNames(uploads()[0]), names(0, 200));
    EXPECT_FALSE(fileExists());
}

// A service that fails is not sent the same batch again at every new event: after a failed
// upload the next waits a minute, twice as long after each further failure, never longer than
// the quarter-hour period; a delivered upload ends the wait.
TEST_F(ImproveReporterTest, AfterAFailedUploadTheNextWaitsLongerEachTimeUpToTheQuarterHour)
{
    // Every upload in the loop is answered 503, so each fails and makes the next pause longer.
    service.respond("/api/improve", FakeCloudService::Reply::json("{}", 503));
    // 450 lines leave more than 200 in the queue even after one batch is delivered, so the last
    // upload goes at once instead of waiting for the timer.
    writeFile(freshLines(450));
    // Each step advances the clock, then a recorded tick gives the reporter a chance to upload;
    // the returned count shows whether it did.
    const auto uploadsAfter = [&](std::chrono::seconds step) {
        clock.advance(step);
        reporter->record(QStringLiteral("tick"), {});
        settle();
        return uploads().size();
    };
    EXPECT_EQ(uploadsAfter(0s), 1u) << "a full batch goes at once";
    EXPECT_EQ(uploadsAfter(1s), 1u) << "the next event does not send it again";
    std::chrono::seconds waited = 1s;
    size_t sent = 1;
    // Tracing the first pause: one second has already passed since the failure, so advancing 60 -
    // 1 - 1 = 58 s reaches 59 s and sends nothing, and one more second reaches 60 s and sends.
    // Doubling after 480 s would give 960 s, which is capped at 900 s.
    for (const std::chrono::seconds pause : {60s, 120s, 240s, 480s, 900s, 900s}) {
        SCOPED_TRACE("after a failure, a pause of " + std::to_string(pause.count()) + " s");
        EXPECT_EQ(uploadsAfter(pause - waited - 1s), sent);
        EXPECT_EQ(uploadsAfter(1s), ++sent);
        // Later pauses count from the upload just sent, so no time has passed yet.
        waited = 0s;
    }

    service.respond("/api/improve", FakeCloudService::Reply::json("{}", 200));
    // The capped wait of 900 s is over and this upload succeeds, which ends the backoff.
    EXPECT_EQ(uploadsAfter(900s), ++sent);
    EXPECT_EQ(uploadsAfter(1s), ++sent) << "delivered: the rest of a full queue goes at once";
}

// Lines recorded while an upload waits for its answer are not the ones it sent: they stay, and a
// flush meanwhile starts no second upload.
TEST_F(ImproveReporterTest, LinesRecordedDuringAnUploadSurviveIt)
{
    // The 300 ms delay keeps the upload open, so records and a flush can happen while it is in
    // flight.
    FakeCloudService::Reply slow = FakeCloudService::Reply::json("{}", 200);
    slow.delay = 300ms;
    service.script("/api/improve", slow);
    writeFile(freshLines(250));
    reporter->flushNow(false);
    ASSERT_TRUE(service.waitForRequests("/api/improve", 1, 5s));
    ASSERT_TRUE(reporter->uploadInFlight());

    reporter->record(QStringLiteral("during.one"), {});
    // This flush comes while an upload is in flight and must not start a second one.
    reporter->flushNow(false);
    reporter->record(QStringLiteral("during.two"), {});
    settle();

    EXPECT_EQ(uploads().size(), 1u);
    const auto lines = fileLines();
    // The 50 lines the batch left behind plus the two recorded during the upload: only the 200
    // sent lines are removed from the front.
    ASSERT_EQ(lines.size(), 52);
    EXPECT_EQ(lines.mid(0, 50), freshLines(250).mid(200)) << "the batch held back";
    EXPECT_EQ(nlohmann::json::parse(lines[50].toStdString()).at("n"), "during.one");
    EXPECT_EQ(nlohmann::json::parse(lines[51].toStdString()).at("n"), "during.two");
}

TEST_F(ImproveReporterTest, ClearingDuringAnUploadKeepsNothingOfTheFileBefore)
{
    FakeCloudService::Reply slow = FakeCloudService::Reply::json("{}", 200);
    slow.delay = 300ms;
    service.script("/api/improve", slow);
    writeFile(freshLines(250));
    reporter->flushNow(false);
    ASSERT_TRUE(service.waitForRequests("/api/improve", 1, 5s));

    reporter->record(QStringLiteral("before.clear"), {});
    // Clearing while the upload is in flight discards the 250 old lines and the event recorded
    // before the clear; confirming the delivered 200 afterwards brings none of them back.
    reporter->clearQueue();
    reporter->record(QStringLiteral("after.clear"), {});
    settle();

    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(nlohmann::json::parse(lines[0].toStdString()).at("n"), "after.clear");
}

TEST_F(ImproveReporterTest, TheTimerFlushesAMinuteAfterStartThenEveryQuarterHour)
{
    reporter->start();
    // The tick is written before the clock moves, so each flush has something to send; the count
    // rises only when a timer deadline has passed.
    const auto uploadsAfter = [&](std::chrono::seconds step) {
        reporter->record(QStringLiteral("tick"), {});
        reporter->waitForQueuedWork();
        clock.advance(step);
        settle();
        return uploads().size();
    };
    EXPECT_EQ(uploadsAfter(59s), 0u);
    // 59 s plus 1 s is 60 s, the first flush; the next comes after 899 s plus 1 s, one full period
    // later.
    EXPECT_EQ(uploadsAfter(1s), 1u) << "60 s after start";
    EXPECT_EQ(uploadsAfter(899s), 1u);
    EXPECT_EQ(uploadsAfter(1s), 2u) << "then every 900 s";
    EXPECT_EQ(uploadsAfter(900s), 3u);
}

// The quit flush sends from the thread that waits: the main thread may be the one blocked in the
// wait, so nothing of the flush may need it. Either way the wait ends within two seconds.
TEST_F(ImproveReporterTest, TheQuitFlushSendsFromTheWaitingThreadWithinTwoSeconds)
{
    // A stalled answer of 2.5 s takes longer than two seconds, so in those cases the wait has to
    // end on its own time limit.
    const struct
    {
        const char *name;
        bool fromOtherThread;
        std::chrono::milliseconds answerDelay;
    } cases[] = {
        {"main thread, prompt answer", false, 0ms},
        {"other thread while the main thread is blocked", true, 0ms},
        {"main thread, stalled service", false, 2500ms},
        {"other thread, stalled service", true, 2500ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        FakeCloudService::Reply reply = FakeCloudService::Reply::json("{}", 200);
        reply.delay = c.answerDelay;
        service.script("/api/improve", reply);
        writeFile(freshLines(3));

        QElapsedTimer elapsed;
        elapsed.start();
        if (c.fromOtherThread) {
            // While the main thread is blocked in join, no event loop runs there, so a flush that
            // needed the main thread would hang.
            std::thread waiting([&] { reporter->flushNow(true); });
            waiting.join(); // no event loop runs on the main thread meanwhile
        } else {
            reporter->flushNow(true);
        }
        const qint64 took = elapsed.elapsed();

        ASSERT_EQ(uploads().size(), 1u) << "the request went out during the wait";
        EXPECT_EQ(eventNames(uploads()[0]), names(0, 3));
        if (c.answerDelay == 0ms) {
            EXPECT_LT(took, 1000);
            EXPECT_FALSE(fileExists()) << "delivered before the wait ended";
        } else {
            // Between 1.9 and 2.5 s: the wait gave up near its two-second limit, before the
            // delayed answer arrived.
            EXPECT_GE(took, 1900);
            EXPECT_LT(took, 2500);
            EXPECT_EQ(fileLines(), freshLines(3)) << "not delivered: the lines stay";
            // A transfer of the main session goes on after the wait; let it end before the next
            // case.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !reporter->uploadInFlight(); }, 10000));
        }
    }
}

// Queued samples hold the user's words: no other local user may read the queue, whatever the
// umask, when it is made, appended to or rewritten after a delivery.
TEST_F(ImproveReporterTest, TheQueueAndItsFolderAreTheOwnersAlone)
{
    // Under a umask of 022, new files would be readable by others, yet the queue must still come
    // out as 0700 and 0600.
    UmaskScope umask(022);
    // The reporter is rebuilt after the data folder is removed, so it makes the folder itself
    // under this umask.
    reporter.reset();
    ASSERT_TRUE(QDir(dir.path() + QStringLiteral("/data")).removeRecursively());
    reporter = std::make_unique<ImproveReporter>(
        ImproveReporter::Services {&session, &defaults, &clock, path});
    reporter->setTokenProvider([this] { return token; });
    // Makes the queue readable to others, so the test can check that the reporter tightens it
    // again.
    const auto loosen = [&] {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    };

    reporter->record(QStringLiteral("first"), {});
    ASSERT_EQ(fileLines().size(), 1);
    // The folder and the file are owner-only as soon as the first line is written.
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700);
    EXPECT_EQ(modeOf(path), 0600);

    // Found readable to others, as an earlier version left it.
    ASSERT_NO_FATAL_FAILURE(loosen());
    reporter->record(QStringLiteral("second"), {});
    ASSERT_EQ(fileLines().size(), 2);
    EXPECT_EQ(modeOf(path), 0600);

    // writeFile rewrites the file outside the reporter; loosening it afterwards checks that the
    // rewrite following a delivered upload restores 0600.
    writeFile(freshLines(250));
    ASSERT_NO_FATAL_FAILURE(loosen());
    service.script("/api/improve", FakeCloudService::Reply::json("{}", 200));
    reporter->flushNow(false);
    settle();
    ASSERT_EQ(fileLines(), freshLines(250).mid(200));
    EXPECT_EQ(modeOf(path), 0600);
}

TEST_F(ImproveReporterTest, AnOversizedQueueIsReadFromItsNewestEndAndTrimmedOnAppend)
{
    // About 50 MB of fresh lines.
    const QByteArray filler =
        line(now() - 100, "old.filler", R"({"pad":")" + QByteArray(400, 'x') + R"("})");
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block = (filler + '\n').repeated(1000);
        while (file.size() < 50 * 1024 * 1024) {
            file.write(block);
        }
    }
    reporter->record(QStringLiteral("newest"), {});
    reporter->waitForQueuedWork();
    // The append trimmed the file from the front down to maxFileBytes or less, and the newest line
    // is still at the end.
    EXPECT_LE(QFileInfo(path).size(), ImproveReporter::maxFileBytes);
    const auto lines = fileLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(nlohmann::json::parse(lines.last().toStdString()).at("n"), "newest");

    // Answered 503 so the lines stay; only the size of the batch that was read matters here.
    service.respond("/api/improve", FakeCloudService::Reply::json("{}", 503));
    reporter->flushNow(false);
    settle();
    ASSERT_EQ(uploads().size(), 1u);
    // Reading from the newest end still fills one full batch of 200.
    EXPECT_EQ(eventNames(uploads()[0]).size(), 200u);

    // One unbroken run of bytes past the bound holds no line at all.
    writeFile({}, QByteArray(ImproveReporter::maxFileBytes + 10, 'z'));
    reporter->flushNow(false);
    settle();
    EXPECT_FALSE(fileExists());
}

// What is found in the queue's place is read within the bound or not at all; what is not a file
// is kept aside as found, and the events recorded next travel as usual.
TEST_F(ImproveReporterTest, AnythingButAFileInTheQueuesPlaceIsKeptAsideAndANewQueueStarts)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Each odd thing in the queue's place is made afresh in an emptied folder, once any earlier
    // file work has finished.
    for (const OddFile &odd : OddFile::all()) {
        SCOPED_TRACE(odd.name);
        reporter->waitForQueuedWork();
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        odd.make(path);
        service.clearRequests();

        // The first flush finds nothing it can read as a queue and sends nothing.
        reporter->flushNow(false);
        settle();
        EXPECT_TRUE(uploads().empty());
        // A new queue starts at the path and carries the next event on its own.
        reporter->record(QStringLiteral("fresh"), {});
        reporter->flushNow(false);
        settle();
        ASSERT_EQ(uploads().size(), 1u);
        EXPECT_EQ(eventNames(uploads()[0]), std::vector<std::string> {"fresh"});

        // The kept-aside name adds the clock's time in UTC, which the fixed clock makes
        // predictable.
        const QString kept = path + QStringLiteral(".unreadable-20260301T120000Z");
        // isSymLink is checked as well because exists follows links and would miss a link that
        // points nowhere.
        if (QFileInfo(kept).isSymLink() || QFileInfo::exists(kept)) {
            odd.isIntact(kept);
        } else {
            // A file is the queue's own, grown past its bound; holding no line, it was dropped.
            EXPECT_EQ(odd.name, std::string("a sparse file of 1 GB"));
        }
    }
}

} // namespace

} // namespace
} // namespace ImproveReporterTests
