#include "UI/VoiceBar/VoiceBarGeometry.h"

#include <gtest/gtest.h>

namespace VoiceBarGeometryTests {
namespace {

// The placements of the voice bar, in the desktop's y-down coordinates: a screen's frame, its
// usable area, and the bar's frame.
TEST(VoiceBarGeometry, FramesOnScreens)
{
    struct Case
    {
        const char *name;
        VoiceBarStyle style;
        QRect frame;
        QRect available;
        int cameraHousing;
        QRect expected;
    };
    using enum VoiceBarStyle;
    const QList<Case> cases = {
        // The bar sits 80 above the usable area's bottom, above a 25-high dock.
        {"classic above a dock",
         classic,
         {0, 0, 1440, 900},
         {0, 0, 1440, 875},
         0,
         {530, 751, 380, 44}},
        {"classic under a top panel, above a bottom one",
         classic,
         {0, 0, 1280, 800},
         {0, 24, 1280, 736},
         0,
         {450, 636, 380, 44}},
        {"classic, odd width rounds the half up",
         classic,
         {0, 0, 1441, 800},
         {0, 0, 1441, 800},
         0,
         {531, 676, 380, 44}},
        {"classic left of the primary, the half rounds away from zero",
         classic,
         {-1281, 0, 1281, 800},
         {-1281, 0, 1281, 800},
         0,
         {-831, 676, 380, 44}},
        // A camera housing: the tab hangs below the menu bar, from the usable area's top.
        {"notch below a camera housing",
         notch,
         {0, 0, 1512, 982},
         {0, 32, 1512, 950},
         32,
         {516, 32, 480, 76}},
        // Any other screen: from the screen's top edge, over a top panel.
        {"notch on a plain screen",
         notch,
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1040},
         0,
         {720, 0, 480, 76}},
        {"notch over a top panel",
         notch,
         {0, 0, 1280, 800},
         {0, 24, 1280, 776},
         0,
         {400, 0, 480, 76}},
        {"notch on a second screen",
         notch,
         {1920, 0, 1280, 800},
         {1920, 0, 1280, 800},
         0,
         {2320, 0, 480, 76}},
        {"notch on a screen below the first",
         notch,
         {0, 1080, 1920, 1080},
         {0, 1080, 1920, 1080},
         0,
         {720, 1080, 480, 76}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VoiceBarGeometry::frame(c.style, {c.frame, c.available}, c.cameraHousing),
                  c.expected)
            << c.name;
    }
}

// Without a compositor a notch window keeps its tab and chips whole, corners included: a one-bit
// shape cut around a rounded corner shows stair steps.
TEST(VoiceBarGeometry, OpaqueNotchShapesAreTheTabAndChipsWithSquareCorners)
{
    const QRegion tab = VoiceBarGeometry::notchShape(true);
    EXPECT_EQ(tab, QRegion(145, 0, 190, 27));
    EXPECT_FALSE(tab.contains(QPoint(40, 50))) << "the window around the tab is cut away";

    // A chip laid out off the pixel grid keeps every pixel it touches.
    const QRegion withChip = VoiceBarGeometry::notchShape(true, {QRectF(100.5, 35, 280, 28)});
    for (const QPoint corner :
         {QPoint(100, 35), QPoint(380, 35), QPoint(100, 62), QPoint(380, 62)}) {
        EXPECT_TRUE(withChip.contains(corner)) << corner.x() << "," << corner.y();
    }
    EXPECT_FALSE(withChip.contains(QPoint(240, 31))) << "the gap between tab and chip";

    const QRegion toast = VoiceBarGeometry::notchShape(false, {QRectF(90, 8, 300, 30)});
    EXPECT_EQ(toast, QRegion(90, 8, 300, 30)) << "a toast has no tab";
}

} // namespace
} // namespace VoiceBarGeometryTests
