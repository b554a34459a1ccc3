/*
 * Tests TesterMode. While it is on, it posts the app's DebugLog plus the process's own captured Qt
 * messages as JSON to /api/testlog. It does so once when switched on, every 30 minutes of the
 * manual clock, and once more when switched off. Each upload first stores its window start under
 * "testerLastExport", and the next upload's process-log section begins there, so windows never
 * overlap and failed ones are not resent. The fixture silences Qt output, installs the log ring,
 * counts started uploads through writes to that key and finished ones through a signal spy, and
 * waits for all of them before destroying the object. Static helpers format, cap and export the
 * log text and pick the version strings.
 */
#include "Core/TesterMode.h"

#include "Base/AppInfo.h"
#include "Base/ManualClock.h"
#include "Base/UserDefaults.h"
#include "Core/CloudSession.h"
#include "Core/DebugLogCapture.h"
#include "Platform/Qt/ProcessLogRing.h"
#include "TestSupport/FakeCloudService.h"
#include "TestSupport/QtPrinters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace TesterModeTests {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Messages in this category show up as "[tester.test]" in the exported lines.
Q_LOGGING_CATEGORY(lcTesterTest, "tester.test")

// 09:00 on the manual clock's first day.
QDateTime at(int hour, int minute, int second = 0)
{
    // Builds a UTC time on the fixed test day. The manual clock starts at at(9, 0), as the first
    // stored export shows.
    return QDateTime(QDate(2026, 1, 1), QTime(hour, minute, second), Qt::UTC);
}

class TesterModeTest : public ::testing::Test
{
protected:
    // The previous handler is kept in m_outer and restored by the destructor.
    TesterModeTest()
    {
        // The process log ring sits on a handler that prints nothing, so the test output stays
        // readable while thousands of messages pass.
        m_outer =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        ring.install();
    }

    ~TesterModeTest() override
    {
        // Only tests that called make have a tester to wait for.
        if (tester) {
            // Nothing may still be on its way when the object goes.
            EXPECT_TRUE(QTest::qWaitFor([&] { return finished->count() >= started; }, 10000));
            // Destroyed before the ring and the handler are removed, which reverses the order of
            // setup.
            tester.reset();
        }
        ring.uninstall();
        qInstallMessageHandler(m_outer);
    }

    // Tester mode on a session to the fake service, or to the origin given.
    TesterMode &make(const QUrl &origin = QUrl())
    {
        // An empty origin selects the fake service; a given one lets a test point at an address
        // with nothing behind it.
        session = std::make_unique<CloudSession>(origin.isEmpty() ? service.baseURL() : origin);
        tester = std::make_unique<TesterMode>(defaults, clock, ring, *session);
        // The spy is made right after the object, so no uploadFinished can be missed.
        finished = std::make_unique<QSignalSpy>(tester.get(), &TesterMode::uploadFinished);
        // Every upload stores its window start first, so a change of it counts uploads.
        QObject::connect(&defaults, &UserDefaults::changed, [this](const QString &key) {
            if (key == QStringLiteral("testerLastExport")) {
                // Any write to the key counts, whatever its value, because every upload writes it
                // once before sending.
                ++started;
            }
        });
        return *tester;
    }

    // Waits for upload number `n` (from 1) to reach the server and returns its JSON body.
    QJsonObject upload(int n)
    {
        EXPECT_TRUE(service.waitForRequests(n)) << "upload " << n << " never arrived";
        const auto requests = service.requests();
        // If the wait timed out, an empty object is returned rather than reading past the end of
        // the request list.
        if (static_cast<int>(requests.size()) < n) {
            return {};
        }
        return QJsonDocument::fromJson(QByteArray::fromStdString(requests[n - 1].body)).object();
    }

    static std::string log(const QJsonObject &body)
    {
        return body.value(QStringLiteral("log")).toString().toStdString();
    }

    void waitUntilAllFinished()
    {
        // Uploads can still be in flight after the request has reached the server; this waits for
        // their finished signals too.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished->count() >= started; }, 10000));
    }

    DebugLogCapture debugLog;
    ManualClock clock;
    UserDefaults defaults;
    // The ring stamps records with the manual clock, so exported timestamps match the at() values.
    ProcessLogRing ring {ProcessLogRing::defaultCapacity, &clock};
    FakeCloudService service;
    std::unique_ptr<CloudSession> session;
    std::unique_ptr<TesterMode> tester;
    std::unique_ptr<QSignalSpy> finished;
    int started = 0;

private:
    QtMessageHandler m_outer = nullptr;
};

TEST_F(TesterModeTest, OffAtLaunchDoesNothing)
{
    TesterMode &mode = make();
    EXPECT_FALSE(mode.enabled());
    mode.start();
    EXPECT_TRUE(debugLog.messages().isEmpty());
    // No timer is armed while the mode is off.
    EXPECT_EQ(clock.activeTimerCount(), 0);
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(defaults.contains(QStringLiteral("testerLastExport")));
    // With nothing stored, the window starts half an hour before construction: 09:00 minus 30
    // minutes gives 08:30.
    EXPECT_EQ(mode.lastExport(), at(8, 30));
}

TEST_F(TesterModeTest, SwitchingOnSendsOneUploadOfTheExactShape)
{
    // Logged before the object exists, yet inside the default window, which starts at 08:30.
    qCInfo(lcTesterTest).noquote() << "hello from the process";
    TesterMode &mode = make();
    QSignalSpy changed(&mode, &TesterMode::enabledChanged);

    mode.toggle();

    EXPECT_TRUE(mode.enabled());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0), QVariant(true));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("testerModeEnabled")), true);
    EXPECT_EQ(defaults.string(QStringLiteral("testerLastExport")),
              QStringLiteral("2026-01-01T09:00:00.000Z"));
    // The single timer is the half-hour upload schedule.
    EXPECT_EQ(clock.activeTimerCount(), 1);

    const QJsonObject body = upload(1);
    const auto request = service.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/testlog");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.hasHeader("Authorization"));

    // Seven string fields, no more.
    EXPECT_EQ(
        body.keys(),
        (QStringList {QStringLiteral("app"), QStringLiteral("appVersion"), QStringLiteral("build"),
                      QStringLiteral("installID"), QStringLiteral("log"),
                      QStringLiteral("osVersion"), QStringLiteral("type")}));
    for (const QString &key : body.keys()) {
        EXPECT_TRUE(body.value(key).isString()) << key.toStdString();
    }
    EXPECT_EQ(body.value(QStringLiteral("type")).toString(), QStringLiteral("testlog"));
    EXPECT_EQ(body.value(QStringLiteral("app")).toString(), QStringLiteral("sonorvelle"));
    EXPECT_EQ(body.value(QStringLiteral("installID")).toString(),
              defaults.string(QStringLiteral("crashInstallID")).value_or(QString()));
    // The install ID has 36 characters, the length of a hyphenated UUID string.
    EXPECT_EQ(body.value(QStringLiteral("installID")).toString().size(), 36);
    EXPECT_EQ(body.value(QStringLiteral("appVersion")).toString(), AppInfo::shortVersion());
    EXPECT_EQ(body.value(QStringLiteral("build")).toString(), AppInfo::buildVersion());
    EXPECT_FALSE(body.value(QStringLiteral("osVersion")).toString().isEmpty());

    const std::string text = log(body);
    EXPECT_THAT(text, ::testing::StartsWith("== app log (DebugLog) ==\n"));
    EXPECT_THAT(text, HasSubstr("Z tester: mode ON\n"));
    // The window of a fresh installation starts half an hour before the object was made.
    EXPECT_THAT(text,
                HasSubstr("\n\n== unified log (own process, since 2026-01-01 08:30:00 "
                          "+0000) ==\n2026-01-01T09:00:00Z [tester.test] hello from the "
                          "process"));
    waitUntilAllFinished();
}

TEST_F(TesterModeTest, UploadsEveryHalfHourAndOnceMoreWhenSwitchedOff)
{
    TesterMode &mode = make();
    mode.toggle();
    upload(1);

    // 1799 s after switching on, no upload has started; at 1800 s the second one starts and stores
    // 09:30. Its window runs from 09:00, the time stored by the first upload.
    clock.advance(1799s);
    EXPECT_EQ(started, 1);
    clock.advance(1s);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(mode.lastExport(), at(9, 30));
    EXPECT_THAT(log(upload(2)), HasSubstr("(own process, since 2026-01-01 09:00:00 +0000)"));

    clock.advance(1800s);
    EXPECT_EQ(started, 3);
    EXPECT_THAT(log(upload(3)), HasSubstr("(own process, since 2026-01-01 09:30:00 +0000)"));

    // Switching off at 10:01 cancels the timer and sends a final window that starts at 10:00.
    clock.advance(60s);
    mode.toggle();
    EXPECT_FALSE(mode.enabled());
    EXPECT_EQ(defaults.boolValue(QStringLiteral("testerModeEnabled")), false);
    EXPECT_EQ(clock.activeTimerCount(), 0);
    const std::string last = log(upload(4));
    EXPECT_THAT(last, HasSubstr("Z tester: mode OFF"));
    EXPECT_THAT(last, HasSubstr("(own process, since 2026-01-01 10:00:00 +0000)"));

    // Three more hours with the mode off start no upload, so the count stays at four.
    clock.advance(3h);
    EXPECT_EQ(started, 4);
    waitUntilAllFinished();
    EXPECT_EQ(service.requestCount(), 4u);
    // DebugLog gets only the on and off lines, not one line per upload.
    EXPECT_EQ(
        debugLog.messages(),
        (QStringList {QStringLiteral("tester: mode ON"), QStringLiteral("tester: mode OFF")}));
}

TEST_F(TesterModeTest, EachUploadExportsOnlyItsOwnWindow)
{
    TesterMode &mode = make();
    // "first" is logged at 09:00 and lands in the 08:30 window. Switching on at 09:00:01 stores
    // that time, so "second", logged at 09:00:02, belongs only to the switch-off upload's window.
    qCInfo(lcTesterTest).noquote() << "first";
    clock.advance(1s);
    mode.toggle();
    clock.advance(1s);
    qCInfo(lcTesterTest).noquote() << "second";
    mode.toggle();

    std::string one = log(upload(1));
    std::string two = log(upload(2));
    // Both uploads are in flight at once and may reach the server in either order; the first
    // window is the one that starts at the stored export time.
    if (one.find("since 2026-01-01 08:30:00") == std::string::npos) {
        std::swap(one, two);
    }
    EXPECT_THAT(one, HasSubstr("[tester.test] first"));
    EXPECT_THAT(one, Not(HasSubstr("[tester.test] second")));
    EXPECT_THAT(two,
                HasSubstr("(own process, since 2026-01-01 09:00:01 +0000) ==\n"
                          "2026-01-01T09:00:02Z [tester.test] second"));
    EXPECT_THAT(two, Not(HasSubstr("[tester.test] first")));
    waitUntilAllFinished();
}

TEST_F(TesterModeTest, LaunchWithTheModeOnResumesTheStoredWindow)
{
    defaults.setValue(QStringLiteral("testerModeEnabled"), true);
    defaults.setValue(QStringLiteral("testerLastExport"),
                      QStringLiteral("2026-01-01T08:45:00.000Z"));
    TesterMode &mode = make();
    EXPECT_TRUE(mode.enabled());
    EXPECT_EQ(mode.lastExport(), at(8, 45));

    // Starting an enabled mode logs a session line, arms the timer and uploads at once from the
    // stored 08:45.
    mode.start();

    EXPECT_EQ(debugLog.messages(),
              QStringList {QStringLiteral("tester: session start (v%1 build %2)")
                               .arg(AppInfo::shortVersion(), AppInfo::buildVersion())});
    EXPECT_EQ(clock.activeTimerCount(), 1);
    EXPECT_THAT(log(upload(1)), HasSubstr("(own process, since 2026-01-01 08:45:00 +0000)"));
    waitUntilAllFinished();
}

TEST_F(TesterModeTest, FailedUploadsAreDroppedAndTheirWindowIsNotSentAgain)
{
    // Every upload gets a 500 reply.
    service.respond("/api/testlog", FakeCloudService::Reply::json("broken", 500));
    TesterMode &mode = make();
    qCInfo(lcTesterTest).noquote() << "in the lost window";
    clock.advance(1s);
    mode.toggle();
    EXPECT_THAT(log(upload(1)), HasSubstr("in the lost window"));
    waitUntilAllFinished();

    clock.advance(10s);
    // Switching off sends the next window from 09:00:01, which was stored before the failed send,
    // so the lost window is skipped.
    mode.toggle();
    const std::string second = log(upload(2));
    waitUntilAllFinished();
    EXPECT_EQ(service.requestCount(), 2u); // no retry
    EXPECT_THAT(second, HasSubstr("(own process, since 2026-01-01 09:00:01 +0000)"));
    EXPECT_THAT(second, Not(HasSubstr("in the lost window")));
    EXPECT_EQ(
        debugLog.messages(),
        (QStringList {QStringLiteral("tester: mode ON"), QStringLiteral("tester: mode OFF")}));
}

// The upload goes through the request layer with its bounds: a redirect is not followed, so the
// log never travels to another address.
TEST_F(TesterModeTest, AnUploadFollowsNoRedirect)
{
    FakeCloudService::Reply moved = FakeCloudService::Reply::json("", 307);
    // The redirect points back at the same service, only at another path.
    moved.headers = {{"Location", service.baseURL().toString().toStdString() + "/api/improve"}};
    service.respond("/api/testlog", moved);
    TesterMode &mode = make();
    mode.toggle();
    upload(1);
    waitUntilAllFinished();
    // Only the original request arrived, and nothing went to the redirect target.
    EXPECT_EQ(service.requestCount(), 1u);
    EXPECT_TRUE(service.requests("/api/improve").empty());
}

TEST_F(TesterModeTest, UnreachableServiceChangesNothing)
{
    QUrl closed;
    {
        // The service is destroyed at the end of this block, so nothing listens at the address it
        // used.
        FakeCloudService gone;
        closed = gone.baseURL();
    }
    TesterMode &mode = make(closed);
    mode.toggle();
    waitUntilAllFinished();
    // A connection failure still emits exactly one finished signal.
    EXPECT_EQ(finished->count(), 1);
    EXPECT_TRUE(mode.enabled());
    // The window start stored before sending stays at 09:00 after the failure.
    EXPECT_EQ(mode.lastExport(), at(9, 0));
    EXPECT_EQ(debugLog.messages(), QStringList {QStringLiteral("tester: mode ON")});
}

TEST_F(TesterModeTest, ExportFailureIsSentInPlaceOfTheEntries)
{
    // With the ring uninstalled, the export reports a failure text in place of the log entries.
    ring.uninstall();
    TesterMode &mode = make();
    mode.toggle();
    const std::string text = log(upload(1));
    EXPECT_THAT(text,
                ::testing::EndsWith(") ==\n(oslog export failed: the process's log messages "
                                    "are not being recorded)"));
    waitUntilAllFinished();
}

TEST_F(TesterModeTest, ExportTakesTheFirst4000MessagesOfTheWindow)
{
    // Recorded at 09:00, one second before the window starts, so it is excluded.
    ring.record(QStringLiteral("old"), QStringLiteral("before the window"));
    clock.advance(1s);
    const QDateTime since = clock.now();
    for (int i = 0; i < TesterMode::maxProcessLogLines; ++i) {
        ring.record(QStringLiteral("c"), QStringLiteral("message %1").arg(i));
    }
    QStringList lines = TesterMode::exportProcessLog(ring, since).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4000);
    EXPECT_EQ(lines.first(), QStringLiteral("2026-01-01T09:00:01Z [c] message 0"));
    EXPECT_EQ(lines.last(), QStringLiteral("2026-01-01T09:00:01Z [c] message 3999"));

    // The 4001st message is dropped: the export keeps the earliest 4000, not the latest.
    ring.record(QStringLiteral("c"), QStringLiteral("message 4000"));
    lines = TesterMode::exportProcessLog(ring, since).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4000);
    EXPECT_EQ(lines.last(), QStringLiteral("2026-01-01T09:00:01Z [c] message 3999"));

    // A start one second after the last record yields an empty string.
    EXPECT_EQ(TesterMode::exportProcessLog(ring, clock.now().addSecs(1)), QString());
}

TEST(TesterModeTextTest, LogTextLayout)
{
    // Layout: the DebugLog header, its text, a blank line, then the process header with its start
    // time and the entries.
    EXPECT_EQ(TesterMode::logText(QStringLiteral("tail line"), at(8, 30, 5),
                                  QStringLiteral("entry one\nentry two")),
              QStringLiteral("== app log (DebugLog) ==\ntail line\n\n== unified log (own process, "
                             "since 2026-01-01 08:30:05 +0000) ==\nentry one\nentry two"));
}

TEST(TesterModeTextTest, CapCountsBytesAndCutsCharacters)
{
    // Exactly maxLogBytes ASCII characters is within the limit and kept unchanged.
    const QString exact(TesterMode::maxLogBytes, QLatin1Char('a'));
    EXPECT_EQ(TesterMode::capped(exact), exact);

    const QString oneMore = QStringLiteral("b") + exact;
    // One character over: the cut drops from the front, so the leading "b" goes.
    EXPECT_EQ(TesterMode::capped(oneMore), exact);

    // Cut by characters: a "é" written as e + U+0301 stays whole at the edge of the cut.
    const QString decomposed = QStringLiteral("e\u0301");
    // There are maxLogBytes plus 3 bytes, so a cut is needed. It keeps the last maxLogBytes
    // characters: maxLogBytes - 1 x's plus the two-unit cluster, which is maxLogBytes + 1 UTF-16
    // units.
    const QString mixed = QString(TesterMode::maxLogBytes, QLatin1Char('x')) + decomposed;
    const QString cut = TesterMode::capped(mixed);
    EXPECT_EQ(cut.size(), TesterMode::maxLogBytes + 1);
    EXPECT_TRUE(cut.endsWith(decomposed));
    EXPECT_TRUE(cut.startsWith(QLatin1Char('x')));

    // Two bytes each: longer than the limit in bytes, yet within it in characters, so kept whole.
    const QString wide((TesterMode::maxLogBytes / 2) + 1, QChar(0x00E9));
    EXPECT_GT(wide.toUtf8().size(), TesterMode::maxLogBytes);
    EXPECT_EQ(TesterMode::capped(wide), wide);
}

TEST(TesterModeTextTest, VersionTextsFallBackWhenTheBuildHasNone)
{
    // An empty version string falls back to the given text.
    EXPECT_EQ(TesterMode::versionOr(QString(), QStringLiteral("dev")), QStringLiteral("dev"));
    EXPECT_EQ(TesterMode::versionOr(QStringLiteral("1.4.2"), QStringLiteral("dev")),
              QStringLiteral("1.4.2"));
    // With build data present, the helpers return the AppInfo values unchanged.
    EXPECT_EQ(TesterMode::appVersion(), AppInfo::shortVersion());
    EXPECT_EQ(TesterMode::appBuild(), AppInfo::buildVersion());
}

} // namespace

} // namespace
} // namespace TesterModeTests
