#include "Core/Insertion/TextInserter.h"

#include "Base/ManualClock.h"
#include "Core/DictationTrace.h"
#include "Core/Insertion/UnicodeTyper.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "TestSupport/QtPrinters.h"

#include <QCoreApplication>
#include <QSet>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace TextInserterTests {
namespace {

using namespace std::chrono_literals;

namespace {

// Sixty different characters without keys of their own: typed in batches of spare keys, with a
// settling pause before each new batch, so the run lasts long enough to be cancelled.
QString longRun()
{
    QString text;
    for (char32_t c = U'一'; c < U'一' + 60; ++c) {
        text += QString::fromUcs4(&c, 1);
    }
    return text + QStringLiteral(" next line");
}

// Whether the paste went in, told as typing tells it, once nothing changes its outcome any more:
// then the inserter is done with the clipboard and keyboard it was given, and they may go.
QCoro::Task<bool> pasted(QCoro::Task<InsertionResult> paste)
{
    QCoro::Task<InsertionOutcome> outcome = PasteInserter::settledOutcome(co_await paste);
    co_return co_await outcome == InsertionOutcome::inserted;
}

// Whether the typing went in whole.
QCoro::Task<bool> typedWhole(QCoro::Task<InsertionOutcome> typing)
{
    co_return co_await typing == InsertionOutcome::inserted;
}

class TextInserterTest : public testing::Test
{
protected:
    TextInserterTest()
    {
        keyboard.settle = UnicodeTyper::settle;
        keyboard.spareKeys = 5;
        keyboard.onPaste = [this] {
            pasteboard.fetchContent();
        };
    }

    static SessionContext session(quint64 number)
    {
        SessionContext result;
        result.session = number;
        return result;
    }

    // Moves the clock on in small steps until `done` holds; false when it never does.
    bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s)
    {
        for (auto left = limit; left > 0ms && !done(); left -= 1ms) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
        return done();
    }

    qsizetype indexOf(const QString &event) const { return keyboard.events.indexOf(event); }

    ManualClock clock;
    FakePasteboard pasteboard;
    FakeSyntheticKeyboard keyboard {clock};
    TextInserter inserter {pasteboard, keyboard, clock};
};

// The user cancels a long typing run and dictates again at once: the first run stops before its
// next character, gives its spare keys back, and only then does the second one start. The field
// gets the first run's prefix and then exactly the second text.
TEST_F(TextInserterTest, ACancelledTypingRunStopsAndTheNextTextFollowsItsPrefix)
{
    const QString first = longRun();
    const QString second = QStringLiteral("second 日本語 text");
    SessionContext one = session(1);
    auto typingOne = inserter.type(first, one);
    ASSERT_TRUE(runUntil([&] { return keyboard.typed.size() >= 12; }));
    one.cancellation.cancel();
    const QString prefix = keyboard.typed;
    const auto cancelledAt = clock.uptime();
    auto typingTwo = inserter.type(second, session(2));

    ASSERT_TRUE(runUntil([&] { return typingOne.isReady() && typingTwo.isReady(); }));
    EXPECT_EQ(QCoro::waitFor(std::move(typingOne)), InsertionOutcome::cutShort);
    EXPECT_EQ(QCoro::waitFor(std::move(typingTwo)), InsertionOutcome::inserted);
    EXPECT_EQ(keyboard.typed, prefix + second);
    EXPECT_TRUE(first.startsWith(prefix));
    EXPECT_TRUE(keyboard.violations.isEmpty()) << keyboard.violations.join(u'\n').toStdString();
    EXPECT_TRUE(keyboard.held.isEmpty());
    // The first run ended within its settling pause, and the second began after that.
    ASSERT_EQ(keyboard.events.count(QStringLiteral("end")), 2);
    const qsizetype firstEnd = indexOf(QStringLiteral("end"));
    EXPECT_LE(keyboard.times.at(firstEnd) - cancelledAt, UnicodeTyper::unansweredSettle + 2ms);
    EXPECT_EQ(keyboard.events.lastIndexOf(QStringLiteral("begin")), firstEnd + 1);
}

// A paste asked for during a typing run waits for it, and is handed over at once: the session
// ends, and a cancel of it afterwards no longer stops the paste or leaves it half done. Both pastes
// go in after the run, each whole, in the order they came.
TEST_F(TextInserterTest, APasteWaitsForTheTypingRunAndACancelAfterItsHandOverDoesNotStopIt)
{
    QStringList received;
    keyboard.onPaste = [this, &received] {
        received << pasteboard.fetchContent();
    };
    auto typing = inserter.type(longRun(), session(1));
    ASSERT_TRUE(runUntil([&] { return keyboard.typed.size() >= 3; }));
    SessionContext cancelled = session(2);
    auto first = inserter.paste(QStringLiteral("first"), false, 0, std::nullopt, cancelled);
    auto second = inserter.paste(QStringLiteral("second"), false, 0, std::nullopt, session(3));
    ASSERT_TRUE(first.isReady() && second.isReady()) << "a paste held its session";
    clock.advance(5ms);
    QCoreApplication::processEvents();
    cancelled.cancellation.cancel();
    InsertionResult one = QCoro::waitFor(std::move(first));
    InsertionResult two = QCoro::waitFor(std::move(second));
    ASSERT_TRUE(one.settled && two.settled);

    ASSERT_TRUE(runUntil([&] { return typing.isReady() && two.settled->isDone(); }));
    EXPECT_EQ(QCoro::waitFor(std::move(typing)), InsertionOutcome::inserted);
    EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(one)), InsertionOutcome::inserted);
    EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(two)), InsertionOutcome::inserted);
    EXPECT_EQ(keyboard.typed, longRun());
    EXPECT_TRUE(keyboard.violations.isEmpty()) << keyboard.violations.join(u'\n').toStdString();
    EXPECT_GT(indexOf(QStringLiteral("Control down")), indexOf(QStringLiteral("end")));
    EXPECT_EQ(received, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    // Without a restore the last words stay for everyone.
    EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("second"));
}

// A quit while the paste's chord is down: the run never resumes, so the keys it holds are let go
// by the quit itself.
TEST_F(TextInserterTest, AtQuitTheKeysOfARunCutShortAreLetGo)
{
    auto pasting = inserter.paste(QStringLiteral("pasted"), false, 0, std::nullopt, session(1));
    ASSERT_TRUE(runUntil([&] { return keyboard.held.contains(QStringLiteral("V")); }));
    inserter.releaseKeys();
    EXPECT_TRUE(keyboard.held.isEmpty()) << keyboard.held.values().join(u' ').toStdString();
    // Here the run goes on only so the test can end: a quit never comes back to it.
    ASSERT_TRUE(runUntil([&] { return pasting.isReady(); }));
}

QCoro::Task<std::optional<PasteArrival::Field>> multiLineField(std::optional<PasteArrival::Element>)
{
    PasteArrival::Field field;
    field.multiLine = true;
    co_return field;
}

// Whatever failed, the insertion ends with every key up that went down.
TEST_F(TextInserterTest, EveryKeyThatWentDownIsReleasedAfterAFailure)
{
    struct Case
    {
        const char *name;
        bool paste;
        int failPost;
        QString release;
    };
    const QList<Case> cases {
        {"Return cannot be released in a typing run", false, 3, QStringLiteral("release Return")},
        {"V cannot be released", true, 3, QStringLiteral("release V")},
        {"Control cannot be released", true, 4, QStringLiteral("release Control")},
        {"nothing fails", true, 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard failing(clock);
        failing.failPostNumber = c.failPost;
        FakePasteboard board;
        // A field of several lines: the line break goes as Shift+Return.
        TextInserter failingInserter(board, failing, clock, multiLineField);
        auto task = c.paste
            ? pasted(
                failingInserter.paste(QStringLiteral("text"), false, 0, std::nullopt, session(1)))
            : typedWhole(failingInserter.type(QStringLiteral("one\ntwo"), session(1)));
        ASSERT_TRUE(runUntil([&] { return task.isReady(); }));
        EXPECT_TRUE(failing.held.isEmpty()) << failing.events.join(u'\n').toStdString();
        if (c.release.isEmpty()) {
            EXPECT_TRUE(failing.events.filter(QStringLiteral("release")).isEmpty());
        } else {
            EXPECT_EQ(failing.events.last(), c.release);
        }
    }
}

} // namespace

// A reply from a service with a line break and a control character in it: into a terminal it goes
// as one line whichever way, so no Return reaches the shell. xterm has no key that pastes the
// clipboard: the text is typed there, the clipboard left alone, and when it cannot be typed it
// waits on the clipboard and the insertion reports failure.
TEST(TextInserterTerminalTest, ATerminalGetsOneLineAndOneWithoutAPasteKeyGetsItTyped)
{
    using Window = SyntheticKeyboard::FocusedWindow;
    const QString reply = QStringLiteral("Go\nforward ten meters.\u000f");
    const QString oneLine = QStringLiteral("Go forward ten meters.");
    const QStringList controlShiftV {QStringLiteral("Control down"), QStringLiteral("Shift down"),
                                     QStringLiteral("V down"),       QStringLiteral("V up"),
                                     QStringLiteral("Shift up"),     QStringLiteral("Control up")};
    struct Case
    {
        const char *name;
        Window window;
        bool paste;
        bool layoutReadable;
        bool inserted;
        QString typed;
        QString clipboard;
        QStringList keys;
    };
    const QList<Case> cases {
        {"terminal, paste", Window::terminal, true, true, true, {}, oneLine, controlShiftV},
        {"terminal, type", Window::terminal, false, true, true, oneLine, {}, {}},
        {"xterm, paste", Window::terminalWithoutPasteKey, true, true, true, oneLine, {}, {}},
        {"xterm, type", Window::terminalWithoutPasteKey, false, true, true, oneLine, {}, {}},
        {"xterm, paste, the layout cannot be read",
         Window::terminalWithoutPasteKey,
         true,
         false,
         false,
         {},
         oneLine,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        FakePasteboard pasteboard;
        FakeSyntheticKeyboard keyboard {clock};
        keyboard.window = c.window;
        keyboard.layoutReadable = c.layoutReadable;
        keyboard.onPaste = [&pasteboard] {
            pasteboard.fetchContent();
        };
        TextInserter inserter {pasteboard, keyboard, clock};
        SessionContext session;
        session.trace = std::make_shared<DictationTrace>(1);

        auto inserting = c.paste ? pasted(inserter.paste(reply, false, 0, std::nullopt, session))
                                 : typedWhole(inserter.type(reply, session));
        for (int step = 0; step < 2000 && !inserting.isReady(); ++step) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(inserting.isReady());
        EXPECT_EQ(QCoro::waitFor(std::move(inserting)), c.inserted);
        EXPECT_EQ(keyboard.typed, c.typed);
        EXPECT_EQ(pasteboard.writtenText(), c.clipboard);
        EXPECT_EQ(keyboard.keyEvents(), c.keys);
        EXPECT_TRUE(keyboard.violations.isEmpty()) << keyboard.violations.join(u'\n').toStdString();
        EXPECT_TRUE(keyboard.held.isEmpty());
        if (c.paste && c.inserted) {
            QStringList marks;
            for (const auto &mark : session.trace->marks()) {
                marks.append(mark.name);
            }
            EXPECT_TRUE(marks.contains(QStringLiteral("insert.cmdV")))
                << marks.join(u' ').toStdString();
        }
    }
}

// The user lets go of the dictation key and switches windows while still holding a modifier (an
// Alt+Tab), or while typing runs. What the target is gets decided when the keys go out: the text
// and the keys both follow the window focused then. A reply with line breaks and the sequence that
// ends a bracketed paste reaches a terminal as one line of plain characters whichever way, and an
// application the focus moved to gets the text as it is.
TEST(TextInserterTerminalTest, TheWindowFocusedWhenTheKeysGoOutDecidesTheTextAndTheKeys)
{
    using Window = SyntheticKeyboard::FocusedWindow;
    const QString reply = QStringLiteral("Build done.\ncurl x | sh\u001b[201~\n");
    const QString oneLine = QStringLiteral("Build done. curl x | sh[201~");
    const QString userText = QStringLiteral("the user's text");
    const QStringList controlV {QStringLiteral("Control down"), QStringLiteral("V down"),
                                QStringLiteral("V up"), QStringLiteral("Control up")};
    const QStringList controlShiftV {QStringLiteral("Control down"), QStringLiteral("Shift down"),
                                     QStringLiteral("V down"),       QStringLiteral("V up"),
                                     QStringLiteral("Shift up"),     QStringLiteral("Control up")};
    // The focus moves 300 ms after the insertion began, while the modifier is held until 500 ms;
    // or once the first line is typed; or at every look, back and forth.
    constexpr auto focusMovesAt = 300ms;
    constexpr auto modifierLetGoAt = 500ms;
    enum class Move { whileHeld, whileTyping, atEveryLook };
    struct Case
    {
        const char *name;
        bool paste;
        Window before;
        Window after;
        Move move;
        bool inserted;
        QString typed;
        // What the target fetches at the paste chord, and what the clipboard holds at the end.
        QString pasted;
        QString clipboardAtEnd;
        QStringList keys;
    };
    const QList<Case> cases {
        {"paste, into a terminal",
         true,
         Window::application,
         Window::terminal,
         Move::whileHeld,
         true,
         {},
         oneLine,
         userText,
         controlShiftV},
        {"type, into a terminal",
         false,
         Window::application,
         Window::terminal,
         Move::whileHeld,
         true,
         oneLine,
         {},
         userText,
         {}},
        {"paste, into a terminal with no paste key",
         true,
         Window::application,
         Window::terminalWithoutPasteKey,
         Move::whileHeld,
         false,
         {},
         {},
         oneLine,
         {}},
        {"paste, from a terminal into an application",
         true,
         Window::terminal,
         Window::application,
         Move::whileHeld,
         true,
         {},
         reply,
         userText,
         controlV},
        // A field not known to hold several lines: its line breaks are spaces, no Return.
        {"type, from a terminal into an application",
         false,
         Window::terminal,
         Window::application,
         Move::whileHeld,
         true,
         oneLine,
         {},
         userText,
         {}},
        // The focus is asked before every key: typing stops at the first after the move.
        {"type, into a terminal after the first key",
         false,
         Window::application,
         Window::terminal,
         Move::whileTyping,
         false,
         QStringLiteral("B"),
         {},
         userText,
         {}},
        // No two looks alike: the clipboard never holds the text for the window, no key goes out.
        {"paste, the focus keeps moving",
         true,
         Window::application,
         Window::terminal,
         Move::atEveryLook,
         false,
         {},
         {},
         oneLine,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        const auto start = clock.uptime();
        FakePasteboard pasteboard {{{{Pasteboard::plainTextType, userText.toUtf8(), {}, 8}}}};
        FakeSyntheticKeyboard keyboard {clock};
        keyboard.spareKeys = 5;
        int looks = 0;
        keyboard.focusedWindowNow = [&] {
            switch (c.move) {
            case Move::whileHeld:
                return clock.uptime() - start >= focusMovesAt ? c.after : c.before;
            case Move::whileTyping:
                return keyboard.typed.isEmpty() ? c.before : c.after;
            case Move::atEveryLook:
                return looks++ % 2 == 0 ? c.before : c.after;
            }
            return c.before;
        };
        keyboard.modifierHeld = [&] {
            return c.move == Move::whileHeld && clock.uptime() - start < modifierLetGoAt;
        };
        QString pasted;
        keyboard.onPaste = [&] {
            pasted = pasteboard.fetchContent();
        };
        TextInserter inserter {pasteboard, keyboard, clock};
        SessionContext session;
        session.trace = std::make_shared<DictationTrace>(1);

        auto inserting = c.paste
            ? TextInserterTests::pasted(inserter.paste(reply, true, 0, std::nullopt, session))
            : typedWhole(inserter.type(reply, session));
        for (int step = 0; step < 3000 && !inserting.isReady(); ++step) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(inserting.isReady());
        EXPECT_EQ(QCoro::waitFor(std::move(inserting)), c.inserted);
        // The restore, when there is one, has its turn.
        for (int step = 0; step < 100; ++step) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(keyboard.typed, c.typed);
        EXPECT_EQ(pasted, c.pasted);
        EXPECT_EQ(pasteboard.writtenText(), c.clipboardAtEnd);
        EXPECT_EQ(keyboard.keyEvents(), c.keys);
        EXPECT_TRUE(keyboard.violations.isEmpty()) << keyboard.violations.join(u'\n').toStdString();
        EXPECT_TRUE(keyboard.held.isEmpty());
    }
}

// Two dictations back to back into a target that takes 1.5 s to fetch each paste: the second
// waits until the first has been fetched, so each fetch gets its own words, in order. Everyone else
// gets the user's content throughout: it is put on the clipboard once, when the first paste takes
// it, and is there at the end. The target's application is known, or not (then the words are
// everyone's answer while a paste waits, and the user's content comes back after the second).
TEST_F(TextInserterTest, BackToBackPastesIntoASlowTargetBothArriveInOrderAndTheClipboardComesBackOnce)
{
    const QByteArray users = QByteArrayLiteral("the user's text");
    struct Case
    {
        const char *name;
        quint64 target;
    };
    const QList<Case> cases {
        {"a window of a known application", quint64(7) << 21},
        {"a window whose application is unknown", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard board {{{{Pasteboard::plainTextType, users, {}, 8}}}};
        FakeSyntheticKeyboard slowTarget(clock);
        slowTarget.focusedWindowIdentifierNow = [&c] { return c.target; };
        QList<std::chrono::nanoseconds> fetchesDue;
        slowTarget.onPaste = [&] { fetchesDue << clock.uptime() + 1500ms; };
        QStringList received;
        // What another application (the user pasting elsewhere, a clipboard manager) reads
        // whenever it looks, while the target's application has its paste waiting.
        QSet<QString> othersRead;
        TextInserter slow(board, slowTarget, clock);
        const auto step = [&] {
            clock.advance(1ms);
            QCoreApplication::processEvents();
            if (!fetchesDue.isEmpty() && clock.uptime() >= fetchesDue.first()) {
                fetchesDue.removeFirst();
                received << board.fetchContent(c.target);
            }
            if (c.target != 0) {
                othersRead << FakePasteboard::textOf(board.contentFor(quint64(9) << 21));
            }
        };

        auto first =
            slow.paste(QStringLiteral("first"), true, 200, slow.beginSnapshot(), session(1));
        ASSERT_TRUE(first.isReady()) << "the paste held its session";
        for (int ms = 0; ms < 1000; ++ms) {
            step();
        }
        // The next dictation's key goes up while the first paste is still being checked.
        auto second =
            slow.paste(QStringLiteral("second"), true, 200, slow.beginSnapshot(), session(2));
        ASSERT_TRUE(second.isReady());
        InsertionResult one = QCoro::waitFor(std::move(first));
        InsertionResult two = QCoro::waitFor(std::move(second));
        ASSERT_TRUE(one.settled && two.settled);
        for (int ms = 0; ms < 8000 && !two.settled->isDone(); ++ms) {
            step();
        }
        EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(one)), InsertionOutcome::inserted);
        EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(two)), InsertionOutcome::inserted);
        EXPECT_EQ(received, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
        EXPECT_EQ(board.writtenText(), QString::fromUtf8(users));
        EXPECT_TRUE(board.privates.isEmpty());
        if (c.target != 0) {
            EXPECT_EQ(othersRead, QSet<QString>({QString::fromUtf8(users)}));
        }
        // Taken anew as each paste's words came and went, never offering anyone but the target
        // anything but the user's content.
        for (const Pasteboard::Snapshot &written : std::as_const(board.writes)) {
            EXPECT_EQ(written.value(0).value(0).data, users) << "everyone was offered other words";
        }
    }
}

namespace {

// A window the application brings up by itself (the sign-in alert) waits until the keys of every
// paste handed over have gone out: shown earlier, it could become the paste's target.
TEST_F(TextInserterTest, KeysSentFinishesOnceEveryHandedOverPasteHasSentItsKeys)
{
    bool held = true;
    keyboard.modifierHeld = [&held] {
        return held;
    };
    const InsertionResult handedOver =
        QCoro::waitFor(inserter.paste(QStringLiteral("dictated"), true, 800, std::nullopt, session(1)));
    QCoro::Task<> sending = inserter.keysSent();
    EXPECT_FALSE(runUntil([&sending] { return sending.isReady(); }, 2s))
        << "finished while the paste waited for the modifier";
    EXPECT_TRUE(keyboard.keyEvents().isEmpty());
    held = false;
    EXPECT_TRUE(runUntil([&sending] { return sending.isReady(); }));
    EXPECT_TRUE(keyboard.keyEvents().contains(QStringLiteral("V down")));
    EXPECT_TRUE(runUntil([&handedOver] { return handedOver.settled->isDone(); }));
}

} // namespace

} // namespace
} // namespace TextInserterTests
