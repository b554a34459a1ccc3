#include "Support/WordWrap.h"

#include <QList>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

constexpr char16_t kWordJoiner = 0x2060;

// Where a line may begin, as a sorted list of code-unit offsets strictly inside the text.
QList<int32_t> boundaries(icu::BreakIterator &iterator, const icu::UnicodeString &text)
{
    iterator.setText(text);
    QList<int32_t> found;
    for (int32_t at = iterator.first(); at != icu::BreakIterator::DONE; at = iterator.next()) {
        if (at > 0 && at < text.length()) {
            found << at;
        }
    }
    return found;
}

std::unique_ptr<icu::BreakIterator> lineIterator(const char *locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createLineInstance(icu::Locale(locale), status));
    return U_SUCCESS(status) ? std::move(iterator) : nullptr;
}

std::unique_ptr<icu::BreakIterator> wordIterator(const char *locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createWordInstance(icu::Locale(locale), status));
    return U_SUCCESS(status) ? std::move(iterator) : nullptr;
}

bool isIdeograph(UChar32 c)
{
    return u_isalpha(c) && u_getIntPropertyValue(c, UCHAR_LINE_BREAK) == U_LB_IDEOGRAPHIC;
}

// Whether [from, to) is one ideograph and nothing else.
bool singleIdeograph(const icu::UnicodeString &text, int32_t from, int32_t to)
{
    return text.moveIndex32(from, 1) == to && isIdeograph(text.char32At(from));
}

// The ends of the Chinese words ICU's dictionary finds, but none between two words of a single
// ideograph each: the dictionary leaves a word it does not know in single characters (the two
// ideographs of "cursor"), and two particles side by side lose nothing by sharing a line.
QList<int32_t> chineseWordEnds(icu::BreakIterator &words, const icu::UnicodeString &text)
{
    const QList<int32_t> ends = boundaries(words, text);
    QList<int32_t> kept;
    for (qsizetype i = 0; i < ends.size(); ++i) {
        const int32_t before = i > 0 ? ends.at(i - 1) : 0;
        const int32_t after = i + 1 < ends.size() ? ends.at(i + 1) : text.length();
        if (!singleIdeograph(text, before, ends.at(i))
            || !singleIdeograph(text, ends.at(i), after)) {
            kept << ends.at(i);
        }
    }
    return kept;
}

UChar32 codePointBefore(const icu::UnicodeString &text, int32_t at)
{
    return text.char32At(text.moveIndex32(at, -1));
}

bool isHiragana(UChar32 c)
{
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_HIRAGANA;
}

// Whether `c` ends a sentence or a clause (the ideographic full stop and comma, a question mark):
// the start of a Japanese phrase may follow it, whatever the phrase starts with.
bool endsClause(UChar32 c)
{
    switch (u_getIntPropertyValue(c, UCHAR_SENTENCE_BREAK)) {
    case U_SB_STERM:
    case U_SB_ATERM:
    case U_SB_SCONTINUE:
        return true;
    default:
        return false;
    }
}

// Whether the honorific prefix "o" or "go" stands at `at` as a word of its own before a word
// written in kanji: it belongs to that word ("please try" is the prefix and the kanji of "try"),
// though ICU's phrases end with it.
bool honorificPrefixAt(const icu::UnicodeString &text, int32_t at, const QList<int32_t> &wordEnds)
{
    constexpr char16_t o = 0x304a;
    constexpr char16_t go = 0x3054;
    if (at < 0 || at >= text.length() || (text.charAt(at) != o && text.charAt(at) != go)) {
        return false;
    }
    const int32_t next = at + 1;
    return next < text.length() && isIdeograph(text.char32At(next))
        && (at == 0 || std::binary_search(wordEnds.cbegin(), wordEnds.cend(), at))
        && std::binary_search(wordEnds.cbegin(), wordEnds.cend(), next);
}

// The starts of Japanese phrases: ICU's phrase-based line breaking keeps a verb with its endings
// and full stop whole, but its dictionary has gaps that the phrases inherit. It holds no word for
// the "please" that ends most requests, and cuts it into two unrelated words of two kana each,
// each a phrase of its own; the te of a verb that goes on ("is not signed in") and a particle
// after a bracket or a name in Latin letters come out as phrases the same way. So no phrase
// starts with hiragana, but after a space or the punctuation that ends a clause: a word written
// in kana that starts a phrase by right ("still", "that") then shares a line with the phrase
// before it, which costs a break and cuts nothing. The honorific prefix that ICU leaves at the end
// of the phrase before its word goes to the start of that word's phrase.
QList<int32_t> japanesePhraseStarts(icu::BreakIterator &phrases, icu::BreakIterator &words,
                                    const icu::UnicodeString &text)
{
    const QList<int32_t> wordEnds = boundaries(words, text);
    QList<int32_t> found;
    for (int32_t at : boundaries(phrases, text)) {
        if (const int32_t prefix = text.moveIndex32(at, -1);
            honorificPrefixAt(text, prefix, wordEnds)) {
            // At the very start the prefix begins the first phrase: no break is left to move.
            if (prefix == 0) {
                continue;
            }
            at = prefix;
        }
        if (isHiragana(text.char32At(at)) && !honorificPrefixAt(text, at, wordEnds)) {
            const UChar32 before = codePointBefore(text, at);
            if (!u_isUWhiteSpace(before) && !endsClause(before)) {
                continue;
            }
        }
        if (found.isEmpty() || found.last() != at) {
            found << at;
        }
    }
    return found;
}

// The breaks the language allows: for Japanese those between phrases (japanesePhraseStarts), for
// Chinese those of the line-breaking rules that also fall between two words (chineseWordEnds).
// None when ICU cannot say.
std::optional<QList<int32_t>> wordBreaks(const icu::UnicodeString &text, AppLanguage language)
{
    if (language == AppLanguage::ja) {
        const std::unique_ptr<icu::BreakIterator> phrases = lineIterator("ja@lw=phrase");
        const std::unique_ptr<icu::BreakIterator> words = wordIterator("ja");
        if (!phrases || !words) {
            return std::nullopt;
        }
        return japanesePhraseStarts(*phrases, *words, text);
    }
    const char *locale = language == AppLanguage::zhHant ? "zh_Hant" : "zh_Hans";
    const std::unique_ptr<icu::BreakIterator> lines = lineIterator(locale);
    const std::unique_ptr<icu::BreakIterator> words = wordIterator(locale);
    if (!lines || !words) {
        return std::nullopt;
    }
    const QList<int32_t> wordStarts = chineseWordEnds(*words, text);
    QList<int32_t> found;
    for (const int32_t at : boundaries(*lines, text)) {
        if (std::binary_search(wordStarts.cbegin(), wordStarts.cend(), at)) {
            found << at;
        }
    }
    return found;
}

// A character next to which Qt breaks a line without a space: ideographs, kana, and the
// ideographic and full-width punctuation around them.
bool breaksWithoutSpace(UChar32 c)
{
    switch (u_getIntPropertyValue(c, UCHAR_LINE_BREAK)) {
    case U_LB_IDEOGRAPHIC:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
        return true;
    default:
        return (c >= 0x3000 && c <= 0x303f) || (c >= 0x30fb && c <= 0x30fc)
            || (c >= 0xff00 && c <= 0xffef);
    }
}

// How many letters and digits [from, to) holds: punctuation and spaces do not make a line.
int letterCount(const icu::UnicodeString &text, int32_t from, int32_t to)
{
    int count = 0;
    for (int32_t at = from; at < to; at = text.moveIndex32(at, 1)) {
        count += u_isalnum(text.char32At(at)) ? 1 : 0;
    }
    return count;
}

bool holdsWideCharacter(const icu::UnicodeString &text, int32_t from, int32_t to)
{
    for (int32_t at = from; at < to; at = text.moveIndex32(at, 1)) {
        if (breaksWithoutSpace(text.char32At(at))) {
            return true;
        }
    }
    return false;
}

bool endsParagraph(UChar32 c)
{
    switch (u_getIntPropertyValue(c, UCHAR_LINE_BREAK)) {
    case U_LB_MANDATORY_BREAK:
    case U_LB_LINE_FEED:
    case U_LB_CARRIAGE_RETURN:
    case U_LB_NEXT_LINE:
        return true;
    default:
        return false;
    }
}

// Whether the piece [from, to) could stand at a line's start as one character of Chinese or
// Japanese and its punctuation (the last ideograph of "accuracy" and its full stop, or a final
// kana and its full stop): a single letter that ends its sentence, its clause or its paragraph.
bool danglingCharacter(const icu::UnicodeString &text, int32_t from, int32_t to)
{
    if (letterCount(text, from, to) != 1 || !holdsWideCharacter(text, from, to)) {
        return false;
    }
    if (to == text.length()) {
        return true;
    }
    for (int32_t at = text.moveIndex32(to, -1); at >= from; at = text.moveIndex32(at, -1)) {
        const UChar32 c = text.char32At(at);
        if (endsParagraph(c)) {
            return true;
        }
        if (!u_isUWhiteSpace(c)) {
            return !u_isalnum(c);
        }
        if (at == from) {
            break;
        }
    }
    return false;
}

// Drops the break before each dangling character, so that it stays on the line of the word
// before it.
void joinDanglingCharacters(const icu::UnicodeString &text, QList<int32_t> &breaks)
{
    for (qsizetype i = breaks.size() - 1; i >= 0; --i) {
        const int32_t end = i + 1 < breaks.size() ? breaks.at(i + 1) : text.length();
        if (danglingCharacter(text, breaks.at(i), end)) {
            breaks.removeAt(i);
        }
    }
}

} // namespace

namespace WordWrap {

QString keepWordsWhole(const QString &text, AppLanguage language)
{
    if (language != AppLanguage::ja && language != AppLanguage::zhHans
        && language != AppLanguage::zhHant) {
        return text;
    }
    const icu::UnicodeString source(false, reinterpret_cast<const UChar *>(text.utf16()),
                                    int32_t(text.size()));
    std::optional<QList<int32_t>> breaks = wordBreaks(source, language);
    if (!breaks) {
        return text;
    }
    joinDanglingCharacters(source, *breaks);

    // A joiner wherever Qt could break without a space and the language does not; beside a space
    // or a joiner already there, nothing is added.
    QString result;
    result.reserve(text.size() + text.size() / 2);
    int32_t copied = 0;
    for (int32_t at = source.moveIndex32(0, 1); at < source.length();
         at = source.moveIndex32(at, 1)) {
        const UChar32 before = codePointBefore(source, at);
        const UChar32 after = source.char32At(at);
        const bool besideSpaceOrJoiner = before == kWordJoiner || after == kWordJoiner
            || u_isUWhiteSpace(before) || u_isUWhiteSpace(after);
        if (besideSpaceOrJoiner || !(breaksWithoutSpace(before) || breaksWithoutSpace(after))
            || std::binary_search(breaks->cbegin(), breaks->cend(), at)) {
            continue;
        }
        result += QStringView(text).mid(copied, at - copied);
        result += QChar(kWordJoiner);
        copied = at;
    }
    result += QStringView(text).mid(copied);
    return result;
}

} // namespace WordWrap
