#include "Core/Insertion/PasteInserter.h"

#include "Base/ManualClock.h"
#include "Core/DictationTrace.h"
#include "Core/Insertion/TerminalText.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "TestSupport/PasteOutcomes.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace PasteRulesTests {
namespace {

// The paste's rules (TextInserter.h) over the fakes, one scenario each: a clipboard
// manager that takes over every content, the user's own Control+V into the target's application,
// two targets of one application, the focus moving between the keys, a modifier held 12 s.
namespace {

using namespace std::chrono_literals;
using Snapshot = Pasteboard::Snapshot;
using Window = SyntheticKeyboard::FocusedWindow;

Snapshot text(const char *words)
{
    return {{{Pasteboard::plainTextType, QByteArray(words), {}, 8}}};
}

// Applications by the fake's rule: a window's application is its id >> 21.
constexpr quint64 windowA = (quint64(5) << 21) | 0x10;
constexpr quint64 windowAOther = (quint64(5) << 21) | 0x20;
constexpr quint64 windowB = (quint64(6) << 21) | 0x10;
constexpr quint64 managerWindow = quint64(40) << 21;

struct Desk
{
    ManualClock clock;
    const std::chrono::nanoseconds start = clock.uptime();
    FakePasteboard pasteboard {text("the user's text")};
    FakeSyntheticKeyboard keyboard {clock};
    PasteInserter::SharedState state;
    quint64 focus = windowA;
    Window kind = Window::application;
    // Runs at each millisecond.
    std::function<void()> everyStep;

    Desk()
    {
        keyboard.focusedWindowIdentifierNow = [this] {
            return focus;
        };
        keyboard.focusedWindowNow = [this] {
            return kind;
        };
    }

    PasteInserter::Services services() { return {pasteboard, keyboard, clock, state}; }

    InsertionResult paste(const char *words)
    {
        SessionContext session;
        session.trace = std::make_shared<DictationTrace>(1, clock);
        PasteInserter::readAhead(services());
        PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(services());
        QCoro::Task<InsertionResult> task = PasteInserter::insert(
            services(), QString::fromUtf8(words), true, 800, snapshot, session);
        for (int ms = 0; ms < 20000 && !task.isReady(); ++ms) {
            step(1ms);
        }
        return QCoro::waitFor(std::move(task));
    }

    void step(std::chrono::milliseconds by)
    {
        for (auto left = by; left > 0ms; left -= 1ms) {
            clock.advance(1ms);
            if (everyStep) {
                everyStep();
            }
            QCoreApplication::processEvents();
        }
    }

    QString gets(quint64 window) const
    {
        return FakePasteboard::textOf(pasteboard.contentFor(window));
    }
};

// A clipboard manager that ignores the markers and takes over every content it sees (as one that
// keeps the clipboard alive after its owner quits does), `after` each write of this process.
// Rule 1: no key goes out unless this process holds the clipboard; rule 2: the user's content is
// never lost, and a clipboard that cannot be held gets the words typed; the record follows
// evidence.
TEST(PasteRules, AManagerThatTakesOverEveryContent)
{
    for (const auto after : {0ms, 50ms, 200ms}) {
        SCOPED_TRACE("the manager takes over " + std::to_string(after.count())
                     + " ms after a write");
        Desk desk;
        qsizetype seen = 0;
        std::optional<std::chrono::nanoseconds> dueAt;
        desk.everyStep = [&] {
            if (desk.pasteboard.writes.size() != seen) {
                seen = desk.pasteboard.writes.size();
                dueAt = desk.clock.uptime() + after;
            }
            if (dueAt && desk.clock.uptime() >= *dueAt && desk.pasteboard.owned) {
                dueAt.reset();
                desk.pasteboard.copyByOtherApplication(desk.pasteboard.contentFor(managerWindow));
            }
        };
        QString fetched;
        desk.keyboard.onPaste = [&] {
            fetched = desk.pasteboard.fetchContent(desk.focus);
        };
        const InsertionResult result = desk.paste("dictated words");
        desk.step(12s);
        const std::optional<InsertionOutcome> settled = PasteOutcomes::settled(result);
        ASSERT_TRUE(settled);
        const int chords = int(desk.keyboard.keyEvents().count(QStringLiteral("V down")));
        std::cout << "[ info ] after " << after.count() << " ms: outcome " << int(*settled)
                  << ", writes " << desk.pasteboard.writes.size() << ", Control+V " << chords
                  << ", the target pasted \"" << fetched.toStdString() << "\", everyone gets \""
                  << desk.gets(managerWindow).toStdString() << "\"" << std::endl;
        EXPECT_NE(fetched, QStringLiteral("the user's text"))
            << "the target pasted the user's clipboard instead of the words";
        // Pasted when the clipboard could be held long enough, typed when it could not.
        const QString got = fetched.isEmpty() ? desk.keyboard.typed : fetched;
        EXPECT_EQ(got, QStringLiteral("dictated words"));
        EXPECT_EQ(*settled, InsertionOutcome::inserted) << "dictation stopped by the manager";
        EXPECT_EQ(desk.gets(managerWindow), QStringLiteral("the user's text"));
    }
}

// The user presses Control+V in the target's application (another window of it) after the
// target fetched the words: within burstQuiet the words again, after it the user's content.
TEST(PasteRules, TheUsersOwnPasteIntoTheTargetsApplication)
{
    const struct
    {
        std::chrono::milliseconds after;
        const char *expected;
    } cases[] = {
        {100ms, "dictated words"},
        {390ms, "dictated words"},
        {460ms, "the user's text"},
        {2s, "the user's text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.after.count()) + " ms after the target's fetch");
        Desk desk;
        desk.keyboard.onPaste = [&] {
            desk.pasteboard.fetchContent(desk.focus);
        };
        const InsertionResult result = desk.paste("dictated words");
        desk.step(c.after);
        EXPECT_EQ(desk.gets(windowAOther), QString::fromUtf8(c.expected));
        desk.step(1s);
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::inserted);
    }
}

// Two windows of one application: the first paste goes to window A, which never fetches; the
// second to window B of the same application, which would. The second is not sent (rule 1) and
// its words are left on the clipboard; the first's record said its words are there.
TEST(PasteRules, TwoTargetsOfOneApplication)
{
    Desk desk;
    int pastes = 0;
    desk.keyboard.onPaste = [&] {
        ++pastes;
        if (desk.focus == windowAOther) {
            desk.pasteboard.fetchContent(desk.focus);
        }
    };
    const InsertionResult first = desk.paste("first words");
    desk.focus = windowAOther;
    const InsertionResult second = desk.paste("second words");
    desk.step(12s);
    const auto firstSettled = PasteOutcomes::settled(first);
    const auto secondSettled = PasteOutcomes::settled(second);
    std::cout << "[ info ] Control+V sent " << pastes << "; first " << int(*firstSettled)
              << ", second " << int(*secondSettled) << "; everyone gets \""
              << desk.gets(windowB).toStdString() << "\"" << std::endl;
    // Each record that says "on the clipboard" must be true at the end.
    for (const auto &[outcome, words] :
         {std::pair {firstSettled, "first words"}, std::pair {secondSettled, "second words"}}) {
        if (outcome == InsertionOutcome::onClipboard) {
            EXPECT_EQ(desk.gets(windowB), QString::fromUtf8(words))
                << words << " recorded as on the clipboard, which holds something else";
        }
    }
}

// The focus moves between the modifiers and the V. The V never reaches the new window with the
// words prepared for the old one; the paste is decided again for the window focused now.
TEST(PasteRules, TheFocusMovesBetweenTheModifiersAndTheV)
{
    const struct
    {
        const char *name;
        Window startKind;
        quint64 to;
        Window toKind;
        // The key after which the focus moves.
        const char *afterKey;
    } cases[] = {
        {"to another application", Window::application, windowB, Window::application,
         "Control down"},
        {"to another window of the same application", Window::application, windowAOther,
         Window::application, "Control down"},
        {"from a terminal, between Shift and V", Window::terminal, windowB, Window::application,
         "Shift down"},
        {"to a terminal", Window::application, windowB, Window::terminal, "Control down"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.kind = c.startKind;
        bool moved = false;
        desk.everyStep = [&] {
            if (!moved && desk.keyboard.keyEvents().contains(QString::fromUtf8(c.afterKey))) {
                moved = true;
                desk.focus = c.to;
                desk.kind = c.toKind;
            }
        };
        QStringList got;
        desk.keyboard.onPasteKeyDown = [&] {
            got << QString::number(desk.focus) + QStringLiteral(": ")
                    + desk.gets(desk.focus).replace(u'\n', u'|');
        };
        desk.keyboard.onPaste = [&] {
            desk.pasteboard.fetchContent(desk.focus);
        };
        const InsertionResult result = desk.paste("dictated words\nsecond line");
        desk.step(2s);
        const QString expected = QString::number(c.to) + QStringLiteral(": ")
            + (c.toKind == Window::terminal ? QStringLiteral("dictated words second line")
                                            : QStringLiteral("dictated words|second line"));
        EXPECT_EQ(got, QStringList {expected}) << "where the V went and what it was answered";
        EXPECT_TRUE(desk.keyboard.held.isEmpty());
        const bool shift = desk.keyboard.keyEvents().count(QStringLiteral("Shift down"))
            > (c.startKind == Window::terminal ? 1 : 0);
        EXPECT_EQ(shift, c.toKind == Window::terminal) << "the chord for the new window";
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::inserted);
    }
}

// The user holds a modifier for 12 s (a shortcut of their own, or the next dictation's key): no
// key goes out meanwhile; the paste gives up at modifierPatience with its words on the clipboard,
// and nothing goes out at the release.
TEST(PasteRules, AModifierHeldForTwelveSeconds)
{
    Desk desk;
    bool held = true;
    desk.keyboard.modifierHeld = [&] {
        return held;
    };
    desk.keyboard.onPaste = [&] {
        desk.pasteboard.fetchContent(desk.focus);
    };
    SessionContext session;
    PasteInserter::SnapshotTask snapshot = PasteInserter::beginSnapshot(desk.services());
    QCoro::Task<InsertionResult> task = PasteInserter::insert(
        desk.services(), QStringLiteral("dictated words"), true, 800, snapshot, session);
    desk.step(9900ms);
    EXPECT_FALSE(task.isReady());
    EXPECT_TRUE(desk.keyboard.keyEvents().isEmpty());
    EXPECT_EQ(desk.gets(windowB), QStringLiteral("the user's text")) << "while it waits";
    desk.step(2100ms);
    held = false;
    desk.step(2s);
    ASSERT_TRUE(task.isReady());
    const InsertionResult result = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(desk.keyboard.keyEvents().isEmpty()) << "keys went out after the release";
    EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::onClipboard);
    EXPECT_EQ(desk.gets(windowB), QStringLiteral("dictated words"));
}

} // namespace

namespace {

// A target that handles the Control+V late (frozen), once: what it gets and what the record says.
// Rule 3: a fetch after the check gave up, within answerBound, makes the paste inserted; past the
// bound the words are no private answer any more.
TEST(PasteRules, ATargetThatFetchesLate)
{
    const struct
    {
        std::chrono::milliseconds at;
        const char *gets;
        InsertionOutcome settled;
    } cases[] = {
        {1s, "dictated words", InsertionOutcome::inserted},
        {5s, "dictated words", InsertionOutcome::inserted},
        {9900ms, "dictated words", InsertionOutcome::inserted},
        // Past the bound the words are everyone's clipboard (left there at the check's end, which
        // the user was told): the target pastes them as it would paste anyone's, and the record
        // said, truly then, that they wait on the clipboard.
        {11s, "dictated words", InsertionOutcome::onClipboard},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("the target fetches " + std::to_string(c.at.count()) + " ms after its keys");
        Desk desk;
        std::optional<std::chrono::nanoseconds> keysAt;
        desk.keyboard.onPaste = [&] {
            keysAt = desk.clock.uptime();
        };
        QString got;
        desk.everyStep = [&] {
            if (keysAt && got.isEmpty() && desk.clock.uptime() - *keysAt >= c.at) {
                got = desk.pasteboard.fetchContent(desk.focus);
            }
        };
        const InsertionResult result = desk.paste("dictated words");
        desk.step(15s);
        EXPECT_EQ(got, QString::fromUtf8(c.gets));
        EXPECT_EQ(PasteOutcomes::settled(result), c.settled);
    }
}

} // namespace

namespace {

// A client that keeps what it read until the clipboard's owner changes, as Chromium and Electron
// do: a Control+V is answered from that, and only fetched when nothing was kept for this owner.
// `readsAtOwnerChange`: it also fetches the text as soon as the owner changes.
struct CachingClient
{
    Desk &desk;
    quint64 window;
    bool readsAtOwnerChange = false;
    std::optional<qint64> cachedFor;
    QString cached;
    QStringList pasted;

    void onOwnerMaybeChanged()
    {
        if (cachedFor != desk.pasteboard.count) {
            cachedFor.reset();
            if (readsAtOwnerChange && desk.pasteboard.owned) {
                fetch();
            }
        }
    }
    void fetch()
    {
        cached = desk.pasteboard.fetchContent(window);
        cachedFor = desk.pasteboard.count;
    }
    void paste()
    {
        if (cachedFor != desk.pasteboard.count) {
            fetch();
        }
        pasted << cached;
    }
};

} // namespace

// Chromium and Electron keep what they read until the owner changes: dictations in a row each
// paste their own words, and the user's own Control+V after the words' answer ended gets the
// user's content, at any gap, whether the client reads at the owner change or at the paste.
TEST(PasteRules, AClientThatKeepsWhatItReadUntilTheOwnerChanges)
{
    for (const bool readsAtOwnerChange : {false, true}) {
        for (const std::chrono::milliseconds gap : {200ms, 500ms, 2000ms, 7000ms}) {
            SCOPED_TRACE(
                std::string(readsAtOwnerChange ? "reads at the owner change" : "reads at the paste")
                + ", next dictation " + std::to_string(gap.count()) + " ms later");
            Desk desk;
            CachingClient chromium {desk, windowA, readsAtOwnerChange, {}, {}, {}};
            desk.everyStep = [&] {
                chromium.onOwnerMaybeChanged();
            };
            desk.keyboard.onPaste = [&] {
                chromium.paste();
            };
            const InsertionResult first = desk.paste("first words");
            desk.step(gap);
            const InsertionResult second = desk.paste("second words");
            desk.step(1500ms);
            chromium.paste(); // the user's own Control+V
            desk.step(1500ms);
            chromium.paste();
            desk.step(10s);
            EXPECT_EQ(chromium.pasted,
                      (QStringList {"first words", "second words", "the user's text",
                                    "the user's text"}));
            EXPECT_EQ(PasteOutcomes::settled(first), InsertionOutcome::inserted);
            EXPECT_EQ(PasteOutcomes::settled(second), InsertionOutcome::inserted);
        }
    }
}

// Wine's one clipboard process fetches for every Wine program: the window's application never
// asks. It looks at the list of types at each owner change and fetches the text after the
// Control+V. A clipboard manager that reads every new owner's text is no stand-in: it gets the
// user's content throughout.
TEST(PasteRules, ATargetWhoseClipboardIsRunByAnotherProcess)
{
    for (const auto fetchAfter : {5ms, 300ms, 2500ms}) {
        SCOPED_TRACE("the clipboard process fetches " + std::to_string(fetchAfter.count())
                     + " ms after the keys");
        Desk desk;
        constexpr quint64 wineClipboard = quint64(7) << 21;
        // The program and Wine's clipboard process run Wine's loader in one prefix.
        const QString wine = QStringLiteral("/usr/lib/wine/wine64");
        const QString prefix = QStringLiteral("/home/u/.wine");
        desk.pasteboard.processes.add({windowA >> 21, 1, wine, true, prefix});
        desk.pasteboard.processes.add({wineClipboard >> 21, 1, wine, true, prefix});
        QStringList managerGot;
        qint64 seen = desk.pasteboard.count;
        std::optional<std::chrono::nanoseconds> keysAt;
        QString documentGot;
        desk.keyboard.onPaste = [&] {
            keysAt = desk.clock.uptime();
        };
        desk.everyStep = [&] {
            if (desk.pasteboard.count != seen) {
                seen = desk.pasteboard.count;
                if (desk.pasteboard.owned) {
                    managerGot << desk.pasteboard.fetchContent(managerWindow);
                }
            }
            if (keysAt && desk.clock.uptime() - *keysAt >= fetchAfter) {
                keysAt.reset();
                documentGot = desk.pasteboard.fetchContent(wineClipboard);
            }
        };
        const InsertionResult result = desk.paste("dictated words");
        desk.step(12s);
        EXPECT_EQ(documentGot, QStringLiteral("dictated words"));
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::inserted);
        EXPECT_FALSE(managerGot.contains(QStringLiteral("dictated words")))
            << managerGot.join(u'|').toStdString();
        EXPECT_EQ(desk.gets(wineClipboard), QStringLiteral("the user's text")) << "afterwards";
    }
}

// The user's content is saved whole or left with its owner: an owner that does not hand over
// every type in time keeps the clipboard, and the words are typed instead.
TEST(PasteRules, AClipboardThatCannotBeSavedWholeIsLeftToItsOwner)
{
    for (const bool answersLate : {false, true}) {
        SCOPED_TRACE(answersLate ? "the read ends incomplete" : "the owner never answers");
        Desk desk;
        desk.pasteboard.holdReads = true;
        if (answersLate) {
            desk.everyStep = [&] {
                if (desk.clock.uptime() - desk.start == 1500ms) {
                    desk.pasteboard.finishReads(std::nullopt);
                }
            };
        }
        const InsertionResult result = desk.paste("dictated words");
        desk.step(2s);
        EXPECT_EQ(desk.keyboard.typed, QStringLiteral("dictated words"));
        EXPECT_TRUE(desk.pasteboard.writes.isEmpty()) << "the clipboard was taken";
        EXPECT_EQ(desk.gets(windowB), QStringLiteral("the user's text"));
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::inserted);
    }
}

// What the user copied is offered as it was, asking clipboard managers to leave it alone but not
// calling it a password; the words carry the password hint KDE's clipboard honours.
TEST(PasteRules, TheUsersContentIsNotOfferedAsAPassword)
{
    Desk desk;
    desk.keyboard.onPaste = [&] {
        desk.pasteboard.fetchContent(desk.focus);
    };
    desk.paste("dictated words");
    const auto types = [](const Snapshot &snapshot) {
        QStringList names;
        for (const Pasteboard::Entry &entry : snapshot.value(0)) {
            names << entry.type;
        }
        return names;
    };
    EXPECT_FALSE(types(desk.pasteboard.content).contains(PasteInserter::passwordManagerHintType));
    EXPECT_TRUE(types(desk.pasteboard.content).contains(PasteInserter::transientType));
    EXPECT_TRUE(types(desk.pasteboard.contentFor(desk.focus))
                    .contains(PasteInserter::passwordManagerHintType));
}

} // namespace
} // namespace PasteRulesTests
