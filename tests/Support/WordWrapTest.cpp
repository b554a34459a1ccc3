#include "Support/WordWrap.h"

#include "TestSupport/IcuSegments.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace WordWrapTests {
namespace {

namespace {

const QChar joiner(0x2060);

// The pieces a line-breaking layout may put on lines of their own: the text cut wherever the
// Unicode line-breaking rules allow, which never break next to a word joiner. The joiners
// themselves are left out, so the pieces read as the text does.
QStringList linePieces(const QString &text)
{
    QStringList pieces;
    for (const IcuSegments::Segment &piece : IcuSegments::of(text, IcuSegments::Unit::line)) {
        pieces << text.mid(piece.start, piece.end - piece.start).remove(joiner);
    }
    return pieces;
}

} // namespace

// Chinese and Japanese break between words: a word, or a Japanese phrase with its particles and
// endings, stays on one line, and no line starts with one character and its full stop ("了。"
// goes down with "完成", "度。" with "准确"). A bracket neither ends a line it opens nor starts
// one it closes, and a package name does not break at its hyphens.
TEST(WordWrap, ChineseAndJapaneseBreakBetweenWordsOnly)
{
    struct Case
    {
        const char *name;
        AppLanguage language;
        const char *text;
        QStringList pieces;
    };
    const Case cases[] = {
        {"a katakana word stays whole", AppLanguage::ja,
         "ホットキーを押して話すだけで、整った文章が入力されます。",
         {"ホットキーを", "押して", "話すだけで、", "整った", "文章が", "入力されます。"}},
        {"a verb keeps its ending and its full stop", AppLanguage::ja, "音声は保存されません。",
         {"音声は", "保存されません。"}},
        {"a Chinese word stays whole, and the last character goes down with it",
         AppLanguage::zhHant,
         "開啟缺少的項目就完成了。", {"開啟", "缺少", "的", "項目", "就", "完成了。"}},
        {"a character that ends its sentence stays with the word before it", AppLanguage::zhHans,
         "来提升准确度。从不保存音频。", {"来", "提升", "准确度。", "从不", "保存", "音频。"}},
        {"characters the dictionary leaves one by one stay together", AppLanguage::zhHans,
         "文字会直接出现在光标处。", {"文字", "会", "直接", "出现", "在光标处。"}},
        {"a package name in full-width brackets is one piece that may start a line",
         AppLanguage::ja, "端末上のモデル（pocketsphinx\u2060-\u2060en\u2060-\u2060us）",
         {"端末", "上の", "モデル", "（pocketsphinx-en-us）"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        const QString wrapped = WordWrap::keepWordsWhole(text, c.language);
        EXPECT_EQ(linePieces(wrapped), c.pieces);
        EXPECT_EQ(QString(wrapped).remove(joiner), QString(text).remove(joiner))
            << "only joiners are added";
    }
}

// ICU's phrases of Japanese inherit the gaps of its dictionary, which has no word for the "please"
// of a request (it cuts it in two, each half a phrase of its own), leaves the honorific prefix
// with the phrase before its word, and makes a phrase of the te that joins a verb to what follows
// or of a particle after a bracket or a Latin name. None of these starts a line.
TEST(WordWrap, JapaneseKeepsTheWordsItsDictionaryCutsWhole)
{
    struct Case
    {
        const char *name;
        const char *text;
        QStringList pieces;
    };
    const Case cases[] = {
        {"a request keeps its please whole, with its verb", "設定でクラウド認識をオンにしてください。",
         {"設定で", "クラウド", "認識を", "オンにしてください。"}},
        {"the honorific prefix goes down with its word", "後でもう一度お試しください。",
         {"後でもう一度", "お試しください。"}},
        {"a prefix that starts the text stays with its word", "お使いのコンピューター間で",
         {"お使いの", "コンピューター", "間で"}},
        {"a verb keeps the te and the ending after it", "サインインしていません",
         {"サインインしていません"}},
        {"a particle stays with the key name before it", "右Altを押したまま、もう一度話してください",
         {"右", "Altを", "押したまま、", "もう一度", "話してください"}},
        {"a particle stays with the bracket before it", "整形（高精度・多言語・個人化）を使うには",
         {"整形", "（高", "精度・", "多", "言語・", "個人", "化）を", "使うには"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        const QString wrapped = WordWrap::keepWordsWhole(text, AppLanguage::ja);
        EXPECT_EQ(linePieces(wrapped), c.pieces);
        EXPECT_EQ(QString(wrapped).remove(joiner), text) << "only joiners are added";
    }
}

// Languages that put spaces between their words are left as they are, Korean among them, and a
// package name's own joiners are neither doubled nor moved.
TEST(WordWrap, TextsThatBreakAtSpacesAreLeftAlone)
{
    struct Case
    {
        const char *name;
        AppLanguage language;
        QString text;
    };
    const Case cases[] = {
        {"German with a soft hyphen", AppLanguage::de,
         QStringLiteral("Spracherkennungs\u00admodell")},
        {"Korean", AppLanguage::ko, QStringLiteral("받아쓰기에 필요한 항목을 모두 갖췄습니다")},
        {"English", AppLanguage::en, QStringLiteral("Each item below is in place.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WordWrap::keepWordsWhole(c.text, c.language), c.text);
    }

    const QString package = QStringLiteral("pocketsphinx\u2060-\u2060en\u2060-\u2060us");
    const QString japanese = QStringLiteral("（パッケージ ") + package + QStringLiteral("）");
    const QString wrapped = WordWrap::keepWordsWhole(japanese, AppLanguage::ja);
    EXPECT_TRUE(wrapped.contains(package)) << wrapped.toStdString();
    EXPECT_FALSE(wrapped.contains(QString(2, joiner))) << wrapped.toStdString();
}

// Wrapping wrapped text changes nothing: the joiners of the first pass neither hide the words
// from the second (which would join across the breaks the first one left) nor get doubled, in
// every script the languages mix, in a run long enough to be read in several windows too.
TEST(WordWrap, ASecondPassOverWrappedTextChangesNothing)
{
    struct Case
    {
        const char *name;
        AppLanguage language;
        QString text;
    };
    const Case cases[] = {
        {"Japanese prose", AppLanguage::ja,
         QStringLiteral("ホットキーを押して話すだけで、整った文章が入力されます。")},
        {"a Japanese request", AppLanguage::ja, QStringLiteral("後でもう一度お試しください。")},
        {"Japanese in full-width brackets", AppLanguage::ja,
         QStringLiteral("クラウド整形（高精度・多言語・個人化）を使うにはサインインしてください。")},
        {"hiragana", AppLanguage::ja, QStringLiteral("きょうはとてもいいてんきですね")},
        {"katakana", AppLanguage::ja, QStringLiteral("コンピューターサインインクラウド")},
        {"Latin among kana", AppLanguage::ja, QStringLiteral("右Altを押したまま、もう一度話してください")},
        {"a package name", AppLanguage::ja,
         QStringLiteral("（パッケージ pocketsphinx\u2060-\u2060en\u2060-\u2060us）")},
        {"Simplified Chinese", AppLanguage::zhHans, QStringLiteral("来提升准确度。从不保存音频。")},
        {"Traditional Chinese", AppLanguage::zhHant,
         QStringLiteral("開啟缺少的項目就完成了。")},
        {"a long run of kanji", AppLanguage::ja, QStringLiteral("漢字変換日本語文章入力設定").repeated(150)},
        {"a long run of hiragana", AppLanguage::ja,
         QStringLiteral("ひらがなのぶんしょうをにゅうりょくします").repeated(100)},
        {"a long run of Chinese", AppLanguage::zhHans,
         QStringLiteral("文字会直接出现在光标处").repeated(200)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString once = WordWrap::keepWordsWhole(c.text, c.language);
        EXPECT_EQ(WordWrap::keepWordsWhole(once, c.language), once);
        EXPECT_EQ(QString(once).remove(joiner), QString(c.text).remove(joiner))
            << "only joiners are added";
    }
}

// A run of Japanese longer than one reading of it breaks where the same words break in a short
// text: the sentence repeated without a stop between them is cut into the same phrases each time.
TEST(WordWrap, ALongRunBreaksWhereItsWordsDoInAShortText)
{
    const QString sentence = QStringLiteral("ホットキーを押して話すだけで整った文章が入力されます");
    const QStringList pieces = linePieces(WordWrap::keepWordsWhole(sentence, AppLanguage::ja));
    ASSERT_GT(pieces.size(), 3);
    const int times = 200;
    const QStringList longPieces =
        linePieces(WordWrap::keepWordsWhole(sentence.repeated(times), AppLanguage::ja));
    QStringList expected;
    for (int i = 0; i < times; ++i) {
        expected << pieces;
    }
    EXPECT_EQ(longPieces, expected);
}

} // namespace
} // namespace WordWrapTests
