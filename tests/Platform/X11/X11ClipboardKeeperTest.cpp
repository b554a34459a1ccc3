#include "Platform/X11/X11ClipboardKeeper.h"

#include "Integration/FixtureProgram.h"
#include "Platform/X11/ClipboardKeeperMessage.h"
#include "Platform/X11/ClipboardTurn.h"
#include "Platform/X11/X11IncrementalSender.h"
#include "Platform/X11/X11Pasteboard.h"
#include "TestSupport/KeptClipboard.h"
#include "TestSupport/TestTime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace X11ClipboardKeeperTests {
namespace {

// The clipboard keeper against the real X server of the test command: the program the
// application starts at quit, found beside the program it runs in, as it is installed.
namespace {

using namespace std::chrono_literals;

Pasteboard::Snapshot plain(const char *text)
{
    return {{{Pasteboard::plainTextType, QByteArray(text), {}, 8}}};
}

// A client that sends the keeper's window a SelectionClear of its own making, as any client can:
// it says nothing about who owns the clipboard.
void forgeSelectionClear()
{
    X11SelectionClient forger;
    xcb_connection_t *x = forger.connection();
    std::unique_ptr<xcb_get_selection_owner_reply_t, X11SelectionClient::FreeDeleter> owner(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, forger.atom("CLIPBOARD")),
                                      nullptr));
    ASSERT_TRUE(owner && owner->owner != XCB_WINDOW_NONE);
    xcb_selection_clear_event_t clear {};
    clear.response_type = XCB_SELECTION_CLEAR;
    clear.owner = owner->owner;
    clear.selection = forger.atom("CLIPBOARD");
    xcb_send_event(x, 0, owner->owner, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&clear));
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
}

TEST(X11ClipboardKeeperTest, KeepsEveryTypeByteForByteAfterTheApplicationIsGoneUntilSomeoneCopies)
{
    ClipboardTurn turn;
    ASSERT_TRUE(turn.take());
    ASSERT_TRUE(QFileInfo(X11ClipboardKeeper::installedProgram()).isExecutable())
        << "no keeper beside " << X11ClipboardKeeper::installedProgram().toStdString();
    const Pasteboard::Item content = KeptClipboard::richContent();
    std::optional<qint64> keeper;
    {
        // The application owns the clipboard as it quits.
        X11Pasteboard application;
        ASSERT_TRUE(application.writeItems({content}));
        X11ClipboardKeeper starter;
        ASSERT_TRUE(starter.start(X11ClipboardKeeper::installedProgram(), {content}));
        keeper = starter.awaitOwnership(TestTime::scaled(5s));
        ASSERT_TRUE(keeper.has_value()) << "the keeper did not take the clipboard";
        EXPECT_EQ(KeptClipboard::ownerProcess(), *keeper);
    }
    KeptClipboard::expectServed(content);

    // The keeper takes the forged event before the request that follows it.
    forgeSelectionClear();
    X11SelectionClient reader;
    EXPECT_EQ(reader.fetch("UTF8_STRING"), content.at(1).data.toStdString())
        << "a forged SelectionClear ended the keeper";

    X11Pasteboard someoneElse;
    ASSERT_TRUE(someoneElse.writeItems(plain("a new copy")));
    EXPECT_TRUE(KeptClipboard::ends(*keeper, TestTime::scaledMs(5000)))
        << "the keeper still runs after someone copied";
    EXPECT_EQ(reader.fetch("UTF8_STRING"), std::optional<std::string>("a new copy"));
}

// The keeper started with `content` from an application that owned the clipboard and is gone now;
// its process id.
std::optional<qint64> keepAfterQuit(const Pasteboard::Item &content)
{
    X11Pasteboard application;
    if (!application.writeItems({content})) {
        return std::nullopt;
    }
    X11ClipboardKeeper keeper;
    if (!keeper.start(X11ClipboardKeeper::installedProgram(), {content})) {
        return std::nullopt;
    }
    return keeper.awaitOwnership(TestTime::scaled(10s));
}

// The keeper answers as the application's own clipboard owner does: a request another client made
// up in the server's name gets nothing, nor does a requestor whose window is gone by the answer
// (else a client could make it hold large transfers for nobody, up to the number allowed to its
// client, and its own real paste would be refused).
TEST(X11ClipboardKeeperTest, RefusesForgedRequestsAndRequestorsThatAreGone)
{
    ClipboardTurn turn;
    ASSERT_TRUE(turn.take());
    const Pasteboard::Item content = KeptClipboard::richContent();
    const std::optional<qint64> keeper = keepAfterQuit(content);
    ASSERT_TRUE(keeper.has_value()) << "the keeper did not take the clipboard";

    X11SelectionClient client;
    xcb_connection_t *x = client.connection();
    std::unique_ptr<xcb_get_selection_owner_reply_t, X11SelectionClient::FreeDeleter> owner(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, client.atom("CLIPBOARD")),
                                      nullptr));
    ASSERT_TRUE(owner && owner->owner != XCB_WINDOW_NONE);
    const xcb_atom_t forged = client.atom("_TEST_FORGED");
    xcb_selection_request_event_t request {};
    request.response_type = XCB_SELECTION_REQUEST;
    request.owner = owner->owner;
    request.requestor = client.window;
    request.selection = client.atom("CLIPBOARD");
    request.target = client.atom("UTF8_STRING");
    request.property = forged;
    xcb_send_event(x, 0, owner->owner, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&request));

    // More requestors than one client may have transfers running, each gone before the answer.
    const xcb_atom_t png = client.atom("image/png");
    xcb_grab_server(x);
    for (std::size_t i = 0; i <= X11IncrementalSender::transfersPerClient; ++i) {
        const xcb_window_t gone = client.newWindow();
        xcb_convert_selection(x, gone, client.atom("CLIPBOARD"), png, client.atom("_TEST_GONE"),
                              XCB_CURRENT_TIME);
        xcb_destroy_window(x, gone);
    }
    xcb_ungrab_server(x);
    xcb_flush(x);

    // Handled in order: once this fetch is answered, the others were too.
    const std::optional<std::string> image = client.fetch("image/png", 0, 20s);
    ASSERT_TRUE(image.has_value()) << "the client's own paste was refused";
    EXPECT_TRUE(*image == content.at(4).data.toStdString());
    std::unique_ptr<xcb_get_property_reply_t, X11SelectionClient::FreeDeleter> written(
        xcb_get_property_reply(
            x, xcb_get_property(x, 0, client.window, forged, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->type, xcb_atom_t(XCB_ATOM_NONE)) << "a forged request was answered";
}

// The keeper's resident memory, in kilobytes; 0 when it cannot be read.
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// A client that asks the keeper three hundred thousand times: every request is answered, and the
// memory the answers took goes back to the system once the flood is over, so that a keeper that
// lives for hours is not left as large as the worst moment made it.
TEST(X11ClipboardKeeperTest, GivesBackTheMemoryAFloodOfRequestsTook)
{
    ClipboardTurn turn;
    ASSERT_TRUE(turn.take());
    // Under AddressSanitizer freed memory waits in a quarantine of hundreds of megabytes before
    // it can go back: the keeper started here gives it back as a plain build does. (The variable
    // is read by nothing else; each test runs in a process of its own.)
    const QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", sanitizerOptions
                                + ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=0");
    const Pasteboard::Item content = KeptClipboard::richContent();
    const std::optional<qint64> keeper = keepAfterQuit(content);
    qputenv("ASAN_OPTIONS", sanitizerOptions);
    ASSERT_TRUE(keeper.has_value()) << "the keeper did not take the clipboard";
    X11SelectionClient flooder;
    ASSERT_TRUE(flooder.fetch("UTF8_STRING").has_value());
    const qint64 before = residentKb(*keeper);
    ASSERT_GT(before, 0) << "the keeper's memory cannot be read";

    constexpr int requests = 300000;
    constexpr int perRound = 5000;
    qint64 peak = before;
    for (int sent = 0; sent < requests; sent += perRound) {
        flooder.floodClipboard(perRound, "_TEST_FLOOD");
        peak = std::max(peak, residentKb(*keeper));
    }
    // Handled in order: once this is answered, every request before it was.
    EXPECT_EQ(flooder.fetch("UTF8_STRING", flooder.newWindow(), 60s),
              content.at(1).data.toStdString());
    peak = std::max(peak, residentKb(*keeper));
    // Well above what the content and the code take, well below what the flood held on to.
    const qint64 allowed = before + 8 * 1024;
    EXPECT_TRUE(QTest::qWaitFor([&] { return residentKb(*keeper) <= allowed; },
                                TestTime::scaledMs(20000)))
        << "before " << before << " kB, at most " << peak << " kB during the flood, "
        << residentKb(*keeper) << " kB after it";
}

TEST(X11ClipboardKeeperTest, TakesNothingFromAProgramThatCopiedMeanwhileNorWithContentCutShort)
{
    ClipboardTurn turn;
    ASSERT_TRUE(turn.take());
    const QString program = X11ClipboardKeeper::installedProgram();
    {
        SCOPED_TRACE("another program copied after the application's last look");
        QProcess owner;
        owner.start(FixtureProgram::path(u"sonorvelle_slow_clipboard_owner"),
                    {QStringLiteral("--text"), QStringLiteral("copied meanwhile"),
                     QStringLiteral("--delay-ms"), QStringLiteral("0")});
        ASSERT_TRUE(owner.waitForReadyRead(TestTime::scaledMs(10000)));
        ASSERT_EQ(owner.readLine().trimmed(), QByteArray("ready"));
        X11ClipboardKeeper keeper;
        ASSERT_TRUE(keeper.start(program, plain("the user's earlier copy")));
        EXPECT_FALSE(keeper.awaitOwnership(TestTime::scaled(5s)));
        EXPECT_EQ(KeptClipboard::ownerProcess(), owner.processId());
        owner.closeWriteChannel();
        owner.waitForFinished(TestTime::scaledMs(5000));
    }
    {
        SCOPED_TRACE("the content is cut short");
        X11Pasteboard application;
        ASSERT_TRUE(application.writeItems(plain("the application's")));
        QProcess keeper;
        keeper.start(program, {QString::number(QCoreApplication::applicationPid())});
        ASSERT_TRUE(keeper.waitForStarted());
        keeper.write(ClipboardKeeperMessage::encode({KeptClipboard::richContent()}).chopped(10));
        keeper.closeWriteChannel();
        ASSERT_TRUE(keeper.waitForFinished(TestTime::scaledMs(5000)));
        EXPECT_EQ(keeper.exitCode(), 1);
        EXPECT_EQ(KeptClipboard::ownerProcess(), QCoreApplication::applicationPid());
    }
    {
        SCOPED_TRACE("no keeper is installed");
        X11ClipboardKeeper keeper;
        keeper.start(program + QStringLiteral(".missing"), plain("the user's"));
        EXPECT_FALSE(keeper.awaitOwnership(TestTime::scaled(5s)));
    }
}

} // namespace

} // namespace
} // namespace X11ClipboardKeeperTests
