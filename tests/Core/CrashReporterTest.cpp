/*
 * Drives CrashReporter against a FakeCloudService and reads back the JSON bodies posted to
 * /api/crash. The fixture builds the fake service, a CloudSession on its address, UserDefaults
 * with the consent page marked as shown, and the reporter over the session and defaults. The tests
 * cover which stored values of "crashReportingEnabled" stop sending, the consent gate, the keys
 * each report carries, and that start() takes earlier crashes from a source before asking it to
 * collect new ones. Reports travel separately, so the tests compare them by signal rather than by
 * arrival order.
 */
#include "Core/CrashReporter.h"

#include "Base/UserDefaults.h"
#include "Core/CloudSession.h"
#include "Core/ImproveConfig.h"
#include "Platform/CrashDiagnosticSource.h"
#include "TestSupport/FakeCloudService.h"

#include <QTest>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace CrashReporterTests {
namespace {

using namespace std::chrono_literals;

namespace {

// Every crash shares the same OS, architecture and call-stack text, so reports differ only by the
// given signal; the optional exception and termination fields stay unset.
CrashDiagnostic diagnostic(int signal)
{
    CrashDiagnostic crash;
    crash.osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    crash.platformArchitecture = QStringLiteral("x86_64");
    crash.callStackTree = R"({"frames":[{"address":"0x10"}]})";
    crash.signal = signal;
    return crash;
}

class CrashReporterTest : public ::testing::Test
{
protected:
    // The user has seen the consent page of the guide.
    CrashReporterTest() { ImproveConfig::setConsentShown(defaults, true); }

    // Waits up to two seconds for the expected number of requests, then lingers 20 ms more so that
    // one request too many would also be counted and fail the size check.
    std::vector<nlohmann::json> sentReports(size_t expected)
    {
        service.waitForRequests("/api/crash", expected, 2s);
        QTest::qWait(20); // a request too many has its chance to arrive
        std::vector<nlohmann::json> bodies;
        for (const auto &request : service.requests("/api/crash")) {
            bodies.push_back(nlohmann::json::parse(request.body));
        }
        return bodies;
    }

    // Members are built in declaration order: the session needs the service's address, and the
    // reporter needs both the session and the defaults, so this order must be kept.
    FakeCloudService service;
    CloudSession session {service.baseURL()};
    UserDefaults defaults;
    CrashReporter reporter {session, defaults};
};

TEST_F(CrashReporterTest, OnlyAStoredFalseSilencesTheReports)
{
    const struct
    {
        const char *name;
        QVariant stored;
        size_t sent;
    } cases[] = {
        {"absent", QVariant(), 2},
        {"true", true, 2},
        {"not a boolean", QStringLiteral("no"), 2},
        {"false", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests of the previous case are dropped so each case counts only its own reports.
        service.clearRequests();
        // Only a stored boolean false silences reporting; an absent value, true, or a string like
        // "no" all let both crashes through.
        defaults.setValue(QStringLiteral("crashReportingEnabled"), c.stored);
        reporter.didReceive({diagnostic(11), diagnostic(6)});
        const auto reports = sentReports(c.sent);
        ASSERT_EQ(reports.size(), c.sent);
        // Each report travels on its own: they may arrive in any order.
        std::multiset<int> received;
        for (const auto &report : reports) {
            received.insert(report.at("signal").get<int>());
        }
        // When nothing was sent there are no signals to compare.
        if (c.sent == 2) {
            EXPECT_EQ(received, (std::multiset<int> {6, 11}));
        }
    }
}

// Before the consent page of the guide has shown, no crash report leaves the machine; a guide
// completed before the page was tracked counts as seen.
TEST_F(CrashReporterTest, NoReportLeavesBeforeTheConsentPageHasShown)
{
    // With no consent record nothing leaves the machine.
    defaults.remove(QStringLiteral("consentShown"));
    reporter.didReceive({diagnostic(11)});
    EXPECT_TRUE(sentReports(0).empty());

    // A completed guide alone now lets the report through, although consentShown is still absent.
    defaults.setValue(QStringLiteral("onboardingCompleted"), true);
    reporter.didReceive({diagnostic(11)});
    EXPECT_EQ(sentReports(1).size(), 1u);

    service.clearRequests();
    // An explicit false blocks again, even though onboardingCompleted is still true.
    defaults.setValue(QStringLiteral("consentShown"), false);
    reporter.didReceive({diagnostic(6)});
    EXPECT_TRUE(sentReports(0).empty());
}

TEST_F(CrashReporterTest, TheReportHoldsTheEightKeysAndWhatTheCrashCarries)
{
    CrashDiagnostic bare = diagnostic(11);
    // Without a signal this report must carry only the eight base keys checked below.
    bare.signal.reset();
    CrashDiagnostic full = diagnostic(11);
    full.exceptionType = 1;
    full.exceptionCode = 2;
    full.terminationReason = QStringLiteral("Namespace SIGNAL, Code 11");
    CrashDiagnostic notText = diagnostic(4);
    // The call stack holds bytes that are not valid UTF-8; its report must send an empty
    // callStack.
    notText.callStackTree = "{\"frames\":\"\xff\xfe\"}";
    reporter.didReceive({bare, full, notText});
    auto reports = sentReports(3);
    ASSERT_EQ(reports.size(), 3u);
    // In the order bare, full, not text (they may arrive in any order).
    const auto rank = [](const nlohmann::json &report) {
        // A report with no signal key gets 0 from value(), so bare ranks 0, full (signal 11) ranks
        // 1 and notText (signal 4) ranks 2.
        const int signal = report.value("signal", 0);
        return signal == 0 ? 0 : signal == 11 ? 1 : 2;
    };
    std::sort(reports.begin(), reports.end(),
              [&](const auto &a, const auto &b) { return rank(a) < rank(b); });

    std::set<std::string> keys;
    for (const auto &item : reports[0].items()) {
        keys.insert(item.key());
    }
    EXPECT_EQ(keys,
              (std::set<std::string> {"type", "app", "installID", "appVersion", "build",
                                      "osVersion", "arch", "callStack"}));
    EXPECT_EQ(reports[0].at("type"), "crash");
    EXPECT_EQ(reports[0].at("app"), "sonorvelle");
    EXPECT_EQ(reports[0].at("osVersion"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(reports[0].at("arch"), "x86_64");
    EXPECT_EQ(reports[0].at("callStack"), R"({"frames":[{"address":"0x10"}]})")
        << "the call stack travels as text";
    const auto installID = defaults.string(QStringLiteral("crashInstallID"));
    // The identifier only exists because the first report created it; every report must carry that
    // same value.
    ASSERT_TRUE(installID) << "the first report creates the identifier";
    for (const auto &report : reports) {
        EXPECT_EQ(report.at("installID"), installID->toStdString()) << "and keeps it";
    }

    EXPECT_EQ(reports[1].at("signal"), 11);
    EXPECT_EQ(reports[1].at("exceptionType"), 1);
    EXPECT_EQ(reports[1].at("exceptionCode"), 2);
    EXPECT_EQ(reports[1].at("terminationReason"), "Namespace SIGNAL, Code 11");
    EXPECT_EQ(reports[2].at("callStack"), "") << "bytes that are not UTF-8";

    for (const auto &request : service.requests("/api/crash")) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // Crash reports go out without any sign-in credentials.
        EXPECT_FALSE(request.hasHeader("Authorization"));
    }
}

// The reports of earlier runs are taken before this run starts collecting: a crash now must not
// take the place of one not yet sent. Taken reports are gone even when reporting is off.
TEST_F(CrashReporterTest, StartTakesTheEarlierCrashesThenCollects)
{
    // A fake source that records the order of calls; takePending empties its list, so a second
    // take would return nothing.
    struct Source final : CrashDiagnosticSource
    {
        void collect() override { calls << QStringLiteral("collect"); }
        QList<CrashDiagnostic> takePending() override
        {
            calls << QStringLiteral("take");
            return std::exchange(pending, {});
        }
        QStringList calls;
        QList<CrashDiagnostic> pending {diagnostic(11)};
    } source;

    reporter.start(source);
    // Taking must come before collecting, otherwise a new crash could replace one from an earlier
    // run that was never sent.
    EXPECT_EQ(source.calls, (QStringList {QStringLiteral("take"), QStringLiteral("collect")}));
    EXPECT_EQ(sentReports(1).size(), 1u);
}

} // namespace

} // namespace
} // namespace CrashReporterTests
