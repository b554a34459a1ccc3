#include "Platform/X11/X11Keyboard.h"

#include "Integration/X11TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cstring>

namespace X11KeyboardFocusTests {

namespace {

constexpr int answerTimeoutMs = 10000;

xcb_window_t createWindow(xcb_connection_t *x, bool overrideRedirect)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t window = xcb_generate_id(x);
    const uint32_t values[] = {overrideRedirect ? 1u : 0u};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    const char *title = "keyboard focus test";
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(std::strlen(title)), title);
    xcb_map_window(x, window);
    serverHandledRequests(x);
    return window;
}

xcb_window_t inputFocus(xcb_connection_t *x)
{
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> focus(
        xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr), &free);
    return focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

// The window manager names the window it activated last until it has focused another one. A
// window that left the screen meanwhile (a dialog answered by a typed space, gone before the
// window it opens shows) reads no key: the keys go where the input focus is, so that is the
// window typing must compare with the one it began in.
TEST(X11KeyboardFocusTest, AWindowTheWindowManagerStillNamesOnceOffScreenIsNotTheFocusedOne)
{
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    ASSERT_FALSE(xcb_connection_has_error(connection.get())) << "no display";
    xcb_connection_t *x = connection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const xcb_atom_t active = internAtom(x, "_NET_ACTIVE_WINDOW");

    const xcb_window_t focused = createWindow(x, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            askToActivate(focused);
            return activeWindow() == focused && inputFocus(x) == focused;
        },
        answerTimeoutMs))
        << "the window manager did not focus the test's window";

    X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.isTrusted());
    EXPECT_EQ(keyboard.focusedWindowIdentifier(), focused);

    enum class Leaves { destroyed, unmapped };
    for (const Leaves leaves : {Leaves::destroyed, Leaves::unmapped}) {
        SCOPED_TRACE(leaves == Leaves::destroyed ? "destroyed" : "unmapped");
        // A window the manager does not handle, named active as a manager that has not caught up
        // with its end names it: the property alone says nothing about the window's state.
        const xcb_window_t gone = createWindow(x, true);
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &gone);
        serverHandledRequests(x);
        EXPECT_EQ(keyboard.focusedWindowIdentifier(), gone) << "the manager's word while on screen";

        if (leaves == Leaves::destroyed) {
            xcb_destroy_window(x, gone);
        } else {
            xcb_unmap_window(x, gone);
        }
        serverHandledRequests(x);
        EXPECT_EQ(keyboard.focusedWindowIdentifier(), focused);
        EXPECT_EQ(keyboard.focusedWindowIdentifier(), focused) << "asked again";
        if (leaves == Leaves::unmapped) {
            xcb_destroy_window(x, gone);
        }
    }

    xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &focused);
    xcb_destroy_window(x, focused);
    serverHandledRequests(x);
}

} // namespace X11KeyboardFocusTests
