/*
 * Checks that X11Pasteboard can save the clipboard owned by another X client and later serve that
 * saved content itself. Each case builds an Owner, which takes CLIPBOARD on its own connection and
 * answers requests from a background thread, and then calls save(), which drives readItems() to
 * completion. The test then calls writeItems() so the pasteboard becomes the owner, destroys the
 * Owner, and fetches each target through a fresh X11SelectionClient, comparing type, format and
 * bytes. SetUp must succeed in taking the ClipboardTurn and finding the pasteboard available
 * before any case runs.
 */
#include "Platform/X11/X11Pasteboard.h"

#include "Platform/X11/ClipboardTurn.h"
#include "TestSupport/X11SelectionClient.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace X11PasteboardReadTests {
namespace {

// The user's clipboard as a paste saves it (readItems) and offers it back to everyone
// (writeItems): the save holds every type the owner offered, with its bytes, type and unit size,
// or nothing at all. Against the real X server of the test command, with an owner of its own (a
// thread with its own connection) that answers as real applications do: some types at once, some
// after a pause, large ones through INCR, some never.
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// libxcb allocates replies and events with malloc, so Reply and Event release them with std::free.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;

// Blocks on the reply; because only_if_exists is 0, the atom is created if it is new. Returns
// XCB_ATOM_NONE when no reply arrives.
xcb_atom_t intern(xcb_connection_t *c, const std::string &name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 1x1 window sits on the first screen and selects PropertyChange events on itself.
xcb_window_t makeWindow(xcb_connection_t *c)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, values);
    // A request that has a reply blocks until the server answers, and the server handles requests
    // in order, so the window exists before this function returns.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return w;
}

// One type an owner offers: its bytes as it hands them over, and how long it takes to answer
// (absent: it never does).
struct Offer
{
    std::string target;
    std::string type;
    // Bits per unit (8, 16 or 32); data.size() must be a multiple of format/8, because the unit
    // count is size / (format/8).
    int format = 8;
    std::string data;
    // std::nullopt makes serve() drop the request, so the requestor never receives a
    // SelectionNotify.
    std::optional<std::chrono::milliseconds> delay = 0ms;
    // Answered with no property.
    bool refused = false;
};

// What a requestor got for one type.
struct Got
{
    std::string type;
    int format = 0;
    std::string data;
    bool operator==(const Got &) const = default;
};

// An application that owns CLIPBOARD and answers requests as `offers` say, on a thread of its own.
// Data larger than 64 KiB goes through INCR in 64 KiB pieces.
class Owner
{
public:
    // Atoms are interned in the order of `offers`, so m_atoms[i] and m_types[i] pair with
    // m_offers[i]. The owner-query round trip makes the ownership take effect before the serving
    // thread starts and before the test reads.
    explicit Owner(std::vector<Offer> offers)
        : m_offers(std::move(offers))
        , m_c(xcb_connect(nullptr, nullptr))
    {
        m_window = makeWindow(m_c);
        m_clipboard = intern(m_c, "CLIPBOARD");
        m_targets = intern(m_c, "TARGETS");
        m_incr = intern(m_c, "INCR");
        m_saveTargets = intern(m_c, "SAVE_TARGETS");
        for (const Offer &offer : m_offers) {
            m_atoms.push_back(intern(m_c, offer.target));
            m_types.push_back(intern(m_c, offer.type));
        }
        xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
        std::free(xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard),
                                                nullptr));
        m_thread = std::thread([this] { serve(); });
    }
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;
    // serve() checks m_stop at least every 5 ms. The join must happen before the disconnect
    // because the thread uses m_c.
    ~Owner()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_c);
    }

private:
    struct Pending
    {
        Clock::time_point due;
        xcb_selection_request_event_t request;
    };
    // Per-request INCR state. `sent` is the byte offset already written, and `done` is set once
    // the closing zero-length piece has been written.
    struct Transfer
    {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        int format;
        std::string data;
        size_t sent = 0;
        bool done = false;
    };

    // notify.property stays XCB_ATOM_NONE for unknown or refused targets, which tells the
    // requestor there is no value. A request with property None is answered on the target atom
    // instead.
    void answer(const xcb_selection_request_event_t &r)
    {
        xcb_selection_notify_event_t notify {XCB_SELECTION_NOTIFY, 0, 0, r.time, r.requestor,
                                             r.selection, r.target, XCB_ATOM_NONE};
        const xcb_atom_t property = r.property ? r.property : r.target;
        if (r.target == m_targets) {
            // Like a GTK application that hands its content to a clipboard manager at quit.
            std::vector<xcb_atom_t> list {m_targets, m_saveTargets};
            // The TARGETS list includes refused targets too, so the reader sees types it then
            // cannot obtain.
            list.insert(list.end(), m_atoms.begin(), m_atoms.end());
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(list.size()), list.data());
            notify.property = property;
        } else {
            for (size_t i = 0; i < m_offers.size(); ++i) {
                if (m_atoms[i] != r.target) {
                    continue;
                }
                const Offer &offer = m_offers[i];
                if (offer.refused) {
                    continue;
                }
                // Data strictly larger than one piece goes through INCR. The owner selects
                // PropertyChange on the requestor's window so it learns when each piece is
                // deleted, writes the INCR marker holding the total size, and leaves the actual
                // bytes to onDelete.
                if (offer.data.size() > piece) {
                    const uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
                    xcb_change_window_attributes(m_c, r.requestor, XCB_CW_EVENT_MASK, values);
                    const uint32_t size = uint32_t(offer.data.size());
                    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, r.requestor, property, m_incr,
                                        32, 1, &size);
                    m_transfers.push_back({r.requestor, property, m_types[i], offer.format,
                                           offer.data});
                } else {
                    // Example: the 20-byte UTF-16 offer at format 16 is written as 10 units, and
                    // bytes(64, 3) at format 32 as 16 units.
                    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, r.requestor, property,
                                        m_types[i], uint8_t(offer.format),
                                        uint32_t(offer.data.size() / size_t(offer.format / 8)),
                                        offer.data.data());
                }
                notify.property = property;
            }
        }
        // With an empty event mask, the event goes to the client that created the requestor
        // window.
        xcb_send_event(m_c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notify));
        xcb_flush(m_c);
    }

    // The requestor's first delete removes the INCR marker and triggers the first piece. Each
    // later delete triggers the next one. Example: the 200 KiB image is sent as 64, 64, 64 and 8
    // KiB, and the fifth delete writes the zero-length piece that ends the transfer. Finished
    // transfers stay in the vector and are skipped.
    void onDelete(const xcb_property_notify_event_t *e)
    {
        for (Transfer &t : m_transfers) {
            if (t.done || t.requestor != e->window || t.property != e->atom) {
                continue;
            }
            const size_t n = std::min(piece, t.data.size() - t.sent);
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type,
                                uint8_t(t.format), uint32_t(n / size_t(t.format / 8)),
                                t.data.data() + t.sent);
            t.sent += n;
            t.done = n == 0;
            xcb_flush(m_c);
        }
    }

    // Drains all queued events without blocking, queues each request with its delay, answers those
    // that are due, and then waits up to 5 ms for more input. The loop therefore wakes often
    // enough to honour both delays and m_stop.
    void serve()
    {
        while (!m_stop) {
            while (xcb_generic_event_t *raw = xcb_poll_for_event(m_c)) {
                Event event(raw);
                // Masking with 0x7f clears the bit that marks events sent with SendEvent.
                const uint8_t type = raw->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    const auto *r = reinterpret_cast<const xcb_selection_request_event_t *>(raw);
                    // TARGETS and any target with no matching offer are answered at once. If
                    // several offers share a target, the last one's delay wins.
                    std::optional<std::chrono::milliseconds> delay = 0ms;
                    for (size_t i = 0; i < m_offers.size(); ++i) {
                        if (m_atoms[i] == r->target) {
                            delay = m_offers[i].delay;
                        }
                    }
                    if (delay) {
                        m_pending.push_back({Clock::now() + *delay, *r});
                    }
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    const auto *p = reinterpret_cast<const xcb_property_notify_event_t *>(raw);
                    if (p->state == XCB_PROPERTY_DELETE) {
                        onDelete(p);
                    }
                }
            }
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                if (it->due <= Clock::now()) {
                    answer(it->request);
                    it = m_pending.erase(it);
                } else {
                    ++it;
                }
            }
            pollfd fd {xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&fd, 1, 5);
        }
    }

    // 64 KiB. Example: the 6 MiB image takes 96 full pieces plus the closing empty one.
    static constexpr size_t piece = 64 * 1024;
    std::vector<Offer> m_offers;
    xcb_connection_t *m_c;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_targets = 0, m_incr = 0, m_saveTargets = 0;
    std::vector<xcb_atom_t> m_atoms, m_types;
    std::vector<Pending> m_pending;
    std::vector<Transfer> m_transfers;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// What another application gets for `target` from the clipboard's owner.
std::optional<Got> fetchAsAnotherApplication(const std::string &target)
{
    X11SelectionClient client;
    const std::optional<X11SelectionClient::Value> value = client.fetchValue(target, 0, 10s);
    if (!value) {
        return std::nullopt;
    }
    return Got {client.atomName(value->type), value->format, value->data};
}

// Deterministic pseudo-random bytes: the same seed yields the same content, and each byte is bits
// 16–23 of the running state. Distinct seeds keep the images distinguishable, so misplaced or
// mixed-up pieces are detected.
std::string bytes(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = char(seed >> 16);
    }
    return data;
}

class X11SavedClipboardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_turn.take());
        ASSERT_TRUE(m_pasteboard.isAvailable());
    }

    // QCoro::waitFor blocks until the readItems() coroutine finishes.
    std::optional<Pasteboard::Snapshot> save() { return QCoro::waitFor(m_pasteboard.readItems()); }

    ClipboardTurn m_turn;
    X11Pasteboard m_pasteboard;
};

TEST_F(X11SavedClipboardTest, EveryTypeTheOwnerOfferedComesBackWithItsBytes)
{
    std::string utf16;
    // The range-for also visits the terminating null char16_t, giving 10 units and 20 bytes.
    for (char16_t ch : u"wide text") {
        utf16.append(reinterpret_cast<const char *>(&ch), 2);
    }
    const struct
    {
        const char *name;
        std::vector<Offer> offers;
    } cases[] = {
        {"text, html and binary with NUL bytes",
         {{"UTF8_STRING", "UTF8_STRING", 8, "the user's text"},
          {"text/html", "text/html", 8, "<b>the user's text</b>"},
          {"application/x-test-binary", "application/x-test-binary", 8,
           std::string("\0\x01\xff\0zz", 6)}}},
        {"units of 16 and 32 bits",
         {{"UTF8_STRING", "UTF8_STRING", 8, "text"},
          {"application/x-test-utf16", "application/x-test-utf16", 16, utf16},
          {"application/x-test-words", "INTEGER", 32, bytes(64, 3)}}},
        {"a large image through INCR",
         {{"image/png", "image/png", 8, bytes(6 * 1024 * 1024, 7)},
          {"text/uri-list", "text/uri-list", 8, "file:///home/user/picture.png"}}},
        {"one type answered after 1.5 s (a large image the owner encodes first)",
         {{"UTF8_STRING", "UTF8_STRING", 8, "caption"},
          {"image/png", "image/png", 8, bytes(200 * 1024, 9), 1500ms}}},
        {"types answered 2 s apart: each answer gives the others their patience again",
         {{"UTF8_STRING", "UTF8_STRING", 8, "caption", 2000ms},
          {"image/png", "image/png", 8, bytes(1024, 4), 4000ms}}},
        {"a type the owner refuses is left out",
         {{"UTF8_STRING", "UTF8_STRING", 8, "kept"},
          {"application/x-test-refused", "application/x-test-refused", 8, {}, 0ms, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Held in an optional so it can be destroyed inside the iteration, after writeItems(), so
        // that later fetches are answered by the pasteboard rather than by this owner.
        std::optional<Owner> owner;
        owner.emplace(c.offers);
        const std::optional<Pasteboard::Snapshot> saved = save();
        ASSERT_TRUE(saved) << "nothing saved";
        // The paste takes the clipboard and offers everyone the saved content.
        ASSERT_TRUE(m_pasteboard.writeItems(*saved));
        owner.reset();
        // The original owner listed SAVE_TARGETS, so the saved content has to list it as well.
        const std::vector<std::string> listed = X11SelectionClient().targets();
        EXPECT_NE(std::find(listed.cbegin(), listed.cend(), "SAVE_TARGETS"), listed.cend())
            << "the content no longer says it is handed over at quit";
        for (const Offer &offer : c.offers) {
            SCOPED_TRACE(offer.target);
            const std::optional<Got> got = fetchAsAnotherApplication(offer.target);
            if (offer.refused) {
                EXPECT_FALSE(got) << "a type nobody could have is offered";
                continue;
            }
            ASSERT_TRUE(got) << "the type is no longer offered: the user's content lost it";
            EXPECT_EQ(got->type, offer.type);
            EXPECT_EQ(got->format, offer.format);
            EXPECT_EQ(got->data.size(), offer.data.size());
            // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing megabytes of data.
            EXPECT_TRUE(got->data == offer.data) << "the bytes differ";
        }
    }
}

// A type that is listed but never answered, or every type being refused, must make save() return
// no snapshot at all rather than a partial one.
TEST_F(X11SavedClipboardTest, AContentThatCannotBeReadWholeIsNoSave)
{
    const struct
    {
        const char *name;
        std::vector<Offer> offers;
    } cases[] = {
        {"an owner that never answers its only type",
         {{"UTF8_STRING", "UTF8_STRING", 8, "never", std::nullopt}}},
        {"an owner that answers its text but never its image",
         {{"UTF8_STRING", "UTF8_STRING", 8, "caption"},
          {"image/png", "image/png", 8, bytes(1024, 5), std::nullopt}}},
        {"an owner that refuses every type it lists",
         {{"UTF8_STRING", "UTF8_STRING", 8, {}, 0ms, true},
          {"text/html", "text/html", 8, {}, 0ms, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner(c.offers);
        const std::optional<Pasteboard::Snapshot> saved = save();
        // The type count is only read when a snapshot exists.
        EXPECT_FALSE(saved) << "saved with " << (saved ? saved->value(0).size() : 0) << " types";
    }
}

// The owner takes CLIPBOARD and then disconnects, leaving it with no owner. The result is then an
// empty snapshot, not the missing one that a failed read gives.
TEST_F(X11SavedClipboardTest, AClipboardNobodyOwnsIsSavedAsEmpty)
{
    std::optional<Owner> owner;
    owner.emplace(std::vector<Offer> {{"UTF8_STRING", "UTF8_STRING", 8, "gone"}});
    owner.reset();
    const std::optional<Pasteboard::Snapshot> saved = save();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->isEmpty());
}

// The pasteboard owns a 4 MiB image, above the 64 KiB piece size, while two clients on separate
// threads fetch it at once. Each must receive the whole image, so the pasteboard has to keep
// concurrent transfers apart.
TEST_F(X11SavedClipboardTest, TwoRequestorsReadALargeImageAtOnce)
{
    const std::string image = bytes(4 * 1024 * 1024, 11);
    ASSERT_TRUE(m_pasteboard.writeItems(
        {{{QStringLiteral("image/png"), QByteArray::fromStdString(image), {}, 8}}}));
    std::optional<Got> first;
    std::optional<Got> second;
    std::thread a([&] { first = fetchAsAnotherApplication("image/png"); });
    std::thread b([&] { second = fetchAsAnotherApplication("image/png"); });
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->data == image) << first->data.size();
    EXPECT_TRUE(second->data == image) << second->data.size();
}

} // namespace

} // namespace
} // namespace X11PasteboardReadTests
