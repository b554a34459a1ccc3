// The user's clipboard after the application quits with no clipboard manager running, on the
// real display: the quit's own steps (PasteInserter::settleAll over the X11 clipboard owner) hand
// what the user copied to the clipboard keeper, and the programs that paste afterwards, the target
// of a paste the quit cut short among them, get it whole, never the dictated words.

#include "Integration/PasteTarget.h"
#include "Integration/X11TestSupport.h"

#include "Base/Clock.h"
#include "Core/DictationTrace.h"
#include "Core/Insertion/PasteInserter.h"
#include "Platform/X11/X11Keyboard.h"
#include "Platform/X11/X11Pasteboard.h"
#include "TestSupport/KeptClipboard.h"
#include "TestSupport/TestTime.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <optional>

namespace ClipboardKeeperTests {

namespace {

using namespace std::chrono_literals;

constexpr int answerTimeoutMs = 10000;

class ClipboardKeeperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "X11 display: the keeper tests need the X11 session of scripts/test";
        ASSERT_TRUE(application->isAvailable())
            << "X11 display: the clipboard layer reached no display with XFixes";
        ASSERT_TRUE(keyboard.isTrusted()) << "XTest: the keyboard layer cannot send keys";
    }

    void TearDown() override { EXPECT_EQ(keysDown(), QList<int> {}) << "a key was left pressed"; }

    PasteInserter::Services services() { return {*application, keyboard, Clock::system(), state}; }

    // The program the user copied from; it keeps running.
    X11Pasteboard userProgram;
    std::optional<X11Pasteboard> application {std::in_place};
    X11Keyboard keyboard;
    PasteInserter::SharedState state;
};

// The quit comes after the paste's keys went out and before its target, busy, handled them: the
// target then pastes what the user copied, from the keeper, and every other program gets each of
// its types byte for byte, until the user copies anew and the keeper ends.
TEST_F(ClipboardKeeperTest, AQuitInTheMiddleOfAPasteLeavesEveryoneTheUsersContentNotTheWords)
{
    const int slowPasteMs = TestTime::scaledMs(2500);
    PasteTarget target(answerTimeoutMs);
    ASSERT_TRUE(target.start({QStringLiteral("--slow-paste"), QString::number(slowPasteMs)}))
        << "fixture sonorvelle_paste_target never got the focus";
    const Pasteboard::Item copied = KeptClipboard::richContent();
    ASSERT_TRUE(userProgram.writeItems({copied}));

    SessionContext context;
    context.trace = std::make_shared<DictationTrace>(1);
    const PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
    const InsertionResult insertion = QCoro::waitFor(PasteInserter::insert(
        services(), QStringLiteral("dictated words"), true, 300, snapshot, context));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.shortcuts().contains("ctrl+V"); },
                                answerTimeoutMs))
        << "the paste's keys never reached the target";

    // The quit, as the application makes it: every paste settled, the clipboard handed over, and
    // the process's connection to the display gone.
    PasteInserter::settleAll(services(), TestTime::scaled(500ms));
    const qint64 keeper = KeptClipboard::ownerProcess();
    application.reset();
    ASSERT_NE(keeper, 0) << "nobody owns the clipboard after the quit";
    ASSERT_NE(keeper, QCoreApplication::applicationPid()) << "the clipboard was not handed over";
    EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)),
              InsertionOutcome::notInserted);

    const QString userText = QString::fromUtf8(copied.first().data);
    EXPECT_TRUE(target.waitForText(userText, slowPasteMs + answerTimeoutMs))
        << "the target's field holds: " << target.text().toStdString();
    for (const QByteArray &text : target.said("text ")) {
        EXPECT_FALSE(QByteArray::fromBase64(text).contains("dictated words"))
            << "the target pasted the words after the quit";
    }
    KeptClipboard::expectServed(copied);

    ASSERT_TRUE(userProgram.writeItems(
        {{{Pasteboard::plainTextType, QByteArrayLiteral("a new copy"), {}, 8}}}));
    EXPECT_TRUE(KeptClipboard::ends(keeper, TestTime::scaledMs(answerTimeoutMs)))
        << "the keeper still runs after the user copied anew";
}

} // namespace

} // namespace ClipboardKeeperTests
