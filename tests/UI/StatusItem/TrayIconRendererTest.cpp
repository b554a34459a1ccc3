/*
 * Checks that TrayIconRenderer reports a rendering as new only when its pictures differ from the
 * last ones. A StatusButton on a manual clock is given glyph functions, and each render call with
 * an ink colour returns whether anything changed.
 */
#include "UI/StatusItem/TrayIconRenderer.h"

#include "Base/ManualClock.h"
#include "UI/StatusItem/MenuBarIcon.h"
#include "UI/StatusItem/StatusButton.h"

#include <gtest/gtest.h>

namespace TrayIconRendererTests {
namespace {

TEST(TrayIconRenderer, OnlyAChangedPictureCountsAsNew)
{
    ManualClock clock;
    StatusButton button(clock);
    // Three sizes give three pictures, and index 1 is the 22-pixel one, checked below at a device
    // pixel ratio of 1.
    TrayIconRenderer renderer({16, 22, 48});
    const auto glyph = [](MenuBarIcon::State state) {
        return [state](qreal ratio) {
            return MenuBarIcon::image(state, false, ratio);
        };
    };
    button.setImage(glyph(MenuBarIcon::State::normal));
    ASSERT_TRUE(renderer.render(button, Qt::black)) << "the first rendering is always new";
    ASSERT_EQ(renderer.pictures().size(), 3);
    EXPECT_EQ(renderer.pictures()[1].size(), QSize(22, 22));
    EXPECT_EQ(renderer.pictures()[1].devicePixelRatio(), 1.0);

    EXPECT_FALSE(renderer.render(button, Qt::black));
    // The same picture drawn anew is still the same picture.
    button.setImage(glyph(MenuBarIcon::State::permissionWarning));
    EXPECT_FALSE(renderer.render(button, Qt::black));

    EXPECT_TRUE(renderer.render(button, Qt::white)) << "another ink";
    button.setImage(glyph(MenuBarIcon::State::recording));
    // A recording glyph in the same white ink differs from the last picture; rendering it again
    // right after is not new.
    EXPECT_TRUE(renderer.render(button, Qt::white));
    EXPECT_FALSE(renderer.render(button, Qt::white));
}

} // namespace
} // namespace TrayIconRendererTests
