/*
 * Tests TaggerCleanup, the stage that runs a token-tagging model over a Japanese transcript,
 * deletes the scalars under tokens the model marks, then repairs punctuation. The Stage helper
 * wires a FakeTaggerModelRuntime whose loader builds a ScriptedTaggerModel and keeps a raw pointer
 * to it, so tests can read the calls the model received. Verdicts come from a set of ids to
 * delete, a scoring function, or a function that returns raw logits. idOf turns fixture pieces
 * into ids through a shared tokenizer, and WarningCapture records Qt warnings so failure paths can
 * be checked by their log text. Further tests cover the seam-restart collapse alone, loading from
 * a runtime, and a randomized check that the output keeps only scalars of the trimmed input.
 */
#include "Core/TextCleanup/TaggerCleanup.h"

#include "Base/Unicode.h"
#include "Fakes/FakeTaggerModelRuntime.h"
#include "Fakes/ScriptedTaggerModel.h"
#include "Platform/TaggerModelRuntime.h"

#include <QMutex>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "TestSupport/QtPrinters.h"

#include <random>
#include <set>
#include <stdexcept>

namespace TaggerCleanupTests {
namespace {

namespace {

// A small Japanese vocabulary with byte pieces for every byte value; "猫" is not in it.
QString fixtureVocabulary()
{
    return QStringLiteral(SONORVELLE_TESTS_SOURCE_DIR "/Core/TextCleanup/data/tokenizer.json");
}

// Collects the warnings written while it lives.
class WarningCapture
{
public:
    // Clears messages left by an earlier capture and installs the handler, saving the previous one
    // to restore on destruction. The list is static, so two captures alive at once would share and
    // clear the same list.
    WarningCapture()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&WarningCapture::handle);
    }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }

    QStringList messages() const
    {
        QMutexLocker lock(&s_mutex);
        return s_messages;
    }

private:
    // Only warnings are kept, and other message types are not passed on to the previous handler.
    // The mutex guards the list because the handler can be called from any thread.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg) {
            QMutexLocker lock(&s_mutex);
            s_messages.append(message);
        }
    }

    // Static because a Qt message handler is a plain function with no object to reach. Inline, so
    // the members need no definition outside the class.
    static inline QMutex s_mutex;
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// A stage over the fixture vocabulary whose model follows `script`.
struct Stage
{
    // model is set when the runtime calls the loader. The loader hands ownership to the caller,
    // and model only observes the object. The lambda captures this, so a Stage must not be copied
    // or moved once built.
    explicit Stage(ScriptedTaggerModel::Script script)
    {
        runtime.loader = [this, script](const QString &) {
            auto created = std::make_unique<ScriptedTaggerModel>(script);
            model = created.get();
            return created;
        };
        stage = std::make_shared<TaggerCleanup>(
            TaggerCleanup::Assets {QStringLiteral("tagger.model"), fixtureVocabulary()}, runtime);
    }

    // Runs one cleanup to completion. The default ja-JP locale is one the stage acts on.
    QString clean(const QString &text, const QString &locale = QStringLiteral("ja-JP")) const
    {
        CleanupContext context;
        context.localeIdentifier = locale;
        return QCoro::waitFor(stage->cleanup(text, context));
    }

    // Declared first, so it is built before stage and destroyed after it.
    FakeTaggerModelRuntime runtime;
    ScriptedTaggerModel *model = nullptr;
    std::shared_ptr<TaggerCleanup> stage;
};

// One tokenizer built on first use and shared by every test, used to compute the ids and encodings
// the stage should produce.
const UnigramTokenizer &tokenizer()
{
    static const UnigramTokenizer t(fixtureVocabulary());
    return t;
}

// The id of a piece of the fixture vocabulary.
qint32 idOf(const QString &piece)
{
    // Slot 0 holds the start id, so a string that is exactly one piece fills slot 1 and leaves
    // slot 2 without a span. The expectation checks this before the id in slot 1 is returned.
    const auto encoding = tokenizer().encode(piece, 8);
    EXPECT_TRUE(encoding.spans[1] && !encoding.spans[2]) << piece.toStdString();
    return encoding.ids[1];
}

std::set<qint32> idsOf(const QStringList &pieces)
{
    std::set<qint32> ids;
    for (const QString &piece : pieces) {
        ids.insert(idOf(piece));
    }
    return ids;
}

} // namespace

TEST(TaggerCleanup, OnlyJapaneseLocales)
{
    struct Case
    {
        QString locale;
        QString text;
        QString expected;
    };
    const QString text = QStringLiteral("  えー今日は晴れです\n");
    // The three Japanese locale spellings are cleaned. en-US and an empty locale return the text
    // exactly as given, untrimmed, and blank or empty Japanese text also comes back unchanged.
    const Case cases[] = {
        {QStringLiteral("ja-JP"), text, QStringLiteral("今日は晴れです。")},
        {QStringLiteral("JA"), text, QStringLiteral("今日は晴れです。")},
        {QStringLiteral("ja_JP"), text, QStringLiteral("今日は晴れです。")},
        {QStringLiteral("en-US"), text, text},
        {QString(), text, text},
        {QStringLiteral("ja-JP"), QStringLiteral(" \n\t\u3000 "), QStringLiteral(" \n\t\u3000 ")},
        {QStringLiteral("ja-JP"), QString(), QString()},
    };
    // Only えー is deleted, so the result also shows the trim and the full stop added at the end.
    Stage s(ScriptedTaggerModel::deleting(idsOf({QStringLiteral("えー")})));
    EXPECT_EQ(s.stage->name(), QStringLiteral("localModel"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.toStdString());
        EXPECT_EQ(s.clean(c.text, c.locale), c.expected);
    }
    // Only the three Japanese texts that were not blank reached the model.
    EXPECT_EQ(s.model->calls().size(), 3u);
}

TEST(TaggerCleanup, DeletesTaggedTokensAndRepairsPunctuation)
{
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
    };
    // When every token is deleted, the stage keeps the trimmed text rather than returning nothing.
    // In the last case, 明日は before the deleted filler repeats 明日は after it, so only the second
    // saying is kept.
    const Case cases[] = {
        {"two commas left side by side become one", QStringLiteral("今日は、えー、晴れです"),
         QStringLiteral("今日は、晴れです。")},
        {"a comma at the start goes", QStringLiteral("えー、今日は晴れです"),
         QStringLiteral("今日は晴れです。")},
        {"a comma before a full stop goes", QStringLiteral("晴れです、えー。"),
         QStringLiteral("晴れです。")},
        {"a comma after a question mark goes", QStringLiteral("本当？えー、はい"),
         QStringLiteral("本当？はい。")},
        {"a comma before an exclamation mark goes", QStringLiteral("いい天気、あの!"),
         QStringLiteral("いい天気!")},
        {"a result ending in a full-width question mark gets no full stop",
         QStringLiteral("あの本当？"), QStringLiteral("本当？")},
        {"nor one ending in an ASCII question mark", QStringLiteral("本当?"),
         QStringLiteral("本当?")},
        {"nor one ending in a full-width exclamation mark", QStringLiteral("いい！"),
         QStringLiteral("いい！")},
        {"a closing bracket gets one", QStringLiteral("彼は「晴れ」"),
         QStringLiteral("彼は「晴れ」。")},
        {"a letter gets one", QStringLiteral("えーa"), QStringLiteral("a。")},
        {"spaces left at the ends are trimmed", QStringLiteral("えー 今日は あの"),
         QStringLiteral("今日は。")},
        {"a space restarted across a filler collapses", QStringLiteral("今日は えー 晴れ"),
         QStringLiteral("今日は 晴れ。")},
        {"a run of commas becomes one", QStringLiteral("今日は、、晴れです"),
         QStringLiteral("今日は、晴れです。")},
        {"nothing deleted", QStringLiteral("今日は晴れです。"), QStringLiteral("今日は晴れです。")},
        {"everything deleted gives the trimmed text", QStringLiteral(" えーあの "),
         QStringLiteral("えーあの")},
        {"a restart across a filler keeps only the second saying",
         QStringLiteral("明日はえー明日は雨"), QStringLiteral("明日は雨。")},
    };
    // Both えー and あの are marked for deletion in every case.
    Stage s(ScriptedTaggerModel::deleting(idsOf({QStringLiteral("えー"), QStringLiteral("あの")})));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.clean(c.text), c.expected);
    }
}

TEST(TaggerCleanup, ModelInputsAndVerdicts)
{
    {
        SCOPED_TRACE("the model gets the encoding of the trimmed text");
        // Nothing is deleted, so only the recorded inputs matter. The expected ids and mask are
        // the trimmed text encoded into a row of 128, which leaves 126 slots for tokens once the
        // start and end ids are counted.
        Stage s(ScriptedTaggerModel::deleting({}));
        s.clean(QStringLiteral("\n 今日は晴れ "));
        ASSERT_EQ(s.model->calls().size(), 1u);
        const auto expected = tokenizer().encode(QStringLiteral("今日は晴れ"), 128);
        EXPECT_EQ(s.model->calls()[0].inputIDs, expected.ids);
        EXPECT_EQ(s.model->calls()[0].attentionMask, expected.attentionMask);
    }
    {
        SCOPED_TRACE("equal scores keep the token");
        // A tie between the two scores never deletes.
        Stage s(
            ScriptedTaggerModel::scoring([](qsizetype, qint32) { return std::pair(0.5, 0.5); }));
        EXPECT_EQ(s.clean(QStringLiteral("えー今日は")), QStringLiteral("えー今日は。"));
    }
    {
        SCOPED_TRACE("a delete on one byte piece removes the whole scalar");
        // 猫 is not in the fixture vocabulary, so the tokenizer falls back to its byte pieces.
        const qint32 middleByte = tokenizer().byteToken(0x8C); // "猫" is E7 8C AB
        Stage s(ScriptedTaggerModel::deleting({middleByte}));
        EXPECT_EQ(s.clean(QStringLiteral("今日は猫です")), QStringLiteral("今日はです。"));
    }
    {
        SCOPED_TRACE("verdicts on padding and the start and end ids are ignored");
        // Positions 1 to 3 are the three tokens of 今日は晴れ and get one verdict; the start at 0 and
        // the end and padding after 3 get the other. The text survives whole, so verdicts outside
        // the real tokens are not applied.
        Stage s(ScriptedTaggerModel::scoring([](qsizetype t, qint32) {
            return t == 0 || t > 3 ? std::pair(1.0, 0.0) : std::pair(0.0, 1.0);
        }));
        EXPECT_EQ(s.clean(QStringLiteral("今日は晴れ")), QStringLiteral("今日は晴れ。"));
    }
}

TEST(TaggerCleanup, OnlyTheFirstRowOfTokensIsJudged)
{
    // 40 rounds of 今日|えー|晴れ|です: 160 tokens, of which the first 126 are judged, so the
    // fillers of the first 32 rounds go and the rest stay.
    QString text;
    QString expected;
    // Each round is four tokens, so round 31's filler is token 126, the last one judged, and round
    // 32's is token 130.
    for (int round = 0; round < 40; ++round) {
        text += QStringLiteral("今日えー晴れです");
        expected +=
            round < 32 ? QStringLiteral("今日晴れです") : QStringLiteral("今日えー晴れです");
    }
    // The text ends in です, so the stage appends one full stop.
    expected += QStringLiteral("。");
    Stage s(ScriptedTaggerModel::deleting(idsOf({QStringLiteral("えー")})));
    EXPECT_EQ(s.clean(text), expected);
}

TEST(TaggerCleanup, FailuresReturnTheText)
{
    // The leading blank and the trailing line feed show whether a failure returns the original
    // text or the trimmed one.
    const QString text = QStringLiteral(" えー今日は\n");
    {
        SCOPED_TRACE("a failed prediction is logged");
        WarningCapture warnings;
        // A thrown prediction returns the untrimmed input and logs exactly one warning carrying
        // the exception's message.
        Stage s(ScriptedTaggerModel::failing("the model crashed"));
        EXPECT_EQ(s.clean(text), text);
        EXPECT_EQ(
            warnings.messages(),
            QStringList {QStringLiteral("TaggerCleanup: inference failed: the model crashed")});
    }
    {
        SCOPED_TRACE("no logits output gives the trimmed text untouched");
        WarningCapture warnings;
        // Returning no logits is not a failure: nothing is logged, and the trimmed text comes back
        // with nothing deleted and, unlike a success, no full stop added.
        Stage s([](const std::vector<qint32> &, const std::vector<qint32> &) {
            return std::optional<TaggerModel::Logits>();
        });
        EXPECT_EQ(s.clean(text), QStringLiteral("えー今日は"));
        EXPECT_TRUE(warnings.messages().isEmpty());
    }
    {
        SCOPED_TRACE("logits for fewer tokens than the row are a failed prediction");
        WarningCapture warnings;
        Stage s([](const std::vector<qint32> &, const std::vector<qint32> &) {
            // Values for four tokens are fewer than the row the stage sent, so the stage treats
            // them like a thrown prediction: it returns the untrimmed input and logs one warning.
            TaggerModel::Logits logits;
            logits.tokenCount = 4;
            logits.values.assign(8, 1.0);
            return std::optional(logits);
        });
        EXPECT_EQ(s.clean(text), text);
        ASSERT_EQ(warnings.messages().size(), 1);
        EXPECT_TRUE(
            warnings.messages()[0].startsWith(QStringLiteral("TaggerCleanup: inference failed: ")));
    }
}

TEST(TaggerCleanupSeams, CollapseRestarts)
{
    struct Case
    {
        const char *name;
        QString text;
        QString deleted; // "x" where the scalar is deleted
        QString expectedKept;
    };
    // In AB--BC the kept B before the deleted run matches the kept B after it, so the earlier B is
    // dropped too, giving ABC. In XABCD-ABCDE the four-scalar match ABCD wins, dropping the first
    // ABCD.
    const Case cases[] = {
        {"ABC, a deleted run, then ABCD", QStringLiteral("ABC--ABCD"), QStringLiteral("...xx...."),
         QStringLiteral("ABCD")},
        {"AB, a deleted run, then BC", QStringLiteral("AB--BC"), QStringLiteral("..xx.."),
         QStringLiteral("ABC")},
        {"the longest match of at most four wins", QStringLiteral("XABCD-ABCDE"),
         QStringLiteral(".....x....."), QStringLiteral("XABCDE")},
        {"a match counts only where the scalars after the seam are kept", QStringLiteral("AB-AB"),
         QStringLiteral("..x.x"), QStringLiteral("ABA")},
        {"a shorter match still applies", QStringLiteral("AA-AA"), QStringLiteral("..x.x"),
         QStringLiteral("AA")},
        {"a deleted run at the start collapses nothing", QStringLiteral("--AB"),
         QStringLiteral("xx.."), QStringLiteral("AB")},
        {"kept scalars before the run need not be contiguous", QStringLiteral("A-B--AB"),
         QStringLiteral(".x.xx.."), QStringLiteral("AB")},
        {"no match", QStringLiteral("AB-CD"), QStringLiteral("..x.."), QStringLiteral("ABCD")},
        {"flags set at one seam are seen at the next", QStringLiteral("XY-Y-XY"),
         QStringLiteral("..x.x.."), QStringLiteral("XY")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::u32string scalars = Unicode::scalars(c.text);
        // The mask must line up with the text scalar for scalar. These texts are ASCII, so the
        // UTF-16 size equals the scalar count.
        ASSERT_EQ(c.deleted.size(), c.text.size());
        std::vector<bool> drop;
        for (QChar flag : c.deleted) {
            drop.push_back(flag == QLatin1Char('x'));
        }
        // The call can only add deletions, so the kept scalars are collected from drop after it
        // returns.
        TaggerCleanup::collapseSeamRestarts(scalars, drop);
        std::u32string kept;
        for (size_t i = 0; i < scalars.size(); ++i) {
            if (!drop[i]) {
                kept += scalars[i];
            }
        }
        EXPECT_EQ(Unicode::fromScalars(kept), c.expectedKept);
    }

    // Flags of the wrong length, or fewer than two scalars: nothing happens.
    std::vector<bool> drop {false, true};
    TaggerCleanup::collapseSeamRestarts(U"ABA", drop);
    EXPECT_EQ(drop, (std::vector<bool> {false, true}));
    drop = {true};
    TaggerCleanup::collapseSeamRestarts(U"A", drop);
    EXPECT_EQ(drop, std::vector<bool> {true});
}

TEST(TaggerCleanupLoad, SharedInstanceAndFailures)
{
    {
        SCOPED_TRACE("no assets: absent, nothing logged");
        WarningCapture warnings;
        FakeTaggerModelRuntime runtime;
        // With no assets the runtime is never asked to load anything, and absence is not logged as
        // a failure.
        EXPECT_EQ(TaggerCleanup::load(runtime), nullptr);
        EXPECT_TRUE(runtime.loadedPaths.isEmpty());
        EXPECT_TRUE(warnings.messages().isEmpty());
    }
    {
        SCOPED_TRACE("an unreadable vocabulary fails before the model is loaded");
        WarningCapture warnings;
        FakeTaggerModelRuntime runtime;
        // Made in place: GCC's sanitizer build takes an assignment to the empty optional for a
        // read of strings it never set, and warns.
        runtime.assets.emplace(QStringLiteral("tagger.model"),
                               QStringLiteral("/nonexistent/tokenizer.json"));
        // The vocabulary is read first, so a bad path returns null with loadedPaths still empty
        // and a warning that names the path.
        EXPECT_EQ(TaggerCleanup::load(runtime), nullptr);
        EXPECT_TRUE(runtime.loadedPaths.isEmpty());
        ASSERT_EQ(warnings.messages().size(), 1);
        EXPECT_TRUE(warnings.messages()[0].startsWith(
            QStringLiteral("TaggerCleanup: load failed: /nonexistent/tokenizer.json")))
            << warnings.messages()[0].toStdString();
    }
    {
        SCOPED_TRACE("a model that cannot be loaded");
        WarningCapture warnings;
        FakeTaggerModelRuntime runtime;
        runtime.assets =
            TaggerCleanup::Assets {QStringLiteral("tagger.model"), fixtureVocabulary()};
        runtime.loader = [](const QString &) -> std::unique_ptr<TaggerModel> {
            throw std::runtime_error("unsupported model format");
        };
        // The model path was passed to the loader, and its exception becomes the text of the
        // single warning.
        EXPECT_EQ(TaggerCleanup::load(runtime), nullptr);
        EXPECT_EQ(runtime.loadedPaths, QStringList {QStringLiteral("tagger.model")});
        EXPECT_EQ(
            warnings.messages(),
            QStringList {QStringLiteral("TaggerCleanup: load failed: unsupported model format")});
    }
    {
        SCOPED_TRACE("loaded");
        FakeTaggerModelRuntime runtime;
        runtime.assets =
            TaggerCleanup::Assets {QStringLiteral("tagger.model"), fixtureVocabulary()};
        runtime.loader = [](const QString &) {
            return std::make_unique<ScriptedTaggerModel>(ScriptedTaggerModel::deleting({}));
        };
        const auto stage = TaggerCleanup::load(runtime);
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->name(), QStringLiteral("localModel"));
    }
    {
        SCOPED_TRACE("this system has no tagger runtime, so the shared stage is absent");
        EXPECT_EQ(TaggerModelRuntime::system().locateAssets(), std::nullopt);
        // Asked twice, so the second request for the shared stage is checked too.
        EXPECT_EQ(TaggerCleanup::shared(), nullptr);
        EXPECT_EQ(TaggerCleanup::shared(), nullptr);
    }
}

// Random transcripts and random verdicts: the result only ever drops scalars of the trimmed text
// (and may end in an added full stop), and is never empty.
TEST(TaggerCleanup, RandomVerdictsOnlyDropScalars)
{
    // A fixed seed makes the 300 rounds the same on every run, so a failure can be reproduced.
    std::mt19937 random(5);
    const QStringList pieces = {
        QStringLiteral("えー"),       QStringLiteral("今日"), QStringLiteral("は"),
        QStringLiteral("、"),         QStringLiteral("。"),   QStringLiteral("？"),
        QStringLiteral(" "),          QStringLiteral("猫"),   QStringLiteral("晴れ"),
        QStringLiteral("!"),          QStringLiteral("\n"),   QStringLiteral("a"),
        QStringLiteral("\U0001F600"),
    };
    // The scorer draws from the same generator as the text, giving about one verdict in three the
    // pair (1.0, 0.0).
    Stage s(ScriptedTaggerModel::scoring([&random](qsizetype, qint32) {
        return random() % 3 == 0 ? std::pair(1.0, 0.0) : std::pair(0.0, 1.0);
    }));
    for (int round = 0; round < 300; ++round) {
        QString text;
        const int count = int(random() % 60);
        for (int i = 0; i < count; ++i) {
            text += pieces[qsizetype(random() % quint32(pieces.size()))];
        }
        const QString result = s.clean(text);
        const QString trimmed = Unicode::trimmedWhitespaceAndNewlines(text);
        if (trimmed.isEmpty()) {
            // Blank text comes back exactly as given, untrimmed.
            EXPECT_EQ(result, text);
            continue;
        }
        ASSERT_FALSE(result.isEmpty());
        // A subsequence of the trimmed text, allowing one appended full stop.
        const std::u32string source = Unicode::scalars(trimmed);
        const std::u32string output = Unicode::scalars(result);
        size_t matched = 0;
        size_t at = 0;
        // Greedy matching: each output scalar is paired with its next occurrence in the source,
        // which finds a subsequence whenever one exists.
        for (; matched < output.size() && at < source.size(); ++at) {
            if (source[at] == output[matched]) {
                ++matched;
            }
        }
        // If the only unmatched scalar is a final 。 (U+3002), it is the full stop the stage
        // appends.
        const bool addedStop = matched + 1 == output.size() && output.back() == U'\u3002';
        EXPECT_TRUE(matched == output.size() || addedStop) << result.toStdString();
    }
}

} // namespace
} // namespace TaggerCleanupTests
