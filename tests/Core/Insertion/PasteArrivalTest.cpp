#include "Core/Insertion/PasteArrival.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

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

} // namespace
