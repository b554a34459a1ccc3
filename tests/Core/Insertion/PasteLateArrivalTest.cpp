#include "Core/Insertion/PasteInserter.h"

#include "Base/Async.h"
#include "Base/ManualClock.h"
#include "Core/DebugLog.h"
#include "Core/DictationTrace.h"
#include "Fakes/FakeAccessibility.h"
#include "Fakes/FakeFrontmostApplicationSource.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "TestSupport/PasteOutcomes.h"
#include "TestSupport/QtPrinters.h"

#include <QCoreApplication>
#include <QList>
#include <QSet>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace PasteLateArrivalTests {
namespace {

using namespace std::chrono_literals;
using Snapshot = Pasteboard::Snapshot;

namespace {

const QString usersText = QStringLiteral("the user's text");
const Snapshot userContent {{
    {Pasteboard::plainTextType, usersText.toUtf8(), {}, 8},
    {QStringLiteral("text/html"), QByteArrayLiteral("<b>the user's text</b>"), {}, 8},
}};

// The paste target in the manner of Chromium under load: it fetches the text at the paste
// shortcut, stalls, and only `stall` later inserts it at its selection, or nothing when the
// clipboard changed meanwhile (it takes that as a change during the paste). Its field is read
// through the accessibility service. Another application (the user pasting elsewhere, a clipboard
// manager) reads the clipboard at every step.
class PasteLateArrival : public testing::Test
{
protected:
    PasteLateArrival()
    {
        accessibility.element->value = QStringLiteral("Dear Ann, ");
        accessibility.element->selectedTextRange = AccessibilityElement::Range {10, 0};
        applications.application.emplace().windowIdentifier = annsWindow;
        keyboard.windowIdentifier = annsWindow;
        keyboard.onPaste = [this] {
            pastedAt = clock.uptime();
            countAtPaste = pasteboard.count;
            if (targetFetches) {
                fetched = pasteboard.fetchContent(annsWindow);
            }
        };
    }

    PasteInserter::Services services()
    {
        PasteInserter::Services result {pasteboard, keyboard, clock, state};
        result.readField = [this](std::optional<PasteArrival::Element> element) {
            ++fieldReads;
            return readNow(applications, accessibility, element);
        };
        return result;
    }

    SessionContext context()
    {
        SessionContext result;
        result.trace = trace;
        return result;
    }

    QCoro::Task<InsertionResult> insert(const QString &text)
    {
        return PasteInserter::insert(services(), text, true, 800, std::nullopt, context());
    }

    static QCoro::Task<std::optional<PasteArrival::Field>>
    readNow(FrontmostApplicationSource &applications, Accessibility &accessibility,
            std::optional<PasteArrival::Element> element)
    {
        co_return PasteArrival::read(applications, accessibility, element);
    }

    // A read that takes two seconds.
    static QCoro::Task<std::optional<PasteArrival::Field>>
    readLate(Clock &clock, FrontmostApplicationSource &applications, Accessibility &accessibility,
             std::optional<PasteArrival::Element> element)
    {
        co_await Async::sleep(clock, 2s);
        co_return PasteArrival::read(applications, accessibility, element);
    }

    // Moves time forward in small steps, the target and the other application acting in between.
    void advance(std::chrono::milliseconds by)
    {
        QCoreApplication::processEvents();
        for (auto left = by; left > 0ms; left -= 1ms) {
            clock.advance(1ms);
            if (pastedAt && stall && clock.uptime() - *pastedAt >= *stall) {
                pastedAt.reset();
                if (fetchesAgainAtTheEnd) {
                    fetched = pasteboard.fetchContent(annsWindow);
                }
                // What it fetched is its own, unless someone else took the clipboard meanwhile
                // (this process taking it anew robs it of nothing).
                insertAtSelection(pasteboard.count == countAtPaste || pasteboard.owned ? fetched
                                                                                       : QString());
            }
            othersRead << FakePasteboard::textOf(pasteboard.contentFor(othersWindow));
            QCoreApplication::processEvents();
        }
    }

    // ASCII only: offsets in scalars and in code units are the same.
    void insertAtSelection(const QString &text)
    {
        FakeAccessibility::Element &field = *accessibility.element;
        const AccessibilityElement::Range selection = *field.selectedTextRange;
        field.value = field.value->left(selection.location) + text
            + field.value->mid(selection.location + selection.length);
        field.selectedTextRange = AccessibilityElement::Range {selection.location + text.size(), 0};
    }

    QString field() const { return accessibility.element->value.value_or(QString()); }

    // A key goes down while `window` has the focus: the user's own, or one a program sent.
    void userPresses(quint64 window, bool synthetic = false)
    {
        const quint64 focused = keyboard.windowIdentifier;
        keyboard.windowIdentifier = window;
        state.keyPressed(services(), synthetic);
        keyboard.windowIdentifier = focused;
        QCoreApplication::processEvents();
    }

    // A new case whose target's field cannot be read: the dictation's own key (the session's
    // keys are watched), then "see you soon" pasted, `after` later its result (absent when the
    // paste has not decided by then).
    std::optional<InsertionResult> pasteIntoAFieldNobodyReads(
        std::optional<std::chrono::milliseconds> newStall, quint64 traceNumber,
        std::chrono::milliseconds after)
    {
        reset(newStall, traceNumber);
        accessibility.trusted = false;
        userPresses(annsWindow);
        auto task = insert(QStringLiteral("see you soon"));
        advance(after);
        if (!task.isReady()) {
            return std::nullopt;
        }
        return QCoro::waitFor(std::move(task));
    }

    // The marks after "keydown", as "name" or "name: detail".
    QStringList marks() const { return PasteOutcomes::marks(*trace); }

    static std::optional<InsertionOutcome> known(const InsertionResult &insertion)
    {
        return PasteOutcomes::known(insertion);
    }

    // The content everyone but a target gets is the user's, whole (with the markers that keep
    // clipboard managers from recording it again).
    bool everyoneGetsTheUsersContent() const
    {
        const Snapshot &content = pasteboard.content;
        return content.size() == 1
            && content.first().mid(0, userContent.first().size()) == userContent.first();
    }

    // Starts a new case on the same desktop, the user's content copied anew by someone else.
    void reset(std::optional<std::chrono::milliseconds> newStall, quint64 traceNumber)
    {
        accessibility.trusted = true;
        accessibility.element.emplace();
        accessibility.element->value = QStringLiteral("Dear Ann, ");
        accessibility.element->selectedTextRange = AccessibilityElement::Range {10, 0};
        pasteboard.copyByOtherApplication(userContent);
        trace = std::make_shared<DictationTrace>(traceNumber, clock);
        stall = newStall;
        fieldReads = 0;
        othersRead.clear();
    }

    static constexpr quint64 annsWindow = 0x1400007;
    static constexpr quint64 othersWindow = 0x2600001;

    ManualClock clock;
    FakePasteboard pasteboard {userContent};
    FakeSyntheticKeyboard keyboard {clock};
    PasteInserter::SharedState state;
    std::shared_ptr<DictationTrace> trace = std::make_shared<DictationTrace>(7, clock);
    FakeAccessibility accessibility;
    FakeFrontmostApplicationSource applications;
    // Absent: the paste never shows in the field.
    std::optional<std::chrono::milliseconds> stall = 1500ms;
    bool targetFetches = true;
    // The target fetches the text again when it inserts it, after its stall.
    bool fetchesAgainAtTheEnd = false;
    std::optional<std::chrono::nanoseconds> pastedAt;
    qint64 countAtPaste = 0;
    QString fetched;
    int fieldReads = 0;
    QSet<QString> othersRead;
};

// A stalled paste is not robbed of its words: nothing changes hands on the clipboard while it
// stalls, so it inserts what it fetched at the shortcut, however late. Its fetch is the evidence,
// the check says inserted at once, and no one but the target ever gets the words.
TEST_F(PasteLateArrival, AStalledPasteInsertsTheWordsItFetched)
{
    for (const auto stallFor : {200ms, 1500ms, 2900ms, 5000ms}) {
        SCOPED_TRACE(stallFor.count());
        reset(stallFor, 50);
        auto task = insert(QStringLiteral("see you soon"));
        advance(150ms);
        ASSERT_TRUE(task.isReady()) << "the insertion waited for the check";
        const InsertionResult insertion = QCoro::waitFor(std::move(task));
        advance(100ms);
        EXPECT_EQ(known(insertion), InsertionOutcome::inserted);
        advance(stallFor + 1s);
        EXPECT_EQ(field(), QStringLiteral("Dear Ann, see you soon"));
        EXPECT_EQ(fetched, QStringLiteral("see you soon"));
        EXPECT_TRUE(everyoneGetsTheUsersContent()) << pasteboard.writtenText().toStdString();
        EXPECT_EQ(othersRead, QSet<QString>({usersText}));
        EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)),
                  InsertionOutcome::inserted);
        EXPECT_TRUE(pasteboard.privates.isEmpty()) << "the words stayed the target's answer";
        EXPECT_EQ(state.pendingCount(), 0);
    }
}

// A target that fetches at the shortcut for its paste event, stalls, and fetches the text again
// when it inserts it (Chromium whose processes stall at the key release). Its field shows nothing
// yet at the first fetch: the Control+V is not done, and its second request still gets the words.
TEST_F(PasteLateArrival, ATargetThatFetchesAgainAfterItsStallGetsTheWordsAgain)
{
    fetchesAgainAtTheEnd = true;
    for (const auto stallFor : {200ms, 1500ms, 2900ms}) {
        SCOPED_TRACE(stallFor.count());
        reset(stallFor, 53);
        auto task = insert(QStringLiteral("see you soon"));
        advance(150ms);
        ASSERT_TRUE(task.isReady());
        const InsertionResult insertion = QCoro::waitFor(std::move(task));
        advance(stallFor + 1s);
        EXPECT_EQ(field(), QStringLiteral("Dear Ann, see you soon"))
            << "the target's second request got someone else's content";
        EXPECT_EQ(othersRead, QSet<QString>({usersText}));
        EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)),
                  InsertionOutcome::inserted);
        EXPECT_EQ(state.pendingCount(), 0);
    }
    fetchesAgainAtTheEnd = false;
}

// A target that does not fetch but whose field shows the words (its application asks for the
// clipboard over a connection that cannot be told as its own): the field is the evidence.
TEST_F(PasteLateArrival, AFieldThatShowsTheWordsIsEvidenceWithoutAFetch)
{
    reset(700ms, 54);
    targetFetches = false;
    fetched = QStringLiteral("see you soon");
    auto task = PasteInserter::insert(services(), fetched, true, 800, std::nullopt, context());
    advance(150ms);
    ASSERT_TRUE(task.isReady());
    const InsertionResult insertion = QCoro::waitFor(std::move(task));
    // The words show 700 ms after the V; the field is read every 50 ms after the keys.
    advance(680ms);
    EXPECT_EQ(known(insertion), std::nullopt);
    advance(50ms);
    EXPECT_EQ(known(insertion), InsertionOutcome::inserted);
    EXPECT_TRUE(marks().contains(QStringLiteral("insert.arrived: shown after 700ms")))
        << marks().join(u'\n').toStdString();
    targetFetches = true;
}

// A target that takes no paste (it neither fetches nor shows the words): when the check gives up,
// the words stay on the clipboard for everyone, where the user can paste them, and the insertion
// says so; nothing puts the user's content back over them. A paste that came out empty over a
// selection only took the selection away, which is no arrival.
TEST_F(PasteLateArrival, APasteThatNeverArrivesLeavesTheWordsOnTheClipboard)
{
    targetFetches = false;
    for (const bool withSelection : {false, true}) {
        SCOPED_TRACE(withSelection ? "over a selection" : "at the caret");
        reset(std::nullopt, 51);
        accessibility.element->value = QStringLiteral("Dear Ann, regards");
        accessibility.element->selectedTextRange =
            AccessibilityElement::Range {10, withSelection ? 7 : 0};
        DebugLog::flush();
        const QString logLine = QStringLiteral("paste: the text did not arrive within 3000 ms — it "
                                               "stays on the clipboard");
        const qsizetype logBefore = DebugLog::tail().count(logLine);
        auto task = insert(QStringLiteral("see you soon"));
        advance(150ms);
        ASSERT_TRUE(task.isReady()) << "the insertion waited for the check";
        const InsertionResult insertion = QCoro::waitFor(std::move(task));
        EXPECT_EQ(insertion.outcome, InsertionOutcome::inserted);
        if (withSelection) {
            insertAtSelection(QString());
        }
        advance(2980ms);
        EXPECT_EQ(known(insertion), std::nullopt);
        EXPECT_EQ(othersRead, QSet<QString>({usersText})) << "the words reached someone else";
        advance(50ms);
        EXPECT_EQ(known(insertion), InsertionOutcome::onClipboard);
        const qsizetype writesAtTheEnd = pasteboard.writes.size();
        advance(PasteInserter::answerBound);
        EXPECT_EQ(pasteboard.writtenText(), QStringLiteral("see you soon"));
        for (qsizetype i = writesAtTheEnd; i < pasteboard.writes.size(); ++i) {
            EXPECT_EQ(FakePasteboard::textOf(pasteboard.writes[i]), QStringLiteral("see you soon"))
                << "written over afterwards";
        }
        EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)),
                  InsertionOutcome::onClipboard);
        EXPECT_EQ(state.pendingCount(), 0);
        EXPECT_TRUE(marks().contains(
            QStringLiteral("insert.arrived: no, after 3000ms → the text stays on the clipboard")))
            << marks().join(u'\n').toStdString();
        DebugLog::flush();
        EXPECT_EQ(DebugLog::tail().count(logLine), logBefore + 1);
    }
}

// A field that cannot be read: the check goes by the target's fetch of the text, which comes at
// the shortcut. Nothing tells when such a target handles its Control+V, so the words stay its
// answer after its burst, until the user's own next key press into its window: from then on the
// target's requests (its user's own Control+V) get the user's content, taken as a new ownership
// (once the target has stopped reading) so that a client that keeps what it read reads again.
TEST_F(PasteLateArrival, AFieldThatCannotBeReadIsCheckedByTheTargetsFetch)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeAccessibility &)> setUp;
    };
    const QList<Case> cases {
        {"the accessibility service is off",
         [](FakeAccessibility &a) {
             a.trusted = false;
         }},
        {"nothing has the focus",
         [](FakeAccessibility &a) {
             a.element.reset();
         }},
        {"a password field",
         [](FakeAccessibility &a) {
             a.element->secure = true;
         }},
        {"a field that does not say whether it is a password field",
         [](FakeAccessibility &a) {
             a.element->secure.reset();
         }},
        {"an element without text",
         [](FakeAccessibility &a) {
             a.element->value.reset();
         }},
        {"a rich editor whose paragraphs stand in its text",
         [](FakeAccessibility &a) {
             a.element->value = QStringLiteral("\uFFFC\uFFFC");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset(std::nullopt, 52);
        c.setUp(accessibility);
        // The dictation's own key: the session's keys are watched.
        userPresses(annsWindow);
        auto task = insert(QStringLiteral("see you soon"));
        advance(190ms);
        ASSERT_TRUE(task.isReady());
        const InsertionResult insertion = QCoro::waitFor(std::move(task));
        EXPECT_EQ(known(insertion), InsertionOutcome::inserted);
        EXPECT_EQ(fetched, QStringLiteral("see you soon"));
        advance(PasteInserter::burstQuiet + 100ms);
        EXPECT_EQ(pasteboard.fetchContent(annsWindow), QStringLiteral("see you soon"))
            << "the answer ended before the user pressed a key";
        const qint64 countBeforeTheKey = pasteboard.count;
        userPresses(annsWindow);
        EXPECT_EQ(pasteboard.fetchContent(annsWindow), usersText);
        EXPECT_EQ(othersRead, QSet<QString>({usersText}));
        EXPECT_EQ(fieldReads, 1);
        EXPECT_FALSE(marks().filter(QStringLiteral("insert.arrived: fetched after")).isEmpty())
            << marks().join(u'\n').toStdString();
        advance(100ms);
        EXPECT_GT(pasteboard.count, countBeforeTheKey) << "the answer ended as no new ownership";
        EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)),
                  InsertionOutcome::inserted);
        EXPECT_EQ(state.pendingCount(), 0);
    }
}

// The user's key that ends the answer may be the Control of a Control+V. By hand its V comes a
// tenth of a second later, and the new ownership is there before it: the target reads the user's
// content afresh. Sent all at once (xdotool), the target reads as the Control goes down; a change
// of owner during its read would leave a browser pasting nothing, so the owner changes only once
// the target has stopped reading. Either way every read gets the user's content.
TEST_F(PasteLateArrival, TheOwnerChangesAfterTheUsersKeyOnlyOnceTheTargetStopsReading)
{
    for (const bool readsAtTheKey : {false, true}) {
        SCOPED_TRACE(readsAtTheKey ? "a Control+V sent all at once" : "a Control+V by hand");
        const std::optional<InsertionResult> pasted =
            pasteIntoAFieldNobodyReads(std::nullopt, 57, 190ms);
        ASSERT_TRUE(pasted.has_value());
        advance(PasteInserter::burstQuiet + 100ms);
        const qint64 countBeforeTheKey = pasteboard.count;
        userPresses(annsWindow);
        if (readsAtTheKey) {
            for (int read = 0; read < 4; ++read) {
                EXPECT_EQ(pasteboard.fetchContent(annsWindow), usersText);
                EXPECT_EQ(pasteboard.count, countBeforeTheKey)
                    << "the owner changed while the target read";
                advance(20ms);
            }
        } else {
            advance(90ms);
            EXPECT_GT(pasteboard.count, countBeforeTheKey) << "no new ownership before the V";
        }
        advance(200ms);
        EXPECT_GT(pasteboard.count, countBeforeTheKey) << "no new ownership after the reads";
        EXPECT_EQ(pasteboard.fetchContent(annsWindow), usersText);
        EXPECT_EQ(othersRead, QSet<QString>({usersText}));
    }
}

// Chromium without renderer accessibility whose renderer stalls at the release: its browser
// process fetches the words at the shortcut, its renderer asks again only when it pastes, seconds
// later. However late that is (within the bound), and though nothing else happened on the desktop,
// its paste gets the words, never the user's earlier content, and the record says inserted.
TEST_F(PasteLateArrival, AStalledTargetWhoseFieldCannotBeReadStillGetsTheWords)
{
    fetchesAgainAtTheEnd = true;
    for (const std::chrono::milliseconds stallFor : {600ms, 2000ms, 5000ms, 9500ms}) {
        SCOPED_TRACE(stallFor.count());
        const std::optional<InsertionResult> pasted =
            pasteIntoAFieldNobodyReads(stallFor, 55, 150ms);
        ASSERT_TRUE(pasted.has_value());
        const InsertionResult &insertion = *pasted;
        // Keys the user types into another window meanwhile say nothing of this one.
        advance(300ms);
        userPresses(othersWindow);
        advance(stallFor);
        EXPECT_EQ(fetched, QStringLiteral("see you soon"))
            << "the stalled paste got someone else's content";
        EXPECT_EQ(othersRead, QSet<QString>({usersText})) << "the words reached someone else";
        EXPECT_EQ(known(insertion), InsertionOutcome::inserted);
        advance(PasteInserter::answerBound);
        EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)),
                  InsertionOutcome::inserted);
        EXPECT_EQ(state.pendingCount(), 0) << "the answer outlived its bound";
        EXPECT_EQ(pasteboard.fetchContent(annsWindow), usersText);
    }
    fetchesAgainAtTheEnd = false;
}

// Which key presses end the answer of a target whose field cannot be read: the user's, into its
// window. The presses this process's own Control+V comes back as are not the user's; a program's
// press that is not this process's (a remote desktop passes the user's keys through XTest) is.
TEST_F(PasteLateArrival, OnlyTheUsersOwnKeyIntoTheTargetEndsTheAnswer)
{
    struct Press
    {
        quint64 window;
        bool synthetic;
    };
    struct Case
    {
        const char *name;
        QList<Press> presses;
        bool ends;
    };
    const QList<Case> cases {
        {"a key into the target", {{annsWindow, false}}, true},
        {"a key into another window", {{othersWindow, false}}, false},
        {"this process's own Control and V coming back", {{annsWindow, true}, {annsWindow, true}},
         false},
        {"a program's key after this process's own",
         {{annsWindow, true}, {annsWindow, true}, {annsWindow, true}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<InsertionResult> pasted =
            pasteIntoAFieldNobodyReads(std::nullopt, 56, 190ms);
        ASSERT_TRUE(pasted.has_value());
        const InsertionResult &insertion = *pasted;
        for (const Press &press : c.presses) {
            userPresses(press.window, press.synthetic);
        }
        EXPECT_EQ(pasteboard.fetchContent(annsWindow),
                  c.ends ? usersText : QStringLiteral("see you soon"));
        EXPECT_EQ(state.pendingCount(), c.ends ? 0 : 1);
        advance(PasteInserter::answerBound);
        EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)),
                  InsertionOutcome::inserted);
    }
}

TEST_F(PasteLateArrival, AReadOfTheFieldThatTakesTooLongIsNotTrusted)
{
    PasteInserter::Services slow = services();
    slow.readField = [this](std::optional<PasteArrival::Element> element) {
        return readLate(clock, applications, accessibility, element);
    };
    stall.reset();
    auto task = PasteInserter::insert(slow, QStringLiteral("see you soon"), true, 800, std::nullopt,
                                      context());
    advance(100ms + PasteArrival::readBudget - 1ms);
    EXPECT_TRUE(keyboard.keyEvents().isEmpty()) << "sent before the field was read";
    advance(100ms);
    ASSERT_TRUE(task.isReady());
    const InsertionResult insertion = QCoro::waitFor(std::move(task));
    advance(100ms);
    EXPECT_EQ(known(insertion), InsertionOutcome::inserted);
    // The read's late answer changes nothing: the field counts as one that cannot be read, whose
    // answer ends with the user's next key into it.
    advance(2s);
    EXPECT_TRUE(everyoneGetsTheUsersContent());
    userPresses(annsWindow);
    advance(100ms);
    EXPECT_EQ(QCoro::waitFor(PasteInserter::settledOutcome(insertion)), InsertionOutcome::inserted);
    EXPECT_EQ(state.pendingCount(), 0);
}

} // namespace

} // namespace
} // namespace PasteLateArrivalTests
