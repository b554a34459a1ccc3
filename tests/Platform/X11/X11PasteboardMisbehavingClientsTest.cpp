#include "Platform/X11/X11Pasteboard.h"

#include "Platform/X11/ClipboardTurn.h"
#include "TestSupport/TestTime.h"
#include "TestSupport/X11SelectionClient.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace X11PasteboardMisbehavingClientsTests {
namespace {

// The clipboard owner under clients that break the rules, as any X client can: requests larger
// than any application makes, events it sends in the server's name, a flood of requests, and a
// connection the server closes. Against the real X server of the test command; the test process
// plays the paste's target.
namespace {

using namespace std::chrono_literals;
using Item = Pasteboard::Item;

Item plain(const QString &text)
{
    return {{Pasteboard::plainTextType, text.toUtf8(), {}, 8}};
}

// A round trip: the server has handled every request the client sent before it.
void sync(X11SelectionClient &client)
{
    xcb_connection_t *c = client.connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

xcb_window_t clipboardOwner(X11SelectionClient &client)
{
    xcb_connection_t *c = client.connection();
    std::unique_ptr<xcb_get_selection_owner_reply_t, X11SelectionClient::FreeDeleter> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, client.atom("CLIPBOARD")),
                                      nullptr));
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

// Asks for `pairs` pairs of (target, property) at once through MULTIPLE; whether the owner
// answered with the list (absent: it did not answer at all).
std::optional<bool> askMultiple(X11SelectionClient &client, const std::vector<xcb_atom_t> &pairs)
{
    xcb_connection_t *c = client.connection();
    const xcb_atom_t property = client.atom("_TEST_MULTIPLE");
    xcb_delete_property(c, client.window, property);
    // Appended in pieces: the whole list is longer than one request of this client may be.
    constexpr size_t piece = 128 * 1024;
    for (size_t at = 0; at < pairs.size(); at += piece) {
        const size_t count = std::min(piece, pairs.size() - at);
        xcb_change_property(c, XCB_PROP_MODE_APPEND, client.window, property,
                            client.atom("ATOM_PAIR"), 32, uint32_t(count), pairs.data() + at);
    }
    xcb_convert_selection(c, client.window, client.atom("CLIPBOARD"), client.atom("MULTIPLE"),
                          property, XCB_CURRENT_TIME);
    xcb_flush(c);
    const X11SelectionClient::Event notify = client.waitFor(
        std::chrono::steady_clock::now() + TestTime::scaled(20s), [](const xcb_generic_event_t *e) {
            return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
        });
    if (!notify) {
        return std::nullopt;
    }
    return reinterpret_cast<const xcb_selection_notify_event_t *>(notify.get())->property
        == property;
}

class X11OwnerUnderMisbehavingClientsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_turn.take());
        ASSERT_TRUE(m_pasteboard.isAvailable());
        ASSERT_TRUE(m_target.connected());
        m_application = m_pasteboard.applicationOf(m_target.window);
        ASSERT_NE(m_application, 0u);
        ASSERT_TRUE(m_pasteboard.writeItems({plain(QStringLiteral("the user's copy"))}));
    }

    ClipboardTurn m_turn;
    X11Pasteboard m_pasteboard;
    X11SelectionClient m_target;
    X11SelectionClient m_other;
    quint64 m_application = 0;
};

TEST_F(X11OwnerUnderMisbehavingClientsTest, AMultipleLongerThanAnyReplyIsRefused)
{
    m_pasteboard.setPrivateItems({{1, m_application, plain(QStringLiteral("dictated words"))}});
    const qint64 changes = m_pasteboard.changeCount();
    const xcb_atom_t text = m_target.atom("UTF8_STRING");
    const xcb_atom_t into = m_target.atom("_TEST_INTO");

    // Its answer would be a property longer than the server takes in one request.
    std::vector<xcb_atom_t> millions;
    millions.reserve(2 * 2'100'000);
    for (int i = 0; i < 2'100'000; ++i) {
        millions.insert(millions.end(), {text, into});
    }
    EXPECT_EQ(askMultiple(m_target, millions), std::optional(false));
    EXPECT_EQ(m_pasteboard.privateFetchCount(1), 0) << "no answer went out: no fetch";
    // One request can hold it, but no application asks for so many types at once.
    millions.resize(2 * 1025);
    EXPECT_EQ(askMultiple(m_target, millions), std::optional(false));
    EXPECT_EQ(m_pasteboard.privateFetchCount(1), 0);

    EXPECT_EQ(askMultiple(m_target, {text, into, m_target.atom("TIMESTAMP"), into}),
              std::optional(true))
        << "a request of an application's size is still answered";
    EXPECT_EQ(m_pasteboard.privateFetchCount(1), 1);
    EXPECT_EQ(m_target.fetch("UTF8_STRING"), std::optional<std::string>("dictated words"));
    EXPECT_EQ(m_pasteboard.changeCount(), changes) << "the owner kept the clipboard";
}

TEST_F(X11OwnerUnderMisbehavingClientsTest, EventsAnotherClientSendsInTheServersNameChangeNothing)
{
    xcb_connection_t *c = m_other.connection();
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    ASSERT_TRUE(xfixes && xfixes->present);
    const xcb_window_t owner = clipboardOwner(m_other);
    ASSERT_NE(owner, xcb_window_t(XCB_WINDOW_NONE));

    xcb_xfixes_selection_notify_event_t ownerChange {};
    ownerChange.response_type = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    ownerChange.subtype = XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER;
    ownerChange.window = owner;
    ownerChange.owner = m_other.window;
    ownerChange.selection = m_other.atom("CLIPBOARD");
    xcb_selection_clear_event_t clear {};
    clear.response_type = XCB_SELECTION_CLEAR;
    clear.owner = owner;
    clear.selection = m_other.atom("CLIPBOARD");
    // Every event goes as 32 bytes.
    char clearEvent[32] {};
    std::memcpy(clearEvent, &clear, sizeof(clear));
    const struct
    {
        const char *name;
        const char *event;
    } cases[] = {
        {"a notice that another client took the clipboard",
         reinterpret_cast<const char *>(&ownerChange)},
        {"a notice that the clipboard was taken away", clearEvent},
    };
    quint64 id = 0;
    for (const auto &step : cases) {
        SCOPED_TRACE(step.name);
        const qint64 changes = m_pasteboard.changeCount();
        xcb_send_event(c, 0, owner, XCB_EVENT_MASK_NO_EVENT, step.event);
        sync(m_other);
        EXPECT_EQ(m_pasteboard.changeCount(), changes);
        // The owner still updates what it answers.
        const QString words = QStringLiteral("words %1").arg(++id);
        m_pasteboard.setPrivateItems({{id, m_application, plain(words)}});
        EXPECT_EQ(m_target.fetch("UTF8_STRING"), std::optional(words.toStdString()));
        EXPECT_EQ(m_other.fetch("UTF8_STRING", m_other.newWindow()),
                  std::optional(words.toStdString()))
            << "another connection of the target's process";
    }
}

// The user's content stays on the clipboard: what this process served goes out again from the new
// connection at once, not only at the next paste.
TEST_F(X11OwnerUnderMisbehavingClientsTest, AConnectionTheServerClosedIsOpenedAgain)
{
    const qint64 changes = m_pasteboard.changeCount();
    // Any client may have the server close another's connection by one of its resources.
    xcb_kill_client(m_other.connection(), clipboardOwner(m_other));
    sync(m_other);

    EXPECT_EQ(m_pasteboard.changeCount(), changes + 2)
        << "what this process owned went with the connection, and came back";
    EXPECT_NE(clipboardOwner(m_other), xcb_window_t(XCB_WINDOW_NONE));
    EXPECT_EQ(m_other.fetch("UTF8_STRING"), std::optional<std::string>("the user's copy"));

    ASSERT_TRUE(m_pasteboard.writeItems({plain(QStringLiteral("the next paste"))}));
    EXPECT_EQ(m_pasteboard.changeCount(), changes + 3);
    EXPECT_EQ(m_other.fetch("UTF8_STRING"), std::optional<std::string>("the next paste"));
    EXPECT_EQ(m_pasteboard.contentReadCount(), 1);
    const std::optional<Pasteboard::Snapshot> read = QCoro::waitFor(m_pasteboard.readItems());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value(0).value(0).data, QByteArrayLiteral("the next paste"));
}

// INCR transfers that a client starts and never takes pieces of (or that it asks for in another
// client's name): they are bounded per client, so another program's paste of a large copy still
// goes through.
TEST_F(X11OwnerUnderMisbehavingClientsTest, StalledTransfersOfOneClientLeaveOthersTheirs)
{
    const QString large(1024 * 1024, u'c');
    ASSERT_TRUE(m_pasteboard.writeItems({plain(large)}));
    const xcb_window_t owner = clipboardOwner(m_other);
    xcb_connection_t *c = m_other.connection();
    const xcb_atom_t clipboard = m_other.atom("CLIPBOARD");
    const xcb_atom_t text = m_other.atom("UTF8_STRING");
    for (const bool forged : {false, true}) {
        SCOPED_TRACE(forged ? "forged requests" : "requests it never takes the pieces of");
        for (int i = 0; i < 64; ++i) {
            const xcb_atom_t into = m_other.atom("_TEST_STALL_" + std::to_string(i));
            if (!forged) {
                xcb_convert_selection(c, m_other.window, clipboard, text, into, XCB_CURRENT_TIME);
                continue;
            }
            xcb_selection_request_event_t request {};
            request.response_type = XCB_SELECTION_REQUEST;
            request.owner = owner;
            request.requestor = m_other.window;
            request.selection = clipboard;
            request.target = text;
            request.property = into;
            xcb_send_event(c, 0, owner, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&request));
        }
        sync(m_other);
        X11SelectionClient paster;
        EXPECT_EQ(paster.fetch("UTF8_STRING"), std::optional(large.toStdString()))
            << "another program pastes the large copy";
    }
}

// Another client asks for the text over and over from a thread of its own, and counts the answers.
class Flood
{
public:
    explicit Flood(int requests)
        : m_requests(requests)
        , m_thread([this] { run(); })
    { }
    ~Flood() { m_thread.join(); }

    // Waits until `count` answers came; false when they did not in time.
    bool waitForAnswers(int count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, TestTime::scaled(30s), [&] { return m_answered >= count; });
    }
    int answered()
    {
        std::lock_guard lock(m_lock);
        return m_answered;
    }

private:
    void run()
    {
        m_client.floodClipboard(m_requests, "_TEST_FLOOD");
        const auto deadline = std::chrono::steady_clock::now() + TestTime::scaled(60s);
        while (answered() < m_requests && std::chrono::steady_clock::now() < deadline) {
            const X11SelectionClient::Event notify =
                m_client.waitFor(deadline, [](const xcb_generic_event_t *e) {
                    return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
                });
            if (!notify) {
                break;
            }
            std::lock_guard lock(m_lock);
            ++m_answered;
            m_changed.notify_all();
        }
    }

    const int m_requests;
    X11SelectionClient m_client;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_answered = 0;
    std::thread m_thread;
};

TEST_F(X11OwnerUnderMisbehavingClientsTest, AFloodOfRequestsLetsAWriteThrough)
{
    constexpr int requests = 200'000;
    std::optional<Flood> flood;
    flood.emplace(requests);
    ASSERT_TRUE(flood->waitForAnswers(1000));

    ASSERT_TRUE(m_pasteboard.writeItems({plain(QStringLiteral("dictated words"))}));
    const int answeredAtWrite = flood->answered();
    EXPECT_LT(answeredAtWrite, requests) << "the write waited for the whole flood";

    EXPECT_TRUE(flood->waitForAnswers(requests)) << "every request is answered";
    flood.reset();
    EXPECT_EQ(m_target.fetch("UTF8_STRING"), std::optional<std::string>("dictated words"));
}

} // namespace

} // namespace
} // namespace X11PasteboardMisbehavingClientsTests
