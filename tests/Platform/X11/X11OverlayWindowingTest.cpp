#include "Platform/X11/X11OverlayWindowing.h"

#include <QWindow>

#include <gtest/gtest.h>

namespace X11OverlayWindowingTests {
namespace {

// Outside an X11 session (the offscreen platform) the panel still gets its Qt flags, and the X11
// calls are skipped instead of crashing.
TEST(X11OverlayWindowingTest, OutsideX11TheFlagsStillApply)
{
    X11OverlayWindowing windowing;
    QWindow window;
    windowing.prepare(window, true);
    EXPECT_TRUE(window.flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window.flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window.property("_q_showWithoutActivating").toBool());
    windowing.beforeShow(window);
    EXPECT_FALSE(windowing.translucencyAvailable());
}

} // namespace
} // namespace X11OverlayWindowingTests
