/*
 * Tests the versioned blob sync against a fake cloud service. A TextClient keeps the user's data
 * as one string, and a SyncRig builds the sync for one signed-in SyncComputer. Each test stores a
 * base version and last blob, sets the local text and scripts the replies for one path. It then
 * calls pull or schedulePush, moves the manual clock and settles. Last it checks the requests
 * sent, the local text, the stored base and last blob, and the steps the client was told of. A
 * parameter table covers what a pull decides; separate tests cover request contents, blob
 * encoding, debounce, 409 mends, account switches, in-flight edits, off-thread decoding and
 * time-outs.
 */
#include "Core/VersionedBlobSync.h"

#include "Core/SyncComputer.h"
#include "TestSupport/FakeCloudService.h"
#include "TestSupport/PoolHold.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/VersionedSyncStore.h"

#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace VersionedBlobSyncTests {
namespace {

using namespace std::chrono_literals;
using Reply = FakeCloudService::Reply;
using Step = VersionedBlobSync::Step;

namespace {

// Replies are scripted and requests read back under this one path, so every request count and
// method list in these tests is for this path alone.
const std::string kPath = "/api/sync/shared";

// Gives the word each step is recorded under; TextClient::reported matches on these words, so
// renaming one here changes what every expectation that names it finds.
const char *stepName(Step step)
{
    switch (step) {
    case Step::pushStarted:
        return "pushStarted";
    case Step::pushed:
        return "pushed";
    case Step::pushFailed:
        return "pushFailed";
    case Step::pullStarted:
        return "pullStarted";
    case Step::upToDate:
        return "upToDate";
    case Step::applied:
        return "applied";
    case Step::unreadable:
        return "unreadable";
    case Step::malformedReply:
        return "malformedReply";
    case Step::pullUnauthorized:
        return "pullUnauthorized";
    case Step::pullFailed:
        return "pullFailed";
    case Step::dropped:
        return "dropped";
    }
    // Only reached for a value outside the listed enumerators; it keeps the function returning a
    // string in that case too.
    return "?";
}

// The user's data is one text, and the blob is that text; a blob beginning with "bad" does not
// decode. Every step reported is kept as "<step> <version>".
class TextClient final : public VersionedBlobSync::Client
{
public:
    // The blob is the text unchanged, which is why the table can compare each pushed "blob" to the
    // case's local text.
    QString snapshotBlob() const override { return text; }
    // An empty text counts as no local data; under pushWhenLocalNotEmpty this is what keeps a pull
    // that finds no copy from pushing.
    bool hasLocalData() const override { return !text.isEmpty(); }
    // Decoding is split from assigning: the reader only checks the blob and returns a null
    // Assignment when it will not decode, and the text changes only when the returned closure
    // runs. The off-thread test relies on this split to see whether the decode or the assignment
    // has happened.
    Reader blobReader() override
    {
        return [this](const QString &blob) -> Assignment {
            if (blob.startsWith(QLatin1String("bad"))) {
                return nullptr;
            }
            // The blob is captured by value so the closure can run after the reader has returned;
            // it assigns the text and hands the same blob back.
            return [this, blob] {
                text = blob;
                return blob;
            };
        };
    }
    bool isEnabled() const override { return enabled; }
    // Keeps the steps in the order reported, so steps.back() is the last thing the sync said.
    void report(Step step, qint64 version) override
    {
        steps.push_back(std::string(stepName(step)) + " " + std::to_string(version));
    }

    // Prefix match: "applied" finds "applied 6", and "pullStarted" finds "pullStarted 0", so a
    // case may name a step with or without its version.
    bool reported(const std::string &step) const
    {
        return std::any_of(steps.begin(), steps.end(),
                           [&](const std::string &s) { return s.rfind(step, 0) == 0; });
    }

    QString text;
    // Read each time isEnabled is asked; tests flip it between arming and firing to see that both
    // moments consult it.
    bool enabled = true;
    std::vector<std::string> steps;
};

// The keys name where the last blob, base version and account are kept in the defaults.
// versionAtLeastOne makes only versions of 1 or more count as a copy, so the table's replies at 0
// and -2 are treated as no copy. pushWhenLocalNotEmpty pushes on no copy only when hasLocalData is
// true.
VersionedBlobSync::Config vocabularyRules()
{
    return {QStringLiteral("sync/shared"),
            QStringLiteral("lastBlob"),
            QStringLiteral("baseVersion"),
            QStringLiteral("account"),
            VersionedBlobSync::PresenceRule::versionAtLeastOne,
            VersionedBlobSync::NoCopyAction::pushWhenLocalNotEmpty};
}

// Same keys, but versionNotZero makes -2 a copy, and pushAlways pushes even an empty text when no
// copy exists, as the settings-rule cases check.
VersionedBlobSync::Config settingsRules()
{
    VersionedBlobSync::Config config = vocabularyRules();
    config.presence = VersionedBlobSync::PresenceRule::versionNotZero;
    config.noCopy = VersionedBlobSync::NoCopyAction::pushAlways;
    return config;
}

// One computer signed in as a@example.org with a sync of the text client.
class SyncRig
{
public:
    // The members are declared service, computer, client, sync, so everything the sync is built on
    // exists before it and outlives it.
    explicit SyncRig(VersionedBlobSync::Config config = vocabularyRules())
        : sync(std::move(config),
               {&computer.session, computer.account.get(), &computer.defaults, &computer.clock},
               client)
    { }

    // A nullopt leaves that key unwritten, as on a first run; the base is stored as a qint64 so
    // the sync and defaults.integer read it back as a number.
    void store(std::optional<qint64> base, std::optional<QString> last)
    {
        if (base) {
            computer.defaults.setValue(QStringLiteral("baseVersion"),
                                       QVariant::fromValue<qint64>(*base));
        }
        if (last) {
            computer.defaults.setValue(QStringLiteral("lastBlob"), *last);
        }
    }

    // Methods in the order the service received them, e.g. {"GET", "PUT"} for a pull followed by
    // its push.
    std::vector<std::string> methods() const
    {
        std::vector<std::string> result;
        for (const auto &request : service.requests(kPath)) {
            result.push_back(request.method);
        }
        return result;
    }

    // Only PUT bodies are kept, each parsed as JSON so tests can read "blob", "baseVersion" and
    // "deviceId" by key.
    std::vector<nlohmann::json> pushes() const
    {
        std::vector<nlohmann::json> result;
        for (const auto &request : service.requests(kPath)) {
            if (request.method == "PUT") {
                result.push_back(nlohmann::json::parse(request.body));
            }
        }
        return result;
    }

    // Every test asserts this is true before checking results; the time-out test's message reads a
    // false here as the pull still holding the sync.
    bool settle() { return SyncComputer::settle(sync); }

    FakeCloudService service;
    SyncComputer computer {service};
    TextClient client;
    VersionedBlobSync sync;
};

// Builds a GET answer; copyReply(5, "copy A") dumps as {"blob":"copy A","version":5}, keys sorted
// because the default nlohmann object is ordered.
std::string copyReply(qint64 version, const std::string &blob)
{
    return nlohmann::json {{"version", version}, {"blob", blob}}.dump();
}

// An answer of `json` and as many spaces again, cut after its first half: what arrives is `json`
// and some spaces, which reads, but the connection closed before the announced length.
Reply cutAnswer(const std::string &json)
{
    // With {"version":6} at 13 bytes, the body is 13 + 15 = 28 bytes; cut after its first 14
    // bytes, the whole JSON and one space arrive. The extra two spaces make the half run past the
    // JSON, so the part that arrives parses.
    Reply reply = Reply::json(json + std::string(json.size() + 2, ' '));
    reply.dropMidBody = true;
    return reply;
}

// MARK: The pull's decision

struct LargeCopy
{
    // The version the large reply announces.
    qint64 version;
    // Size of the blob string, filled with 'x'.
    std::size_t bytes;
};

// A pull scenario: the fields up to settingsRule set it up, and the fields from methods on state
// what must follow.
struct PullCase
{
    const char *name;
    std::optional<qint64> base;
    std::optional<QString> last;
    QString local;
    std::vector<Reply> replies;
    // Passed to pull; a forced pull installs the server's copy even when its version is older than
    // the base.
    bool force = false;
    // Selects settingsRules instead of vocabularyRules.
    bool settingsRule = false;

    // Expected methods on kPath, in order.
    std::vector<std::string> methods;
    QString localAfter;
    // nullopt means the base key must still be unwritten after the pull.
    std::optional<qint64> baseAfter;
    // Expected lastBlob(); nullopt means none is kept.
    std::optional<QString> lastAfter;
    // Matched as a prefix against the reported steps, not only the last one.
    const char *step;
    // A copy of this many bytes answers first, made when the case runs: built into the table it
    // would be made and copied at every start of the test program, once per test.
    std::optional<LargeCopy> largeCopy = std::nullopt;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const PullCase &c, std::ostream *os)
{
    *os << c.name;
}

class VersionedBlobSyncPullTest : public ::testing::TestWithParam<PullCase>
{
};

// Runs one table row: builds the rig with the row's rule, seeds state, queues the replies in order
// (the large copy, if any, answers the GET), pulls once and compares everything the row names.
TEST_P(VersionedBlobSyncPullTest, DecidesByVersionBlobAndLocalCopy)
{
    const PullCase &c = GetParam();
    SyncRig rig(c.settingsRule ? settingsRules() : vocabularyRules());
    rig.store(c.base, c.last);
    rig.client.text = c.local;
    // Built here rather than in the table so megabytes of 'x' are made only when this row runs.
    if (c.largeCopy) {
        rig.service.script(kPath,
                           Reply::json(copyReply(c.largeCopy->version,
                                                 std::string(c.largeCopy->bytes, 'x'))));
    }
    for (const Reply &reply : c.replies) {
        rig.service.script(kPath, reply);
    }

    rig.sync.pull(c.force);
    ASSERT_TRUE(rig.settle()) << c.name;

    EXPECT_EQ(rig.methods(), c.methods) << c.name;
    EXPECT_EQ(rig.client.text, c.localAfter) << c.name;
    // integer() yields nullopt for an unwritten key, which is how a row asserts the base was never
    // stored.
    EXPECT_EQ(rig.computer.defaults.integer(QStringLiteral("baseVersion")), c.baseAfter) << c.name;
    EXPECT_EQ(rig.sync.lastBlob(), c.lastAfter) << c.name;
    EXPECT_TRUE(rig.client.reported(c.step))
        << c.name << ": " << testing::PrintToString(rig.client.steps);
    // Every push in the table carries the local text as set and the stored base, or 0 when none
    // was stored: the "no copy" row pushes B with baseVersion 0.
    for (const nlohmann::json &push : rig.pushes()) {
        EXPECT_EQ(push.at("blob"), c.local.toStdString()) << c.name;
        EXPECT_EQ(push.at("baseVersion"), c.base.value_or(0)) << c.name;
    }
}

// Most rows store A as the last blob at base 5; a local text equal to A means nothing changed
// since the last sync.
const QString A = QStringLiteral("copy A");
// A local B against a last blob A is an edit not yet pushed.
const QString B = QStringLiteral("copy B");

// Highlights: an equal version with local equal to the last blob sends nothing; an equal version
// with an edit, or no last blob, is pushed, and the PUT's version becomes the base. A newer copy
// wins over an unpushed local edit. An undecodable copy advances the base and records its blob,
// but keeps the local text; a 2 MB copy is unreadable and not kept, while a 5 MB one fails the
// pull. Malformed replies, 401 and 500 leave everything as stored; 404 and an empty body mean no
// copy.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionedBlobSyncPullTest,
    ::testing::Values(
        PullCase {"in step sends nothing",
                  5,
                  A,
                  A,
                  {Reply::json(copyReply(5, "copy A"))},
                  false,
                  false,
                  {"GET"},
                  A,
                  5,
                  A,
                  "upToDate 5"},
        PullCase {"an edit on an equal base is pushed",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(5, "copy A")), Reply::json(R"({"version":6})")},
                  false,
                  false,
                  {"GET", "PUT"},
                  B,
                  6,
                  B,
                  "pushed 6"},
        PullCase {"nothing sent yet on an equal base is pushed",
                  5,
                  std::nullopt,
                  A,
                  {Reply::json(copyReply(5, "copy A")), Reply::json(R"({"version":6})")},
                  false,
                  false,
                  {"GET", "PUT"},
                  A,
                  6,
                  A,
                  "pushed 6"},
        PullCase {"a newer copy replaces the local one and is not pushed back",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(6, "copy C"))},
                  false,
                  false,
                  {"GET"},
                  "copy C",
                  6,
                  "copy C",
                  "applied 6"},
        PullCase {"a forced pull installs even an older copy",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(3, "copy C"))},
                  true,
                  false,
                  {"GET"},
                  "copy C",
                  3,
                  "copy C",
                  "applied 3"},
        PullCase {"no copy: local data is pushed",
                  std::nullopt,
                  std::nullopt,
                  B,
                  {Reply::json("{}"), Reply::json(R"({"version":1})")},
                  false,
                  false,
                  {"GET", "PUT"},
                  B,
                  1,
                  B,
                  "pushed 1"},
        PullCase {"no copy and no local data: nothing is sent",
                  std::nullopt,
                  std::nullopt,
                  "",
                  {Reply::json("{}")},
                  false,
                  false,
                  {"GET"},
                  "",
                  std::nullopt,
                  std::nullopt,
                  "pullStarted"},
        PullCase {"version 0 is no copy",
                  std::nullopt,
                  std::nullopt,
                  "",
                  {Reply::json(copyReply(0, "copy C"))},
                  false,
                  false,
                  {"GET"},
                  "",
                  std::nullopt,
                  std::nullopt,
                  "pullStarted"},
        PullCase {"settings rule: no copy always pushes",
                  std::nullopt,
                  std::nullopt,
                  "",
                  {Reply::json("{}"), Reply::json(R"({"version":1})")},
                  false,
                  true,
                  {"GET", "PUT"},
                  "",
                  1,
                  "",
                  "pushed 1"},
        PullCase {"settings rule: a negative version is a copy",
                  std::nullopt,
                  std::nullopt,
                  B,
                  {Reply::json(copyReply(-2, "copy C"))},
                  true,
                  true,
                  {"GET"},
                  "copy C",
                  -2,
                  "copy C",
                  "applied -2"},
        PullCase {"vocabulary rule: a negative version is no copy",
                  std::nullopt,
                  std::nullopt,
                  "",
                  {Reply::json(copyReply(-2, "copy C"))},
                  true,
                  false,
                  {"GET"},
                  "",
                  std::nullopt,
                  std::nullopt,
                  "pullStarted"},
        PullCase {"a copy that does not decode is recorded and the local data kept",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(6, "bad copy"))},
                  false,
                  false,
                  {"GET"},
                  B,
                  6,
                  "bad copy",
                  "unreadable 6"},
        PullCase {"a 2 MB copy is neither decoded nor kept",
                  5,
                  A,
                  B,
                  {},
                  false,
                  false,
                  {"GET"},
                  B,
                  6,
                  std::nullopt,
                  "unreadable 6",
                  LargeCopy {6, 2 * 1024 * 1024}},
        // A reply the sync cannot read says nothing about the account's copy: the round fails,
        // and nothing is pushed over a copy that may well be there.
        PullCase {"a version in quotes fails the round",
                  5,
                  A,
                  B,
                  {Reply::json(R"({"version":"6","blob":"copy C"})")},
                  false,
                  true,
                  {"GET"},
                  B,
                  5,
                  A,
                  "malformedReply"},
        PullCase {"a version with a fraction fails the round",
                  5,
                  A,
                  B,
                  {Reply::json(R"({"version":6.5,"blob":"copy C"})")},
                  false,
                  false,
                  {"GET"},
                  B,
                  5,
                  A,
                  "malformedReply"},
        PullCase {"a blob that is a number fails the round",
                  std::nullopt,
                  std::nullopt,
                  B,
                  {Reply::json(R"({"version":6,"blob":42})")},
                  false,
                  true,
                  {"GET"},
                  B,
                  std::nullopt,
                  std::nullopt,
                  "malformedReply"},
        PullCase {"a reply that is not JSON fails the round",
                  std::nullopt,
                  std::nullopt,
                  B,
                  {Reply::json("<html><body>502 Bad Gateway</body></html>")},
                  false,
                  true,
                  {"GET"},
                  B,
                  std::nullopt,
                  std::nullopt,
                  "malformedReply"},
        PullCase {"a reply that is a JSON array fails the round",
                  std::nullopt,
                  std::nullopt,
                  B,
                  {Reply::json("[]")},
                  false,
                  true,
                  {"GET"},
                  B,
                  std::nullopt,
                  std::nullopt,
                  "malformedReply"},
        PullCase {"a reply nested deeper than any reply fails the round",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(6, "copy C")
                                   .insert(1,
                                           R"("x":)" + std::string(300, '[') + std::string(300, ']')
                                               + ","))},
                  false,
                  false,
                  {"GET"},
                  B,
                  5,
                  A,
                  "malformedReply"},
        PullCase {"a reply past its bound fails the round",
                  5,
                  A,
                  B,
                  {},
                  false,
                  false,
                  {"GET"},
                  B,
                  5,
                  A,
                  "pullFailed",
                  LargeCopy {6, 5 * 1024 * 1024}},
        // The answers that do say the account holds no copy.
        PullCase {"404 is no copy: the local data is pushed",
                  std::nullopt,
                  std::nullopt,
                  B,
                  {Reply::json(R"({"error":"not found"})", 404), Reply::json(R"({"version":1})")},
                  false,
                  true,
                  {"GET", "PUT"},
                  B,
                  1,
                  B,
                  "pushed 1"},
        PullCase {"an empty body is no copy: the local data is pushed",
                  std::nullopt,
                  std::nullopt,
                  B,
                  {Reply::json(""), Reply::json(R"({"version":1})")},
                  false,
                  true,
                  {"GET", "PUT"},
                  B,
                  1,
                  B,
                  "pushed 1"},
        PullCase {"a PUT answered with a page that is not JSON stores nothing",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(5, "copy A")), Reply::json("<html>ok</html>")},
                  false,
                  false,
                  {"GET", "PUT"},
                  B,
                  5,
                  A,
                  "pushFailed"},
        PullCase {"401 changes nothing",
                  5,
                  A,
                  B,
                  {Reply::json("{}", 401)},
                  false,
                  false,
                  {"GET"},
                  B,
                  5,
                  A,
                  "pullUnauthorized"},
        PullCase {"a server error changes nothing",
                  5,
                  A,
                  B,
                  {Reply::json("{}", 500)},
                  false,
                  false,
                  {"GET"},
                  B,
                  5,
                  A,
                  "pullFailed"},
        PullCase {"a PUT answered without a version keeps the base and stores the blob",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(5, "copy A")), Reply::json("{}")},
                  false,
                  false,
                  {"GET", "PUT"},
                  B,
                  5,
                  B,
                  "pushed 5"},
        PullCase {"a push whose answer is cut stores nothing, though its first half reads",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(5, "copy A")), cutAnswer(R"({"version":6})")},
                  false,
                  false,
                  {"GET", "PUT"},
                  B,
                  5,
                  A,
                  "pushFailed"},
        PullCase {"a refused push stores nothing",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(5, "copy A")), Reply::json("{}", 500)},
                  false,
                  false,
                  {"GET", "PUT"},
                  B,
                  5,
                  A,
                  "pushFailed"},
        PullCase {"a push answered 401 fails",
                  5,
                  A,
                  B,
                  {Reply::json(copyReply(5, "copy A")), Reply::json("{}", 401)},
                  false,
                  false,
                  {"GET", "PUT"},
                  B,
                  5,
                  A,
                  "pushFailed"}),
    [](const auto &info) {
        // gtest parameter names may hold only letters, digits and '_', so each other character
        // becomes '_': "401 changes nothing" gives "401_changes_nothing".
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// MARK: Requests

TEST(VersionedBlobSync, PushesCarryTheTokenTheBaseAndOneDeviceIdentifier)
{
    // One answer of "{}" serves all three requests: the GET reads as no copy, so B is pushed; the
    // PUTs carry no version, so the base stays unchanged.
    SyncRig rig;
    rig.client.text = B;
    rig.service.respond(kPath, Reply::json("{}"));
    rig.sync.pull(false);
    ASSERT_TRUE(rig.settle());
    rig.client.text = QStringLiteral("copy B2");
    rig.sync.schedulePush();
    // Advancing by exactly pushDelay is enough to fire the debounced push.
    rig.computer.clock.advance(VersionedBlobSync::pushDelay);
    ASSERT_TRUE(rig.settle());

    const auto requests = rig.service.requests(kPath);
    // The GET, the push that follows the pull, and the debounced push of "copy B2".
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-a");
    EXPECT_TRUE(requests[0].body.empty());
    // The GET sends no body, so it must not claim a content type.
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    for (const auto &put : {requests[1], requests[2]}) {
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.header("Authorization"), "Bearer tok-a");
        EXPECT_EQ(put.header("Content-Type"), "application/json");
    }
    const auto first = nlohmann::json::parse(requests[1].body);
    const auto second = nlohmann::json::parse(requests[2].body);
    EXPECT_EQ(first.at("blob"), "copy B");
    EXPECT_EQ(second.at("blob"), "copy B2");
    // No base was ever stored, so the first push starts from 0.
    EXPECT_EQ(first.at("baseVersion"), 0);
    ASSERT_TRUE(first.at("deviceId").is_string());
    // The device identifier is kept in the keychain under "cloudDeviceID" and reused, so both
    // pushes carry the same one.
    EXPECT_EQ(QString::fromStdString(first.at("deviceId")),
              rig.computer.keychain.get("cloudDeviceID"))
        << "made by the first push and kept in the keychain";
    EXPECT_EQ(second.at("deviceId"), first.at("deviceId"));
}

// The blob form is pinned exactly: no spaces, keys sorted at every level ("replacements" before
// "terms", "b" before "id" before "phrase"), "/" written as "\/", non-ASCII letters left as they
// are, quotes and newlines escaped.
TEST(VersionedBlobSync, BlobTextIsCompactSortedAndEscapesSlashes)
{
    const Json::Object value = {{"terms", {"a/b", "Zoë", "say \"hi\"\n"}},
                                {"replacements", {{{"phrase", "p"}, {"id", "X"}, {"b", true}}}}};
    EXPECT_EQ(VersionedBlobSync::encodeBlob(value),
              QStringLiteral(R"({"replacements":[{"b":true,"id":"X","phrase":"p"}],)"
                             R"("terms":["a\/b","Zoë","say \"hi\"\n"]})"));
}

// MARK: The debounce

TEST(VersionedBlobSync, EditsWithinTwoSecondsGoOutAsOnePushOfTheLastState)
{
    // Timeline: edit at 0 ms, second edit at 1500 ms restarts the delay, 3499 ms passes with
    // nothing sent, and at 3500 ms, 2 s after the last edit, exactly one PUT goes out with the
    // latest text on base 4.
    SyncRig rig;
    rig.store(4, A);
    rig.client.text = QStringLiteral("first edit");
    rig.sync.schedulePush();
    rig.computer.clock.advance(1500ms);
    rig.client.text = B;
    rig.sync.schedulePush();
    rig.computer.clock.advance(1999ms);
    // Gives the event loop time to send anything already due, so an empty list means nothing was
    // due rather than nothing processed.
    QTest::qWait(20);
    EXPECT_TRUE(rig.methods().empty())
        << "3.5 s after the first edit, 2 s less 1 ms after the last";

    rig.computer.clock.advance(1ms);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.methods(), std::vector<std::string>({"PUT"}));
    ASSERT_EQ(rig.pushes().size(), 1u);
    EXPECT_EQ(rig.pushes()[0].at("blob"), "copy B");
    EXPECT_EQ(rig.pushes()[0].at("baseVersion"), 4);
}

TEST(VersionedBlobSync, APushThatWouldSendTheLastBlobSendsNothing)
{
    SyncRig rig;
    rig.store(4, A);
    rig.client.text = B;
    rig.sync.schedulePush();
    // The text is read when the push fires, not when it is scheduled; at firing it equals the
    // stored last blob A, so there is nothing to send.
    rig.client.text = A; // edited and edited back
    rig.computer.clock.advance(VersionedBlobSync::pushDelay);
    ASSERT_TRUE(rig.settle());
    QTest::qWait(20);
    EXPECT_TRUE(rig.methods().empty());
}

// Three checks: signed out, neither schedulePush nor pull sends anything; switched off,
// schedulePush arms nothing; armed while on and switched off before firing, the push sends
// nothing.
TEST(VersionedBlobSync, NoPushIsArmedSignedOutOrSwitchedOffAndAPushFiringSwitchedOffSendsNothing)
{
    {
        FakeCloudService service;
        // Built with an empty token, which the test treats as signed out.
        SyncComputer signedOut(service, QString());
        TextClient client;
        client.text = B;
        VersionedBlobSync sync(
            vocabularyRules(),
            {&signedOut.session, signedOut.account.get(), &signedOut.defaults, &signedOut.clock},
            client);
        sync.schedulePush();
        EXPECT_FALSE(sync.isPushArmed()) << "signed out";
        sync.pull(false);
        ASSERT_TRUE(SyncComputer::settle(sync));
        EXPECT_EQ(service.requestCount(), 0u);
    }
    SyncRig rig;
    rig.client.text = B;
    rig.client.enabled = false;
    rig.sync.schedulePush();
    EXPECT_FALSE(rig.sync.isPushArmed()) << "switched off";

    rig.client.enabled = true;
    rig.sync.schedulePush();
    EXPECT_TRUE(rig.sync.isPushArmed());
    rig.client.enabled = false;
    rig.computer.clock.advance(VersionedBlobSync::pushDelay);
    ASSERT_TRUE(rig.settle());
    QTest::qWait(20);
    EXPECT_TRUE(rig.methods().empty()) << "switched off before the push fired";
}

// MARK: Mends

TEST(VersionedBlobSync, AServiceAnsweringEveryPushWith409GetsOneForcedPullPerPush)
{
    // Every PUT is refused with 409 and every GET reads as no copy, so each push leads to one
    // forced pull and one more push, and then the mend stops instead of looping.
    SyncRig rig;
    rig.client.text = B;
    rig.service.serve(kPath, [](const FakeCloudService::Request &request) {
        return request.method == "PUT" ? Reply::json(R"({"error":"conflict"})", 409)
                                       : Reply::json("{}");
    });
    rig.sync.pull(false);
    ASSERT_TRUE(rig.settle());
    QTest::qWait(100);
    EXPECT_EQ(rig.methods(), std::vector<std::string>({"GET", "PUT", "GET", "PUT"}))
        << "the pull, its push, the forced pull and its push: then it stops";
    // The round ends on the failed second push, with the base still 0 and the local text
    // untouched.
    EXPECT_EQ(rig.client.steps.back(), "pushFailed 0");
    EXPECT_EQ(rig.client.text, B);

    // The next edit starts afresh, with the same bound.
    rig.client.text = QStringLiteral("copy B2");
    rig.sync.schedulePush();
    rig.computer.clock.advance(VersionedBlobSync::pushDelay);
    ASSERT_TRUE(rig.settle());
    QTest::qWait(100);
    // The four earlier requests plus PUT, forced GET, PUT: the bound applies again to the new
    // edit.
    EXPECT_EQ(rig.methods().size(), 7u) << "PUT, forced GET, PUT";
}

// GET at 5 equal to the base, push of B refused with 409, forced GET finds version 7 "copy C",
// which is installed with its version and blob as the new base and last blob.
TEST(VersionedBlobSync, A409EndsWithTheServerCopyInstalled)
{
    SyncRig rig;
    rig.store(5, A);
    rig.client.text = B;
    rig.service.script(kPath, Reply::json(copyReply(5, "copy A")));
    rig.service.script(kPath, Reply::json(R"({"error":"conflict"})", 409));
    rig.service.script(kPath, Reply::json(copyReply(7, "copy C")));
    rig.sync.pull(false);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.methods(), std::vector<std::string>({"GET", "PUT", "GET"}));
    EXPECT_EQ(rig.client.text, QStringLiteral("copy C"));
    EXPECT_EQ(rig.sync.baseVersion(), 7);
    EXPECT_EQ(rig.sync.lastBlob(), QStringLiteral("copy C"));
}

// The store keeps one copy per token and raises its version on each accepted push: the first push
// makes a version 1, six edits reach 7. A late edit pending at the switch must not reach b; b's
// lower version 3 is installed anyway, and the late edit is gone when a comes back.
TEST(VersionedBlobSync, AfterASignInToAnotherAccountThatAccountsCopyIsInstalledNotOverwritten)
{
    FakeCloudService service;
    VersionedSyncStore store(service, kPath);
    store.seed("tok-b", 3, "copy of b");
    SyncComputer computer(service);
    TextClient client;
    VersionedBlobSync sync(
        vocabularyRules(),
        {&computer.session, computer.account.get(), &computer.defaults, &computer.clock}, client);
    client.text = QStringLiteral("copy of a");
    // start() pulls; a holds no copy and the text is not empty, so the text is pushed and becomes
    // version 1.
    sync.start(); // a has no copy yet: version 1
    ASSERT_TRUE(SyncComputer::settle(sync));
    for (int edit = 1; edit <= 6; ++edit) { // account a reaches version 7
        client.text = QStringLiteral("copy of a, edit %1").arg(edit);
        sync.schedulePush();
        computer.clock.advance(VersionedBlobSync::pushDelay);
        ASSERT_TRUE(SyncComputer::settle(sync));
    }
    ASSERT_EQ(store.copy("tok-a").version, 7);
    ASSERT_EQ(sync.baseVersion(), 7);

    // An edit made under a is still waiting when the user switches to b.
    client.text = QStringLiteral("late edit of a");
    sync.schedulePush();
    // Sign-out and sign-in come before the pending push fires, so it fires under b.
    computer.account->signOut();
    ASSERT_TRUE(computer.signIn(QStringLiteral("tok-b"), QStringLiteral("b@example.org")));
    ASSERT_TRUE(SyncComputer::settle(sync));
    computer.clock.advance(VersionedBlobSync::pushDelay);
    ASSERT_TRUE(SyncComputer::settle(sync));

    EXPECT_EQ(client.text, QStringLiteral("copy of b")) << "b's copy, though its version is lower";
    EXPECT_EQ(sync.baseVersion(), 3);
    EXPECT_EQ(store.copy("tok-b").version, 3) << "nothing of a was pushed over b's copy";
    EXPECT_EQ(store.copy("tok-b").blob, "copy of b");
    // The defaults record which account the stored base and blob belong to.
    EXPECT_EQ(computer.defaults.string(QStringLiteral("account")), QStringLiteral("b@example.org"));
    for (const auto &request : service.requests(kPath)) {
        EXPECT_FALSE(request.method == "PUT" && request.header("Authorization") == "Bearer tok-b")
            << "a push under b: " << request.body;
    }

    // Back to a: its copy again, at its own version.
    computer.account->signOut();
    ASSERT_TRUE(computer.signIn(QStringLiteral("tok-a"), QStringLiteral("a@example.org")));
    ASSERT_TRUE(SyncComputer::settle(sync));
    EXPECT_EQ(client.text, QStringLiteral("copy of a, edit 6"));
    EXPECT_EQ(sync.baseVersion(), 7);
    EXPECT_EQ(store.copy("tok-a").version, 7);
    EXPECT_EQ(store.copy("tok-b").version, 3);

    // To c, with nothing edited: c's older copy is not mistaken for one already in step.
    store.seed("tok-c", 2, "copy of c");
    computer.account->signOut();
    ASSERT_TRUE(computer.signIn(QStringLiteral("tok-c"), QStringLiteral("c@example.org")));
    ASSERT_TRUE(SyncComputer::settle(sync));
    EXPECT_EQ(client.text, QStringLiteral("copy of c"));
    EXPECT_EQ(sync.baseVersion(), 2);
}

// Each store answer takes 300 ms; the debounced push fires while the first PUT is still unanswered
// and must wait for it, then push on the version that PUT produced.
TEST(VersionedBlobSync, AnEditMadeWhileAPushIsInFlightIsPushedAfterIt)
{
    FakeCloudService service;
    VersionedSyncStore store(service, kPath);
    store.setDelay(300ms);
    SyncComputer computer(service);
    TextClient client;
    client.text = QStringLiteral("first");
    VersionedBlobSync sync(
        vocabularyRules(),
        {&computer.session, computer.account.get(), &computer.defaults, &computer.clock}, client);
    sync.start(); // GET, then the PUT of "first", 300 ms each
    // Two requests seen means the GET has been answered and the PUT of "first" is under way.
    ASSERT_TRUE(service.waitForRequests(kPath, 2));
    ASSERT_TRUE(sync.isBusy());

    client.text = QStringLiteral("second");
    sync.schedulePush();
    computer.clock.advance(VersionedBlobSync::pushDelay); // fires while "first" is in flight
    ASSERT_TRUE(SyncComputer::settle(sync));

    const auto requests = service.requests(kPath);
    ASSERT_EQ(requests.size(), 3u);
    const auto second = nlohmann::json::parse(requests[2].body);
    EXPECT_EQ(second.at("blob"), "second");
    // The first push made version 1, so the second builds on it and the store ends at 2.
    EXPECT_EQ(second.at("baseVersion"), 1) << "on the version the first push made";
    EXPECT_EQ(store.copy("tok-a").version, 2);
    EXPECT_EQ(store.copy("tok-a").blob, "second");
    EXPECT_EQ(client.text, QStringLiteral("second"));
    EXPECT_EQ(sync.lastBlob(), QStringLiteral("second"));
}

// The GET is answered only after the sign-out, so its version 9 copy must not be installed; the
// step is reported as dropped with version 0 and nothing is stored.
TEST(VersionedBlobSync, AnAnswerForAnAccountSignedOutMeanwhileIsIgnored)
{
    FakeCloudService service;
    VersionedSyncStore store(service, kPath);
    store.seed("tok-a", 9, "copy of a");
    store.setDelay(300ms);
    SyncComputer computer(service);
    TextClient client;
    client.text = B;
    VersionedBlobSync sync(
        vocabularyRules(),
        {&computer.session, computer.account.get(), &computer.defaults, &computer.clock}, client);
    sync.pull(false);
    ASSERT_TRUE(service.waitForRequests(kPath, 1));
    computer.account->signOut();
    ASSERT_TRUE(SyncComputer::settle(sync));
    EXPECT_EQ(client.text, B);
    EXPECT_EQ(sync.baseVersion(), 0);
    EXPECT_FALSE(sync.lastBlob().has_value());
    EXPECT_EQ(client.steps.back(), "dropped 0");
}

// A reply may carry a copy of a megabyte: it is read, and the copy decoded, on the thread pool, and
// only the assignment of what was decoded runs on the main thread. With every pool thread taken,
// the pull waits once its answer has arrived; let through, the reading ends and the decoding waits
// in turn (the hold taken again queues behind the reading); let through again, the copy is
// installed, unless the account signed out meanwhile: then that copy is dropped.
TEST(VersionedBlobSync, TheReplyIsReadAndItsCopyDecodedOffTheMainThread)
{
    // Runs the same steps twice, differing only in whether the account signs out while the decode
    // waits.
    for (const bool signOutMeanwhile : {false, true}) {
        SCOPED_TRACE(signOutMeanwhile ? "signed out meanwhile" : "still signed in");
        SyncRig rig;
        rig.store(5, A);
        rig.client.text = A;
        rig.service.script(kPath, Reply::json(copyReply(6, "copy B")));
        // PoolHold keeps the thread pool's threads busy, so nothing queued on the pool runs until
        // the hold is released.
        auto hold = std::make_unique<PoolHold>();
        rig.sync.pull(false);
        ASSERT_TRUE(rig.service.waitForRequests(kPath, 1));
        // The response has fully arrived; the events processed next would apply it if the reply
        // were read on the main thread.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return rig.computer.session.transfersInFlight() == 0; }, 5000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(rig.client.reported("applied")) << "the reply was read on the main thread";

        // Releasing and at once holding again lets the already queued reading run, while the
        // decode it queues lands behind the new hold.
        hold.reset();
        hold = std::make_unique<PoolHold>();
        // Several passes of the event loop, so a decode done on the main thread would have had its
        // chance to change the text.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(rig.client.text, A) << "the copy was decoded on the main thread";
        EXPECT_FALSE(rig.client.reported("applied"));
        if (signOutMeanwhile) {
            // Signing out while the decoded copy is still waiting on the pool makes its assignment
            // obsolete.
            rig.computer.account->signOut();
        }
        hold.reset();
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(rig.client.text, signOutMeanwhile ? A : B);
        EXPECT_EQ(rig.sync.baseVersion(), signOutMeanwhile ? 5 : 6);
        // Signed out, the copy is dropped and base 5 stays; otherwise "copy B" is applied at
        // version 6.
        EXPECT_EQ(rig.client.steps.back(), signOutMeanwhile ? "dropped 0" : "applied 6");
    }
}

// A pull whose answer trickles in never pauses, yet ends at its time-out: the sync is free again,
// and an edit made meanwhile goes out.
TEST(VersionedBlobSync, APullThatTricklesEndsAtItsTimeOutAndTheSyncGoesOn)
{
    // The session is given the manual clock, so its request time-out runs on clock.advance rather
    // than on real time.
    SyncRig rig(settingsRules());
    rig.computer.session.setClock(rig.computer.clock);
    rig.store(5, A);
    rig.client.text = A;
    // 100 000 trailing spaces, sent a piece every 20 ms, keep the answer arriving for far longer
    // than the test waits.
    Reply trickling = Reply::json(copyReply(6, "copy C") + std::string(100000, ' '));
    trickling.trickle = 20ms;
    rig.service.script(kPath, trickling);

    rig.sync.pull(false);
    // Three pieces received shows the pull is mid-answer and still receiving when the edit is
    // made.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto seen = rig.service.requests(kPath);
            return !seen.empty() && seen[0].trickled >= 3;
        },
        5000));
    rig.client.text = B;
    rig.sync.schedulePush();
    // The push is due now, but the pull still holds the sync, so it waits.
    rig.computer.clock.advance(VersionedBlobSync::pushDelay);
    EXPECT_TRUE(rig.sync.isBusy());
    // Brings the total advance to defaultTimeout since the pull began, which ends it as pullFailed
    // and lets the waiting push go out.
    rig.computer.clock.advance(CloudRequest::defaultTimeout - VersionedBlobSync::pushDelay);
    ASSERT_TRUE(rig.settle()) << "the pull still holds the sync";
    // The timed-out pull must also close its connection, not just stop reading from it.
    EXPECT_TRUE(rig.service.waitForClose(kPath, 0, 2s).has_value())
        << "the pull's connection stayed open";
    EXPECT_TRUE(rig.client.reported("pullFailed")) << testing::PrintToString(rig.client.steps);
    // Only the failed GET and the deferred PUT of B reach the service.
    EXPECT_EQ(rig.methods(), std::vector<std::string>({"GET", "PUT"}));
    EXPECT_EQ(rig.client.text, B);
    EXPECT_EQ(rig.sync.lastBlob(), B);
}

} // namespace

} // namespace
} // namespace VersionedBlobSyncTests
