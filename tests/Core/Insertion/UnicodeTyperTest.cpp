#include "Core/Insertion/UnicodeTyper.h"

#include "Base/ManualClock.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "TestSupport/QtPrinters.h"

#include <QCoreApplication>
#include <QTimer>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace UnicodeTyperTests {
namespace {

using namespace std::chrono_literals;

namespace {

TEST(UnicodeTyperLines, EveryNewlineEndsALine)
{
    struct Case
    {
        QString text;
        QStringList lines;
    };
    const QList<Case> cases {
        {QString(), {QString()}},
        {QStringLiteral("one line"), {QStringLiteral("one line")}},
        {QStringLiteral("a\n\nb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("ends\n"), {QStringLiteral("ends"), QString()}},
        {QStringLiteral("a\r\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\n\rb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("a\vb\fc\rd"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        {QStringLiteral("a\u0085b\u2028c\u2029d"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        {QStringLiteral("tab\tstays"), {QStringLiteral("tab\tstays")}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UnicodeTyper::lines(c.text), c.lines) << c.text.toStdString();
    }
}

TEST(UnicodeTyperChunks, RunsOfTwentyUnitsNeverSplitAPair)
{
    const QString emoji = QStringLiteral("🎤");
    const auto sizes = [](const QString &line) {
        QList<qsizetype> result;
        for (const QString &chunk : UnicodeTyper::chunks(line)) {
            result.append(chunk.size());
        }
        return result;
    };
    EXPECT_EQ(sizes(QString()), QList<qsizetype> {});
    EXPECT_EQ(sizes(QString(20, u'x')), QList<qsizetype> {20});
    EXPECT_EQ(sizes(QString(21, u'x')), (QList<qsizetype> {20, 1}));
    EXPECT_EQ(sizes(emoji.repeated(21)), (QList<qsizetype> {20, 20, 2}));
    // The 20th unit is the first half of a pair and more text follows: 19 units go first.
    const QString shifted = QString(19, u'x') + emoji + QStringLiteral("y");
    EXPECT_EQ(sizes(shifted), (QList<qsizetype> {19, 3}));
    EXPECT_EQ(UnicodeTyper::chunks(shifted).join(QString()), shifted);
    // ... but not when the pair would end the line exactly at 21 units: then nothing follows it.
    EXPECT_EQ(sizes(QString(19, u'x') + emoji), (QList<qsizetype> {19, 2}));
}

using Outcome = InsertionOutcome;
using LineBreak = UnicodeTyper::LineBreak;

class UnicodeTyperTest : public testing::Test
{
protected:
    UnicodeTyperTest() { keyboard.settle = UnicodeTyper::settle; }

    // Types the text, moving the clock on until the typing is done.
    Outcome typeAll(const QString &text, LineBreak lineBreak = LineBreak::space)
    {
        return typeAll(keyboard, text, lineBreak);
    }

    Outcome typeAll(FakeSyntheticKeyboard &target, const QString &text,
                    LineBreak lineBreak = LineBreak::space)
    {
        return runToEnd(UnicodeTyper::type(target, clock, text, CancellationToken(), lineBreak),
                        target)
            .value_or(Outcome::notInserted);
    }

    // Runs the typing a millisecond at a time, `eachStep` between the turns and the tick, until
    // it is done (none at all when it takes longer than a hundred seconds on the clock).
    std::optional<Outcome> runToEnd(QCoro::Task<Outcome> task, FakeSyntheticKeyboard &target,
                                    const std::function<void()> &eachStep = {})
    {
        for (int i = 0; i < 100000 && !task.isReady(); ++i) {
            runDueTurns(target);
            if (eachStep) {
                eachStep();
            }
            if (!task.isReady()) {
                clock.advance(1ms);
            }
        }
        EXPECT_TRUE(task.isReady());
        if (!task.isReady()) {
            return std::nullopt;
        }
        return QCoro::waitFor(std::move(task));
    }

    // Runs every turn of the event loop due now: the typer gives the application a turn between
    // any two keys, which takes no time on the clock.
    static void runDueTurns(const FakeSyntheticKeyboard &target)
    {
        for (qsizetype seen = -1; seen != target.events.size();) {
            seen = target.events.size();
            QCoreApplication::processEvents();
        }
    }

    ManualClock clock;
    const std::chrono::nanoseconds start = clock.uptime();
    FakeSyntheticKeyboard keyboard {clock};
};

// Into a field known to hold several lines, each line break is Shift+Return (a new line, not a
// send); tabs are spaces.
TEST_F(UnicodeTyperTest, TypesTextWithShiftReturnBetweenLines)
{
    const QString text = QStringLiteral("héllo — 日本語 🎤\nsecond line\r\n\nlast\tend\n");
    EXPECT_EQ(typeAll(text, LineBreak::shiftReturn), Outcome::inserted);
    EXPECT_EQ(keyboard.typed, QStringLiteral("héllo — 日本語 🎤\nsecond line\n\nlast end\n"));
    EXPECT_EQ(keyboard.keyEvents().count(QStringLiteral("Return down")), 4);
    EXPECT_EQ(keyboard.keyEvents().mid(0, 4),
              QStringList({QStringLiteral("Shift down"), QStringLiteral("Return down"),
                           QStringLiteral("Return up"), QStringLiteral("Shift up")}));
    EXPECT_TRUE(keyboard.violations.isEmpty()) << keyboard.violations.join(u'\n').toStdString();
    // The characters without keys of their own are bound once, before the first of them.
    EXPECT_EQ(keyboard.binds, (QList<QList<char32_t>> {{U'é', U'—', U'日', U'本', U'語', U'🎤'}}));
    EXPECT_EQ(keyboard.events.first(), QStringLiteral("begin"));
    EXPECT_EQ(keyboard.events.last(), QStringLiteral("end"));
    // The keymap goes back only after the last bound key had time to be read by an application
    // that cannot say when it has.
    const qsizetype lastBound = keyboard.events.lastIndexOf(QStringLiteral("type 🎤"));
    EXPECT_GE(keyboard.times.last() - keyboard.times.at(lastBound), UnicodeTyper::unansweredSettle);
}

// A line break or a tab from the text never becomes a key that acts: a Return accepts a dialog or
// sends a chat message, a Tab moves the focus on. What each window kind gets, as a paste of the
// same text would give it.
TEST_F(UnicodeTyperTest, LineBreaksAndTabsGoInAsAPasteWouldGiveThem)
{
    using Window = SyntheticKeyboard::FocusedWindow;
    const QString text = QStringLiteral("Hi Bob,\nthe code\tis 4711\u001b\n\n\tbye\n");
    struct Case
    {
        const char *name;
        Window window;
        LineBreak lineBreak;
        QString typed;
        int returns;
    };
    const QList<Case> cases {
        {"a field not known to hold several lines", Window::application, LineBreak::space,
         QStringLiteral("Hi Bob, the code is 4711  bye"), 0},
        {"a field known to hold several lines", Window::application, LineBreak::shiftReturn,
         QStringLiteral("Hi Bob,\nthe code is 4711\n\n bye\n"), 4},
        {"a terminal, whatever its field says", Window::terminal, LineBreak::shiftReturn,
         QStringLiteral("Hi Bob, the code is 4711  bye"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard target(clock);
        target.window = c.window;
        EXPECT_EQ(typeAll(target, text, c.lineBreak), Outcome::inserted);
        EXPECT_EQ(target.typed, c.typed);
        EXPECT_FALSE(target.typed.contains(u'\t'));
        EXPECT_EQ(target.keyEvents().count(QStringLiteral("Return down")), c.returns);
        EXPECT_EQ(target.keyEvents().count(QStringLiteral("Shift down")), c.returns);
        EXPECT_TRUE(target.held.isEmpty());
    }
}

TEST_F(UnicodeTyperTest, PlainTextNeedsNoSpareKeysAndNoSettling)
{
    const QString text = QString(45, u'a') + QStringLiteral("\nb");
    EXPECT_EQ(typeAll(text, LineBreak::shiftReturn), Outcome::inserted);
    EXPECT_EQ(keyboard.typed, text);
    EXPECT_TRUE(keyboard.binds.isEmpty());
    // Three runs of the first line and one of the second, each followed by a pause, plus the
    // line break's.
    EXPECT_EQ(keyboard.times.last() - start, 5 * UnicodeTyper::pause);
}

TEST_F(UnicodeTyperTest, MoreCharactersThanSpareKeysAreBoundInSettledBatches)
{
    keyboard.spareKeys = 3;
    const QString text = QStringLiteral("日本語中文字日本\n語");
    EXPECT_EQ(typeAll(text, LineBreak::shiftReturn), Outcome::inserted);
    EXPECT_EQ(keyboard.typed, text);
    EXPECT_EQ(keyboard.binds,
              (QList<QList<char32_t>> {
                  {U'日', U'本', U'語'}, {U'中', U'文', U'字'}, {U'日', U'本', U'語'}}));
    EXPECT_TRUE(keyboard.violations.isEmpty()) << keyboard.violations.join(u'\n').toStdString();
}

// On a loaded machine the application may read its keys long after they went out: a spare key
// bound anew, or the keymap put back, before it read the key's last press gives that press a
// wrong character, or none. An application that can say it read its keys is waited for, one that
// stops reading for a few seconds included; so is one that cannot say so but whose connection to
// the display can be watched, for the keys to leave it and then for the time it needs to handle
// what it took in at once on going on; one that can neither say so nor be watched gets a pause
// long enough for a busy machine. One that stopped reading for longer than the patience gets no
// more keys: typing stops, the keymap goes back, and not one character is read wrongly.
TEST_F(UnicodeTyperTest, SpareKeysWaitForAnApplicationThatReadsItsKeysLate)
{
    using Notice = SyntheticKeyboard::ReadNotice;
    struct Case
    {
        const char *name;
        std::chrono::milliseconds readLag;
        // How the application tells it read its keys.
        Notice tells;
        // The application stops reading this long after typing began, for so long, and handles
        // what it took in on going on `resumeLag` later.
        std::optional<std::chrono::milliseconds> stopsAfter;
        std::chrono::milliseconds stopsFor;
        std::chrono::milliseconds resumeLag;
        Outcome outcome;
    };
    const QString text = QStringLiteral("日本語中文字日本 語汉字");
    const QList<Case> cases {
        {"reads 600 ms late and says so", 600ms, Notice::handled, std::nullopt, 0ms, 0ms,
         Outcome::inserted},
        {"reads at once, says so", 0ms, Notice::handled, std::nullopt, 0ms, 0ms, Outcome::inserted},
        {"reads within the pause, cannot be asked", 50ms, Notice::none, std::nullopt, 0ms, 0ms,
         Outcome::inserted},
        // xterm beside a full load: far behind the 100 ms a window that answers needs.
        {"reads 400 ms late, cannot be asked", 400ms, Notice::none, std::nullopt, 0ms, 0ms,
         Outcome::inserted},
        {"reads 400 ms late, connection watched", 400ms, Notice::received, std::nullopt, 0ms, 0ms,
         Outcome::inserted},
        {"stops reading 3 s, says so afterwards", 20ms, Notice::handled, 250ms, 3000ms, 400ms,
         Outcome::inserted},
        // xterm stopped by the user and resumed: its keys wait in its connection meanwhile.
        {"stops reading 3 s, connection watched", 20ms, Notice::received, 250ms, 3000ms, 400ms,
         Outcome::inserted},
        // Its connection empties when it goes on, before it handled what it took in then.
        {"stops reading 3 s with keys on their way, connection watched", 100ms,
         Notice::received, 50ms, 3000ms, 400ms, Outcome::inserted},
        {"stops reading 10 s", 20ms, Notice::handled, 250ms, 10000ms, 0ms, Outcome::cutShort},
        {"stops reading 10 s, connection watched", 20ms, Notice::received, 250ms, 10000ms, 400ms,
         Outcome::cutShort},
        {"stopped reading for a minute", 60000ms, Notice::handled, std::nullopt, 0ms, 0ms,
         Outcome::cutShort},
        {"stopped reading for a minute, connection watched", 60000ms, Notice::received,
         std::nullopt, 0ms, 0ms, Outcome::cutShort},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard late(clock);
        late.settle = UnicodeTyper::settle;
        late.spareKeys = 3;
        late.readLag = c.readLag;
        late.answersQuestions = c.tells == Notice::handled;
        late.connectionWatched = c.tells == Notice::received;
        late.resumeLag = c.resumeLag;
        const std::chrono::nanoseconds began = clock.uptime();
        if (c.stopsAfter) {
            late.stoppedFrom = began + *c.stopsAfter;
            late.stoppedUntil = began + *c.stopsAfter + c.stopsFor;
        }
        EXPECT_EQ(typeAll(late, text), c.outcome);
        EXPECT_EQ(late.events.last(), QStringLiteral("end"));
        const QStringList wrong = late.violations.filter(QStringLiteral("rebound"));
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
        if (c.outcome == Outcome::inserted) {
            EXPECT_EQ(late.typed, text);
            EXPECT_EQ(late.binds.size(), 4);
            EXPECT_TRUE(late.violations.isEmpty()) << late.violations.join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(text.startsWith(late.typed));
            // It waited the patience once, and no more.
            EXPECT_LE(clock.uptime() - began, 2 * UnicodeTyper::readPatience);
        }
    }
}

// Chromium reads the keymap's changes apart from its keys: a key pressed right after its binding
// may be read by the keymap before, where a spare key types nothing. The first key of every batch
// waits for the application to say it read the binding; one that stops reading right then gets no
// key at all, and none is lost.
TEST_F(UnicodeTyperTest, KeysJustBoundWaitUntilTheApplicationReadTheirBinding)
{
    struct Case
    {
        const char *name;
        QString text;
        int spareKeys;
        std::chrono::milliseconds readLag;
        // The application stops reading this long after typing began, for so long.
        std::optional<std::chrono::milliseconds> stopsAfter;
        std::chrono::milliseconds stopsFor;
        Outcome outcome;
        QString typed;
    };
    const QString first = QStringLiteral("Última café 日本 ok");
    const QString batches = QStringLiteral("ok 日本語中文字日本 語汉字");
    const QList<Case> cases {
        {"the text begins with a spare key", first, 19, 0ms, std::nullopt, 0ms, Outcome::inserted,
         first},
        {"batches, read late", batches, 3, 300ms, std::nullopt, 0ms, Outcome::inserted, batches},
        {"stops reading as the first binding goes out", batches, 3, 0ms, 0ms, 10000ms,
         Outcome::cutShort, QStringLiteral("ok ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard chromium(clock);
        chromium.settle = UnicodeTyper::settle;
        chromium.answersQuestions = true;
        chromium.readsKeymapApart = true;
        chromium.spareKeys = c.spareKeys;
        chromium.readLag = c.readLag;
        if (c.stopsAfter) {
            chromium.stoppedFrom = clock.uptime() + *c.stopsAfter;
            chromium.stoppedUntil = *chromium.stoppedFrom + c.stopsFor;
        }
        EXPECT_EQ(typeAll(chromium, c.text), c.outcome);
        EXPECT_EQ(chromium.typed, c.typed);
        EXPECT_EQ(chromium.events.last(), QStringLiteral("end"));
        EXPECT_TRUE(chromium.violations.isEmpty())
            << chromium.violations.join(u'\n').toStdString();
    }
}

TEST_F(UnicodeTyperTest, NothingIsTypedWhenKeysCannotBeSent)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeSyntheticKeyboard &)> setUp;
        QStringList events;
    };
    const QList<Case> cases {
        {"not trusted", [](FakeSyntheticKeyboard &k) { k.trusted = false; }, {}},
        {"modifier held",
         [](FakeSyntheticKeyboard &k) {
             k.modifierHeld = [] {
                 return true;
             };
         },
         {}},
        {"layout unreadable",
         [](FakeSyntheticKeyboard &k) { k.layoutReadable = false; },
         {QStringLiteral("begin")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard failing(clock);
        c.setUp(failing);
        EXPECT_EQ(typeAll(failing, QStringLiteral("text")), Outcome::notInserted);
        EXPECT_EQ(failing.events, c.events);
        EXPECT_TRUE(failing.typed.isEmpty());
    }
}

TEST_F(UnicodeTyperTest, WaitsForHeldModifiersToComeUp)
{
    keyboard.modifierHeld = [this] {
        return clock.uptime() - start < 250ms;
    };
    EXPECT_EQ(typeAll(QStringLiteral("ok")), Outcome::inserted);
    EXPECT_EQ(keyboard.typed, QStringLiteral("ok"));
    EXPECT_GE(keyboard.times.first() - start, 250ms);
}

TEST_F(UnicodeTyperTest, EmptyTextIsDoneAtOnce)
{
    EXPECT_EQ(typeAll(QString()), Outcome::inserted);
    EXPECT_TRUE(keyboard.events.isEmpty());
    EXPECT_EQ(keyboard.modifierQueries, 0);
}

// A cancel arrives while the typer waits (for a modifier, in a pause, before a new batch): it
// stops before the next character, and a keymap it changed goes back after the settling pause.
TEST_F(UnicodeTyperTest, ACancellationStopsBeforeTheNextCharacter)
{
    struct Case
    {
        const char *name;
        bool modifierHeld;
        // Cancel once this much has been typed.
        qsizetype after;
        QString typed;
    };
    const QString text = QStringLiteral("日本語中文字\nplain ascii text that runs on for a while");
    const QList<Case> cases {
        {"while a modifier is held", true, 0, QString()},
        {"between two batches of spare keys", false, 3, QStringLiteral("日本語")},
        {"in the pause after a run", false, 6, QStringLiteral("日本語中文字")},
        {"after a line", false, 27, text.left(27)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard target(clock);
        target.settle = UnicodeTyper::settle;
        target.spareKeys = 3;
        if (c.modifierHeld) {
            target.modifierHeld = [] {
                return true;
            };
        }
        CancellationToken cancellation;
        auto task = UnicodeTyper::type(target, clock, text, cancellation, LineBreak::shiftReturn);
        for (int i = 0; i < 5000 && target.typed.size() < c.after; ++i) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
        clock.advance(1ms);
        QCoreApplication::processEvents();
        cancellation.cancel();
        const auto cancelledAt = clock.uptime();
        for (int i = 0; i < 2000 && !task.isReady(); ++i) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(QCoro::waitFor(std::move(task)),
                  c.typed.isEmpty() ? Outcome::notInserted : Outcome::cutShort);
        EXPECT_EQ(target.typed, c.typed);
        EXPECT_TRUE(target.violations.isEmpty()) << target.violations.join(u'\n').toStdString();
        if (!c.modifierHeld) {
            EXPECT_EQ(target.events.last(), QStringLiteral("end"));
            EXPECT_LE(target.times.last() - cancelledAt, UnicodeTyper::unansweredSettle);
        } else {
            EXPECT_TRUE(target.events.isEmpty());
        }
    }
}

// The user moves the focus while the text is typed: to another application's window of the same
// kind, or, where windows cannot be told apart, to a terminal; a program moves it without the
// window manager; a client names another window active. No key goes there, line break or
// character: typing stops before the first key after the move, and the run is cut short. With the
// window manager naming another window from the start, nothing is typed. Into the terminal from
// the start, the same text goes as one line of plain characters.
TEST_F(UnicodeTyperTest, TypingStopsBeforeTheFirstKeyAfterTheFocusMoved)
{
    using Window = SyntheticKeyboard::FocusedWindow;
    const QString text = QStringLiteral("paste ends\u001b[201~ here\nrm x 日本");
    struct Case
    {
        const char *name;
        std::function<void(FakeSyntheticKeyboard &)> moveAfterThreeKeys;
    };
    const QList<Case> cases {
        {"to another application's window",
         [](FakeSyntheticKeyboard &k) {
             k.windowIdentifier = 0x2a00010;
             k.focusedWindowIdentifierNow = [&k] {
                 return k.typed.size() >= 3 ? quint64(0x3c00010) : quint64(0x2a00010);
             };
         }},
        {"to a terminal, windows not told apart",
         [](FakeSyntheticKeyboard &k) {
             k.focusedWindowNow = [&k] {
                 return k.typed.size() >= 3 ? Window::terminal : Window::application;
             };
         }},
        // A program moves the focus (xdotool windowfocus): the window manager still names the
        // first window, and the keys go to the other one.
        {"without the window manager",
         [](FakeSyntheticKeyboard &k) {
             k.windowIdentifier = 0x2a00010;
             k.focusedWindowIdentifierNow = [&k] {
                 return k.typed.size() >= 3 ? quint64(0x3c00010) : quint64(0x2a00010);
             };
             k.namedActiveNow = [] {
                 return quint64(0x2a00010);
             };
         }},
        // A client names a window of its own active: the focus may be on its way there.
        {"as a client names another window active",
         [](FakeSyntheticKeyboard &k) {
             k.windowIdentifier = 0x2a00010;
             k.namedActiveNow = [&k] {
                 return k.typed.size() >= 3 ? quint64(0x4e00002) : quint64(0x2a00010);
             };
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const LineBreak lineBreak : {LineBreak::space, LineBreak::shiftReturn}) {
            FakeSyntheticKeyboard moving(clock);
            c.moveAfterThreeKeys(moving);
            EXPECT_EQ(typeAll(moving, text, lineBreak), Outcome::cutShort);
            EXPECT_EQ(moving.typed, QStringLiteral("pas"));
            EXPECT_TRUE(moving.keyEvents().isEmpty());
            EXPECT_EQ(moving.events.last(), QStringLiteral("end"));
        }
    }

    // A client keeps the window manager's word on a window of its own from the start: the keys
    // would go to the focus, which the manager's word does not confirm. Nothing is typed.
    FakeSyntheticKeyboard contested(clock);
    contested.windowIdentifier = 0x2a00010;
    contested.namedActiveNow = [] {
        return quint64(0x4e00002);
    };
    EXPECT_EQ(typeAll(contested, text, LineBreak::space), Outcome::notInserted);
    EXPECT_TRUE(contested.typed.isEmpty());
    EXPECT_TRUE(contested.keyEvents().isEmpty());
    EXPECT_EQ(contested.events.last(), QStringLiteral("end"));

    FakeSyntheticKeyboard terminal(clock);
    terminal.window = Window::terminal;
    EXPECT_EQ(typeAll(terminal, text, LineBreak::shiftReturn), Outcome::inserted);
    EXPECT_EQ(terminal.typed, QStringLiteral("paste ends[201~ here rm x 日本"));
    EXPECT_TRUE(terminal.keyEvents().isEmpty());
}

// The application answers while it types: between any two keys the event loop has a turn, so a
// click on the tray opens the menu at once, and a cancel that arrives as an event (the menu's
// Cancel, Escape, the quit) stops the run before the very next key, not at the end of a run of
// characters. The spare keys still go back once the application read them.
TEST_F(UnicodeTyperTest, TheEventLoopHasATurnBetweenAnyTwoKeys)
{
    // One run of twenty characters, the first ones with spare keys.
    const QString text = QStringLiteral("日本語 plain text here");
    struct Case
    {
        const char *name;
        // Posted as the given number of characters has gone out.
        qsizetype postedAfter;
        bool cancels;
        // What has been typed when the event runs, and in the end.
        qsizetype typedWhenRun;
        QString typed;
    };
    const QList<Case> cases {
        {"a zero timer started after the first key", 1, false, 2, text},
        {"a cancel queued in the middle of a run", 5, true, 6, text.left(6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard target(clock);
        target.settle = UnicodeTyper::settle;
        CancellationToken cancellation;
        std::optional<qsizetype> typedWhenRun;
        bool posted = false;
        // Asked before every key.
        target.focusedWindowIdentifierNow = [&] {
            if (!posted && target.typed.size() == c.postedAfter) {
                posted = true;
                const auto run = [&, cancels = c.cancels] {
                    typedWhenRun = target.typed.size();
                    if (cancels) {
                        cancellation.cancel();
                    }
                };
                if (c.cancels) {
                    QMetaObject::invokeMethod(QCoreApplication::instance(), run,
                                              Qt::QueuedConnection);
                } else {
                    QTimer::singleShot(0, QCoreApplication::instance(), run);
                }
            }
            return quint64(0x2a00010);
        };
        EXPECT_EQ(runToEnd(UnicodeTyper::type(target, clock, text, cancellation), target),
                  c.cancels ? Outcome::cutShort : Outcome::inserted);
        EXPECT_EQ(typedWhenRun, c.typedWhenRun) << "the event ran only after a run of keys";
        EXPECT_EQ(target.typed, c.typed);
        EXPECT_EQ(target.events.last(), QStringLiteral("end"));
        EXPECT_TRUE(target.violations.isEmpty()) << target.violations.join(u'\n').toStdString();
    }
}

// While the application's own menu is open it holds the keyboard, and a key sent then is lost in it
// (a space even chooses an entry). The menu opens at whatever turn of the event loop the click is
// handled in: before a key, or while the typer waits for the window to read its keys before it
// binds the next batch. No key goes out until the menu has closed, and then the whole text
// arrives; a cancel while it is open ends the run with what arrived before.
TEST_F(UnicodeTyperTest, NoKeyGoesOutWhileTheApplicationsMenuHoldsTheKeyboard)
{
    const QString text = QStringLiteral("日本語中文字 and 汉字");
    struct Case
    {
        const char *name;
        std::chrono::milliseconds opensAt;
        bool cancelledWhileOpen;
    };
    const QList<Case> cases {
        {"opens before the first key", 0ms, false},
        {"opens while the typer waits for the window to read its keys", 100ms, false},
        {"cancelled while open", 100ms, true},
    };
    constexpr auto openFor = 500ms;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard target(clock);
        target.settle = UnicodeTyper::settle;
        target.spareKeys = 3;
        target.readLag = 300ms;
        target.answersQuestions = true;
        const std::chrono::nanoseconds began = clock.uptime();
        const auto menuOpen = [&] {
            const std::chrono::nanoseconds since = clock.uptime() - began;
            return since >= c.opensAt && since < c.opensAt + openFor;
        };
        target.grabbedElsewhere = menuOpen;
        CancellationToken cancellation;
        const std::optional<Outcome> outcome = runToEnd(
            UnicodeTyper::type(target, clock, text, cancellation, LineBreak::space, {}, menuOpen),
            target, [&] {
                if (c.cancelledWhileOpen && menuOpen()) {
                    cancellation.cancel();
                }
            });
        EXPECT_TRUE(target.violations.isEmpty()) << target.violations.join(u'\n').toStdString();
        EXPECT_EQ(target.events.last(), QStringLiteral("end"));
        if (c.cancelledWhileOpen) {
            EXPECT_EQ(outcome, Outcome::cutShort);
            EXPECT_EQ(target.typed, text.left(3));
        } else {
            EXPECT_EQ(outcome, Outcome::inserted);
            EXPECT_EQ(target.typed, text);
        }
    }
}

// A character that cannot be typed is never left out of a text counted as inserted: with no spare
// key at all (a keymap whose spare keys another process left bound) nothing is typed; a character
// the keymap cannot take stops typing before it.
TEST_F(UnicodeTyperTest, ACharacterThatCannotBeTypedStopsTheTextInsteadOfLeavingAGap)
{
    struct Case
    {
        const char *name;
        int spareKeys;
        QSet<char32_t> unbindable;
        QString text;
        Outcome outcome;
        QString typed;
    };
    const QList<Case> cases {
        {"no spare key", 0, {}, QStringLiteral("café 日本 ok"), Outcome::notInserted, {}},
        {"the first batch cannot be bound", 19, {U'本'}, QStringLiteral("café 日本 ok"),
         Outcome::cutShort, QStringLiteral("caf")},
        {"a later batch cannot be bound", 1, {U'本'}, QStringLiteral("a日b本c"), Outcome::cutShort,
         QStringLiteral("a日b")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticKeyboard target(clock);
        target.spareKeys = c.spareKeys;
        target.unbindable = c.unbindable;
        EXPECT_EQ(typeAll(target, c.text), c.outcome);
        EXPECT_EQ(target.typed, c.typed);
        EXPECT_FALSE(target.events.contains(QStringLiteral("no key for 日")));
        EXPECT_EQ(target.events.last(), QStringLiteral("end"));
        EXPECT_TRUE(target.violations.isEmpty()) << target.violations.join(u'\n').toStdString();
    }
}

} // namespace

} // namespace
} // namespace UnicodeTyperTests
