#include "Core/Insertion/TerminalText.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

// What reaches a terminal can never run a command by itself: no line break, no control character.
TEST(TerminalText, ATextGoesIntoATerminalAsOneLineOfPlainCharacters)
{
    struct Case
    {
        const char *name;
        QString text;
        QString oneLine;
    };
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
        EXPECT_EQ(TerminalText::oneLine(c.text), c.oneLine) << c.name;
    }
}
