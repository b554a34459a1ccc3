#include "Platform/X11/X11Keyboard.h"

#include "Integration/X11TestSupport.h"
#include "Platform/X11/X11FrontmostApplicationSource.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cstring>
#include <unistd.h>

namespace X11KeyboardFocusTests {

namespace {

constexpr int answerTimeoutMs = 10000;

xcb_window_t createWindow(xcb_connection_t *x, bool overrideRedirect, uint16_t width = 200,
                          uint16_t height = 100)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t window = xcb_generate_id(x);
    const uint32_t values[] = {overrideRedirect ? 1u : 0u};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, width, height, 0,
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

// A window of the test, mapped and focused by the window manager.
class X11KeyboardFocusTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xcb_connection_has_error(x)) << "no display";
        ASSERT_TRUE(keyboard.isTrusted());
        focused = createWindow(x, false);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                askToActivate(focused);
                return activeWindow() == focused && inputFocus(x) == focused;
            },
            answerTimeoutMs))
            << "the window manager did not focus the test's window";
    }

    void TearDown() override
    {
        // The manager's word back on a window that exists, for the tests after this one.
        nameActive(focused);
        xcb_destroy_window(x, focused);
        serverHandledRequests(x);
    }

    // Writes the root's _NET_ACTIVE_WINDOW as any client may.
    void nameActive(xcb_window_t window)
    {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1,
                            &window);
        serverHandledRequests(x);
    }

    // The keyboard's window while `window` is named active. The manager may still write its own
    // word late (its answer to the set-up's focus change), after the test's: the answer counts
    // only from a question asked while the property held the test's word throughout.
    quint64 focusedWhileNamed(xcb_window_t window)
    {
        quint64 answer = 0;
        const bool held = QTest::qWaitFor(
            [&] {
                nameActive(window);
                answer = keyboard.focusedWindowIdentifier();
                return activeWindow() == window;
            },
            answerTimeoutMs);
        EXPECT_TRUE(held) << "the window manager kept overwriting the active window";
        return answer;
    }

    XcbConnection connection {xcb_connect(nullptr, nullptr)};
    xcb_connection_t *x = connection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const xcb_atom_t active = internAtom(x, "_NET_ACTIVE_WINDOW");
    X11Keyboard keyboard;
    xcb_window_t focused = XCB_WINDOW_NONE;
};

// The window manager names the window it activated last until it has focused another one. A
// window that left the screen meanwhile (a dialog answered by a typed space, gone before the
// window it opens shows) reads no key, and the manager's word on it says nothing: the keys go
// where the input focus is. A window still on screen that the manager names while another holds
// the focus puts the focus in doubt: no key may go out then.
TEST_F(X11KeyboardFocusTest, TheManagersWordOnAWindowOnScreenOnlyConfirmsTheFocus)
{
    EXPECT_EQ(keyboard.focusedWindowIdentifier(), focused);

    enum class Leaves { destroyed, unmapped };
    for (const Leaves leaves : {Leaves::destroyed, Leaves::unmapped}) {
        SCOPED_TRACE(leaves == Leaves::destroyed ? "destroyed" : "unmapped");
        // A window the manager does not handle, named active as a manager that has not caught up
        // with its end names it: the property alone says nothing about the window's state.
        const xcb_window_t gone = createWindow(x, true);
        EXPECT_EQ(focusedWhileNamed(gone), SyntheticKeyboard::contestedFocus)
            << "the manager's word while on screen";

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
}

// The keys go to the input focus. A program moves it (xdotool windowfocus) while the manager still
// names the first window, or a client keeps the manager's word on a 1x1 window of its own: the
// keyboard says the focus is in doubt, and the frontmost application is the focused window's,
// never the named one's. Once the manager's word agrees, the focused window is the one.
TEST_F(X11KeyboardFocusTest, TheFocusIsTheInputFocusAndTheManagersWordOnlyConfirmsIt)
{
    // Another client, with a window the manager does not handle.
    XcbConnection otherConnection(xcb_connect(nullptr, nullptr));
    ASSERT_FALSE(xcb_connection_has_error(otherConnection.get()));
    xcb_connection_t *other = otherConnection.get();
    X11FrontmostApplicationSource applications;

    struct Case
    {
        const char *name;
        // Whether the focus moves to the other client's window, or stays where it is.
        bool focusMoves;
    };
    for (const Case c : {Case {"the focus moved without the manager", true},
                         Case {"a client names its own window active", false}}) {
        SCOPED_TRACE(c.name);
        // A window the manager handles takes the focus (one it does not handle would have the
        // manager take the focus back); a 1x1 one of the client's own is only named.
        const xcb_window_t claimed =
            c.focusMoves ? createWindow(other, false) : createWindow(other, true, 1, 1);
        const xcb_window_t wantsFocus = c.focusMoves ? claimed : focused;
        if (c.focusMoves) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    askToActivate(claimed);
                    return inputFocus(x) == claimed;
                },
                answerTimeoutMs));
            ASSERT_TRUE(windowManagerCaughtUp(answerTimeoutMs));
            // The manager is behind: it still names the first window.
            nameActive(focused);
        } else {
            nameActive(claimed);
        }
        ASSERT_EQ(inputFocus(x), wantsFocus);

        EXPECT_EQ(keyboard.focusedWindowIdentifier(), SyntheticKeyboard::contestedFocus);
        const std::optional<FrontmostApplication> frontmost = applications.frontmostApplication();
        ASSERT_TRUE(frontmost.has_value());
        EXPECT_EQ(frontmost->windowIdentifier, wantsFocus);

        nameActive(wantsFocus);
        EXPECT_EQ(keyboard.focusedWindowIdentifier(), wantsFocus) << "the manager agrees";

        xcb_destroy_window(other, claimed);
        serverHandledRequests(other);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                askToActivate(focused);
                return activeWindow() == focused && inputFocus(x) == focused;
            },
            answerTimeoutMs));
    }
}

// Any client may write _NET_WM_PID on its window: one that names another process's number is
// described as the process the server knows made it, whose environment and accessible tree are
// the window's.
TEST_F(X11KeyboardFocusTest, AWindowsProcessIsTheOneTheServerKnowsMadeIt)
{
    const xcb_atom_t pidAtom = internAtom(x, "_NET_WM_PID");
    // The number of another process of this user: the one that started the tests.
    const uint32_t claimed = uint32_t(getppid());
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, focused, pidAtom, XCB_ATOM_CARDINAL, 32, 1,
                        &claimed);
    serverHandledRequests(x);

    X11FrontmostApplicationSource applications;
    const std::optional<FrontmostApplication> described = applications.applicationOfWindow(focused);
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->processIdentifier, qint64(getpid()));
    const std::optional<FrontmostApplication> frontmost = applications.frontmostApplication();
    ASSERT_TRUE(frontmost.has_value());
    EXPECT_EQ(frontmost->windowIdentifier, focused);
    EXPECT_EQ(frontmost->processIdentifier, qint64(getpid()));
}

} // namespace X11KeyboardFocusTests
