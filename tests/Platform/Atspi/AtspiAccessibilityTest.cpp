#include "Platform/Atspi/AtspiAccessibility.h"

#include <gtest/gtest.h>

#include <optional>

namespace AtspiAccessibilityTests {
namespace {

namespace {

TEST(AtspiAccessibility, TellsUtf16CountsFromCodePointCounts)
{
    const QString mixed = QStringLiteral("a😀b中文c"); // 7 code units, 6 code points
    const QString plain = QStringLiteral("中文 text"); // 7 of both
    EXPECT_TRUE(AtspiAccessibility::countsUtf16CodeUnits(mixed, 7));
    EXPECT_FALSE(AtspiAccessibility::countsUtf16CodeUnits(mixed, 6));
    // Without characters outside the first plane both counts agree and nothing needs turning.
    EXPECT_FALSE(AtspiAccessibility::countsUtf16CodeUnits(plain, 7));
    // A count that fits neither (the text changed between the two requests) is taken as code
    // points, the protocol's own unit.
    EXPECT_FALSE(AtspiAccessibility::countsUtf16CodeUnits(mixed, 9));
}

// Which window the focused field is looked for in. Chromium on X11 gives none of its windows the
// ACTIVE state while its focused field has FOCUSED, so a field in its window was never found (a
// line break typed there became a space); the window manager's active window stands in for it, but
// only for the application that owns that window.
TEST(AtspiAccessibility, TheFocusedWindowIsTheActiveOneElseTheOneTheWindowManagerCallsActive)
{
    // The protocol's state numbers: ACTIVE 1, ENABLED 8, SHOWING 25, VISIBLE 30.
    const auto bits = [](std::initializer_list<int> states) {
        quint64 set = 0;
        for (const int state : states) {
            set |= quint64(1) << state;
        }
        return set;
    };
    const quint64 shown = bits({25, 30});
    const quint64 active = bits({1, 25, 30});
    const quint64 hidden = bits({8});
    using Window = AtspiAccessibility::Window;
    struct Case
    {
        const char *name;
        QList<Window> windows;
        std::optional<QString> activeTitle;
        std::optional<qsizetype> expected;
    };
    const QString title = QStringLiteral("Compose - Chromium");
    const Case cases[] = {
        {"the window with the ACTIVE state, whatever the titles",
         {{shown, title}, {active, QStringLiteral("Other")}}, title, 1},
        {"another application's window only with the ACTIVE state",
         {{shown, title}}, std::nullopt, std::nullopt},
        {"Chromium: no ACTIVE state, its one showing window", {{shown, title}}, title, 0},
        {"Chromium: no ACTIVE state, its one showing window though the title moved on",
         {{hidden, std::nullopt}, {shown, QStringLiteral("Compose (1) - Chromium")}}, title, 1},
        {"Chromium, two windows: the one named as the active window",
         {{shown, QStringLiteral("Inbox - Chromium")}, {shown, title}}, title, 1},
        {"two windows, neither named as the active window: neither is known",
         {{shown, QStringLiteral("Inbox - Chromium")}, {shown, QStringLiteral("News")}}, title,
         std::nullopt},
        {"a hidden window named as the active window is not it",
         {{hidden, title}, {shown, QStringLiteral("Inbox")}, {shown, QStringLiteral("News")}},
         title, std::nullopt},
        {"an untitled active window and two untitled showing ones: neither is known",
         {{shown, QString()}, {shown, QString()}}, QString(), std::nullopt},
        {"no window at all", {}, title, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AtspiAccessibility::focusedWindowAmong(c.windows, c.activeTitle), c.expected)
            << c.name;
    }
}

} // namespace

} // namespace
} // namespace AtspiAccessibilityTests
