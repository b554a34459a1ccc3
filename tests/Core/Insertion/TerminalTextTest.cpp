#include "Core/Insertion/TerminalText.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace TerminalTextTests {
namespace {

namespace {

// A text and what it becomes.
struct Case
{
    const char *name;
    QString text;
    QString becomes;
};

} // namespace

// What reaches a terminal can never run a command by itself: no line break, no control character.
TEST(TerminalText, ATextGoesIntoATerminalAsOneLineOfPlainCharacters)
{
    const QList<Case> cases {
        {"a reply with a line break inside the words", QStringLiteral("Go\nforward ten meters."),
         QStringLiteral("Go forward ten meters.")},
        {"every kind of line break, a run of them one space",
         QStringLiteral("a\r\nb\rc\u000bd\u000ce\u0085f\u2028g\u2029h\n\n\ni"),
         QStringLiteral("a b c d e f g h i")},
        {"leading and trailing line breaks", QStringLiteral("\n\nrm -rf x\n"),
         QStringLiteral("rm -rf x")},
        // Control+O runs the line in bash; Escape could end a bracketed paste.
        {"control characters", QStringLiteral("ls\u000f \u001b[201~x\u0003\u007f\u009b"),
         QStringLiteral("ls [201~x")},
        {"tabs", QStringLiteral("a\tb"), QStringLiteral("a b")},
        {"plain text stays", QStringLiteral("héllo — 日本語 🎤"),
         QStringLiteral("héllo — 日本語 🎤")},
        {"only line breaks", QStringLiteral("\n\r\n"), QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TerminalText::oneLine(c.text), c.becomes) << c.name;
    }
}

// Into an ordinary field a text goes with its line breaks and without control characters: a line
// break that is a control character (vertical tab, form feed, next line) is the line feed every
// field takes, where a terminal gets the space oneLine makes of it, never two words run together.
TEST(TerminalText, AFieldGetsEveryLineBreakAsALineBreakAndNoOtherControlCharacter)
{
    const QList<Case> cases {
        {"a vertical tab between words", QStringLiteral("one\u000btwo"),
         QStringLiteral("one\ntwo")},
        {"a form feed between words", QStringLiteral("one\u000ctwo"), QStringLiteral("one\ntwo")},
        {"a next line between words", QStringLiteral("one\u0085two"), QStringLiteral("one\ntwo")},
        {"line feeds, carriage returns and tabs stay", QStringLiteral("a\r\nb\rc\n\td"),
         QStringLiteral("a\r\nb\rc\n\td")},
        {"line and paragraph separators are text", QStringLiteral("a\u2028b\u2029c"),
         QStringLiteral("a\u2028b\u2029c")},
        {"escape sequences, bells, DEL and C1 go",
         QStringLiteral("a\u001b[31mb\u0007c\u007fd\u009be"), QStringLiteral("a[31mbcde")},
        {"every script, joiners and marks stay",
         QStringLiteral("\u0645\u0631\u200f \u05e9\u202c \U0001F468\u200D\U0001F469 e\u0301 "
                        "\u4F60\uFF0C a\u00A0b ex\u00ADam\u2060ple"),
         QStringLiteral("\u0645\u0631\u200f \u05e9\u202c \U0001F468\u200D\U0001F469 e\u0301 "
                        "\u4F60\uFF0C a\u00A0b ex\u00ADam\u2060ple")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TerminalText::withoutControls(c.text), c.becomes) << c.name;
        // Whatever the field gets, a terminal gets the same words on one line.
        EXPECT_EQ(TerminalText::oneLine(TerminalText::withoutControls(c.text)),
                  TerminalText::oneLine(c.text))
            << c.name;
    }
}

} // namespace
} // namespace TerminalTextTests
