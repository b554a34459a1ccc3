// X clients that read the clipboard the way real programs do rather than asking afresh at every
// paste: they hear of every change of the CLIPBOARD owner (XFixes), read the owner's list of types
// then, and keep what they read until the owner changes again.
//
// Usage: sonorvelle_caching_client browser [--stall MS]
//   A document window like Chromium's (and Electron's). At each owner change it forgets what it
//   kept and reads TARGETS. At Control+V it inserts the text it kept for this owner, else fetches
//   UTF8_STRING (when the owner lists it) and keeps it until the next owner change.
//   --stall MS  each Control+V is handled MS milliseconds after it came, as by a renderer that is
//               busy; owner changes are still heard meanwhile, as the browser process hears them
//
//        sonorvelle_caching_client wine
//   A document window like a Wine program's, whose clipboard is run by a process of its own with
//   its own X connection (Wine's one clipboard process for every Wine program). That process reads
//   TARGETS at each owner change; at Control+V the window asks it over a socket, and it fetches
//   UTF8_STRING from its connection (when the owner listed it), keeps it until the next owner
//   change, and hands it to the window.
//
//        sonorvelle_caching_manager manager
//   A reader like a clipboard manager: no window shown; at each owner change it reads TARGETS and
//   fetches UTF8_STRING, whatever markers the owner lists. Built as a program file of its own, as a
//   clipboard manager is another program than the one it reads for.
//
// Reports on standard output, as the paste target fixture does: "ready" once the document window
// has the focus and the clipboard's current owner was read (a manager: once it was read); then
//   paste BASE64   what one Control+V inserted, UTF-8 in base64 ("paste none": nothing)
//   read BASE64    what the manager fetched at one owner change
//   text BASE64    the whole document after each paste (a manager: every text it fetched so far,
//                  one per line)
// Commands on standard input, one per line: "clear" empties the document (a manager: its history),
// asks for the focus again and answers "cleared". End of input quits, the clipboard process too.

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace {

using Clock = std::chrono::steady_clock;
// How long a fetch waits for the owner, as a program gives up on an owner that does not answer.
constexpr auto fetchLimit = std::chrono::seconds(3);
// How long the window waits for its clipboard process's answer.
constexpr auto clipboardProcessLimit = std::chrono::seconds(5);
constexpr int focusCheckMs = 20;
constexpr int focusAskEveryChecks = 25;
constexpr xcb_keysym_t keysymV = 'v';

const char *programName = "sonorvelle_caching_client";

[[noreturn]] void fail(const std::string &problem)
{
    std::fprintf(stderr, "%s: %s\n", programName, problem.c_str());
    std::exit(2);
}

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string base64(const std::string &bytes)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8
            | uint8_t(bytes[i + 2]);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63],
                alphabet[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;

// One X connection, with the events a synchronous wait passed over kept for their turn: a key
// press or an owner change that comes during a fetch is handled after it, in order.
class Connection
{
public:
    Connection()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection)) {
            fail("cannot reach the X11 display");
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Connection() { xcb_disconnect(m_connection); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    int descriptor() const { return xcb_get_file_descriptor(m_connection); }

    xcb_atom_t atom(const std::string &name)
    {
        if (const auto known = m_atoms.find(name); known != m_atoms.end()) {
            return known->second;
        }
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.c_str()),
            nullptr));
        if (!reply) {
            fail("cannot intern " + name);
        }
        return m_atoms[name] = reply->atom;
    }

    // The next event, one passed over first; empty when none is waiting.
    Event next()
    {
        if (!m_passedOver.empty()) {
            Event event = std::move(m_passedOver.front());
            m_passedOver.pop_front();
            return event;
        }
        if (xcb_connection_has_error(m_connection)) {
            fail("lost the X11 display");
        }
        return Event(xcb_poll_for_event(m_connection));
    }

    // The first event `match` accepts, the others kept for later; empty once `deadline` passed.
    template<typename Match>
    Event waitFor(Clock::time_point deadline, Match match)
    {
        for (;;) {
            while (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection)) {
                Event event(raw);
                if (match(event.get())) {
                    return event;
                }
                m_passedOver.push_back(std::move(event));
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(m_connection)) {
                return nullptr;
            }
            pollfd descriptor {xcb_get_file_descriptor(m_connection), POLLIN, 0};
            poll(&descriptor, 1, int(left.count()) + 1);
        }
    }

    xcb_window_t root = XCB_WINDOW_NONE;

private:
    xcb_connection_t *m_connection;
    std::map<std::string, xcb_atom_t> m_atoms;
    std::deque<Event> m_passedOver;
};

// The clipboard as these programs keep it: the owner's list of types, read when the owner
// changes, and its text, fetched once and kept until the owner changes again.
class ClipboardCache
{
public:
    // `window` asks for the selection; `eager`: the text is fetched at each owner change too.
    ClipboardCache(Connection &x, xcb_window_t window, bool eager)
        : m_x(x)
        , m_window(window)
        , m_eager(eager)
        , m_clipboard(x.atom("CLIPBOARD"))
        , m_utf8(x.atom("UTF8_STRING"))
    {
        const xcb_query_extension_reply_t *extension =
            xcb_get_extension_data(x.get(), &xcb_xfixes_id);
        if (!extension || !extension->present) {
            fail("the display has no XFixes");
        }
        m_firstEvent = extension->first_event;
        Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            x.get(), xcb_xfixes_query_version(x.get(), 5, 0), nullptr));
        xcb_xfixes_select_selection_input(
            x.get(), window, m_clipboard,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        // The owner before the first change is read as one that just came.
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            x.get(), xcb_get_selection_owner(x.get(), m_clipboard), nullptr));
        ownerChanged(owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE));
    }

    // Handles the event when it is an owner change; whether it was one.
    bool handle(const xcb_generic_event_t *event)
    {
        if ((event->response_type & 0x7f) != m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            return false;
        }
        const auto *change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
        if (change->selection == m_clipboard) {
            ownerChanged(change->owner);
        }
        return true;
    }

    // The text kept for this owner, else fetched now and kept; empty when the owner lists no
    // UTF8_STRING or does not hand it over.
    std::optional<std::string> text()
    {
        if (!m_text && std::find(m_targets.begin(), m_targets.end(), m_utf8) != m_targets.end()) {
            m_text = fetch(m_utf8);
        }
        return m_text;
    }

    // What the eager reader fetched at the last owner change.
    std::optional<std::string> fetchedAtChange() const { return m_fetchedAtChange; }

private:
    void ownerChanged(xcb_window_t owner)
    {
        m_targets.clear();
        m_text.reset();
        m_fetchedAtChange.reset();
        if (owner == XCB_WINDOW_NONE) {
            return;
        }
        if (const std::optional<std::string> list = fetch(m_x.atom("TARGETS"))) {
            for (size_t i = 0; i + sizeof(xcb_atom_t) <= list->size(); i += sizeof(xcb_atom_t)) {
                xcb_atom_t listed = XCB_ATOM_NONE;
                std::memcpy(&listed, list->data() + i, sizeof listed);
                m_targets.push_back(listed);
            }
        }
        if (m_eager) {
            m_fetchedAtChange = text();
        }
    }

    // The owner's answer for `target`; empty when it refused or did not answer in time. The texts
    // here are short: an answer in pieces (INCR) counts as none.
    std::optional<std::string> fetch(xcb_atom_t target)
    {
        const xcb_atom_t property = m_x.atom("_SONORVELLE_CACHING_CLIENT");
        xcb_delete_property(m_x.get(), m_window, property);
        xcb_convert_selection(m_x.get(), m_window, m_clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(m_x.get());
        const Event notify =
            m_x.waitFor(Clock::now() + fetchLimit, [&](const xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                    return false;
                }
                const auto *answer = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
                return answer->requestor == m_window && answer->target == target;
            });
        if (!notify
            || reinterpret_cast<const xcb_selection_notify_event_t *>(notify.get())->property
                == XCB_ATOM_NONE) {
            return std::nullopt;
        }
        Reply<xcb_get_property_reply_t> value(
            xcb_get_property_reply(m_x.get(),
                                   xcb_get_property(m_x.get(), 1, m_window, property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
                                   nullptr));
        if (!value || value->type == m_x.atom("INCR")) {
            return std::nullopt;
        }
        return std::string(static_cast<const char *>(xcb_get_property_value(value.get())),
                           size_t(xcb_get_property_value_length(value.get())));
    }

    Connection &m_x;
    xcb_window_t m_window;
    bool m_eager;
    xcb_atom_t m_clipboard;
    xcb_atom_t m_utf8;
    uint8_t m_firstEvent = 0;
    std::vector<xcb_atom_t> m_targets;
    std::optional<std::string> m_text;
    std::optional<std::string> m_fetchedAtChange;
};

xcb_window_t makeWindow(Connection &x, bool shown, const std::string &instance,
                        const std::string &className)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data;
    const xcb_window_t window = xcb_generate_id(x.get());
    const uint32_t values[] = {screen->white_pixel,
                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE
                                   | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, window, x.root, 100, 100, shown ? 480 : 1,
                      shown ? 240 : 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (!shown) {
        return window;
    }
    const std::string title = "Sonorvelle caching client (" + instance + ")";
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, uint32_t(title.size()), title.data());
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, x.atom("_NET_WM_NAME"),
                        x.atom("UTF8_STRING"), 8, uint32_t(title.size()), title.data());
    const std::string windowClass = instance + '\0' + className + '\0';
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, uint32_t(windowClass.size()), windowClass.data());
    const uint32_t pid = uint32_t(getpid());
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, x.atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Input hint set: the window manager gives it the keyboard focus.
    const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_map_window(x.get(), window);
    xcb_flush(x.get());
    return window;
}

// Asks the window manager to activate the window, as a taskbar does for the user.
void askForFocus(Connection &x, xcb_window_t window)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = x.atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.get(), 0, x.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(x.get());
}

bool hasFocus(Connection &x, xcb_window_t window)
{
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
    Reply<xcb_get_property_reply_t> active(xcb_get_property_reply(
        x.get(),
        xcb_get_property(x.get(), 0, x.root, x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    const bool named = active && xcb_get_property_value_length(active.get()) == 4
        && *static_cast<const xcb_window_t *>(xcb_get_property_value(active.get())) == window;
    return focus && focus->focus == window && named;
}

// Whether the event is Control+V: the key's first symbol is v (looked up at each press, as the
// keymap changes while text is typed) and Control is held.
bool isControlV(Connection &x, const xcb_generic_event_t *event)
{
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) {
        return false;
    }
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    if (!(press->state & XCB_MOD_MASK_CONTROL)) {
        return false;
    }
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        x.get(), xcb_get_keyboard_mapping(x.get(), press->detail, 1), nullptr));
    if (!mapping || xcb_get_keyboard_mapping_keysyms_length(mapping.get()) < 1) {
        return false;
    }
    const xcb_keysym_t symbol = xcb_get_keyboard_mapping_keysyms(mapping.get())[0];
    return symbol == keysymV || symbol == keysymV - 0x20;
}

bool writeAll(int fd, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// Reads exactly `size` bytes before `deadline`.
bool readAll(int fd, void *data, size_t size, Clock::time_point deadline)
{
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd descriptor {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&descriptor, 1, int(left.count()) + 1) <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// Between the Wine-like window and its clipboard process: the window sends one byte per paste;
// the clipboard process answers a length (noText: nothing) and the text. It says it is ready with
// one byte first.
constexpr char pasteRequest = 'p';
constexpr char clipboardReady = 'r';
constexpr uint32_t noText = 0xffffffff;

// The clipboard process: serves the window's pastes from its own connection.
int runWineClipboard(int socket)
{
    Connection x;
    const xcb_window_t window = makeWindow(x, false, {}, {});
    ClipboardCache cache(x, window, false);
    if (!writeAll(socket, &clipboardReady, 1)) {
        return 1;
    }
    for (;;) {
        while (Event event = x.next()) {
            cache.handle(event.get());
        }
        pollfd descriptors[] = {{x.descriptor(), POLLIN, 0}, {socket, POLLIN, 0}};
        if (poll(descriptors, 2, -1) < 0 && errno != EINTR) {
            return 1;
        }
        if (descriptors[1].revents) {
            char request = 0;
            if (::read(socket, &request, 1) != 1) {
                // The window is gone.
                return 0;
            }
            // The owner changes heard so far come first, as the clipboard process handles its
            // messages in order.
            while (Event event = x.next()) {
                cache.handle(event.get());
            }
            const std::optional<std::string> text = cache.text();
            const uint32_t size = text ? uint32_t(text->size()) : noText;
            if (!writeAll(socket, &size, sizeof size)
                || (text && !writeAll(socket, text->data(), text->size()))) {
                return 1;
            }
        }
    }
}

// Reads commands from standard input; false at its end.
class Commands
{
public:
    template<typename Handle>
    bool read(Handle handle)
    {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        m_pending.append(buffer, size_t(n));
        size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            handle(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return true;
    }

private:
    std::string m_pending;
};

enum class Kind { browser, wine, manager };

int runDocument(Kind kind, int stallMs, const char *self)
{
    int clipboardSocket = -1;
    pid_t clipboardProcess = -1;
    if (kind == Kind::wine) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            fail("cannot make a socket pair");
        }
        clipboardProcess = fork();
        if (clipboardProcess == 0) {
            ::close(pair[0]);
            const int kept = dup(pair[1]);
            const std::string descriptor = std::to_string(kept);
            execl(self, self, "wine-clipboard", descriptor.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(pair[1]);
        clipboardSocket = pair[0];
        char ready = 0;
        if (!readAll(clipboardSocket, &ready, 1, Clock::now() + clipboardProcessLimit)
            || ready != clipboardReady) {
            fail("the clipboard process did not start");
        }
    }

    Connection x;
    const bool shown = kind != Kind::manager;
    const xcb_window_t window = kind == Kind::wine
        ? makeWindow(x, true, "caching-wine-program", "CachingWineProgram")
        : makeWindow(x, shown, "caching-browser", "CachingBrowser");
    // The Wine-like window reads nothing itself: its clipboard process does.
    std::optional<ClipboardCache> cache;
    if (kind != Kind::wine) {
        cache.emplace(x, window, kind == Kind::manager);
    }

    std::string document;
    std::vector<std::string> history;
    auto recordRead = [&] {
        if (const std::optional<std::string> read = cache->fetchedAtChange()) {
            history.push_back(*read);
            std::string all;
            for (const std::string &entry : history) {
                all += (all.empty() ? "" : "\n") + entry;
            }
            say("read " + base64(*read));
            say("text " + base64(all));
        }
    };
    auto paste = [&] {
        std::optional<std::string> got;
        if (kind == Kind::browser) {
            got = cache->text();
        } else {
            uint32_t size = 0;
            const auto deadline = Clock::now() + clipboardProcessLimit;
            if (!writeAll(clipboardSocket, &pasteRequest, 1)
                || !readAll(clipboardSocket, &size, sizeof size, deadline)) {
                fail("the clipboard process stopped answering");
            }
            if (size != noText) {
                std::string text(size, '\0');
                if (!readAll(clipboardSocket, text.data(), size, deadline)) {
                    fail("the clipboard process stopped answering");
                }
                got = text;
            }
        }
        document += got.value_or(std::string());
        say("paste " + (got ? base64(*got) : std::string("none")));
        say("text " + base64(document));
    };

    if (kind == Kind::manager) {
        recordRead();
    }
    bool ready = kind == Kind::manager;
    if (ready) {
        say("ready");
    }
    int focusChecks = 0;
    std::deque<Clock::time_point> stalledPastes;
    Commands commands;
    for (;;) {
        while (Event event = x.next()) {
            if (cache && cache->handle(event.get())) {
                if (kind == Kind::manager) {
                    recordRead();
                }
            } else if (shown && isControlV(x, event.get())) {
                if (stallMs > 0) {
                    stalledPastes.push_back(Clock::now() + std::chrono::milliseconds(stallMs));
                } else {
                    paste();
                }
            }
        }
        // One at a time: what came meanwhile is handled before the next stalled paste.
        if (!stalledPastes.empty() && stalledPastes.front() <= Clock::now()) {
            stalledPastes.pop_front();
            paste();
        }
        if (!ready) {
            if (hasFocus(x, window)) {
                ready = true;
                say("ready");
            } else if (focusChecks++ % focusAskEveryChecks == 0) {
                // The request made before the window was mapped can be lost (the window manager
                // keeps the focus where the last test's windows left it); ask again.
                askForFocus(x, window);
            }
        }
        int timeoutMs = ready ? -1 : focusCheckMs;
        if (!stalledPastes.empty()) {
            const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      stalledPastes.front() - Clock::now())
                                      .count();
            timeoutMs = int(std::max<long long>(0, untilDue)) + 1;
        }
        pollfd descriptors[] = {{x.descriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(descriptors, 2, timeoutMs) < 0 && errno != EINTR) {
            fail("poll failed");
        }
        if (descriptors[1].revents) {
            const bool open = commands.read([&](const std::string &command) {
                if (command == "clear") {
                    document.clear();
                    history.clear();
                    if (shown) {
                        askForFocus(x, window);
                    }
                    say("cleared");
                }
            });
            if (!open) {
                break;
            }
        }
    }
    if (clipboardProcess > 0) {
        ::close(clipboardSocket);
        waitpid(clipboardProcess, nullptr, 0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "wine-clipboard" && argc == 3) {
        return runWineClipboard(std::atoi(argv[2]));
    }
    int stallMs = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stall" && i + 1 < argc && mode == "browser") {
            stallMs = std::atoi(argv[++i]);
        } else {
            fail("unknown argument '" + arg + "'");
        }
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        fail("cannot find its own program");
    }
    self[length] = '\0';
    if (mode == "browser") {
        return runDocument(Kind::browser, stallMs, self);
    }
    if (mode == "wine") {
        return runDocument(Kind::wine, 0, self);
    }
    if (mode == "manager") {
        return runDocument(Kind::manager, 0, self);
    }
    fail("usage: sonorvelle_caching_client browser [--stall MS] | wine | manager");
}
