#include "Platform/X11/X11ClipboardKeeper.h"

#include "Integration/FixtureProgram.h"
#include "Platform/X11/ClipboardKeeperMessage.h"
#include "Platform/X11/ClipboardTurn.h"
#include "Platform/X11/X11Pasteboard.h"
#include "TestSupport/KeptClipboard.h"
#include "TestSupport/TestTime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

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
        keeper = X11ClipboardKeeper::start(X11ClipboardKeeper::installedProgram(), {content},
                                           TestTime::scaled(5s));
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
        EXPECT_FALSE(X11ClipboardKeeper::start(program, plain("the user's earlier copy"),
                                               TestTime::scaled(5s)));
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
        EXPECT_FALSE(X11ClipboardKeeper::start(program + QStringLiteral(".missing"),
                                               plain("the user's"), TestTime::scaled(5s)));
    }
}

} // namespace

} // namespace
} // namespace X11ClipboardKeeperTests
