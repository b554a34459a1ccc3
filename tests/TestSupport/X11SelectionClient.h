#pragma once

// An X client of its own that asks for CLIPBOARD as an application would, in plain xcb so that a
// fixture program without Qt shares it: the clipboard tests use one per application they play.

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

class X11SelectionClient
{
public:
    X11SelectionClient()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection)) {
            return;
        }
        window = newWindow();
    }
    ~X11SelectionClient() { xcb_disconnect(m_connection); }

    X11SelectionClient(const X11SelectionClient &) = delete;
    X11SelectionClient &operator=(const X11SelectionClient &) = delete;

    bool connected() const { return !xcb_connection_has_error(m_connection); }
    xcb_connection_t *connection() const { return m_connection; }

    // A further window of this client, as an application asks from one window or another.
    xcb_window_t newWindow()
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t made = xcb_generate_id(m_connection);
        const uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, made, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                          values);
        // A round trip: other clients may look the window up at once.
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        return made;
    }

    // Asks the clipboard's owner `count` times at once for its text, into `property` of this
    // client's window, as a client flooding the owner does; the answers come as events.
    void floodClipboard(int count, const std::string &property)
    {
        const xcb_atom_t clipboard = atom("CLIPBOARD");
        const xcb_atom_t text = atom("UTF8_STRING");
        const xcb_atom_t into = atom(property);
        for (int i = 0; i < count; ++i) {
            xcb_convert_selection(m_connection, window, clipboard, text, into, XCB_CURRENT_TIME);
        }
        xcb_flush(m_connection);
    }

    xcb_atom_t atom(const std::string &name)
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.data()),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::string atomName(xcb_atom_t atom)
    {
        Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
        return reply ? std::string(xcb_get_atom_name_name(reply.get()),
                                   size_t(xcb_get_atom_name_name_length(reply.get())))
                     : std::string();
    }

    // What an owner handed over: the type it labelled the bytes with, their unit size in bits and
    // the bytes.
    struct Value
    {
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 8;
        std::string data;
    };

    // The owner's answer for `target`, asked from `from` (the client's first window when 0),
    // pieced together when it comes by INCR; absent when it refused or did not answer within
    // `limit`.
    std::optional<std::string> fetch(const std::string &target, xcb_window_t from = 0,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::optional<Value> value = fetchValue(target, from, limit);
        return value ? std::optional(std::move(value->data)) : std::nullopt;
    }

    std::optional<Value> fetchValue(const std::string &target, xcb_window_t from = 0,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        from = from ? from : window;
        const xcb_atom_t property = atom("_TEST_FETCH");
        xcb_delete_property(m_connection, from, property);
        xcb_convert_selection(m_connection, from, atom("CLIPBOARD"), atom(target), property,
                              XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const Event notify = waitFor(deadline, [&](const xcb_generic_event_t *event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                return false;
            }
            return reinterpret_cast<const xcb_selection_notify_event_t *>(event)->requestor == from;
        });
        if (!notify
            || reinterpret_cast<const xcb_selection_notify_event_t *>(notify.get())->property
                == XCB_ATOM_NONE) {
            return std::nullopt;
        }
        std::optional<Value> value = take(from, property);
        if (!value || value->type != atom("INCR")) {
            return value;
        }
        Value whole;
        for (;;) {
            const Event piece = waitFor(deadline, [&](const xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                return change->window == from && change->atom == property
                    && change->state == XCB_PROPERTY_NEW_VALUE;
            });
            std::optional<Value> next = piece ? take(from, property) : std::nullopt;
            if (!next) {
                return std::nullopt;
            }
            if (next->data.empty()) {
                return whole;
            }
            whole.type = next->type;
            whole.format = next->format;
            whole.data += next->data;
        }
    }

    // The names of the types the owner lists, in its order; empty when it did not answer.
    std::vector<std::string> targets(xcb_window_t from = 0)
    {
        std::vector<std::string> names;
        const std::optional<std::string> list = fetch("TARGETS", from);
        for (size_t i = 0; list && i + sizeof(xcb_atom_t) <= list->size();
             i += sizeof(xcb_atom_t)) {
            xcb_atom_t listed = XCB_ATOM_NONE;
            std::memcpy(&listed, list->data() + i, sizeof(listed));
            names.push_back(atomName(listed));
        }
        return names;
    }

    // The next event that `match` accepts, the others dropped; empty once `deadline` passed.
    struct FreeDeleter
    {
        void operator()(void *pointer) const { std::free(pointer); }
    };
    using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;
    template<typename Match>
    Event waitFor(std::chrono::steady_clock::time_point deadline, Match match)
    {
        for (;;) {
            while (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection)) {
                Event event(raw);
                if (match(event.get())) {
                    return event;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !connected()) {
                return nullptr;
            }
            pollfd descriptor {xcb_get_file_descriptor(m_connection), POLLIN, 0};
            poll(&descriptor, 1, int(left.count()));
        }
    }

    xcb_window_t window = XCB_WINDOW_NONE;

private:
    template<typename T>
    using Reply = std::unique_ptr<T, FreeDeleter>;

    std::optional<Value> take(xcb_window_t window, xcb_atom_t property)
    {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 1, window, property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
                                   nullptr));
        if (!reply) {
            return std::nullopt;
        }
        return Value {reply->type, reply->format == 0 ? 8 : int(reply->format),
                      std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                  size_t(xcb_get_property_value_length(reply.get())))};
    }

    xcb_connection_t *m_connection;
};
