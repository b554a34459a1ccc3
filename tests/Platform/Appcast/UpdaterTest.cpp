/*
 * Drives Updater end to end: it fetches a feed from a LoopbackHttpServer, reads time and timers
 * from a ManualClock, stores settings in UserDefaults and hands pages to a FakeUrlOpener. The
 * fixture's make() builds a fresh Updater plus a spy on checkFinished, whose arguments the helpers
 * read by position (0 result, 1 user-initiated, 4 detail). A typical test calls make, optionally
 * start, then either checkForUpdates or advances the clock, and waits for isChecking to drop. The
 * tests cover announcements, up-to-date and failed checks, the request deadline, the daily
 * schedule, joined checks, https-only opening and UpdaterController creation.
 */
#include "Platform/Appcast/Updater.h"

#include "Base/AppInfo.h"
#include "Base/ManualClock.h"
#include "Base/UserDefaults.h"
#include "Core/UpdaterController.h"
#include "Fakes/FakeUrlOpener.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

namespace UpdaterTests {
namespace {

using namespace std::chrono_literals;

namespace {

const char *const kAppcast = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Sonorvelle</title>
    <item>
      <title>Sonorvelle 1.1</title>
      <sparkle:version>41</sparkle:version>
      <link>https://example.org/download/1.1</link>
    </item>
    <item>
      <title>Sonorvelle 1.2</title>
      <sparkle:version>42</sparkle:version>
      <sparkle:shortVersionString>1.2</sparkle:shortVersionString>
      <link>https://example.org/download/1.2</link>
      <enclosure url="https://example.org/sonorvelle-1.2.tar.gz" length="1"/>
    </item>
  </channel>
</rss>
)";

const QUrl kPage(QStringLiteral("https://example.org/download/1.2"));

class UpdaterTest : public ::testing::Test
{
protected:
    // The previous message handler is saved so the destructor can put it back. Every test gets
    // /appcast.xml served with kAppcast.
    UpdaterTest()
    {
        // The updater logs what it finds; keep it off the test output.
        m_outer =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        server.respond("/appcast.xml", {200, kAppcast, "application/rss+xml"});
    }
    // Any in-flight check is finished before the updater is destroyed. The handler is restored
    // only after the reset, so logging during teardown stays silenced.
    ~UpdaterTest() override
    {
        if (updater && updater->isChecking()) {
            EXPECT_TRUE(waitForCheck());
        }
        updater.reset();
        qInstallMessageHandler(m_outer);
    }

    // Each call replaces both the updater and the spy, so loops that call make per case see a
    // finished count that starts again from zero. An empty feed means the server's /appcast.xml.
    Updater &make(const QString &currentVersion = QStringLiteral("40"), QUrl feed = QUrl())
    {
        updater = std::make_unique<Updater>(
            feed.isEmpty() ? server.url(QStringLiteral("/appcast.xml")) : feed, currentVersion,
            opener, defaults, clock);
        finished = std::make_unique<QSignalSpy>(updater.get(), &Updater::checkFinished);
        return *updater;
    }

    // Spins the event loop for up to 10000 ms and returns false if the check is still running by
    // then.
    bool waitForCheck()
    {
        return QTest::qWaitFor([&] { return !updater->isChecking(); }, 10000);
    }

    // Reads the most recent emission, so at least one checkFinished must have arrived.
    Updater::CheckResult lastResult() const
    {
        return finished->last().at(0).value<Updater::CheckResult>();
    }
    bool lastWasUserInitiated() const { return finished->last().at(1).toBool(); }
    QString lastDetail() const { return finished->last().at(4).toString(); }

    // Updater holds these by reference. They are declared before updater, so they are destroyed
    // after it.
    ManualClock clock;
    UserDefaults defaults;
    FakeUrlOpener opener;
    LoopbackHttpServer server;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<QSignalSpy> finished;

private:
    QtMessageHandler m_outer = nullptr;
};

TEST_F(UpdaterTest, UserCheckAnnouncesTheNewestReleasesPage)
{
    Updater &u = make();
    QSignalSpy checking(&u, &Updater::checkingChanged);
    QSignalSpy announced(&u, &Updater::releaseToAnnounce);
    // The check is asynchronous: isChecking is true at once, and the outcome arrives only through
    // signals.
    u.checkForUpdates();
    EXPECT_TRUE(u.isChecking());
    ASSERT_TRUE(waitForCheck());

    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, "/appcast.xml");
    // The page waits for the user's click.
    EXPECT_TRUE(opener.opened.isEmpty());
    // releaseToAnnounce carries the display version, the page and whether the user asked.
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("1.2"));
    EXPECT_EQ(announced.at(0).at(1).toUrl(), kPage);
    EXPECT_TRUE(announced.at(0).at(2).toBool());
    ASSERT_EQ(finished->count(), 1);
    const QList<QVariant> args = finished->at(0);
    EXPECT_EQ(args.at(0).value<Updater::CheckResult>(), Updater::CheckResult::updateFound);
    EXPECT_TRUE(args.at(1).toBool());
    EXPECT_EQ(args.at(2).toString(), QStringLiteral("1.2"));
    EXPECT_EQ(args.at(3).toUrl(), kPage);
    // checkingChanged fires exactly twice, once on entry and once on exit.
    ASSERT_EQ(checking.count(), 2);
    EXPECT_EQ(checking.at(0).at(0), QVariant(true));
    EXPECT_EQ(checking.at(1).at(0), QVariant(false));
    // The clock never moved, so the recorded check date is the current manual time.
    EXPECT_EQ(u.lastUpdateCheckDate(), clock.now());
}

TEST_F(UpdaterTest, UpToDateOpensNothing)
{
    // 42 equals the newest item and 43 is above it, so both report upToDate.
    for (const QString &current : {QStringLiteral("42"), QStringLiteral("43")}) {
        Updater &u = make(current);
        u.checkForUpdates();
        ASSERT_TRUE(waitForCheck());
        EXPECT_EQ(lastResult(), Updater::CheckResult::upToDate) << current.toStdString();
    }
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(UpdaterTest, FailedChecksOpenNothing)
{
    server.respond("/missing.xml", {404, "not here"});
    server.respond("/broken.xml", {200, "<rss><channel><item>", "application/rss+xml"});
    // One byte over maxFeedBytes, so the size limit is hit exactly at its boundary.
    server.respond("/huge.xml",
                   {200, std::string(Updater::maxFeedBytes + 1, ' '), "application/rss+xml"});
    // The server lives only inside this scope, so its port refuses connections afterwards.
    QUrl unreachable;
    {
        LoopbackHttpServer gone;
        unreachable = gone.url(QStringLiteral("/appcast.xml"));
    }
    // Each reason is matched case-insensitively against the detail. The file: and http: feeds are
    // rejected as not https.
    const struct
    {
        QUrl feed;
        QString reason; // a part of the failure's detail
    } cases[] = {
        {server.url(QStringLiteral("/missing.xml")), QStringLiteral("not found")},
        {server.url(QStringLiteral("/broken.xml")), QStringLiteral("unreadable feed")},
        {server.url(QStringLiteral("/huge.xml")), QStringLiteral("larger than")},
        {unreachable, QStringLiteral("refused")},
        {QUrl(QStringLiteral("file:///tmp/appcast.xml")), QStringLiteral("not an https")},
        // In the clear, anyone on the way could offer their own "release".
        {QUrl(QStringLiteral("http://example.org/appcast.xml")), QStringLiteral("not an https")},
    };
    for (const auto &test : cases) {
        Updater &u = make(QStringLiteral("40"), test.feed);
        u.checkForUpdates();
        ASSERT_TRUE(waitForCheck()) << test.feed.toString().toStdString();
        ASSERT_EQ(finished->count(), 1);
        EXPECT_EQ(lastResult(), Updater::CheckResult::failed) << test.feed.toString().toStdString();
        EXPECT_TRUE(lastDetail().contains(test.reason, Qt::CaseInsensitive))
            << lastDetail().toStdString();
    }
    EXPECT_TRUE(opener.opened.isEmpty());
}

// A feed that trickles in a byte at a time never pauses long enough for the network layer to give
// up on it; the check still ends at its deadline, counted on the updater's clock.
TEST_F(UpdaterTest, ATricklingFeedEndsAtTheDeadline)
{
    LoopbackHttpServer::Response trickling {200, kAppcast, "application/rss+xml"};
    trickling.trickle = 50ms; // the whole feed would take about 40 s
    server.respond("/trickling.xml", trickling);
    Updater &u = make(QStringLiteral("40"), server.url(QStringLiteral("/trickling.xml")));
    u.checkForUpdates();
    // The deadline is measured from the request, so the test waits until the server has seen it.
    ASSERT_TRUE(server.waitForRequests(1));

    // Advancing one millisecond short of requestTimeout and delivering events must leave the check
    // running.
    clock.advance(Updater::requestTimeout - 1ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(u.isChecking());
    // The final millisecond reaches the deadline. The detail names 30 s, the amount the clock was
    // advanced in total.
    clock.advance(1ms);
    ASSERT_TRUE(waitForCheck());
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(lastResult(), Updater::CheckResult::failed);
    EXPECT_TRUE(lastDetail().contains(QStringLiteral("within 30 s"))) << lastDetail().toStdString();
    // Ending on the deadline leaves no timer armed on the clock.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(UpdaterTest, AutomaticChecksRunDailyOnceSwitchedOn)
{
    Updater &u = make();
    EXPECT_FALSE(u.automaticallyChecksForUpdates());
    // With automatic checks off, start arms no timer, and two days pass without a request.
    u.start();
    EXPECT_EQ(clock.activeTimerCount(), 0);
    clock.advance(48h);
    EXPECT_EQ(server.requestCount(), 0u);

    QSignalSpy switched(&u, &Updater::automaticallyChecksForUpdatesChanged);
    // Switching on emits the change once and persists SUEnableAutomaticChecks.
    u.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(switched.count(), 1);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("SUEnableAutomaticChecks")), true);
    // Never checked before: due at once.
    clock.advance(0s);
    // Advancing by zero fires timers that are already due.
    EXPECT_TRUE(u.isChecking());
    QSignalSpy announced(&u, &Updater::releaseToAnnounce);
    ASSERT_TRUE(waitForCheck());
    // A scheduled check is not user-initiated, and its announcement carries false.
    EXPECT_FALSE(lastWasUserInitiated());
    ASSERT_EQ(announced.count(), 1);
    EXPECT_FALSE(announced.at(0).at(2).toBool());

    // The next check is due exactly checkInterval after the previous one, so one second earlier
    // nothing runs.
    clock.advance(Updater::checkInterval - 1s);
    EXPECT_FALSE(u.isChecking());
    clock.advance(1s);
    EXPECT_TRUE(u.isChecking());
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(server.requestCount(), 2u);
    // The same release is announced once by the schedule...
    EXPECT_EQ(announced.count(), 1);
    // ...and every time the user asks.
    u.checkForUpdates();
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(announced.count(), 2);
    // No check opens a page by itself.
    EXPECT_TRUE(opener.opened.isEmpty());

    // Switching off persists false and cancels the timer. The count stays at 3: two scheduled
    // checks and one user check.
    u.setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("SUEnableAutomaticChecks")), false);
    EXPECT_EQ(clock.activeTimerCount(), 0);
    clock.advance(72h);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(UpdaterTest, ScheduleResumesOneIntervalAfterTheLastCheck)
{
    defaults.setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
    // The last check is stored as an ISO date with milliseconds, one hour before now.
    defaults.setValue(QStringLiteral("SULastCheckTime"),
                      clock.now().addSecs(-3600).toString(Qt::ISODateWithMs));
    Updater &u = make();
    EXPECT_TRUE(u.automaticallyChecksForUpdates());
    u.start();
    // The hour already elapsed is subtracted, so the check fires at checkInterval minus 3600 s
    // after start, not a full interval later.
    clock.advance(Updater::checkInterval - 3600s - 1s);
    EXPECT_FALSE(u.isChecking());
    clock.advance(1s);
    EXPECT_TRUE(u.isChecking());
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(UpdaterTest, UserCheckDuringAScheduledOneJoinsIt)
{
    defaults.setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
    // 42 is recorded as already announced, so the scheduled check alone would not announce it
    // again.
    defaults.setValue(QStringLiteral("updaterAnnouncedVersion"), QStringLiteral("42"));
    Updater &u = make();
    u.start();
    clock.advance(0s);
    ASSERT_TRUE(u.isChecking());
    QSignalSpy announced(&u, &Updater::releaseToAnnounce);
    // A user request during a running scheduled check makes no second request. The single result
    // is marked user-initiated, and the release is announced despite the stored version.
    u.checkForUpdates();
    ASSERT_TRUE(waitForCheck());

    EXPECT_EQ(server.requestCount(), 1u);
    ASSERT_EQ(finished->count(), 1);
    EXPECT_TRUE(lastWasUserInitiated());
    ASSERT_EQ(announced.count(), 1);
    EXPECT_TRUE(announced.at(0).at(2).toBool());
}

// What the user's click opens: an https page, nothing else a feed might name.
TEST_F(UpdaterTest, OnlyHttpsPagesAreOpened)
{
    Updater &u = make();
    const struct
    {
        QUrl page;
        bool opens;
    } cases[] = {
        {kPage, true},
        {QUrl(QStringLiteral("http://example.org/download/1.2")), false},
        {QUrl(QStringLiteral("file:///etc/passwd")), false},
        {QUrl(QStringLiteral("javascript:alert(1)")), false},
    };
    for (const auto &c : cases) {
        opener.opened.clear();
        // Only https pages reach the opener. The other schemes are refused before it, so nothing
        // is recorded for them.
        EXPECT_EQ(u.openReleasePage(c.page), c.opens) << c.page.toString().toStdString();
        EXPECT_EQ(opener.opened.size(), c.opens ? 1 : 0) << c.page.toString().toStdString();
    }
    // Even an https page reports false when the opener declines it.
    opener.accepts = false;
    EXPECT_FALSE(u.openReleasePage(kPage));
}

TEST(UpdaterControllerTest, ExistsOnlyWithAFeed)
{
    ManualClock clock;
    UserDefaults defaults;
    FakeUrlOpener opener;
    // An empty feed string yields no controller.
    EXPECT_EQ(UpdaterController::create(QString(), QStringLiteral("1"), opener, defaults, clock),
              nullptr);

    // A check recorded just now with automatic checks on means start schedules the next check a
    // full interval away, leaving one armed timer and no immediate check.
    defaults.setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
    defaults.setValue(QStringLiteral("SULastCheckTime"), clock.now().toString(Qt::ISODateWithMs));
    const auto owner = UpdaterController::create(QStringLiteral("https://example.org/appcast.xml"),
                                                 QStringLiteral("7"), opener, defaults, clock);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->updater().feedURL(), QUrl(QStringLiteral("https://example.org/appcast.xml")));
    EXPECT_EQ(owner->updater().currentVersion(), QStringLiteral("7"));
    // Started at creation: the next automatic check is scheduled.
    EXPECT_EQ(clock.activeTimerCount(), 1);

    // This build's own feed decides whether the process has an updater at all.
    EXPECT_EQ(UpdaterController::isConfigured(), !AppInfo::feedURL().isEmpty());
    // The shared instance exists exactly when this build has a feed configured.
    EXPECT_EQ(UpdaterController::shared() != nullptr, UpdaterController::isConfigured());
}

} // namespace

} // namespace
} // namespace UpdaterTests
