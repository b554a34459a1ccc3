#include "Core/Insertion/PasteArrival.h"

#include "Fakes/FakeAccessibility.h"
#include "Fakes/FakeFrontmostApplicationSource.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace PasteArrivalTests {
namespace {

namespace {

using Field = PasteArrival::Field;
using Range = AccessibilityElement::Range;

// Whether a field as read after the paste shows it, against the field as read before.
TEST(PasteArrival, AFieldShowsThePasteWhenItChangedBeyondLosingItsSelection)
{
    struct Case
    {
        const char *name;
        Field before;
        Field now;
        bool arrived;
    };
    const QList<Case> cases {
        {"nothing changed", {"Dear Ann, ", Range {10, 0}}, {"Dear Ann, ", Range {10, 0}}, false},
        {"the text arrived at the caret",
         {"Dear Ann, ", Range {10, 0}},
         {"Dear Ann, see you", Range {17, 0}},
         true},
        // A one-line field takes the line break out, a rich editor makes paragraphs of it: the
        // text that arrives need not be the text sent.
        {"the text arrived rewritten", {"", Range {0, 0}}, {"see you soon", Range {12, 0}}, true},
        {"an empty paste took the selection away",
         {"Dear Ann, regards", Range {10, 7}},
         {"Dear Ann, ", Range {10, 0}},
         false},
        {"the selection was replaced by the text",
         {"Dear Ann, regards", Range {10, 7}},
         {"Dear Ann, see you", Range {17, 0}},
         true},
        {"the selection was replaced by the same text",
         {"Dear Ann, regards", Range {10, 7}},
         {"Dear Ann, regards", Range {17, 0}},
         true},
        {"the caret is at the same place in a field that does not tell its selection",
         {"Dear Ann, ", std::nullopt},
         {"Dear Ann, ", std::nullopt},
         false},
        {"offsets count scalars: an emoji before the selection",
         {"🎤 Ann regards", Range {6, 7}},
         {"🎤 Ann ", Range {6, 0}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PasteArrival::hasArrived(c.before, c.now), c.arrived);
    }
}

// What a field shows of the paste of "see you\nsoon": the words as the target rewrote them, or
// other text (a later content pasted instead, the user typing), which makes a fetch no arrival.
TEST(PasteArrival, AFieldShowsTheWordsOrOtherText)
{
    using PasteArrival::Shows;
    struct Case
    {
        const char *name;
        Field before;
        Field now;
        Shows shows;
    };
    const QList<Case> cases {
        {"nothing new",
         {"Dear Ann, ", Range {10, 0}},
         {"Dear Ann, ", Range {10, 0}},
         Shows::nothingNew},
        {"the words at the caret",
         {"Dear Ann, ", Range {10, 0}},
         {"Dear Ann, see you\nsoon", Range {22, 0}},
         Shows::theWords},
        {"the words in place of the selection, the line break made a space",
         {"Dear Ann, regards", Range {10, 7}},
         {"Dear Ann, see you soon", Range {22, 0}},
         Shows::theWords},
        {"the words and what the user typed after them",
         {"", Range {0, 0}},
         {"see you soon!", Range {13, 0}},
         Shows::theWords},
        {"a field with a length limit took their beginning",
         {"", Range {0, 0}},
         {"see yo", Range {6, 0}},
         Shows::theWords},
        {"a later copy pasted instead",
         {"Dear Ann, ", Range {10, 0}},
         {"Dear Ann, a copy", Range {16, 0}},
         Shows::otherText},
        {"the user typed before the paste came",
         {"Dear Ann, ", Range {10, 0}},
         {"Dear Ann, x", Range {11, 0}},
         Shows::otherText},
        {"the selection deleted and nothing put in its place, by an empty paste",
         {"Dear Ann, regards", Range {10, 7}},
         {"Dear Ann, ", Range {10, 0}},
         Shows::nothingNew},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PasteArrival::shows(c.before, c.now, QStringLiteral("see you\nsoon")), c.shows);
    }
}

// A field is told apart by the window it was read in, and read again by its reference: a paste is
// checked in the field it went to, wherever the focus has moved since.
TEST(PasteArrival, AFieldIsTaggedWithItsWindowAndReadAgainByItsReference)
{
    constexpr quint64 annsWindow = 0x1400007;
    FakeAccessibility accessibility;
    accessibility.element->value = QStringLiteral("Dear Ann, ");
    accessibility.element->selectedTextRange = Range {10, 0};
    FrontmostApplication editor;
    editor.windowIdentifier = annsWindow;

    FakeFrontmostApplicationSource applications;
    applications.application = editor;
    const std::optional<Field> field = PasteArrival::read(applications, accessibility);
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->window, annsWindow);
    EXPECT_EQ(field->element, accessibility.reference);

    // The focus moved to another window while the field was read: it may be of either.
    FakeFrontmostApplicationSource moving;
    moving.application = editor;
    FrontmostApplication terminal;
    terminal.windowIdentifier = 0x1600003;
    moving.later = terminal;
    EXPECT_EQ(PasteArrival::read(moving, accessibility), std::nullopt);

    // Read again by its reference, whatever has the focus now.
    FakeFrontmostApplicationSource elsewhere;
    elsewhere.application = terminal;
    accessibility.element->value = QStringLiteral("Dear Ann, see you");
    const std::optional<Field> again =
        PasteArrival::read(elsewhere, accessibility, accessibility.reference);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->text, QStringLiteral("Dear Ann, see you"));
    EXPECT_EQ(elsewhere.calls, 0);
    EXPECT_TRUE(PasteArrival::hasArrived(*field, *again));
    // An element that is gone.
    EXPECT_EQ(
        PasteArrival::read(elsewhere, accessibility,
                           PasteArrival::Element {QStringLiteral(":1.9"), QStringLiteral("/gone")}),
        std::nullopt);
}

} // namespace

} // namespace
} // namespace PasteArrivalTests
