/*
 * Checks a Regex wrapper with Unicode-aware matching: character classes, word boundaries, case
 * folding and the option flags. Match offsets and capture groups are counted in UTF-16 code units,
 * and replacement works by template or by callback. Literal patterns and templates can be escaped.
 * compile() reports bad patterns through an optional error string, while the constructor aborts
 * with a message. One Regex is shared across threads, and a work limit that grows with the text
 * abandons pathological searches; it reports this through a complete flag and keeps replacements
 * all-or-nothing.
 */
#include "Base/Regex.h"

#include <QtConcurrent/QtConcurrent>
#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

#include <ostream>

namespace RegexTests {
namespace {

namespace {

// Collects captured() from each match in allMatches, so that a case compares the matched texts
// rather than their positions.
QStringList matchedTexts(const Regex &regex, const QString &text)
{
    QStringList result;
    for (const RegexMatch &match : regex.allMatches(text)) {
        result.append(match.captured());
    }
    return result;
}

} // namespace

TEST(RegexMatching, UnicodeAwareClassesAndOptions)
{
    // One case per behaviour: the pattern, the options, the text and the full list of matched
    // texts expected.
    struct Case
    {
        const char *name;
        QString pattern;
        RegexOptions options;
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {"\\w and \\b know accented letters",
         QStringLiteral("\\b\\w+\\b"),
         {},
         QStringLiteral("caf\u00E9 na\u00EFve e\u0301t\u00E9"),
         {"caf\u00E9", "na\u00EFve", "e\u0301t\u00E9"}},
        {"\\w spans Japanese scripts",
         QStringLiteral("\\w+"),
         {},
         QStringLiteral("\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3002OK"),
         {"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8", "OK"}},
        {"\\d is any decimal digit",
         QStringLiteral("\\d+"),
         {},
         QStringLiteral("\u0661\u0662 \uFF13 42"),
         {"\u0661\u0662", "\uFF13", "42"}},
        {"\\s knows ideographic and no-break spaces, not zero width space",
         QStringLiteral("\\s+"),
         {},
         QStringLiteral("a\u3000b\u00A0c\u200Bd\u0085e"),
         {"\u3000", "\u00A0", "\u0085"}},
        {"simple \\b splits at an apostrophe",
         QStringLiteral("\\bcan\\b"),
         {},
         QStringLiteral("can't"),
         {"can"}},
        {"Unicode word boundaries keep can't whole",
         QStringLiteral("\\bcan\\b"),
         RegexOption::UseUnicodeWordBoundaries,
         QStringLiteral("can't can"),
         {"can"}},
        {"case-insensitive accented",
         QStringLiteral("\u00E9mile"),
         RegexOption::CaseInsensitive,
         QStringLiteral("\u00C9MILE \u00E9mile"),
         {"\u00C9MILE", "\u00E9mile"}},
        {"case-insensitive Greek",
         QStringLiteral("\u03C3\u03BF\u03C6\u03B9\u03B1"),
         RegexOption::CaseInsensitive,
         QStringLiteral("\u03A3\u039F\u03A6\u0399\u0391"),
         {"\u03A3\u039F\u03A6\u0399\u0391"}},
        {"case-insensitive full folding",
         QStringLiteral("stra\u00DFe"),
         RegexOption::CaseInsensitive,
         QStringLiteral("STRASSE"),
         {"STRASSE"}},
        {"case-sensitive by default", QStringLiteral("\u00E9"), {}, QStringLiteral("\u00C9"), {}},
        {"anchors match the whole text by default",
         QStringLiteral("^\\w+$"),
         {},
         QStringLiteral("one\ntwo"),
         {}},
        {"anchors match lines",
         QStringLiteral("^\\w+$"),
         RegexOption::AnchorsMatchLines,
         QStringLiteral("one\ntwo\r\nthree"),
         {"one", "two", "three"}},
        {"dot stops at line ends", QStringLiteral("a.b"), {}, QStringLiteral("a\nb a\u2028b"), {}},
        {"dot matches line separators",
         QStringLiteral("a.b"),
         RegexOption::DotMatchesLineSeparators,
         QStringLiteral("a\nb a\u2028b"),
         {"a\nb", "a\u2028b"}},
        {"comments and white space",
         QStringLiteral("a b  # a comment\n c"),
         RegexOption::AllowCommentsAndWhitespace,
         QStringLiteral("abc a b c"),
         {"abc"}},
        {"dot takes a whole surrogate pair",
         QStringLiteral("."),
         {},
         QStringLiteral("\U0001F600x"),
         {"\U0001F600", "x"}},
    };
    // Each case is checked three ways that must agree: the matched texts, countMatches equal to
    // their number, and hasMatch true exactly when the list is non-empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Regex regex(c.pattern, c.options);
        EXPECT_EQ(matchedTexts(regex, c.text), c.expected);
        EXPECT_EQ(regex.countMatches(c.text), c.expected.size());
        EXPECT_EQ(regex.hasMatch(c.text), !c.expected.isEmpty());
    }
}

TEST(RegexMatching, OffsetsAreUtf16CodeUnits)
{
    // The character in the pattern lies outside the Basic Multilingual Plane and takes two UTF-16
    // units. In the text its second copy therefore starts at 3 (2 + 1 for "a"), the match spans 3
    // units and ends at 6, and group 2 starts at 5.
    const Regex regex(QStringLiteral("(\U0001F600)(b)"));
    const QString text = QStringLiteral("\U0001F600a\U0001F600b");
    const auto match = regex.firstMatch(text);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->start, 3);
    EXPECT_EQ(match->length, 3);
    EXPECT_EQ(match->end(), 6);
    // groups holds (start, length) pairs, and entry 0 is the whole match.
    const QList<std::pair<qsizetype, qsizetype>> groups {{3, 3}, {3, 2}, {5, 1}};
    EXPECT_EQ(match->groups, groups);
    EXPECT_EQ(match->captured(1), QStringLiteral("\U0001F600"));

    // Empty matches move on by whole scalars, never between the halves of a pair.
    QList<qsizetype> starts;
    // x* matches empty at every position. After index 1 the next start is 3, because the character
    // at 1 takes two units; the result is 0, 1, 3 and then the end at 4.
    for (const RegexMatch &m :
         Regex(QStringLiteral("x*")).allMatches(QStringLiteral("a\U0001F600b"))) {
        starts.append(m.start);
    }
    EXPECT_EQ(starts, (QList<qsizetype> {0, 1, 3, 4}));
}

TEST(RegexMatching, GroupsThatDidNotTakePart)
{
    const Regex regex(QStringLiteral("(a)(b)?(c)"));
    EXPECT_EQ(regex.captureGroupCount(), 3);
    const auto match = regex.firstMatch(QStringLiteral("xac"));
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->groupCount(), 3);
    // In "xac" the match is "ac" at 1. Group 2 did not take part and is recorded as (-1, 0).
    const QList<std::pair<qsizetype, qsizetype>> groups {{1, 2}, {1, 1}, {-1, 0}, {2, 1}};
    EXPECT_EQ(match->groups, groups);
    EXPECT_TRUE(match->participated(1));
    EXPECT_FALSE(match->participated(2));
    // captured() gives a null string both for a group that did not take part and for an index out
    // of range, such as 4 or -1.
    EXPECT_TRUE(match->captured(2).isNull());
    EXPECT_EQ(match->captured(3), QStringLiteral("c"));
    EXPECT_TRUE(match->captured(4).isNull());
    EXPECT_TRUE(match->captured(-1).isNull());

    // A group that took part but matched nothing is empty, not absent.
    const auto empty = Regex(QStringLiteral("x(b*)")).firstMatch(QStringLiteral("x"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->participated(1));
    EXPECT_FALSE(empty->captured(1).isNull());
    EXPECT_TRUE(empty->captured(1).isEmpty());
}

TEST(RegexMatching, FirstMatchFromAnOffset)
{
    // The first alternative matches an a preceded by X, and the other matches an a at the start of
    // the whole text.
    const Regex regex(QStringLiteral("(?<=X)a|^a"));
    const QString text = QStringLiteral("aXa");
    EXPECT_EQ(regex.firstMatch(text, 0)->start, 0);
    // The text before the offset still counts for look-behind and anchors.
    EXPECT_EQ(regex.firstMatch(text, 1)->start, 2);
    // From offset 3 no a remains. Offset 4 lies past the end and -1 before the start, and both
    // give no match rather than an error.
    EXPECT_FALSE(regex.firstMatch(text, 3).has_value());
    EXPECT_FALSE(regex.firstMatch(text, 4).has_value());
    EXPECT_FALSE(regex.firstMatch(text, -1).has_value());
    // An offset equal to the text's length is still searched, so an empty match at the very end is
    // found.
    EXPECT_TRUE(Regex(QStringLiteral("$")).firstMatch(text, 3).has_value());
}

TEST(RegexReplacing, Templates)
{
    // Each case gives a pattern, options, text, replacement template and the full expected result
    // of replaceAll.
    struct Case
    {
        const char *name;
        QString pattern;
        RegexOptions options;
        QString text;
        QString replacementTemplate;
        QString expected;
    };
    const Case cases[] = {
        {"groups swap",
         QStringLiteral("(\\w+)@(\\w+)"),
         {},
         QStringLiteral("me@host, you@there"),
         QStringLiteral("$2 at $1"),
         QStringLiteral("host at me, there at you")},
        {"group used twice",
         QStringLiteral("(\u3042)"),
         {},
         QStringLiteral("\u3042\u3044"),
         QStringLiteral("$1$1"),
         QStringLiteral("\u3042\u3042\u3044")},
        {"whole match",
         QStringLiteral("\\d+"),
         {},
         QStringLiteral("a1b22"),
         QStringLiteral("<$0>"),
         QStringLiteral("a<1>b<22>")},
        {"group that did not take part is empty",
         QStringLiteral("(a)(b)?(c)"),
         {},
         QStringLiteral("ac"),
         QStringLiteral("[$2]"),
         QStringLiteral("[]")},
        {"digits after a group that does not exist are literal",
         QStringLiteral("(x)"),
         {},
         QStringLiteral("x"),
         QStringLiteral("$12"),
         QStringLiteral("x2")},
        {"escaped dollar and backslash",
         QStringLiteral("x"),
         {},
         QStringLiteral("axb"),
         QStringLiteral("\\$1\\\\"),
         QStringLiteral("a$1\\b")},
        {"real line feed in template",
         QStringLiteral("\\n{3,}"),
         {},
         QStringLiteral("a\n\n\n\nb"),
         QStringLiteral("\n\n"),
         QStringLiteral("a\n\nb")},
        {"case-insensitive", QStringLiteral("\u00E9"), RegexOption::CaseInsensitive,
         QStringLiteral("\u00C9\u00E9E"), QStringLiteral("e"), QStringLiteral("eeE")},
        {"line anchors", QStringLiteral("^\\s+"), RegexOption::AnchorsMatchLines,
         QStringLiteral(" a\n \u3000b"), QString(), QStringLiteral("a\nb")},
        {"empty matches",
         QStringLiteral(""),
         {},
         QStringLiteral("ab"),
         QStringLiteral("-"),
         QStringLiteral("-a-b-")},
        {"no match leaves the text",
         QStringLiteral("z"),
         {},
         QStringLiteral("abc"),
         QStringLiteral("y"),
         QStringLiteral("abc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Regex(c.pattern, c.options).replaceAll(c.text, c.replacementTemplate),
                  c.expected);
    }

    // replaceFirst changes only the first match, so "ab" becomes "b" and the rest of the text is
    // kept. With no match the text comes back unchanged, even though its template names a group
    // that does not exist.
    EXPECT_EQ(
        Regex(QStringLiteral("a(.)")).replaceFirst(QStringLiteral("abacad"), QStringLiteral("$1")),
        QStringLiteral("bacad"));
    EXPECT_EQ(Regex(QStringLiteral("z")).replaceFirst(QStringLiteral("abc"), QStringLiteral("$1")),
              QStringLiteral("abc"));
}

TEST(RegexReplacing, InvalidTemplateKeepsTheText)
{
    const Regex regex(QStringLiteral("(a)"));
    // $9 names a group the pattern lacks, $x has no group number, and a trailing $ has nothing
    // after it. In each case the whole text is returned unchanged rather than partly replaced.
    for (const QString &bad :
         {QStringLiteral("$9"), QStringLiteral("$x"), QStringLiteral("cost $")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(regex.replaceAll(QStringLiteral("banana"), bad), QStringLiteral("banana"));
    }
}

TEST(RegexReplacing, EscapedTemplateInsertsLiteralText)
{
    const QString literal = QStringLiteral("$1 costs \\ $ and ${name}");
    // escapedTemplate puts a backslash before each $ and \, so the template inserts the text
    // exactly as given.
    EXPECT_EQ(Regex::escapedTemplate(QStringLiteral("a$b\\c")), QStringLiteral("a\\$b\\\\c"));
    EXPECT_EQ(Regex(QStringLiteral("(x)"))
                  .replaceAll(QStringLiteral("AxB"), Regex::escapedTemplate(literal)),
              QStringLiteral("A") + literal + QStringLiteral("B"));
}

TEST(RegexReplacing, ComputedReplacement)
{
    const Regex regex(QStringLiteral("(\\d+)(%)?"));
    // Doubles the number and appends $ when the percent group took part, which shows that the
    // callback's text is not read as a template.
    const auto doubled = [](const RegexMatch &match) {
        QString result = QString::number(match.captured(1).toInt() * 2);
        // The returned text is inserted as is, "$" included.
        return match.participated(2) ? result + QStringLiteral("$") : result;
    };
    // Offsets after the two-unit character are still right: "3" becomes "6" and "21%" becomes
    // "42$".
    EXPECT_EQ(regex.replaceAll(QStringLiteral("\U0001F600 3 and 21% and 4"), doubled),
              QStringLiteral("\U0001F600 6 and 42$ and 8"));
    EXPECT_EQ(regex.replaceAll(QStringLiteral("none"), doubled), QStringLiteral("none"));
    // Each empty match of x* also gets its own callback call: before, between and after the
    // letters.
    EXPECT_EQ(Regex(QStringLiteral("x*"))
                  .replaceAll(QStringLiteral("ab"),
                              [](const RegexMatch &) { return QStringLiteral("-"); }),
              QStringLiteral("-a-b-"));
}

TEST(RegexEscaping, EscapedPatternMatchesTheLiteralOnly)
{
    // The parentheses and the slash each get a backslash in front of them.
    EXPECT_EQ(Regex::escapedPattern(QStringLiteral("(N/A)")), QStringLiteral("\\(N\\/A\\)"));

    const QString literals[] = {
        QStringLiteral("a.b*c+d?"),
        QStringLiteral("$1 \\ ^[x]{2,}|(y)"),
        QStringLiteral("# not a comment"),
        QStringLiteral("\\Q\\E\\b\\d"),
        QStringLiteral("tab\tline\nsep\u2028next\u0085cr\r"),
        QStringLiteral("\u65E5\u672C\u8A9E \U0001F600 e\u0301"),
        QStringLiteral("a-b]&&[c"),
    };
    // The escaped literals must also hold up under comments-and-whitespace mode, where a bare
    // blank or # would otherwise be dropped or start a comment. The last set adds case folding and
    // dot-all on top.
    const RegexOptions optionSets[] = {{},
                                       RegexOption::AllowCommentsAndWhitespace,
                                       RegexOption::AllowCommentsAndWhitespace
                                           | RegexOption::CaseInsensitive
                                           | RegexOption::DotMatchesLineSeparators};
    for (const QString &literal : literals) {
        for (const RegexOptions options : optionSets) {
            SCOPED_TRACE(literal.toStdString() + ", options " + std::to_string(options.toInt()));
            QString error;
            const auto regex = Regex::compile(Regex::escapedPattern(literal), options, &error);
            ASSERT_TRUE(regex.has_value()) << error.toStdString();
            // The literal appears twice, after "<" and after ">". Exactly two matches are
            // expected, at 1 and at literal.size() + 2, each as long as the literal.
            const QString text = QStringLiteral("<") + literal + QStringLiteral(">") + literal;
            const QList<RegexMatch> matches = regex->allMatches(text);
            ASSERT_EQ(matches.size(), 2);
            EXPECT_EQ(matches[0].start, 1);
            EXPECT_EQ(matches[1].start, literal.size() + 2);
            EXPECT_EQ(matches[1].length, literal.size());
        }
    }
    // Once escaped, the dot no longer matches an arbitrary character.
    EXPECT_FALSE(
        Regex(Regex::escapedPattern(QStringLiteral("a.b"))).hasMatch(QStringLiteral("axb")));
}

TEST(RegexCompiling, InvalidPatternsAreReported)
{
    struct Case
    {
        QString pattern;
        const char *description;
    };
    // Each bad pattern is paired with a fragment that the error text must contain, in addition to
    // the pattern itself.
    const Case cases[] = {
        {QStringLiteral("a(b"), "unbalanced parentheses"},
        {QStringLiteral("[a-"), "invalid range"},
        {QStringLiteral("(?<=a+)b"), "look-behind"},
        {QStringLiteral("a{3,1}"), "interval maximum below its minimum"},
        {QStringLiteral("*a"), "syntax error"},
        {QStringLiteral("\\p{NoSuchProperty}"), "Unicode property"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        // The error starts non-empty to show that compile overwrites it: it is set on failure and
        // cleared on success, as checked below.
        QString error = QStringLiteral("stale");
        EXPECT_FALSE(Regex::compile(c.pattern, {}, &error).has_value());
        EXPECT_TRUE(error.contains(c.pattern)) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.description))) << error.toStdString();
        // Without an error pointer, compile still just returns nothing.
        EXPECT_FALSE(Regex::compile(c.pattern).has_value());
    }

    QString error = QStringLiteral("stale");
    const auto valid =
        Regex::compile(QStringLiteral("(a)|b"), RegexOption::CaseInsensitive, &error);
    ASSERT_TRUE(valid.has_value());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(valid->pattern(), QStringLiteral("(a)|b"));
    EXPECT_EQ(valid->options(), RegexOptions(RegexOption::CaseInsensitive));
    EXPECT_EQ(valid->captureGroupCount(), 1);
}

TEST(RegexCompilingDeathTest, InvalidLiteralPatternStopsWithAMessage)
{
    // The threadsafe style re-runs the test binary for the death check instead of forking the
    // running process, which matters when other threads may already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unlike compile, the constructor ends the process, and its message must name both the pattern
    // and the problem.
    EXPECT_DEATH(Regex(QStringLiteral("(unclosed")),
                 "Invalid regular expression.*unclosed.*unbalanced");
}

TEST(RegexThreads, ConcurrentUseOfOneRegex)
{
    // A single static Regex is used by every worker at once; 400 inputs, each run for 25 rounds,
    // give many overlapping calls on the same object.
    static const Regex regex(QStringLiteral("(\\d+)\\s*(\u5186|yen)"),
                             RegexOption::CaseInsensitive);
    QList<int> inputs;
    for (int i = 0; i < 400; ++i) {
        inputs.append(i);
    }
    const QList<bool> correct = QtConcurrent::blockingMapped(inputs, [](int i) {
        // Each text holds two amounts, one of them with YEN in capitals to exercise
        // case-insensitive matching. The leading two-unit character plus a blank puts the first
        // match at 3.
        const QString text = QStringLiteral("\U0001F600 %1 YEN \u3068 %2\u5186").arg(i).arg(i * 7);
        const QString expected = QStringLiteral("\U0001F600 [%1] \u3068 [%2]").arg(i).arg(i * 7);
        bool ok = true;
        for (int round = 0; round < 25; ++round) {
            ok = ok && regex.replaceAll(text, QStringLiteral("[$1]")) == expected;
            const QList<RegexMatch> matches = regex.allMatches(text);
            ok = ok && matches.size() == 2 && matches[0].start == 3
                && matches[1].captured(1) == QString::number(i * 7);
        }
        return ok;
    });
    // Any worker that saw even one wrong result returns false.
    EXPECT_EQ(correct.count(false), 0);
}

TEST(RegexLimits, QuadraticSearchIsAbandoned)
{
    // Without a bound each of these backtracks over the rest of the run from every start
    // position: seconds for 20,000 code units.
    const QString blanks =
        QStringLiteral("a") + QString(20000, QLatin1Char(' ')) + QStringLiteral("b");
    const Regex blankBeforePunctuation(QStringLiteral("[ \\t]+([,.!?;:])"));

    bool complete = true;
    // complete is reset to true before each call, so that a false value can only come from the
    // call itself.
    EXPECT_FALSE(blankBeforePunctuation.hasMatch(blanks, &complete));
    EXPECT_FALSE(complete);
    complete = true;
    EXPECT_FALSE(blankBeforePunctuation.firstMatch(blanks, 0, &complete));
    EXPECT_FALSE(complete);
    complete = true;
    EXPECT_EQ(blankBeforePunctuation.countMatches(blanks, &complete), 0);
    EXPECT_FALSE(complete);

    // Replacements give up whole: the text comes back unchanged, never half replaced.
    const QString text = QStringLiteral("x ,y ") + blanks + QStringLiteral(" ,z");
    complete = true;
    // Both the template form and the callback form return the input unchanged when they give up.
    EXPECT_EQ(blankBeforePunctuation.replaceAll(text, QStringLiteral("$1"), &complete), text);
    EXPECT_FALSE(complete);
    complete = true;
    EXPECT_EQ(blankBeforePunctuation.replaceAll(
                  text, [](const RegexMatch &match) { return match.captured(1); }, &complete),
              text);
    EXPECT_FALSE(complete);

    // A search reports what it found before it stopped.
    complete = true;
    // text begins "x ,", so the search finds the blank before that comma at 1 before it reaches
    // the long run and stops.
    const QList<RegexMatch> found = blankBeforePunctuation.allMatches(text, &complete);
    EXPECT_FALSE(complete);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].start, 1);

    // The e-mail pattern on a long run of letters and digits without "@".
    const Regex email(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"));
    complete = true;
    // 3334 copies of six characters make 20,004 code units with no @ anywhere.
    EXPECT_TRUE(email.allMatches(QStringLiteral("user42").repeated(3334), &complete).isEmpty());
    EXPECT_FALSE(complete);
}

TEST(RegexLimits, OrdinaryTextRunsToTheEndWhateverItsLength)
{
    // The limit grows with the text: half a million code units of ordinary sentences, with words,
    // repeated blanks, addresses and punctuation, are searched to the end by patterns that look
    // at every word.
    QString text;
    // Builds at least 512 × 1024 code units from one repeated sentence, numbered so that each
    // address differs.
    for (int i = 0; text.size() < 512 * 1024; ++i) {
        text += QStringLiteral("Mail john.doe%1@example.com  about the the report , please. "
                               "\u4eca\u65e5\u306f\u3001\u307e\u3042\u3001\u6674\u308c\u3002 ")
                    .arg(i);
    }
    struct Case
    {
        QString pattern;
        RegexOptions options;
        qsizetype expectedMatches;
    };
    // Each pattern should match once per sentence: one address, one repeated "the the", one blank
    // before punctuation, and one double blank.
    const qsizetype sentences = text.count(QStringLiteral("Mail "));
    const Case cases[] = {
        {QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"), {}, sentences},
        {QStringLiteral("\\b(?!(?:had|that|very|really)\\b)([A-Za-z']+)(?:\\s+\\1\\b)+"),
         RegexOption::CaseInsensitive, sentences},
        {QStringLiteral("[ \\t]+([,.!?;:\u3001\u3002])"), {}, sentences},
        {QStringLiteral("[ \\t]{2,}"), {}, sentences},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        // complete starts false, so that only a finished search can set it to true.
        bool complete = false;
        EXPECT_EQ(Regex(c.pattern, c.options).countMatches(text, &complete), c.expectedMatches);
        EXPECT_TRUE(complete);
        complete = false;
        // Replacing each match with itself ($0) must still run to the end of the text.
        Regex(c.pattern, c.options).replaceAll(text, QStringLiteral("$0"), &complete);
        EXPECT_TRUE(complete);
    }
}

} // namespace
} // namespace RegexTests
