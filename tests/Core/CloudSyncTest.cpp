/*
 * Tests the settings payload and the sync built on it against a fake cloud service. The payload
 * tests cover the compact, sorted blob, which keys and types decode, and how a decoded copy is
 * applied within the ranges the settings accept. The sync tests drive one or two simulated
 * computers through SettingsRig, moving a manual clock to fire the debounced push and settling the
 * sync before they inspect the requests sent to kPath. Seed any sync state in settings.defaults
 * before make() and start(), because that is where the sync reads it.
 */
#include "Core/CloudSync.h"

#include "Core/AppSettings.h"
#include "Core/DebugLogCapture.h"
#include "Core/SyncComputer.h"
#include "Core/SyncPayload.h"
#include "Fakes/TestAppSettings.h"
#include "TestSupport/FakeCloudService.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/VersionedSyncStore.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace CloudSyncTests {
namespace {

using namespace std::chrono_literals;
using Reply = FakeCloudService::Reply;
using Status = CloudSync::Status;

namespace {

// Every helper below inspects only the requests sent to this path, so any other traffic of the
// fake service is ignored.
const std::string kPath = "/api/sync/sonorvelle";

// One computer: its settings on their own defaults (which also hold the sync state), signed in
// as a@example.org unless the token is empty.
class SettingsRig
{
public:
    // The token and email go to the simulated computer's session and account, and settings.make()
    // builds the settings before any CloudSync exists.
    explicit SettingsRig(FakeCloudService &service, const QString &token = QStringLiteral("tok-a"),
                         const QString &email = QStringLiteral("a@example.org"))
        : computer(service, token, email)
    {
        settings.make();
    }

    // Each call replaces the previous CloudSync, so a reference returned earlier must not be kept
    // across a second make().
    CloudSync &make()
    {
        sync = std::make_unique<CloudSync>(
            CloudSync::Services {settings.settings.get(), &settings.defaults, &computer.session,
                                 computer.account.get(), &computer.clock});
        return *sync;
    }

    AppSettings &s() { return *settings.settings; }
    // The tests assert the result, so a sync that does not come to rest fails the test where
    // settle is called.
    bool settle() { return SyncComputer::settle(sync->sync()); }
    // Moves the manual clock by exactly the push delay, which fires a push armed by a change; the
    // debounce test shows that this delay is two seconds.
    void firePush() { computer.clock.advance(VersionedBlobSync::pushDelay); }
    // The blob these settings would push now. Seeding it as the last blob makes start() find
    // nothing new to send, and comparing it across rigs shows that two computers agree.
    QString snapshot() { return SyncPayload::from(s()).blob(); }

    TestAppSettings settings;
    SyncComputer computer;
    std::unique_ptr<CloudSync> sync;
};

// HTTP methods in the order the service received them, so an assertion can check both which
// requests were sent and their sequence.
std::vector<std::string> methods(const FakeCloudService &service)
{
    std::vector<std::string> result;
    for (const auto &request : service.requests(kPath)) {
        result.push_back(request.method);
    }
    return result;
}

// The settings that the last request to the service carried.
nlohmann::json lastSentSettings(const FakeCloudService &service)
{
    // The request body carries the settings blob as a JSON string, so it is parsed twice: once for
    // the envelope and once for the blob inside it.
    const auto body = nlohmann::json::parse(service.requests(kPath).back().body);
    return nlohmann::json::parse(body.at("blob").get<std::string>());
}

// Body of a GET reply: the copy's version and its blob, nested as a string in the same way a push
// sends it.
std::string copyReply(qint64 version, const QString &blob)
{
    return nlohmann::json {{"version", version}, {"blob", blob.toStdString()}}.dump();
}

// The payload of fresh settings, as JSON to edit.
nlohmann::json freshPayload()
{
    // Eleven keys: the test name counts thirteen settings because languageCode and speechLocaleID
    // are left out while both follow the system.
    return nlohmann::json::parse(
        R"({"cleanupMode":"cloud","customInstructions":"","historyEnabled":true,)"
        R"("historyRetentionDays":30,"holdKey":"rightCommand","insertionMethod":"paste",)"
        R"("playSounds":true,"restoreClipboard":true,"restoreClipboardDelayMs":800,)"
        R"("showVoiceBar":true,"useFocusContext":false})");
}

// MARK: The payload

TEST(SyncPayload, TheBlobHoldsTheThirteenSettingsCompactAndSorted)
{
    TestAppSettings fresh(true);
    // dump() without indentation is compact, and nlohmann::json stores objects sorted by key, so
    // an exact string match checks both the layout and the key order.
    EXPECT_EQ(SyncPayload::from(*fresh.settings).blob(),
              QString::fromStdString(freshPayload().dump()))
        << "no language keys while both follow the system";

    AppSettings &s = *fresh.settings;
    s.setLanguageCode(QStringLiteral("de"));
    s.setSpeechLocaleID(QStringLiteral("de_DE"));
    s.setCustomInstructions(QStringLiteral("Say \"and/or\""));
    s.setVoiceBarStyle(VoiceBarStyle::classic); // not synced
    s.setCleanupIntensity(3); // not synced
    // The blob escapes the slash in the instructions as \/, which nlohmann's dump does not do, so
    // this expectation is written out literally rather than built with nlohmann.
    EXPECT_EQ(SyncPayload::from(s).blob(),
              QStringLiteral(
                  R"({"cleanupMode":"cloud","customInstructions":"Say \"and\/or\"",)"
                  R"("historyEnabled":true,"historyRetentionDays":30,"holdKey":"rightCommand",)"
                  R"("insertionMethod":"paste","languageCode":"de","playSounds":true,)"
                  R"("restoreClipboard":true,"restoreClipboardDelayMs":800,"showVoiceBar":true,)"
                  R"("speechLocaleID":"de_DE","useFocusContext":false})"));
}

TEST(SyncPayload, AMissingOrMistypedRequiredKeyMakesTheWholeBlobUndecodable)
{
    struct Case
    {
        const char *name;
        const char *key;
        nlohmann::json value; // discarded: the key is removed
        bool decodes;
    };
    // A discarded json value serves as the marker for "remove this key", since null is itself a
    // case under test.
    const nlohmann::json removed = nlohmann::json::value_t::discarded;
    // Required keys must be present and exactly typed, and a whole number written as 800.0 still
    // counts as an integer. Unknown enumeration strings and unknown keys decode, and their
    // handling is left to apply(). The language keys may be missing or null, but not numeric.
    const Case cases[] = {
        {"complete", "cleanupMode", "cloud", true},
        {"no historyEnabled", "historyEnabled", removed, false},
        {"no holdKey", "holdKey", removed, false},
        {"a flag as text", "playSounds", "true", false},
        {"a flag as number", "playSounds", 1, false},
        {"an integer with a fraction", "restoreClipboardDelayMs", 800.5, false},
        {"an integer as text", "historyRetentionDays", "30", false},
        {"a whole number written with a point", "restoreClipboardDelayMs", 800.0, true},
        {"an enumeration as number", "holdKey", 3, false},
        {"an unknown enumeration value", "cleanupMode", "superClean", true},
        {"no language code", "languageCode", removed, true},
        {"a null language code", "languageCode", nullptr, true},
        {"a numeric language code", "languageCode", 5, false},
        {"vocabulary terms", "dictionaryTerms", nlohmann::json::array({"Grafana"}), true},
        {"vocabulary terms as text", "dictionaryTerms", "Grafana", false},
        {"vocabulary rules", "replacements",
         nlohmann::json::parse(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                               R"("phrase":"a","expansion":"b","isEnabled":true}])"),
         true},
        {"a vocabulary rule without its flag", "replacements",
         nlohmann::json::parse(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                               R"("phrase":"a","expansion":"b"}])"),
         false},
        {"an unknown key", "voiceBarStyle", "classic", true},
    };
    for (const Case &c : cases) {
        nlohmann::json json = freshPayload();
        if (c.value.is_discarded()) {
            json.erase(c.key);
        } else {
            json[c.key] = c.value;
        }
        // A single bad key must reject the whole blob, so only the presence of a decoded payload
        // is checked.
        EXPECT_EQ(SyncPayload::decodeBlob(QString::fromStdString(json.dump())).has_value(),
                  c.decodes)
            << c.name;
    }
    // A top level that is not an object, and truncated JSON, are rejected as well.
    EXPECT_FALSE(SyncPayload::decodeBlob(QStringLiteral("[]")).has_value());
    EXPECT_FALSE(SyncPayload::decodeBlob(QStringLiteral("{\"holdKey\":")).has_value());
}

TEST(SyncPayload, ApplyingKeepsEverySettingWithinWhatTheSettingsAccept)
{
    struct Case
    {
        const char *name;
        const char *key;
        nlohmann::json value; // discarded: the key is removed
        nlohmann::json applied; // discarded: the setting is unset
    };
    const nlohmann::json removed = nlohmann::json::value_t::discarded;
    // Modes this computer does not offer map to cloud, and unknown enumeration strings keep the
    // current value. The restore delay is clamped to 300..3000: for example, 5 becomes 300 and
    // 100000 becomes 3000. A retention that is negative or above the range, even the largest
    // int64, becomes 0, meaning history is kept for ever.
    const Case cases[] = {
        {"a cloud mode", "cleanupMode", "cloud", "cloud"},
        {"rules, not offered here, is the cloud mode as at launch", "cleanupMode", "rules",
         "cloud"},
        {"off is the cloud mode", "cleanupMode", "off", "cloud"},
        {"an on-device mode is the cloud mode", "cleanupMode", "localModel", "cloud"},
        {"an on-device rewrite is the cloud mode", "cleanupMode", "rewrite", "cloud"},
        {"an unknown cleanup mode keeps the current one", "cleanupMode", "superClean",
         "cloudRewrite"},
        {"a hold key", "holdKey", "rightShift", "rightShift"},
        {"no hold key", "holdKey", "none", "none"},
        {"fn, which X11 does not report, is the default key", "holdKey", "fn", "rightCommand"},
        {"an unknown hold key keeps the current one", "holdKey", "leftPinky", "rightOption"},
        {"typing", "insertionMethod", "type", "type"},
        {"an unknown method keeps the current one", "insertionMethod", "dictate", "paste"},
        {"a restore delay on offer", "restoreClipboardDelayMs", 1500, 1500},
        {"a restore delay below the range", "restoreClipboardDelayMs", 5, 300},
        {"a negative restore delay", "restoreClipboardDelayMs", -800, 300},
        {"a restore delay above the range", "restoreClipboardDelayMs", 100000, 3000},
        {"a week of history", "historyRetentionDays", 7, 7},
        {"history for ever", "historyRetentionDays", 0, 0},
        {"a negative retention is for ever", "historyRetentionDays", -3, 0},
        {"a retention above the range is for ever", "historyRetentionDays", 365, 0},
        {"a retention far above the range is for ever", "historyRetentionDays",
         std::int64_t(9223372036854775807), 0},
        {"a language", "languageCode", "ja", "ja"},
        {"no language follows the system", "languageCode", removed, removed},
        {"no speech locale follows the system", "speechLocaleID", removed, removed},
    };
    for (const Case &c : cases) {
        TestAppSettings local(true);
        AppSettings &s = *local.settings;
        // Starting from values other than the defaults lets "keeps the current one" be told apart
        // from a reset; insertionMethod is left at its default, paste.
        s.setCleanupMode(CleanupMode::cloudRewrite);
        s.setHoldKey(DictationHoldKey::rightOption);
        s.setLanguageCode(QStringLiteral("de"));
        s.setSpeechLocaleID(QStringLiteral("de_DE"));

        nlohmann::json json = freshPayload();
        json["playSounds"] = false; // and every other setting of the copy is applied as well
        // The copy's fr/fr_FR replaces the local de/de_DE, so a key that is absent afterwards
        // proves the setting was unset rather than left untouched.
        json["languageCode"] = "fr";
        json["speechLocaleID"] = "fr_FR";
        if (c.value.is_discarded()) {
            json.erase(c.key);
        } else {
            json[c.key] = c.value;
        }
        const auto payload = SyncPayload::decodeBlob(QString::fromStdString(json.dump()));
        ASSERT_TRUE(payload.has_value()) << c.name;
        payload->apply(s);

        // The settings are read back through the payload so each expectation is in the same JSON
        // form as the case.
        const nlohmann::json after =
            nlohmann::json::parse(SyncPayload::from(s).blob().toStdString());
        if (c.applied.is_discarded()) {
            EXPECT_FALSE(after.contains(c.key)) << c.name << ": " << after.dump();
        } else {
            EXPECT_EQ(after.value(c.key, nlohmann::json()), c.applied) << c.name;
        }
        // playSounds=false in the copy shows that the rest of the copy is applied even when one
        // key hits an edge case.
        EXPECT_FALSE(s.playSounds()) << c.name;
        // historyEnabled keeps its value, yet it must be written to the defaults explicitly.
        EXPECT_EQ(local.defaults.boolValue(QStringLiteral("historyEnabled")), true)
            << c.name << ": every setting is stored, also when unchanged";
    }
}

// MARK: Sync against the service

TEST(CloudSync, ASettingThatIsNotSyncedArmsAPushThatSendsNothing)
{
    FakeCloudService service;
    SettingsRig rig(service);
    // With the seeded snapshot as the last blob and base version 4, start() finds the service's
    // copy already matching, so only the later edits can cause a PUT.
    rig.settings.defaults.setValue(CloudSync::lastBlobKey, rig.snapshot());
    rig.settings.defaults.setValue(CloudSync::baseVersionKey, 4);
    CloudSync &sync = rig.make();
    sync.start();
    ASSERT_TRUE(rig.settle());
    service.clearRequests();

    rig.s().setVoiceBarStyle(VoiceBarStyle::classic);
    rig.s().setCleanupIntensity(1);
    // A change to an unsynced setting still arms the push; firing it then compares blobs and finds
    // nothing new to send.
    EXPECT_TRUE(sync.sync().isPushArmed());
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    rig.s().setPlaySounds(true); // assigned as it is
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    // Gives any stray request time to reach the service before the expectation that nothing was
    // sent.
    QTest::qWait(20);
    EXPECT_TRUE(methods(service).empty());

    rig.s().setPlaySounds(false);
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(methods(service), std::vector<std::string>({"PUT"}));
    const auto body = nlohmann::json::parse(service.requests(kPath).at(0).body);
    // The push builds on the base version read from the defaults.
    EXPECT_EQ(body.at("baseVersion"), 4);
    EXPECT_EQ(nlohmann::json::parse(body.at("blob").get<std::string>()).at("playSounds"), false);
}

TEST(CloudSync, APulledCopyIsAppliedWithoutAPushUnknownValuesKeptAndAnUnreadableOneRecorded)
{
    FakeCloudService service;
    SettingsRig rig(service);
    // cloudRewrite is set before the pull so that the copy's unknown superClean can be seen to
    // leave it in place.
    rig.s().setCleanupMode(CleanupMode::cloudRewrite);
    CloudSync &sync = rig.make();
    sync.start();
    ASSERT_TRUE(rig.settle());
    service.clearRequests();

    nlohmann::json copy = freshPayload();
    copy["cleanupMode"] = "superClean";
    copy["holdKey"] = "rightShift";
    copy["customInstructions"] = "Short sentences.";
    service.script(kPath, Reply::json(copyReply(6, QString::fromStdString(copy.dump()))));
    sync.setEnabled(true); // switching on pulls
    ASSERT_TRUE(rig.settle());
    // Firing the push timer after the apply still sends nothing, because the applied copy is
    // already the last blob.
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(methods(service), std::vector<std::string>({"GET"})) << "applying pushes nothing";
    EXPECT_EQ(rig.s().cleanupMode(), CleanupMode::cloudRewrite);
    EXPECT_EQ(rig.s().holdKey(), DictationHoldKey::rightShift);
    EXPECT_EQ(rig.s().customInstructions(), QStringLiteral("Short sentences."));
    // The pulled copy's version becomes the base for the next push.
    EXPECT_EQ(sync.sync().baseVersion(), 6);
    EXPECT_EQ(sync.status(), Status::idle);

    // Captures log lines from here on, so only the message about the unreadable copy is expected.
    DebugLogCapture log;
    nlohmann::json incomplete = freshPayload();
    // Without a required key the copy cannot be decoded; playSounds=false would show if any part
    // of it were applied anyway.
    incomplete.erase("historyEnabled");
    incomplete["playSounds"] = false;
    const QString unreadable = QString::fromStdString(incomplete.dump());
    service.script(kPath, Reply::json(copyReply(7, unreadable)));
    sync.setEnabled(true);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.s().playSounds()) << "nothing of an undecodable copy is applied";
    // The version and the raw blob are still adopted, so the next push builds on v7 even though
    // none of its settings were used.
    EXPECT_EQ(sync.sync().baseVersion(), 7);
    EXPECT_EQ(sync.sync().lastBlob(), unreadable);
    EXPECT_EQ(sync.status(), Status::idle);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>({"sync: pulled settings v7 unreadable; settings kept"}));
}

TEST(CloudSync, AModeThisComputerOnlyMappedIsUsedAsTheCloudModeAndNeverPushedBack)
{
    FakeCloudService service;
    SettingsRig rig(service);
    CloudSync &sync = rig.make();
    sync.start();
    ASSERT_TRUE(rig.settle());
    service.clearRequests();

    // The other computer chose the rule-based cleanup, which this one does not offer.
    nlohmann::json copy = freshPayload();
    copy["cleanupMode"] = "rules";
    const QString blob = QString::fromStdString(copy.dump());
    // The same v6 copy answers both GETs in this test, so the second pull finds nothing new.
    service.respond(kPath, Reply::json(copyReply(6, blob)));
    sync.setEnabled(true);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.s().cleanupMode(), CleanupMode::cloud);
    // The defaults store the mapped cloud mode, not rules.
    EXPECT_EQ(rig.settings.defaults.string(QStringLiteral("cleanupMode")), QStringLiteral("cloud"))
        << "a restart reads what the tab shows";
    sync.setEnabled(true);
    ASSERT_TRUE(rig.settle());
    // The second pull returns the copy already applied, so there is no difference to push.
    EXPECT_EQ(methods(service), std::vector<std::string>({"GET", "GET"}))
        << "nothing to push after the copy is applied";

    // A change on this computer travels with the other computer's mode.
    service.respond(kPath, Reply::json(R"({"version":7})"));
    rig.s().setPlaySounds(false);
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(methods(service), std::vector<std::string>({"GET", "GET", "PUT"}));
    // The local mode was never changed, so the blob still carries the other computer's rules
    // rather than the mapped cloud.
    EXPECT_EQ(lastSentSettings(service).at("cleanupMode"), "rules");
    EXPECT_EQ(lastSentSettings(service).at("playSounds"), false);

    // A mode chosen here does travel.
    rig.s().setCleanupMode(CleanupMode::cloudRewrite);
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(lastSentSettings(service).at("cleanupMode"), "cloudRewrite");
}

TEST(CloudSync, SwitchedOffNothingMovesAndSwitchingOnSendsTheSettingsToAnEmptyService)
{
    FakeCloudService service;
    SettingsRig rig(service);
    rig.settings.defaults.setValue(CloudSync::enabledKey, false);
    CloudSync &sync = rig.make();
    EXPECT_FALSE(sync.enabled());
    // Counts status signals, to show that a sync that is switched off never reports a status
    // change.
    QSignalSpy statuses(&sync, &CloudSync::statusChanged);
    sync.start();
    rig.s().setHoldKey(DictationHoldKey::rightControl);
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    QTest::qWait(20);
    EXPECT_TRUE(methods(service).empty());
    EXPECT_EQ(statuses.count(), 0);
    EXPECT_EQ(sync.status(), Status::idle);

    sync.setEnabled(true);
    // The status turns to syncing at once, before any reply has arrived.
    EXPECT_EQ(sync.status(), Status::syncing);
    ASSERT_TRUE(rig.settle());
    // The service has no copy yet, so the pull is followed by a push of the local settings,
    // including the hold key changed while sync was off.
    EXPECT_EQ(methods(service), std::vector<std::string>({"GET", "PUT"}));
    EXPECT_EQ(QString::fromStdString(
                  nlohmann::json::parse(service.requests(kPath).at(1).body).at("blob")),
              rig.snapshot());
    EXPECT_EQ(rig.settings.defaults.boolValue(CloudSync::enabledKey), true);
    EXPECT_EQ(sync.status(), Status::idle);

    // A stored value that is not a flag reads as on.
    SettingsRig other(service);
    // Only a stored false switches sync off.
    other.settings.defaults.setValue(CloudSync::enabledKey, QStringLiteral("no"));
    EXPECT_TRUE(other.make().enabled());
}

TEST(CloudSync, StatusFollowsEachOutcome)
{
    struct Case
    {
        const char *name;
        std::vector<Reply> replies;
        Status status;
    };
    // A 401 on the pull leaves the status idle, while a 401 on the push is an error. A 409 on the
    // push leads to one more pull and push, and a second 409 ends in error. A reply of "{}" to the
    // pull stands for an empty service, which makes the sync push.
    const Case cases[] = {
        {"pull and push accepted",
         {Reply::json("{}"), Reply::json(R"({"version":1})")},
         Status::idle},
        {"push answered 401", {Reply::json("{}"), Reply::json("{}", 401)}, Status::error},
        {"push refused", {Reply::json("{}"), Reply::json("{}", 500)}, Status::error},
        {"pull answered 401", {Reply::json("{}", 401)}, Status::idle},
        {"pull refused", {Reply::json("{}", 502)}, Status::error},
        {"push answered 409 twice",
         {Reply::json("{}"), Reply::json("{}", 409), Reply::json("{}"), Reply::json("{}", 409)},
         Status::error},
    };
    for (const Case &c : cases) {
        FakeCloudService service;
        SettingsRig rig(service);
        for (const Reply &reply : c.replies) {
            service.script(kPath, reply);
        }
        CloudSync &sync = rig.make();
        sync.start();
        // start() reports syncing synchronously, before the scripted replies are consumed.
        EXPECT_EQ(sync.status(), Status::syncing) << c.name;
        ASSERT_TRUE(rig.settle()) << c.name;
        EXPECT_EQ(sync.status(), c.status) << c.name;
        // As many requests as scripted replies, so no outcome causes an extra retry.
        EXPECT_EQ(service.requests(kPath).size(), c.replies.size()) << c.name;
    }
}

TEST(CloudSync, TheDebounceSendsOnePushTwoSecondsAfterTheLastChange)
{
    FakeCloudService service;
    SettingsRig rig(service);
    CloudSync &sync = rig.make();
    // Seeded after make() but before start(), which is enough for start() to see that nothing is
    // new.
    rig.settings.defaults.setValue(CloudSync::lastBlobKey, rig.snapshot());
    sync.start();
    ASSERT_TRUE(rig.settle());
    service.clearRequests();

    rig.s().setPlaySounds(false);
    // The second change arrives one second in and restarts the two-second wait. At 1 s + 1999 ms
    // nothing has been sent yet; one more millisecond reaches two seconds after the last change
    // and sends a single PUT carrying both edits.
    rig.computer.clock.advance(1s);
    rig.s().setHistoryRetentionDays(7);
    rig.computer.clock.advance(1999ms);
    QTest::qWait(20);
    EXPECT_TRUE(methods(service).empty());
    rig.computer.clock.advance(1ms);
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(methods(service), std::vector<std::string>({"PUT"}));
    const auto blob = nlohmann::json::parse(
        nlohmann::json::parse(service.requests(kPath).at(0).body).at("blob").get<std::string>());
    EXPECT_EQ(blob.at("playSounds"), false);
    EXPECT_EQ(blob.at("historyRetentionDays"), 7);
}

// MARK: Two computers

TEST(CloudSync, TwoComputersOfOneAccountConvergeAfterEditsOnBoth)
{
    FakeCloudService service;
    // Keeps a versioned copy per token. Both rigs sign in with the default tok-a, so they share
    // one account and one copy.
    VersionedSyncStore store(service, kPath);
    SettingsRig first(service);
    SettingsRig second(service);
    // The two computers start out different, so the assertions can show whose settings won.
    first.s().setHoldKey(DictationHoldKey::rightOption);
    first.s().setLanguageCode(std::nullopt);
    second.s().setLanguageCode(QStringLiteral("de"));

    // The first computer finds no copy and sends its settings; the second takes them.
    first.make().start();
    ASSERT_TRUE(first.settle());
    second.make().start();
    ASSERT_TRUE(second.settle());
    EXPECT_EQ(second.s().holdKey(), DictationHoldKey::rightOption);
    EXPECT_FALSE(second.s().languageCode().has_value()) << "a copy without the key clears it";
    EXPECT_EQ(second.snapshot(), first.snapshot());

    // Edits on both: the first computer's reaches the service first; the second's push meets
    // the newer copy, installs it, and its next edit goes out on top of it.
    first.s().setPlaySounds(false);
    first.firePush();
    ASSERT_TRUE(first.settle());
    second.s().setCustomInstructions(QStringLiteral("Formal."));
    second.firePush();
    ASSERT_TRUE(second.settle());
    // The second computer's conflicting push installed the first computer's newer copy, including
    // playSounds=false.
    EXPECT_FALSE(second.s().playSounds());
    second.s().setInsertionMethod(InsertionMethod::type);
    second.firePush();
    ASSERT_TRUE(second.settle());

    // The first computer's next pull (a sign-in, sync switched on, the next launch) catches up.
    first.sync->setEnabled(true);
    ASSERT_TRUE(first.settle());

    EXPECT_EQ(first.snapshot(), second.snapshot());
    EXPECT_EQ(QString::fromStdString(store.copy("tok-a").blob), first.snapshot());
    EXPECT_EQ(first.s().insertionMethod(), InsertionMethod::type);
    EXPECT_FALSE(first.s().playSounds());
    // Both computers end up building on the version the store holds.
    EXPECT_EQ(first.sync->sync().baseVersion(), store.copy("tok-a").version);
    EXPECT_EQ(second.sync->sync().baseVersion(), store.copy("tok-a").version);
    EXPECT_EQ(first.sync->status(), Status::idle);
    EXPECT_EQ(second.sync->status(), Status::idle);

    // In step now: a pull on either side sends nothing.
    const size_t requests = service.requests(kPath).size();
    first.sync->setEnabled(true);
    second.sync->setEnabled(true);
    ASSERT_TRUE(first.settle());
    ASSERT_TRUE(second.settle());
    EXPECT_EQ(service.requests(kPath).size(), requests + 2) << "two GETs, no PUT";
}

} // namespace

} // namespace
} // namespace CloudSyncTests
