/*
 * Tests FidelityGuard, which judges a polished text against its original. verify gives a
 * CleanupVerdict of accept, warn or reject under an EditContract. Empty output and growth beyond
 * max(40, 3 × original characters) reject. Lost web addresses, e-mail addresses and three-part
 * version numbers reject under either contract. Lost key tokens reject a faithful cleanup but only
 * warn about a polish. keyTokens splits text into runs of ASCII letters, ASCII digits or katakana,
 * missingKeyTokens reports those not found in the polished text, and isFaithful accepts only added
 * or removed formatting; random and very large inputs check the search and its bounds on work.
 */
#include "Core/TextCleanup/FidelityGuard.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

#include <ostream>
#include <span>

// Found by argument-dependent lookup, so it lives beside CleanupVerdict in the global namespace.
static void PrintTo(const CleanupVerdict &verdict, std::ostream *os)
{
    const char *kinds[] = {"accept", "warn", "reject"};
    *os << kinds[int(verdict.kind)] << "(\"" << verdict.reason.toStdString() << "\")";
}

namespace FidelityGuardTests {
namespace {

namespace {

// A count of zero or below gives an empty string.
QString repeated(const QString &unit, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

// One row of a verdict table: both texts, the contract to judge under, and the exact verdict
// expected, reason text included.
struct VerdictCase
{
    const char *name;
    QString original;
    QString polished;
    EditContract contract;
    CleanupVerdict expected;
};

// SCOPED_TRACE attaches each row's name to any failure inside the loop, so one table reports every
// failing row, not only the first.
void expectVerdicts(std::span<const VerdictCase> cases)
{
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FidelityGuard::verify(c.original, c.polished, c.contract), c.expected);
    }
}

} // namespace

// Reasons are part of each expected verdict. Growth reports original→polished character counts,
// and identifier losses name a single identifier. Key-token losses list every missing token joined
// by commas, with one prefix for a faithful reject and another for a polish warning.
TEST(FidelityGuardVerify, Verdicts)
{
    using C = EditContract;
    using Case = VerdictCase;
    // Ten hiragana, each one character, so the growth limit for this original is max(40, 3 × 10) =
    // 40.
    const QString ten = QStringLiteral("あいうえおかきくけこ");
    // Worked limits: 20 characters allow max(40, 60) = 60, so 61 rejects. Ten
    // e-plus-combining-acute pairs are 20 scalars but 10 characters, so their limit stays 40. An
    // empty original still allows 40. A reply of blanks, ideographic space included, is empty
    // output. A unit word counts as kept when the unit's symbol, in any case, follows a digit with
    // at most one space or no-break space between them.
    const Case cases[] = {
        {"identical text", QStringLiteral("今日は晴れです"), QStringLiteral("今日は晴れです。"),
         C::faithful, CleanupVerdict::accept()},
        {"blanks and line breaks only", QStringLiteral("今日は"), QStringLiteral(" \n\t\u3000\r\n"),
         C::polish, CleanupVerdict::reject(QStringLiteral("empty output"))},
        {"empty output", QStringLiteral("今日は"), QString(), C::faithful,
         CleanupVerdict::reject(QStringLiteral("empty output"))},

        // Growth: the limit is max(40, 3 x original characters).
        {"10 characters may grow to 40", ten, repeated(QStringLiteral("あ"), 40), C::faithful,
         CleanupVerdict::accept()},
        {"but not to 41", ten, repeated(QStringLiteral("あ"), 41), C::polish,
         CleanupVerdict::reject(QStringLiteral("unusual growth 10→41ch"))},
        {"20 characters may grow to 60", repeated(QStringLiteral("あ"), 20),
         repeated(QStringLiteral("い"), 60), C::faithful, CleanupVerdict::accept()},
        {"but not to 61", repeated(QStringLiteral("あ"), 20), repeated(QStringLiteral("い"), 61),
         C::faithful, CleanupVerdict::reject(QStringLiteral("unusual growth 20→61ch"))},
        {"characters, not scalars, are counted", repeated(QStringLiteral("e\u0301"), 10),
         repeated(QStringLiteral("e\u0301"), 40), C::faithful, CleanupVerdict::accept()},
        {"characters, not scalars, are counted in the reason",
         repeated(QStringLiteral("e\u0301"), 10), repeated(QStringLiteral("e\u0301"), 41),
         C::faithful, CleanupVerdict::reject(QStringLiteral("unusual growth 10→41ch"))},
        {"an empty original may grow to 40", QString(), repeated(QStringLiteral("。"), 41),
         C::faithful, CleanupVerdict::reject(QStringLiteral("unusual growth 0→41ch"))},

        // Identifiers.
        {"a lost web address rejects even a polish",
         QStringLiteral("詳細は https://example.com/a?b=1 を見て"), QStringLiteral("詳細を見て"),
         C::polish,
         CleanupVerdict::reject(QStringLiteral("identifier missing: https://example.com/a?b=1"))},
        {"a lost e-mail address", QStringLiteral("連絡は taro.yamada@example.co.jp まで"),
         QStringLiteral("連絡は taro.yamada example.co.jp まで"), C::polish,
         CleanupVerdict::reject(QStringLiteral("identifier missing: taro.yamada@example.co.jp"))},
        {"a version number of three parts", QStringLiteral("バージョン v1.2.3 です"),
         QStringLiteral("バージョン 1.2.3 です"), C::polish,
         CleanupVerdict::reject(QStringLiteral("identifier missing: v1.2.3"))},
        {"a version number of three parts without v", QStringLiteral("バージョン 1.2.3 です"),
         QStringLiteral("バージョン 3.2.1 です"), C::polish,
         CleanupVerdict::reject(QStringLiteral("identifier missing: 1.2.3"))},
        {"a version number of two parts is no identifier", QStringLiteral("バージョン 1.2 です"),
         QStringLiteral("バージョン 2.1 です"), C::faithful, CleanupVerdict::accept()},
        {"a version number needs a word boundary", QStringLiteral("バージョン1.2.3です"),
         QStringLiteral("バージョン3.2.1です"), C::faithful, CleanupVerdict::accept()},
        {"the first lost identifier is named",
         QStringLiteral("v1.0.0 と https://a.example/x と b@c.de"), QStringLiteral("v1.0.0 と と"),
         C::faithful,
         CleanupVerdict::reject(QStringLiteral("identifier missing: https://a.example/x"))},

        // Key tokens and unit conversions.
        {"two lost key tokens reject a faithful cleanup", QStringLiteral("API の上限は 42 です"),
         QStringLiteral("上限です"), C::faithful,
         CleanupVerdict::reject(QStringLiteral("key information missing: API,42"))},
        {"and warn about a polish", QStringLiteral("API の上限は 42 です"),
         QStringLiteral("上限です"), C::polish,
         CleanupVerdict::warn(QStringLiteral("words gone: API,42"))},
        {"a token lost twice is listed twice", QStringLiteral("42 と 42"), QStringLiteral("と"),
         C::faithful, CleanupVerdict::reject(QStringLiteral("key information missing: 42,42"))},
        {"key tokens are case-sensitive", QStringLiteral("APIを使う"), QStringLiteral("apiを使う"),
         C::polish, CleanupVerdict::warn(QStringLiteral("words gone: API"))},
        {"5 kilobytes against 5KB", QStringLiteral("ファイルは5 kilobytesです"),
         QStringLiteral("ファイルは5KBです"), C::faithful, CleanupVerdict::accept()},
        {"a no-break space may stand before the symbol", QStringLiteral("5 kilobytes"),
         QStringLiteral("5\u00A0KB"), C::faithful, CleanupVerdict::accept()},
        {"the symbol matches in any case", QStringLiteral("5 Kilobytes"), QStringLiteral("5 kb"),
         C::faithful, CleanupVerdict::accept()},
        {"at most one blank before the symbol", QStringLiteral("5 kilobytes"),
         QStringLiteral("5  KB"), C::faithful,
         CleanupVerdict::reject(QStringLiteral("key information missing: kilobytes"))},
        {"katakana spelling", QStringLiteral("10キロバイト"), QStringLiteral("10KB"), C::faithful,
         CleanupVerdict::accept()},
        {"percent", QStringLiteral("50 percent"), QStringLiteral("50%"), C::faithful,
         CleanupVerdict::accept()},
        {"milliseconds", QStringLiteral("200 milliseconds"), QStringLiteral("200ms"), C::faithful,
         CleanupVerdict::accept()},
        {"a symbol without a digit is no conversion", QStringLiteral("5 megabytes"),
         QStringLiteral("5 and MB"), C::faithful,
         CleanupVerdict::reject(QStringLiteral("key information missing: megabytes"))},
        {"the wrong unit is no conversion", QStringLiteral("5 megabytes"), QStringLiteral("5GB"),
         C::polish, CleanupVerdict::warn(QStringLiteral("words gone: megabytes"))},
    };
    expectVerdicts(cases);
}

TEST(FidelityGuardVerify, WebAddressEndsAtBlankOrJapanesePunctuation)
{
    // The address stops before the terminator, so the polished text that keeps only the address
    // and the following word is accepted.
    for (const QString &terminator :
         {QStringLiteral(" "), QStringLiteral("\u3001"), QStringLiteral("\u3002"),
          QStringLiteral("\u300D"), QStringLiteral("\uFF09"), QStringLiteral(")"),
          QStringLiteral("\n")}) {
        SCOPED_TRACE(terminator.toStdString());
        // The polished text holds the address and the following word. Acceptance therefore means
        // the address taken from the original ended just before the terminator; an address that
        // swallowed the terminator would be missing.
        const QString original =
            QStringLiteral("見て https://ex.com/x") + terminator + QStringLiteral("yz");
        EXPECT_EQ(FidelityGuard::verify(original, QStringLiteral("https://ex.com/x yz"),
                                        EditContract::faithful),
                  CleanupVerdict::accept());
    }
    // Any other character belongs to the address.
    EXPECT_EQ(
        FidelityGuard::verify(QStringLiteral("見て https://ex.com/x\u300Fyz"),
                              QStringLiteral("https://ex.com/x yz"), EditContract::faithful),
        CleanupVerdict::reject(QStringLiteral("identifier missing: https://ex.com/x\u300Fyz")));
    // The ASCII comma is not a terminator, unlike the ASCII closing parenthesis, so the address
    // runs on through the following word.
    EXPECT_EQ(FidelityGuard::verify(QStringLiteral("見て https://ex.com/x,yz"),
                                    QStringLiteral("https://ex.com/x yz"), EditContract::faithful),
              CleanupVerdict::reject(QStringLiteral("identifier missing: https://ex.com/x,yz")));
}

TEST(FidelityGuardKeyTokens, Runs)
{
    struct Case
    {
        const char *name;
        QString text;
        QStringList expected;
    };
    // Katakana runs shorter than three scalars are dropped, while a single ASCII letter or digit
    // counts. A prolonged sound mark joins a katakana run only after its first scalar, and the
    // middle dot splits runs. In the last row, the first three scalars lie inside the katakana
    // class and the repeated one after the blank does not.
    const Case cases[] = {
        {"Latin, digits, hiragana and katakana words",
         QStringLiteral("iPhone15はテストとコーヒー"),
         {"iPhone", "15", "テスト", "コーヒー"}},
        {"accented letters are not Latin class", QStringLiteral("caf\u00E9"), {"caf"}},
        {"a two-scalar katakana word is dropped", QStringLiteral("テス"), {}},
        {"a katakana word with a prolonged sound mark of two scalars", QStringLiteral("アー"), {}},
        {"a leading prolonged sound mark is not part of the token",
         QStringLiteral("ーテスト"),
         {"テスト"}},
        {"prolonged sound marks alone", QStringLiteral("ーー"), {}},
        {"class changes split runs", QStringLiteral("ABC123def"), {"ABC", "123", "def"}},
        {"full-width digits and letters are no class", QStringLiteral("１２３ＡＢＣ"), {}},
        {"the middle dot splits katakana words",
         QStringLiteral("テスト・ケース"),
         {"テスト", "ケース"}},
        {"a single letter or digit counts", QStringLiteral("a 1"), {"a", "1"}},
        {"duplicates are kept", QStringLiteral("42と42"), {"42", "42"}},
        {"the edges of the katakana block", QStringLiteral("ァヴヶ ヷヷヷ"), {"ァヴヶ"}},
        {"hiragana and kanji give nothing", QStringLiteral("今日はいい天気"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FidelityGuard::keyTokens(c.text), c.expected);
    }
}

TEST(FidelityGuardKeyTokens, ContentPreserved)
{
    // Preserved means every key token of the original is found in the polished text, here the
    // digit run once it is set apart by a space.
    EXPECT_TRUE(FidelityGuard::keyContentPreserved(QStringLiteral("iPhone15の価格"),
                                                   QStringLiteral("価格: iPhone 15")));
    EXPECT_FALSE(FidelityGuard::keyContentPreserved(QStringLiteral("iPhone15の価格"),
                                                    QStringLiteral("価格: iPhone")));
    // The unit word is found through its symbol written right after the digit.
    EXPECT_TRUE(FidelityGuard::keyContentPreserved(QStringLiteral("容量は3 gigabytes"),
                                                   QStringLiteral("容量は3GB")));
    // An original with no key tokens, such as this kanji-and-hiragana one, counts as preserved
    // although text was dropped.
    EXPECT_TRUE(
        FidelityGuard::keyContentPreserved(QStringLiteral("今日は晴れ"), QStringLiteral("晴れ")));
    // Latin and katakana runs survive as text even with the spaces gone, so only the digit run is
    // reported.
    EXPECT_EQ(FidelityGuard::missingKeyTokens(QStringLiteral("ABC と 123 と コーヒー"),
                                              QStringLiteral("ABCとコーヒー")),
              QStringList {"123"});
}

TEST(FidelityGuardIsFaithful, FormattingOnlyChanges)
{
    struct Case
    {
        const char *name;
        QString original;
        QString polished;
        bool expected;
    };
    // Only formatting may be added or removed: Japanese punctuation and brackets, blanks, line
    // breaks, bullets, hyphens, dashes, asterisks, and the ASCII question mark and colon. The
    // ASCII full stop and comma and the full-width question mark are not formatting. Every other
    // scalar must match in order, case and width. An empty polished text is unfaithful even
    // against an empty original, while an empty original against a lone full stop is faithful.
    const Case cases[] = {
        {"a comma inserted", QStringLiteral("今日は晴れです"), QStringLiteral("今日は、晴れです"),
         true},
        {"punctuation, brackets and line breaks inserted", QStringLiteral("彼は今日行くと言った"),
         QStringLiteral("彼は「今日行く」と言った。\n"), true},
        {"list markers and dashes", QStringLiteral("項目一 項目二"),
         QStringLiteral("• 項目一\n- 項目二 — *"), true},
        {"formatting removed", QStringLiteral("はい、そうです。"), QStringLiteral("はいそうです"),
         true},
        {"one word changed", QStringLiteral("今日は晴れです"), QStringLiteral("今日は雨です"),
         false},
        {"a word added", QStringLiteral("今日は晴れ"), QStringLiteral("今日はとても晴れ"), false},
        {"empty polished text", QStringLiteral("今日は"), QString(), false},
        {"both empty", QString(), QString(), false},
        {"formatting only against a full stop", QStringLiteral("、 \n"), QStringLiteral("。"),
         true},
        {"empty original against a full stop", QString(), QStringLiteral("。"), true},
        {"empty original against a letter", QString(), QStringLiteral("a"), false},
        {"letter case", QStringLiteral("Hello world"), QStringLiteral("hello world"), false},
        {"width", QStringLiteral("ABC"), QStringLiteral("ＡＢＣ"), false},
        {"an ASCII full stop is no formatting", QStringLiteral("done"), QStringLiteral("done."),
         false},
        {"an ASCII comma is no formatting", QStringLiteral("yes I do"), QStringLiteral("yes, I do"),
         false},
        {"ASCII question mark and colon are", QStringLiteral("note it"),
         QStringLiteral("note: it?"), true},
        {"full-width question mark is not", QStringLiteral("本当"), QStringLiteral("本当？"),
         false},
        {"scalar by scalar: a decomposed letter differs", QStringLiteral("caf\u00E9"),
         QStringLiteral("cafe\u0301"), false},
        // Ties drop from the original first, so a letter that only moved past formatting is lost.
        {"a letter moved across a comma", QStringLiteral("a\u3001"), QStringLiteral("\u3001a"),
         false},
        {"a comma moved across a letter", QStringLiteral("\u3001a"), QStringLiteral("a\u3001"),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FidelityGuard::isFaithful(c.original, c.polished), c.expected);
    }
}

TEST(FidelityGuardIsFaithful, LargeInputs)
{
    // The callers' worst case: 3000 characters against twice that plus 64.
    QString original;
    QString polished;
    for (int i = 0; i < 3000; ++i) {
        // Ideographs from a block of 2000 in a scattered order; after each odd position the
        // polished text gains an ideographic comma, 1500 in all.
        const QChar c(char16_t(0x4E00 + (i * 7919) % 2000));
        original += c;
        polished += c;
        if (i % 2 == 1) {
            polished += QChar(u'\u3001');
        }
    }
    // 3000 ideographs plus 1500 commas make 4500 units, so 1564 line breaks pad the polished text
    // to 6064.
    polished += repeated(QStringLiteral("\n"), 6064 - int(polished.size()));
    ASSERT_EQ(polished.size(), 6064);
    EXPECT_TRUE(FidelityGuard::isFaithful(original, polished));
    // Originals come in pairs taking three units each, and 4000 = 3 × 1333 + 1 is the second
    // ideograph of a pair. So a letter is replaced, not formatting.
    polished[4000] = QChar(u'x');
    EXPECT_FALSE(FidelityGuard::isFaithful(original, polished));

    // A table beyond the limit is not built; the text counts as unfaithful. The limit is near the
    // callers' bound: twice their longest candidate is already beyond it.
    const QString huge = repeated(QStringLiteral("あ"), 20000);
    // Identical texts of 20000 characters are still unfaithful, because size alone rules them out
    // before any comparison.
    EXPECT_FALSE(FidelityGuard::isFaithful(huge, huge));
    // 3000 ideographs plus 9128 line breaks give 12128 units, twice 6064; though only formatting
    // was added, the size makes it unfaithful.
    const QString twiceTheLongest = original + repeated(QStringLiteral("\n"), 2 * 6064 - 3000);
    EXPECT_FALSE(FidelityGuard::isFaithful(original, twiceTheLongest));
}

TEST(FidelityGuardVerify, IdentifiersOfHostileLengthAreNotTakenOnTrust)
{
    // A run of letters and digits without "@" makes the e-mail pattern backtrack from every start
    // position (seconds at 20,000 characters). The search gives up, and what it could not check
    // counts as lost.
    const QString run = repeated(QStringLiteral("user42"), 3334);
    // The cut-short verdict rejects under both contracts even though the polished text equals the
    // original, unlike lost key tokens, which only warn about a polish.
    for (const EditContract contract : {EditContract::faithful, EditContract::polish}) {
        EXPECT_EQ(FidelityGuard::verify(run, run, contract),
                  CleanupVerdict::reject(QStringLiteral("identifier check cut short")));
    }

    // A long ordinary original with its addresses is still judged in full.
    QString original;
    // Sixty sentences, each with a distinct numbered e-mail and web address, so the search meets
    // 120 real identifiers in a long text and still finishes.
    for (int i = 0; i < 60; ++i) {
        original +=
            QStringLiteral("資料は mail%1@example.com と https://example.com/%1 にあります。")
                .arg(i);
    }
    QString polished = original;
    // A line break after each full stop is formatting only and keeps every identifier, so the
    // verdict is accept.
    polished.replace(QStringLiteral("。"), QStringLiteral("。\n"));
    EXPECT_EQ(FidelityGuard::verify(original, polished, EditContract::faithful),
              CleanupVerdict::accept());
    // Cutting the last address's domain loses exactly one identifier, and it must be named even
    // after 59 intact ones.
    polished.replace(QStringLiteral("mail59@example.com"), QStringLiteral("mail59@example"));
    EXPECT_EQ(FidelityGuard::verify(original, polished, EditContract::faithful),
              CleanupVerdict::reject(QStringLiteral("identifier missing: mail59@example.com")));
}

// Key tokens are looked for as texts anywhere in the polished text, inside longer words too, all
// in one pass; these are the verdicts the guard gave when it searched for each token on its own.
TEST(FidelityGuardVerify, VerdictsOfTheOnePassSearch)
{
    using C = EditContract;
    using Case = VerdictCase;
    // Matching as text explains the accepts: a plural contains its word, a run of four digits
    // contains both halves, a longer katakana word contains a shorter one, "xab" contains "ab",
    // and a version number with an extra leading digit contains the original. The reverse
    // direction fails, and the warn lists lost tokens in the original's order with repeats.
    const Case cases[] = {
        {"a plural keeps its word", QStringLiteral("the API limit"),
         QStringLiteral("the APIs' limit."), C::faithful, CleanupVerdict::accept()},
        {"numbers run together keep both", QStringLiteral("in 20 25 we"),
         QStringLiteral("in 2025, we"), C::faithful, CleanupVerdict::accept()},
        {"a katakana word inside a longer one", QStringLiteral("テストの件"),
         QStringLiteral("テストケースの件"), C::faithful, CleanupVerdict::accept()},
        {"letters and digits split apart", QStringLiteral("iPhone15を買う"),
         QStringLiteral("iPhone 15 Proを買う"), C::faithful, CleanupVerdict::accept()},
        {"a longer run is not in a shorter one", QStringLiteral("APIs and 2025"),
         QStringLiteral("API and 20"), C::faithful,
         CleanupVerdict::reject(QStringLiteral("key information missing: APIs,2025"))},
        {"lost tokens in the original's order, repeats kept", QStringLiteral("42 API 42 x API"),
         QStringLiteral("API"), C::polish,
         CleanupVerdict::warn(QStringLiteral("words gone: 42,42,x"))},
        {"a token found once is found for all its repeats", QStringLiteral("ab 12 ab 12 ab"),
         QStringLiteral("xab 12"), C::faithful, CleanupVerdict::accept()},
        {"one unit symbol answers for every spelling of its unit",
         QStringLiteral("5 kilobytes, 6 kilobyte and 7 Kilobytes"),
         QStringLiteral("5KB, 6KB and 7KB"), C::faithful, CleanupVerdict::accept()},
        {"a unit symbol answers for no other unit", QStringLiteral("5 kilobytes and 6 megabytes"),
         QStringLiteral("5KB and 6"), C::polish,
         CleanupVerdict::warn(QStringLiteral("words gone: megabytes"))},
        {"identifiers kept in another order", QStringLiteral("a@b.cd then https://x.example/1"),
         QStringLiteral("https://x.example/1 then a@b.cd"), C::faithful, CleanupVerdict::accept()},
        {"the first lost identifier of a pattern is named",
         QStringLiteral("https://x.example/1 https://x.example/2 https://x.example/3"),
         QStringLiteral("https://x.example/1 https://x.example/3"), C::faithful,
         CleanupVerdict::reject(QStringLiteral("identifier missing: https://x.example/2"))},
        {"an identifier found inside a longer one", QStringLiteral("version 1.2.3 ships"),
         QStringLiteral("version 11.2.3 ships"), C::faithful, CleanupVerdict::accept()},
    };
    expectVerdicts(cases);
}

// Originals and polished texts drawn from words that share letters, digits and katakana in every
// way, against a search of the polished text for each key token on its own.
TEST(FidelityGuardKeyTokens, MissingTokensAgreeWithOneSearchPerToken)
{
    // Words are joined with no separator, so neighbours of one class merge into longer runs, while
    // the blank, the ideographic comma and the hiragana word split them.
    const QStringList words = {
        QStringLiteral("API"),    QStringLiteral("APIs"),         QStringLiteral("PI"),
        QStringLiteral("20"),     QStringLiteral("2025"),         QStringLiteral("5"),
        QStringLiteral("テスト"), QStringLiteral("テストケース"), QStringLiteral("ケース"),
        QStringLiteral("iPhone"), QStringLiteral("phone"),        QStringLiteral("の"),
        QStringLiteral(" "),      QStringLiteral("、"),           QStringLiteral("x"),
    };
    // A fixed seed makes the 300 rounds repeat exactly on every run.
    QRandomGenerator random(11);
    auto text = [&](int count) {
        QString result;
        for (int i = 0; i < count; ++i) {
            result += words[random.bounded(int(words.size()))];
        }
        return result;
    };
    for (int round = 0; round < 300; ++round) {
        // The original gets 1 to 11 words and the polished text 0 to 11, since bounded excludes
        // its upper end.
        const QString original = text(random.bounded(1, 12));
        const QString polished = text(random.bounded(0, 12));
        QStringList expected;
        // The reference: each key token of the original, in order and with repeats, that
        // QString::contains does not find in the polished text.
        for (const QString &token : FidelityGuard::keyTokens(original)) {
            if (!polished.contains(token)) {
                expected << token;
            }
        }
        ASSERT_EQ(FidelityGuard::missingKeyTokens(original, polished), expected)
            << original.toStdString() << " / " << polished.toStdString();
        EXPECT_EQ(FidelityGuard::keyContentPreserved(original, polished), expected.isEmpty());
    }
}

// A reply of a megabyte: 86,666 key words that a text of 779,900 letters holds none of. Each
// word was once looked for in the whole text on its own, a minute's work on the main thread.
TEST(FidelityGuardVerify, AHostileReplyIsJudgedInFull)
{
    // 43333 copies trimmed give 259997 characters and 86666 key tokens, alternating two-letter and
    // two-digit runs.
    const QString raw = repeated(QStringLiteral("ab 12 "), 43333).trimmed();
    // 779900 stays under the growth limit of 3 × 259997 = 779991. So the verdict reaches the
    // key-token check instead of stopping at growth.
    const QString text(779900, QLatin1Char('a'));
    QStringList lost;
    for (int i = 0; i < 43333; ++i) {
        lost << QStringLiteral("ab") << QStringLiteral("12");
    }
    // A text of one repeated letter holds neither token, so every one is reported, in the
    // original's order, under the faithful prefix.
    EXPECT_EQ(FidelityGuard::verify(raw, text, EditContract::faithful),
              CleanupVerdict::reject(QStringLiteral("key information missing: ")
                                     + lost.join(QLatin1Char(','))));
}

} // namespace
} // namespace FidelityGuardTests
