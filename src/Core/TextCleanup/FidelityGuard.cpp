#include "Core/TextCleanup/FidelityGuard.h"

#include "Base/Regex.h"
#include "Base/SubstringSearch.h"
#include "Base/Unicode.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The characters a faithful polish may insert or remove.
bool isFormatting(char32_t c)
{
    // Built once from "、。!?!?・:():;()「」『』【】\n\r \t -–—*•"; its duplicates collapse to
    // these 24.
    static const std::array<char32_t, 24> set = [] {
        std::array<char32_t, 24> s = {
            U'\u3001', U'\u3002', U'\u30FB', U'!',      U'?',      U':',      U'(',      U')',
            U';',      U'\u300C', U'\u300D', U'\u300E', U'\u300F', U'\u3010', U'\u3011', U'\n',
            U'\r',     U' ',      U'\t',     U'-',      U'\u2013', U'\u2014', U'*',      U'\u2022',
        };
        std::sort(s.begin(), s.end());
        return s;
    }();
    return std::binary_search(set.begin(), set.end(), c);
}

enum class TokenClass { none, digit, latin, katakana };

struct Unit
{
    const char16_t *symbol;
    // Lower-cased once; a token names the unit when it begins with one of them.
    QStringList spellings;
};

const std::vector<Unit> &units()
{
    static const std::vector<Unit> table = [] {
        const std::vector<std::pair<const char16_t *, std::vector<const char16_t *>>> spelled = {
            {u"KB", {u"キロバイト", u"kilobyte", u"kilooctet", u"kilobajt", u"kilobayt"}},
            {u"MB",
             {u"メガバイト", u"megabyte", u"megaoctet", u"m\u00E9gaoctet", u"megabajt",
              u"megabayt"}},
            {u"GB", {u"ギガバイト", u"gigabyte", u"gigaoctet", u"gigabajt", u"gigabayt"}},
            {u"TB",
             {u"テラバイト", u"terabyte", u"teraoctet", u"t\u00E9raoctet", u"terabajt",
              u"terabayt"}},
            {u"%",
             {u"パーセント", u"percent", u"prozent", u"procent", u"pourcent", u"percento",
              u"porcentaje", u"porcento"}},
            {u"ms",
             {u"ミリセカンド", u"millisecond", u"milliseconde", u"millisekunde", u"milisegundo",
              u"millisecondo", u"milisekund", u"milisaniye"}},
        };
        std::vector<Unit> list;
        for (const auto &[symbol, spellings] : spelled) {
            Unit unit {symbol, {}};
            for (const char16_t *spelling : spellings) {
                unit.spellings << Unicode::lowercased(QString::fromUtf16(spelling));
            }
            list.push_back(std::move(unit));
        }
        return list;
    }();
    return table;
}

// Whether a key token the polished text lacks was written as a unit symbol instead ("5 kilobytes"
// -> "5KB"). Each unit's symbol is looked for in the polished text once, however many tokens name
// the unit.
class UnitConversions
{
public:
    explicit UnitConversions(const QString &polished)
        : m_polished(polished)
    { }

    bool converted(const QString &token)
    {
        // A digit, an optional blank or no-break space, then the unit symbol.
        static const std::vector<std::optional<Regex>> patterns = [] {
            std::vector<std::optional<Regex>> list;
            for (const Unit &unit : units()) {
                list.push_back(
                    Regex::compile(QStringLiteral("[0-9][ \u00A0]?")
                                       + Regex::escapedPattern(QString::fromUtf16(unit.symbol)),
                                   RegexOption::CaseInsensitive));
            }
            return list;
        }();

        const QString lowered = Unicode::lowercased(token);
        for (size_t u = 0; u < units().size(); ++u) {
            const QStringList &spellings = units()[u].spellings;
            const bool spelled =
                std::any_of(spellings.begin(), spellings.end(),
                            [&](const QString &spelling) { return lowered.startsWith(spelling); });
            if (!spelled) {
                continue;
            }
            // A search abandoned at its limit finds nothing: the token then counts as lost.
            if (!m_found[u]) {
                m_found[u] = patterns[u] && patterns[u]->hasMatch(m_polished);
            }
            if (*m_found[u]) {
                return true;
            }
        }
        return false;
    }

private:
    const QString &m_polished;
    // Per unit of units(): whether its symbol follows a digit, once looked for.
    std::vector<std::optional<bool>> m_found = std::vector<std::optional<bool>>(units().size());
};

// The LCS table of a against b from the ends backwards, then one walk from the start that lets
// only formatting scalars go unmatched. Cell is any unsigned type that holds min(n, m).
template<typename Cell>
bool faithfulWalk(const std::u32string &a, const std::u32string &b)
{
    const size_t n = a.size();
    const size_t m = b.size();
    const size_t width = m + 1;
    // Only row n and column m need their zeros; every other cell is written before it is read.
    std::unique_ptr<Cell[]> table(new Cell[(n + 1) * width]);
    std::fill_n(&table[n * width], width, Cell(0));
    for (size_t i = n; i-- > 0;) {
        Cell *row = &table[i * width];
        const Cell *below = row + width;
        const char32_t ai = a[i];
        row[m] = 0;
        // L[i][j] = L[i+1][j+1] + 1 on a match, else max(L[i+1][j], L[i][j+1]). A match's value is
        // never below L[i][j+1] either, so the row is a running maximum from the right of
        // (match ? L[i+1][j+1] + 1 : L[i+1][j]), which keeps the loop free of branches on the
        // carried value.
        Cell running = 0;
        for (size_t j = m; j-- > 0;) {
            const Cell candidate = ai == b[j] ? Cell(below[j + 1] + 1) : below[j];
            running = std::max(running, candidate);
            row[j] = running;
        }
    }
    auto at = [&](size_t i, size_t j) {
        return table[i * width + j];
    };

    size_t i = 0;
    size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            // Ties drop from the original.
            if (!isFormatting(a[i])) {
                return false;
            }
            ++i;
        } else {
            if (!isFormatting(b[j])) {
                return false;
            }
            ++j;
        }
    }
    return std::all_of(a.begin() + qsizetype(i), a.end(), isFormatting)
        && std::all_of(b.begin() + qsizetype(j), b.end(), isFormatting);
}

} // namespace

CleanupVerdict FidelityGuard::verify(const QString &original, const QString &polished,
                                     EditContract contract)
{
    if (Unicode::trimmedWhitespaceAndNewlines(polished).isEmpty()) {
        return CleanupVerdict::reject(QStringLiteral("empty output"));
    }

    const qsizetype o = Unicode::graphemeCount(original);
    const qsizetype p = Unicode::graphemeCount(polished);
    if (p > std::max<qsizetype>(40, 3 * o)) {
        return CleanupVerdict::reject(QStringLiteral("unusual growth %1→%2ch").arg(o).arg(p));
    }

    if (const auto anchor = lostOpaqueAnchor(original, polished)) {
        if (anchor->isEmpty()) {
            return CleanupVerdict::reject(QStringLiteral("identifier check cut short"));
        }
        return CleanupVerdict::reject(QStringLiteral("identifier missing: ") + *anchor);
    }

    const QStringList missing = missingKeyTokens(original, polished);
    if (missing.isEmpty()) {
        return CleanupVerdict::accept();
    }
    const QString list = missing.join(QLatin1Char(','));
    switch (contract) {
    case EditContract::faithful:
        return CleanupVerdict::reject(QStringLiteral("key information missing: ") + list);
    case EditContract::polish:
        return CleanupVerdict::warn(QStringLiteral("words gone: ") + list);
    }
    return CleanupVerdict::reject(QStringLiteral("key information missing: ") + list);
}

bool FidelityGuard::isFaithful(const QString &original, const QString &polished)
{
    const std::u32string a = Unicode::scalars(original);
    const std::u32string b = Unicode::scalars(polished);
    if (b.empty()) {
        return false;
    }
    const qint64 cells = (qint64(a.size()) + 1) * (qint64(b.size()) + 1);
    if (cells > maxFaithfulCells) {
        return false;
    }
    // An LCS length never exceeds the shorter side, which the cap keeps far below 65536, so
    // 16-bit cells serve and halve the table.
    static_assert(maxFaithfulCells < qint64(std::numeric_limits<quint16>::max() + 1)
                      * (std::numeric_limits<quint16>::max() + 1));
    try {
        return faithfulWalk<quint16>(a, b);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool FidelityGuard::keyContentPreserved(const QString &original, const QString &polished)
{
    return missingKeyTokens(original, polished).isEmpty();
}

QStringList FidelityGuard::missingKeyTokens(const QString &original, const QString &polished)
{
    // All tokens are looked for in one pass over the polished text, and each distinct token is
    // judged once: a reply of a megabyte holds some hundred thousand of them.
    const QStringList tokens = keyTokens(original);
    const QList<bool> contained = SubstringSearch::containedIn(tokens, polished);
    UnitConversions conversions(polished);
    QHash<QString, bool> lost;
    QStringList missing;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (contained[i]) {
            continue;
        }
        auto known = lost.constFind(tokens[i]);
        if (known == lost.cend()) {
            known = lost.insert(tokens[i], !conversions.converted(tokens[i]));
        }
        if (*known) {
            missing.append(tokens[i]);
        }
    }
    return missing;
}

QStringList FidelityGuard::keyTokens(const QString &text)
{
    QStringList tokens;
    std::u32string run;
    TokenClass runClass = TokenClass::none;
    auto flush = [&] {
        // Katakana words of one or two scalars are too common to count.
        const bool keep = !run.empty() && !(runClass == TokenClass::katakana && run.size() <= 2);
        if (keep) {
            tokens.append(Unicode::fromScalars(run));
        }
        run.clear();
        runClass = TokenClass::none;
    };

    for (char32_t c : Unicode::scalars(text)) {
        TokenClass cls = TokenClass::none;
        if (c >= U'0' && c <= U'9') {
            cls = TokenClass::digit;
        } else if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) {
            cls = TokenClass::latin;
        } else if (c >= U'\u30A1' && c <= U'\u30F6') {
            cls = TokenClass::katakana;
        } else if (c == U'\u30FC' && runClass == TokenClass::katakana) {
            // The prolonged sound mark continues a katakana word but never starts one.
            cls = TokenClass::katakana;
        }
        if (cls != TokenClass::none && cls == runClass) {
            run += c;
            continue;
        }
        flush();
        if (cls != TokenClass::none) {
            run += c;
            runClass = cls;
        }
    }
    flush();
    return tokens;
}

std::optional<QString> FidelityGuard::lostOpaqueAnchor(const QString &original,
                                                       const QString &polished)
{
    static const std::array<std::optional<Regex>, 3> anchors = {
        Regex::compile(QStringLiteral("https?://[^\\s\u3001\u3002\u300D\uFF09)]+")),
        Regex::compile(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}")),
        Regex::compile(QStringLiteral("\\bv?\\d+\\.\\d+(?:\\.\\d+)+\\b")),
    };
    for (const auto &anchor : anchors) {
        if (!anchor) {
            continue;
        }
        bool complete = true;
        QStringList found;
        for (const RegexMatch &match : anchor->allMatches(original, &complete)) {
            found << match.captured();
        }
        const QList<bool> kept = SubstringSearch::containedIn(found, polished);
        if (const auto lost = kept.indexOf(false); lost >= 0) {
            return found[lost];
        }
        if (!complete) {
            // An identifier past the point where the search stopped is not known to survive.
            return QString();
        }
    }
    return std::nullopt;
}
