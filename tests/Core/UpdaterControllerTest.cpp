/*
 * Drives UpdaterController end to end: a loopback HTTP server serves an appcast feed, a manual
 * clock drives automatic checks, and a recording fake or the real alert window receives each
 * result. The controller owns an Updater for a feed URL and running version. Checks are
 * asynchronous, so every test waits until isChecking turns false before reading what was shown,
 * opened or logged. Cases cover checks the user asks for, failure wording and logging, and
 * scheduled checks that speak only when there is news.
 */
#include "Core/UpdaterController.h"

#include "Base/ManualClock.h"
#include "Base/UserDefaults.h"
#include "Core/DebugLogCapture.h"
#include "Fakes/FakeUpdateAlerts.h"
#include "Fakes/FakeUrlOpener.h"
#include "Platform/Appcast/Updater.h"
#include "Support/L10n.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "UI/UpdateAlert.h"

#include <QMessageBox>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>

namespace UpdaterControllerTests {
namespace {

using namespace std::chrono_literals;

namespace {

// One release with build number 42, shown as 1.2, so a running version of 41 is older and 42 is
// current.
const char *const kAppcast = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <item>
      <title>Sonorvelle 1.2</title>
      <sparkle:version>42</sparkle:version>
      <sparkle:shortVersionString>1.2</sparkle:shortVersionString>
      <link>https://example.org/download/1.2</link>
    </item>
  </channel>
</rss>
)";

// An owner on a loopback feed, its results shown to a recording fake.
class UpdaterControllerAlerts : public testing::Test
{
protected:
    UpdaterControllerAlerts()
    {
        // Qt's messages are discarded during each test; the previous handler is kept and
        // reinstalled on teardown.
        m_outer =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        server.respond("/appcast.xml", {200, kAppcast, "application/rss+xml"});
    }
    ~UpdaterControllerAlerts() override
    {
        // A check still in flight is awaited before the controller is destroyed, so it is not torn
        // down mid-request.
        if (owner) {
            EXPECT_TRUE(waitForCheck());
        }
        owner.reset();
        qInstallMessageHandler(m_outer);
    }

    Updater &make(const QString &currentVersion, const std::string &path = "/appcast.xml")
    {
        // Assigning a new controller destroys the previous one, which is why the loops wait for
        // each check before calling make() again.
        owner = UpdaterController::create(server.url(QString::fromStdString(path)).toString(),
                                          currentVersion, opener, defaults, clock);
        owner->setAlerts(&alerts);
        return owner->updater();
    }

    bool waitForCheck()
    {
        // Spins the event loop for up to ten seconds and returns false on timeout.
        return QTest::qWaitFor([&] { return !owner->updater().isChecking(); }, 10000);
    }

    LoopbackHttpServer server;
    ManualClock clock;
    UserDefaults defaults;
    FakeUrlOpener opener;
    FakeUpdateAlerts alerts;
    std::unique_ptr<UpdaterController> owner;

private:
    QtMessageHandler m_outer = nullptr;
};

} // namespace

TEST_F(UpdaterControllerAlerts, ACheckTheUserAskedForAlwaysShowsItsResult)
{
    struct Case
    {
        const char *name;
        const char *running;
        std::string path;
        QString shown;
    };
    server.respond("/missing.xml", {404, "", "text/plain"});
    // Each case is one manual check. Even an up-to-date result or a failure is shown, unlike with
    // a scheduled check.
    const Case cases[] = {
        {"newer version", "41", "/appcast.xml",
         QStringLiteral("available 1.2 https://example.org/download/1.2")},
        {"up to date", "42", "/appcast.xml", QStringLiteral("up to date")},
        {"failure", "41", "/missing.xml", QStringLiteral("failed")},
    };
    for (const Case &c : cases) {
        alerts.shown.clear();
        make(QString::fromLatin1(c.running), c.path).checkForUpdates();
        ASSERT_TRUE(waitForCheck()) << c.name;
        EXPECT_EQ(alerts.shown, QStringList {c.shown}) << c.name;
    }
}

// The user reads why a check failed in the app's own words and language; the network library's
// reason (English, naming the feed's address) is kept for the debug log, with the address.
TEST_F(UpdaterControllerAlerts, AFailedCheckIsToldInTheAppsWordsAndItsReasonIsLogged)
{
    server.respond("/missing.xml", {404, "", "text/plain"});
    server.respond("/garbage.xml", {200, "no feed here", "text/plain"});
    UpdateAlert window;
    for (const char *path : {"/missing.xml", "/garbage.xml"}) {
        for (const AppLanguage language : {AppLanguage::en, AppLanguage::ja}) {
            SCOPED_TRACE(std::string(path) + " " + language.rawValue().toStdString());
            L10n::shared().apply(language.rawValue());
            DebugLogCapture log;
            Updater &updater = make(QStringLiteral("41"), path);
            // The real alert window replaces the fake so that its message box text can be read.
            owner->setAlerts(&window);
            QSignalSpy finished(&updater, &Updater::checkFinished);
            updater.checkForUpdates();
            ASSERT_TRUE(waitForCheck());
            ASSERT_EQ(finished.count(), 1);
            // Argument 4 of checkFinished carries the network library's failure reason.
            const QString reason = finished.first().at(4).toString();
            ASSERT_FALSE(reason.isEmpty());
            const QString feed = updater.feedURL().toString();

            ASSERT_NE(window.box(), nullptr);
            // Without the word joiners that keep Japanese words whole at a line's end.
            const QString shown =
                QString(window.box()->text() + u'\n' + window.box()->informativeText())
                    .remove(QChar(0x2060));
            EXPECT_EQ(shown,
                      L10n::lookup(QStringLiteral("update.failed"), language) + u'\n'
                          + L10n::lookup(QStringLiteral("update.failedDetail"), language));
            // Neither that reason nor the feed's host may appear in what the user reads.
            EXPECT_FALSE(shown.contains(reason)) << shown.toStdString();
            EXPECT_FALSE(shown.contains(updater.feedURL().host())) << shown.toStdString();

            const QStringList lines = log.messages();
            // The debug log must hold an updater line that names both the feed address and the
            // reason.
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
                return line.startsWith(QStringLiteral("updater: ")) && line.contains(feed)
                    && line.contains(reason);
            })) << testing::PrintToString(log.lines());
        }
    }
    // Returns to English so that later tests see the default language.
    L10n::shared().apply(QStringLiteral("en"));
}

// A newer release found by the schedule is told once, in a window that leaves the keyboard alone;
// its page opens only through that window's button.
TEST_F(UpdaterControllerAlerts, AScheduledCheckTellsOfANewReleaseOnceAndOpensNothing)
{
    // Turns on automatic checks; advancing the clock by zero then fires the first scheduled check
    // at once.
    defaults.setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
    Updater &updater = make(QStringLiteral("41"));
    clock.advance(0s);
    ASSERT_TRUE(updater.isChecking());
    ASSERT_TRUE(waitForCheck());
    // The trailing unasked marks an alert the user did not request, and no page is opened on its
    // own.
    EXPECT_EQ(
        alerts.shown,
        QStringList {QStringLiteral("available 1.2 https://example.org/download/1.2 unasked")});
    EXPECT_TRUE(opener.opened.isEmpty());

    clock.advance(Updater::checkInterval);
    ASSERT_TRUE(waitForCheck());
    // The next scheduled check finds the same release and stays silent.
    EXPECT_EQ(alerts.shown.size(), 1) << "the same release again";

    // The alert's button handler is the only way to the release page.
    ASSERT_TRUE(alerts.openPage);
    alerts.openPage();
    EXPECT_EQ(opener.opened,
              QList<QUrl> {QUrl(QStringLiteral("https://example.org/download/1.2"))});
}

TEST_F(UpdaterControllerAlerts, AScheduledCheckStaysQuietUnlessTheUserAskedMeanwhile)
{
    defaults.setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
    Updater &updater = make(QStringLiteral("42"));
    clock.advance(0s);
    ASSERT_TRUE(updater.isChecking()) << "the first scheduled check is due at once";
    ASSERT_TRUE(waitForCheck());
    EXPECT_TRUE(alerts.shown.isEmpty());

    // The user asks while a scheduled check runs: that check answers them.
    clock.advance(Updater::checkInterval);
    // A manual request made during a running scheduled check rides on it, so that check's
    // up-to-date result is shown.
    ASSERT_TRUE(updater.isChecking());
    updater.checkForUpdates();
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(alerts.shown, QStringList {QStringLiteral("up to date")});
}

} // namespace
} // namespace UpdaterControllerTests
