/*
 * Rewrites each dictionary term's case-insensitive, whole-word occurrences into the term's exact
 * spelling. Terms are applied in list order, each to the result of the ones before.
 */
#include "Core/TextCleanup/DictionaryCasing.h"

#include "Base/Regex.h"
#include "Base/Unicode.h"

#include <algorithm>

namespace {

bool hasAsciiCapital(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= u'A' && c.unicode() <= u'Z'; });
}

} // namespace

namespace DictionaryCasing {

QString apply(const QString &text, const QStringList &terms)
{
    QString result = text;
    for (const QString &rawTerm : terms) {
        const QString term = Unicode::trimmedBlanks(rawTerm);
        // A term with no ASCII capital is skipped, so a term can never lower the case of the text.
        if (term.isEmpty() || !Unicode::isAscii(term) || !hasAsciiCapital(term)) {
            continue;
        }
        // With term "iOS", "ios app" becomes "iOS app", but "bios" is left alone because a letter
        // comes before the match.
        const QString pattern = QStringLiteral("(?<![A-Za-z0-9])") + Regex::escapedPattern(term)
            + QStringLiteral("(?![A-Za-z0-9])");
        const std::optional<Regex> regex = Regex::compile(pattern, RegexOption::CaseInsensitive);
        if (!regex) {
            continue;
        }
        result = regex->replaceAll(result, Regex::escapedTemplate(term));
    }
    return result;
}

} // namespace DictionaryCasing
