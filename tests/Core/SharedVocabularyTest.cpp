/*
 * Tests SharedVocabulary, which keeps the user's terms and replacement rules in UserDefaults. It
 * syncs both lists as one JSON blob to a versioned service path through its VersionedBlobSync.
 * VocabularyRig builds a SyncComputer on a FakeCloudService, and make() constructs the vocabulary
 * from that computer's defaults, session, account and clock. settle drives the asynchronous sync
 * to rest, and firePush advances the clock by pushDelay so an armed push goes out. Tests in order
 * cover the blob's exact encoding and decoding, list storage and filtering, legacy migration,
 * version-based pull and push decisions, signed-out editing, logging and copies that cannot be
 * used.
 */
#include "Core/SharedVocabulary.h"

#include "Core/DebugLogCapture.h"
#include "Core/SyncComputer.h"
#include "TestSupport/FakeCloudService.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/VersionedSyncStore.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace SharedVocabularyTests {
namespace {

using namespace std::chrono_literals;
using Reply = FakeCloudService::Reply;

namespace {

// Every vocabulary request is expected on this path; methods and pushedBlobs filter the fake's
// request log by it.
const std::string kPath = "/api/sync/shared";

// The id is parsed from its text form, and a rule is enabled unless told otherwise.
Replacement rule(const char *id, const QString &phrase, const QString &expansion,
                 bool enabled = true)
{
    Replacement replacement;
    replacement.id = QUuid(QString::fromLatin1(id));
    replacement.phrase = phrase;
    replacement.expansion = expansion;
    replacement.isEnabled = enabled;
    return replacement;
}

const Replacement kRule =
    rule("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", QStringLiteral("w/o"), QStringLiteral("without"));

// One computer with its vocabulary on the fake service (signed in as a@example.org unless the
// token is empty). Fill the defaults before make() when the test needs stored lists.
class VocabularyRig
{
public:
    explicit VocabularyRig(const QString &token = QStringLiteral("tok-a"))
        : computer(service, token)
    { }

    // Any earlier vocabulary is replaced. The stored lists are read at construction, so defaults
    // must be set first.
    SharedVocabulary &make()
    {
        vocabulary = std::make_unique<SharedVocabulary>(SharedVocabulary::Services {
            &computer.defaults, &computer.session, computer.account.get(), &computer.clock});
        return *vocabulary;
    }

    // Runs the vocabulary's sync through SyncComputer::settle. Tests assert true before looking at
    // requests or state.
    bool settle() { return SyncComputer::settle(vocabulary->sync()); }
    // A push waits pushDelay after it is armed, so advancing exactly that much sends an armed push
    // and does nothing otherwise.
    void firePush() { computer.clock.advance(VersionedBlobSync::pushDelay); }

    // Methods are listed in request order, so {"GET", "PUT"} means a pull followed by a push.
    std::vector<std::string> methods() const
    {
        std::vector<std::string> result;
        for (const auto &request : service.requests(kPath)) {
            result.push_back(request.method);
        }
        return result;
    }

    // at("blob") throws if a PUT body has no blob field, which fails the test instead of passing
    // silently.
    std::vector<std::string> pushedBlobs() const
    {
        std::vector<std::string> result;
        for (const auto &request : service.requests(kPath)) {
            if (request.method == "PUT") {
                result.push_back(nlohmann::json::parse(request.body).at("blob"));
            }
        }
        return result;
    }

    FakeCloudService service;
    SyncComputer computer;
    std::unique_ptr<SharedVocabulary> vocabulary;
};

// Builds the service's reply for a stored copy: its version and the blob text.
std::string copyReply(qint64 version, const QString &blob)
{
    return nlohmann::json {{"version", version}, {"blob", blob.toStdString()}}.dump();
}

// rfind with position 0 only matches at the start, so this keeps lines that begin with "vocab: ".
std::vector<std::string> vocabLines(const DebugLogCapture &log)
{
    std::vector<std::string> lines;
    for (const std::string &line : log.lines()) {
        if (line.rfind("vocab: ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// MARK: The blob

TEST(SharedVocabularyBlob, IsTheCompactSortedJsonOfBothLists)
{
    // Object keys are sorted, so replacements come before terms and rule keys read expansion, id,
    // isEnabled, phrase. No whitespace is written and "/" is escaped as "\/". Terms and rules keep
    // the order given; they are not sorted.
    EXPECT_EQ(SharedVocabulary::blob({}, {}), QStringLiteral(R"({"replacements":[],"terms":[]})"));
    const Replacement off = rule("0A1B2C3D-0000-4000-8000-00000000000F", QStringLiteral("ty"),
                                 QStringLiteral("thank \"you\""), false);
    EXPECT_EQ(
        SharedVocabulary::blob(
            {QStringLiteral("Kubernetes"), QStringLiteral("Zoë"), QStringLiteral("CI/CD")},
            {kRule, off}),
        QStringLiteral(
            R"({"replacements":[)"
            R"({"expansion":"without","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","isEnabled":true,"phrase":"w\/o"},)"
            R"({"expansion":"thank \"you\"","id":"0A1B2C3D-0000-4000-8000-00000000000F","isEnabled":false,"phrase":"ty"}],)"
            R"("terms":["Kubernetes","Zoë","CI\/CD"]})"));
}

// The strings mix control characters, escapes, non-BMP text and an empty string. The dedicated
// writer must match VersionedBlobSync::encodeBlob of the same object byte for byte. isEnabled is
// true only for the empty text, so both booleans are written.
TEST(SharedVocabularyBlob, IsWrittenExactlyAsTheGenericEncodingWritesIt)
{
    const QStringList tricky {QStringLiteral("a/b\\c\"d"), QStringLiteral("tab\there\nline\r"),
                              QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f) + QChar(0x08)
                                  + QChar(0x0c),
                              QStringLiteral("Zoë 日本語 😀"), QString()};
    QList<Replacement> rules;
    for (const QString &text : tricky) {
        rules << rule("0A1B2C3D-0000-4000-8000-00000000000F", text, text + QStringLiteral("/x"),
                      text.isEmpty());
    }
    Json::Object generic = Json::Object::object();
    generic["terms"] = Json::Object::array();
    for (const QString &term : tricky) {
        generic["terms"].push_back(Json::toStd(term));
    }
    generic["replacements"] = Json::Object::array();
    for (const Replacement &replacement : rules) {
        generic["replacements"].push_back(replacement.toJson());
    }
    EXPECT_EQ(SharedVocabulary::blob(tricky, rules), VersionedBlobSync::encodeBlob(generic));
}

TEST(SharedVocabularyBlob, DecodesWhatItEncodesAndNothingOfAnotherShape)
{
    const QStringList terms {QStringLiteral("CI/CD"), QString(), QStringLiteral("日本語")};
    // An empty term survives the round trip; decoding does not drop blank terms.
    const auto payload = SharedVocabulary::decodeBlob(SharedVocabulary::blob(terms, {kRule}));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->terms, terms);
    EXPECT_EQ(payload->replacements, QList<Replacement>({kRule}));

    // Each of these is rejected whole: empty or non-JSON text, a non-object, a missing list, a
    // list or term of the wrong type, a rule without isEnabled, an id that is not a UUID, and
    // trailing text after the object.
    const char *const undecodable[] = {
        "",
        "not json",
        "[]",
        R"({"terms":[]})",
        R"({"replacements":[]})",
        R"({"replacements":[],"terms":"Kubernetes"})",
        R"({"replacements":[],"terms":[1]})",
        R"({"replacements":{},"terms":[]})",
        R"({"replacements":[{"expansion":"x","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"y"}],"terms":[]})",
        R"({"replacements":[{"expansion":"x","id":"not-a-uuid","isEnabled":true,"phrase":"y"}],"terms":[]})",
        R"({"replacements":[],"terms":[]}trailing)",
    };
    for (const char *blob : undecodable) {
        EXPECT_FALSE(SharedVocabulary::decodeBlob(QString::fromUtf8(blob)).has_value()) << blob;
    }
}

// MARK: The lists

TEST(SharedVocabulary, LoadsBothListsAndStartsWithoutRulesThatDoNotDecode)
{
    VocabularyRig rig;
    rig.computer.defaults.setValue(SharedVocabulary::termsKey,
                                   QStringList {QStringLiteral("Grafana")});
    // Rules are stored as JSON bytes, and terms as a string list.
    rig.computer.defaults.setValue(
        SharedVocabulary::replacementsKey,
        QByteArray(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"w/o",)"
                   R"("expansion":"without","isEnabled":true}])"));
    rig.make();
    EXPECT_EQ(rig.vocabulary->terms(), QStringList {QStringLiteral("Grafana")});
    EXPECT_EQ(rig.vocabulary->replacements(), QList<Replacement>({kRule}));

    // A stored rule list that does not decode leaves the vocabulary with no rules instead of
    // failing construction.
    VocabularyRig broken;
    broken.computer.defaults.setValue(SharedVocabulary::replacementsKey,
                                      QByteArray("[{\"id\":1}]"));
    broken.make();
    EXPECT_TRUE(broken.vocabulary->replacements().isEmpty());
}

TEST(SharedVocabulary, BlankTermsAreNeitherStoredNorPushedRulesWithoutAPhraseAre)
{
    VocabularyRig rig;
    SharedVocabulary &vocabulary = rig.make();
    const Replacement blankPhrase =
        rule("0B7A3C55-2C2E-4D1E-9D55-5C1F7F0E8A11", QStringLiteral(" \n"), QStringLiteral("x"));
    const Replacement noExpansion =
        rule("1C2D3E4F-2C2E-4D1E-9D55-5C1F7F0E8A12", QStringLiteral("um"), QString());

    // The empty term and the whitespace-only term are dropped. " Loki " is kept untrimmed.
    vocabulary.setTerms(
        {QString(), QStringLiteral("Grafana"), QStringLiteral(" \t"), QStringLiteral(" Loki ")});
    vocabulary.setReplacements({blankPhrase, kRule, noExpansion});
    // A term is kept as typed; only a blank one goes. A rule may replace with nothing, and one
    // whose phrase was emptied keeps its expansion until it is deleted.
    EXPECT_EQ(vocabulary.terms(),
              QStringList({QStringLiteral("Grafana"), QStringLiteral(" Loki ")}));
    EXPECT_EQ(vocabulary.replacements(), QList<Replacement>({blankPhrase, kRule, noExpansion}));
    EXPECT_EQ(rig.computer.defaults.stringArray(SharedVocabulary::termsKey), vocabulary.terms());
    // A second vocabulary built over the same defaults reads back every rule, the blank-phrase one
    // included.
    const SharedVocabulary reread({&rig.computer.defaults, &rig.computer.session,
                                   rig.computer.account.get(), &rig.computer.clock});
    EXPECT_EQ(reread.replacements(), vocabulary.replacements());

    // Blanking the only term of a list that had just that one empties it.
    vocabulary.setTerms({QStringLiteral("Grafana")});
    vocabulary.setTerms({QString()});
    EXPECT_TRUE(vocabulary.terms().isEmpty());

    // The push carries the one term and all three rules, the blank-phrase rule included.
    vocabulary.setTerms({QStringLiteral("Grafana")});
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.pushedBlobs(),
              std::vector<std::string>({SharedVocabulary::blob({QStringLiteral("Grafana")},
                                                               {blankPhrase, kRule, noExpansion})
                                            .toStdString()}));

    // A copy pulled while the phrase is still empty keeps the rule as well.
    Replacement elsewhere = blankPhrase;
    elsewhere.expansion = QStringLiteral("by the way");
    // The copy at version 7 replaces both lists. Its blank-phrase rule, with a changed expansion,
    // is applied rather than filtered.
    rig.service.script(
        kPath,
        Reply::json(
            copyReply(7, SharedVocabulary::blob({QStringLiteral("Grafana")}, {elsewhere, kRule}))));
    vocabulary.pull(true);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(vocabulary.replacements(), QList<Replacement>({elsewhere, kRule}));
}

// Setting lists equal to the current ones writes nothing to defaults, emits nothing and arms no
// push. A real change does all three. Setting the same terms again before the push fires still
// sends only one PUT.
TEST(SharedVocabulary, AChangedListIsStoredPublishedAndPushedAnEqualOneIsNot)
{
    VocabularyRig rig;
    SharedVocabulary &vocabulary = rig.make();
    QSignalSpy stored(&rig.computer.defaults, &UserDefaults::changed);
    QSignalSpy termsChanged(&vocabulary, &SharedVocabulary::termsChanged);

    vocabulary.setTerms({});
    vocabulary.setReplacements({});
    EXPECT_EQ(stored.count(), 0);
    EXPECT_EQ(termsChanged.count(), 0);
    EXPECT_FALSE(vocabulary.sync().isPushArmed());

    vocabulary.setTerms({QStringLiteral("Grafana")});
    vocabulary.setReplacements({kRule});
    EXPECT_EQ(termsChanged.count(), 1);
    EXPECT_TRUE(vocabulary.sync().isPushArmed());
    EXPECT_EQ(rig.computer.defaults.stringArray(SharedVocabulary::termsKey),
              QStringList {QStringLiteral("Grafana")});
    SharedVocabulary reloaded(
        SharedVocabulary::Services {&rig.computer.defaults, &rig.computer.session,
                                    rig.computer.account.get(), &rig.computer.clock});
    EXPECT_EQ(reloaded.replacements(), QList<Replacement>({kRule}));

    vocabulary.setTerms({QStringLiteral("Grafana")}); // the same again
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.pushedBlobs(),
              std::vector<std::string>(
                  {SharedVocabulary::blob({QStringLiteral("Grafana")}, {kRule}).toStdString()}))
        << "one push of the final state";
}

// Shared lists are set on the vocabulary first, and legacy lists are passed to migrateIfNeeded.
// terms and rules are the expected result.
struct MigrationCase
{
    const char *name;
    QStringList sharedTerms;
    QList<Replacement> sharedRules;
    QStringList legacyTerms;
    QList<Replacement> legacyRules;
    QStringList terms;
    QList<Replacement> rules;
};

// The legacy lists are taken only when both shared lists are empty. If either shared list has
// content, the legacy terms and rules are both ignored, as in the first two cases.
TEST(SharedVocabulary, MigrationTakesOverALegacyVocabularyOnlyIntoAnEmptyOne)
{
    const QStringList legacy {QStringLiteral("Legacy")};
    const QStringList shared {QStringLiteral("Shared")};
    const MigrationCase cases[] = {
        {"shared terms win", shared, {}, legacy, {kRule}, shared, {}},
        {"shared rules win", {}, {kRule}, legacy, {}, {}, {kRule}},
        {"nothing to take over", {}, {}, {}, {}, {}, {}},
        {"legacy terms without rules", {}, {}, legacy, {}, legacy, {}},
        {"legacy rules without terms", {}, {}, {}, {kRule}, {}, {kRule}},
        {"both", {}, {}, legacy, {kRule}, legacy, {kRule}},
    };
    for (const MigrationCase &c : cases) {
        // Signed out, nothing is sent, so no replies need scripting.
        VocabularyRig rig {QString()}; // signed out: stored, never sent
        SharedVocabulary &vocabulary = rig.make();
        vocabulary.setTerms(c.sharedTerms);
        vocabulary.setReplacements(c.sharedRules);
        vocabulary.migrateIfNeeded(c.legacyTerms, c.legacyRules);
        EXPECT_EQ(vocabulary.terms(), c.terms) << c.name;
        EXPECT_EQ(vocabulary.replacements(), c.rules) << c.name;
        // The migrated terms must also be written to defaults, not only held in memory.
        EXPECT_EQ(
            rig.computer.defaults.stringArray(SharedVocabulary::termsKey).value_or(QStringList()),
            c.terms)
            << c.name;
    }
}

// MARK: Sync against the service

struct EdgeCase
{
    // base unset means no base version is stored. pushedBefore stores the blob of the local terms
    // as the last pushed one, marking them as in step with the service. baseAfter is 0 when no
    // version was ever stored or received.
    const char *name;
    // Stored before the vocabulary is made.
    std::optional<qint64> base;
    QStringList terms;
    bool pushedBefore = true;
    std::vector<Reply> replies;
    std::vector<std::string> methods;
    QStringList termsAfter;
    qint64 baseAfter;
};

// Same version as base with local edits pushes. Same version in step does nothing. A newer copy is
// applied without pushing. No copy ("{}") with empty lists sends nothing. No copy with local lists
// pushes and takes version 1. A PUT reply without a version leaves the base at 5.
TEST(SharedVocabulary, APullDecidesAsTheEdgeCasesSay)
{
    const QStringList local {QStringLiteral("Local")};
    const QStringList older {QStringLiteral("Older")};
    const QString remoteBlob = SharedVocabulary::blob({QStringLiteral("Remote")}, {});
    const EdgeCase cases[] = {
        {"v5, base 5, edited since: pushes",
         5,
         local,
         false,
         {Reply::json(copyReply(5, SharedVocabulary::blob(older, {}))),
          Reply::json(R"({"version":6})")},
         {"GET", "PUT"},
         local,
         6},
        {"v5, base 5, in step: nothing",
         5,
         local,
         true,
         {Reply::json(copyReply(5, SharedVocabulary::blob(local, {})))},
         {"GET"},
         local,
         5},
        {"v6, base 5: applies without pushing",
         5,
         local,
         false,
         {Reply::json(copyReply(6, remoteBlob))},
         {"GET"},
         {QStringLiteral("Remote")},
         6},
        {"no copy, empty lists: nothing is sent",
         std::nullopt,
         {},
         false,
         {Reply::json("{}")},
         {"GET"},
         {},
         0},
        {"no copy, local lists: pushed",
         std::nullopt,
         local,
         false,
         {Reply::json("{}"), Reply::json(R"({"version":1})")},
         {"GET", "PUT"},
         local,
         1},
        {"PUT without a version keeps the base",
         5,
         local,
         false,
         {Reply::json(copyReply(5, SharedVocabulary::blob(older, {}))), Reply::json("{}")},
         {"GET", "PUT"},
         local,
         5},
    };
    for (const EdgeCase &c : cases) {
        VocabularyRig rig;
        // A base is stored only when the case gives one; otherwise the vocabulary starts with
        // none.
        if (c.base) {
            rig.computer.defaults.setValue(SharedVocabulary::baseVersionKey,
                                           QVariant::fromValue<qint64>(*c.base));
        }
        rig.computer.defaults.setValue(SharedVocabulary::termsKey, c.terms);
        if (c.pushedBefore) {
            rig.computer.defaults.setValue(SharedVocabulary::lastBlobKey,
                                           SharedVocabulary::blob(c.terms, {}));
        }
        for (const Reply &reply : c.replies) {
            rig.service.script(kPath, reply);
        }
        rig.make().pull(false);
        ASSERT_TRUE(rig.settle()) << c.name;
        // If the pull had armed a push, this would send an extra PUT that methods would show.
        rig.firePush(); // nothing was armed by the pull
        ASSERT_TRUE(rig.settle()) << c.name;
        EXPECT_EQ(rig.methods(), c.methods) << c.name;
        EXPECT_EQ(rig.vocabulary->terms(), c.termsAfter) << c.name;
        EXPECT_EQ(rig.vocabulary->sync().baseVersion(), c.baseAfter) << c.name;
    }
}

// VersionedSyncStore keeps the copy the fake service holds for this path. Signed out, an edit arms
// no push and nothing is sent. Signing in then leaves a copy of version 1 holding exactly the
// offline terms.
TEST(SharedVocabulary, SignedOutEditsStayLocalAndTheSignInPushesThem)
{
    VocabularyRig rig {QString()};
    VersionedSyncStore store(rig.service, kPath);
    SharedVocabulary &vocabulary = rig.make();
    vocabulary.start();
    vocabulary.setTerms({QStringLiteral("Offline")});
    EXPECT_FALSE(vocabulary.sync().isPushArmed());
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.methods().empty());

    ASSERT_TRUE(rig.computer.signIn(QStringLiteral("tok-a"), QStringLiteral("a@example.org")));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(store.copy("tok-a").version, 1);
    EXPECT_EQ(QString::fromStdString(store.copy("tok-a").blob),
              SharedVocabulary::blob({QStringLiteral("Offline")}, {}));
}

// The local edit had armed a push. Applying the pulled v3 copy disarms it, so firing the push
// timer sends nothing. The applied lists are read back through the VocabularySource interface and
// from defaults.
TEST(SharedVocabulary, ApplyingAPulledCopyPushesNothingAndDictationReadsIt)
{
    VocabularyRig rig;
    SharedVocabulary &vocabulary = rig.make();
    vocabulary.setTerms({QStringLiteral("Local")});
    ASSERT_TRUE(vocabulary.sync().isPushArmed());
    rig.service.script(
        kPath,
        Reply::json(copyReply(3, SharedVocabulary::blob({QStringLiteral("Remote")}, {kRule}))));
    vocabulary.pull(false);
    ASSERT_TRUE(rig.settle());
    rig.firePush();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.methods(), std::vector<std::string>({"GET"}));

    const VocabularySource &source = vocabulary;
    EXPECT_EQ(source.terms(), QStringList {QStringLiteral("Remote")});
    EXPECT_EQ(source.replacements(), QList<Replacement>({kRule}));
    EXPECT_EQ(rig.computer.defaults.stringArray(SharedVocabulary::termsKey),
              QStringList {QStringLiteral("Remote")});
}

// The blank term is left out on apply. lastBlob records the filtered lists, not the copy as
// received. So when the same copy is pulled again, the local lists match the last blob, they do
// not look edited, and only two GETs go out.
TEST(SharedVocabulary, ACopyWithUnusableTermsIsRecordedAsAppliedAndNotPushedBack)
{
    VocabularyRig rig;
    SharedVocabulary &vocabulary = rig.make();
    const QString copy =
        SharedVocabulary::blob({QStringLiteral("  "), QStringLiteral("Grafana")}, {kRule});
    rig.service.respond(kPath, Reply::json(copyReply(3, copy)));
    vocabulary.pull(false);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(vocabulary.sync().lastBlob(),
              SharedVocabulary::blob({QStringLiteral("Grafana")}, {kRule}));
    // The same copy again: this computer holds what it applied, and pushes nothing.
    vocabulary.pull(false);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.methods(), std::vector<std::string>({"GET", "GET"}));
}

// A push answered with v4 logs its version and list sizes, and so does the pulled v5 copy. A 500
// on push and a 503 on pull each log one failure line. The 401 pull logs nothing.
TEST(SharedVocabulary, LogsItsOutcomesAndNothingFor401)
{
    DebugLogCapture log;
    VocabularyRig rig;
    SharedVocabulary &vocabulary = rig.make();
    vocabulary.setTerms({QStringLiteral("A"), QStringLiteral("B")});
    vocabulary.setReplacements({kRule});
    rig.service.script(kPath, Reply::json(R"({"version":4})"));
    rig.firePush();
    ASSERT_TRUE(rig.settle());

    rig.service.script(kPath, Reply::json(copyReply(5, SharedVocabulary::blob({"C"}, {}))));
    vocabulary.pull(false);
    ASSERT_TRUE(rig.settle());

    vocabulary.setTerms({QStringLiteral("D")});
    rig.service.script(kPath, Reply::json("{}", 500));
    rig.firePush();
    ASSERT_TRUE(rig.settle());

    rig.service.script(kPath, Reply::json("{}", 503));
    vocabulary.pull(false);
    ASSERT_TRUE(rig.settle());

    rig.service.script(kPath, Reply::json("{}", 401));
    vocabulary.pull(false);
    ASSERT_TRUE(rig.settle());

    EXPECT_EQ(vocabLines(log),
              std::vector<std::string>({"vocab: pushed (v4, 2 terms / 1 rules)",
                                        "vocab: pulled (v5, 1 terms / 0 rules)",
                                        "vocab: push failed", "vocab: pull failed"}));
}

// MARK: Bad copies from the service

struct BadCopyCase
{
    // reply is the service's full reply body. logLine must appear exactly once among the vocab
    // lines.
    const char *name;
    std::string reply;
    QStringList termsAfter;
    const char *logLine;
};

// With base 5, each v6 copy counts as newer. The first four copies cannot be used, so the stored
// terms and rule are kept. The last copy is applied with its empty, blank and 10,000-character
// terms left out. The rule survives in every case.
TEST(SharedVocabulary, ABadCopyNeitherCrashesNorWipesTheListsAndIsLoggedOnce)
{
    const QStringList local {QStringLiteral("Kubernetes"), QStringLiteral("Grafana")};
    const QString tenThousand(10000, QLatin1Char('x'));
    const BadCopyCase cases[] = {
        {"a blob that is not JSON", copyReply(6, QStringLiteral("{\"terms\": [")), local,
         "vocab: pulled copy v6 unreadable; lists kept"},
        {"JSON of the wrong shape", copyReply(6, QStringLiteral(R"({"terms":{"a":1}})")), local,
         "vocab: pulled copy v6 unreadable; lists kept"},
        {"a version that is not an integer",
         nlohmann::json {{"version", "6"}, {"blob", SharedVocabulary::blob({}, {}).toStdString()}}
             .dump(),
         local, "vocab: pull failed: reply not readable; nothing pushed"},
        {"a 2 MB blob",
         copyReply(6, SharedVocabulary::blob({QString(2 * 1024 * 1024, QLatin1Char('y'))}, {})),
         local, "vocab: pulled copy v6 unreadable; lists kept"},
        {"empty and 10,000-character terms",
         copyReply(6,
                   SharedVocabulary::blob(
                       {QString(), QStringLiteral("  "), tenThousand, QStringLiteral("Grafana")},
                       {kRule})),
         {QStringLiteral("Grafana")},
         "vocab: left out 3 unusable terms (blank or longer than 200 characters)"},
    };
    for (const BadCopyCase &c : cases) {
        DebugLogCapture log;
        VocabularyRig rig;
        rig.computer.defaults.setValue(SharedVocabulary::termsKey, local);
        rig.computer.defaults.setValue(SharedVocabulary::replacementsKey,
                                       QByteArray("[") + Json::serialize(kRule.toJson())
                                           + QByteArray("]"));
        // A base of 5 makes every v6 copy here newer than what this computer holds.
        rig.computer.defaults.setValue(SharedVocabulary::baseVersionKey, 5);
        rig.service.script(kPath, Reply::json(c.reply));
        rig.service.respond(kPath, Reply::json(R"({"version":7})"));
        SharedVocabulary &vocabulary = rig.make();
        vocabulary.pull(false);
        ASSERT_TRUE(rig.settle()) << c.name;
        // A second pull must not repeat the log line, which the count of 1 below checks.
        vocabulary.pull(false); // the copy is not looked at twice
        ASSERT_TRUE(rig.settle()) << c.name;

        EXPECT_EQ(vocabulary.terms(), c.termsAfter) << c.name;
        EXPECT_EQ(vocabulary.replacements(), QList<Replacement>({kRule})) << c.name;
        const auto lines = vocabLines(log);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.logLine), 1)
            << c.name << ": " << testing::PrintToString(lines);
    }
}

// Signed out, start sends nothing. Signed in, start pulls once for the account's state and once
// for the stored token. Each later stateChanged triggers one more pull.
TEST(SharedVocabulary, StartPullsWhenATokenIsStoredAndOnEverySignIn)
{
    {
        VocabularyRig rig {QString()};
        rig.make().start();
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(rig.methods().empty());
    }
    VocabularyRig rig;
    SharedVocabulary &vocabulary = rig.make();
    vocabulary.start();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.methods(), std::vector<std::string>({"GET", "GET"}))
        << "the account's state and the stored token";
    Q_EMIT rig.computer.account->stateChanged(); // the launch refresh publishes again
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.methods().size(), 3u);
}

} // namespace

} // namespace
} // namespace SharedVocabularyTests
