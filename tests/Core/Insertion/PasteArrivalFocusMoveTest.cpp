#include "Base/Async.h"
#include "Base/ManualClock.h"
#include "Core/DictationTrace.h"
#include "Core/Insertion/PasteInserter.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "TestSupport/QtPrinters.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace PasteArrivalFocusMoveTests {
namespace {

using namespace std::chrono_literals;

namespace {

using Kind = SyntheticKeyboard::FocusedWindow;
using Field = PasteArrival::Field;
using Range = AccessibilityElement::Range;

const Pasteboard::Snapshot userContent {{
    {Pasteboard::plainTextType, QByteArrayLiteral("the user's text"), {}, 8},
}};

// A window of the desktop: its kind, its field as the accessibility service reads it (absent: it
// cannot be read, as in xterm, kitty or alacritty), how long it takes to handle the paste
// shortcut, and whether it fetches the text at the shortcut and shows it after the stall (Chromium
// under load: it pastes nothing when the clipboard changed meanwhile) or answers nothing at all
// during the stall, reads of its field included, and fetches the text at its end.
struct Window
{
    Kind kind;
    std::optional<Field> field;
    std::chrono::milliseconds stall {0};
    bool frozen = false;
    // A window that never fetches the text.
    bool neverFetches = false;
    // A popup whose field goes away with the focus.
    bool closesWhenLeft = false;
    QString inserted = {};
};

struct Desktop
{
    ManualClock clock;
    const std::chrono::nanoseconds start = clock.uptime();
    FakePasteboard pasteboard {userContent};
    FakeSyntheticKeyboard keyboard {clock};
    PasteInserter::SharedState state;
    std::vector<Window> windows;
    std::size_t focused = 0;
    // The window the paste keys reached, when, the clipboard's count then, and what it fetched.
    std::optional<std::size_t> pastedInto;
    std::chrono::nanoseconds pastedAt {};
    qint64 countAtPaste = 0;
    QString fetched;

    // Each window is an application of its own: no two share the part of the id a client gets.
    static quint64 idOf(std::size_t window) { return quint64(window + 1) << 21; }

    static PasteArrival::Element elementOf(std::size_t window)
    {
        return {QStringLiteral(":1.%1").arg(window), QStringLiteral("/field")};
    }

    std::chrono::nanoseconds elapsed() const { return clock.uptime() - start; }

    // A frozen window answers once its stall is over.
    static QCoro::Task<std::optional<Field>> read(Desktop *desktop,
                                                  std::optional<PasteArrival::Element> element)
    {
        std::size_t index = desktop->focused;
        if (element) {
            index = std::size_t(element->service.mid(3).toInt());
        }
        const Window &window = desktop->windows[index];
        if (window.frozen && desktop->elapsed() < window.stall) {
            co_await Async::sleep(desktop->clock, window.stall - desktop->elapsed());
        }
        std::optional<Field> field = desktop->windows[index].field;
        if (field) {
            field->window = element ? 0 : idOf(index);
            field->element = elementOf(index);
        }
        co_return field;
    }

    PasteInserter::Services services()
    {
        PasteInserter::Services result {pasteboard, keyboard, clock, state};
        result.readField = [this](std::optional<PasteArrival::Element> element) {
            return read(this, element);
        };
        return result;
    }

    Desktop()
    {
        keyboard.focusedWindowNow = [this] {
            return windows[focused].kind;
        };
        keyboard.focusedWindowIdentifierNow = [this] {
            return idOf(focused);
        };
        keyboard.onPaste = [this] {
            pastedInto = focused;
            pastedAt = clock.uptime();
            if (!windows[focused].frozen) {
                fetch();
            }
        };
    }

    void fetch()
    {
        fetched = pasteboard.fetchContent(idOf(*pastedInto));
        countAtPaste = pasteboard.count;
    }

    // When the window handles the paste keys: after its stall, which for a frozen window began
    // at the start.
    std::chrono::nanoseconds handledAt(std::size_t window) const
    {
        const Window &w = windows[window];
        return w.frozen ? std::max(pastedAt, start + w.stall) : pastedAt + w.stall;
    }

    void step()
    {
        clock.advance(1ms);
        if (pastedInto && clock.uptime() >= handledAt(*pastedInto)) {
            Window &w = windows[*pastedInto];
            if (w.neverFetches) {
                pastedInto.reset();
                return;
            }
            if (w.frozen) {
                fetch();
            }
            const QString text = pasteboard.count == countAtPaste ? fetched : QString();
            w.inserted = text;
            if (w.field) {
                const Range at = *w.field->selection;
                w.field->text = w.field->text.left(at.location) + text
                    + w.field->text.mid(at.location + at.length);
                w.field->selection = Range {at.location + text.size(), 0};
            }
            pastedInto.reset();
        }
        QCoreApplication::processEvents();
    }
};

// How an insertion ended in a desktop, run until no answer can be pending any more; `moveAt` (from
// the start) moves the focus to the second window.
struct Ending
{
    // Whether `insert` had returned when the paste keys had just gone out.
    bool returnedAtTheKeys = false;
    InsertionOutcome outcome = InsertionOutcome::notInserted;
    QString clipboard;
};

Ending run(Desktop &desktop, const QString &text, std::optional<std::chrono::milliseconds> moveAt)
{
    SessionContext session;
    session.trace = std::make_shared<DictationTrace>(1, desktop.clock);
    auto task = PasteInserter::insert(desktop.services(), text, true, 800, std::nullopt, session);
    Ending result;
    std::optional<std::chrono::nanoseconds> keysOutAt;
    const auto end = PasteInserter::answerBound + 3s;
    for (auto ms = 0ms; ms < end; ms += 1ms) {
        if (moveAt && desktop.elapsed() >= *moveAt && desktop.focused == 0) {
            desktop.focused = 1;
            if (desktop.windows[0].closesWhenLeft) {
                desktop.windows[0].field.reset();
            }
        }
        desktop.step();
        if (!keysOutAt && desktop.keyboard.keyEvents().contains(QStringLiteral("Control up"))) {
            keysOutAt = desktop.clock.uptime();
        }
        // The last key's pause is over.
        if (keysOutAt
            && desktop.clock.uptime() - *keysOutAt == PasteInserter::keyEventPause + 1ms) {
            result.returnedAtTheKeys = task.isReady();
        }
    }
    EXPECT_TRUE(task.isReady());
    InsertionResult insertion = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(!insertion.arrival || insertion.arrival->isDone()) << "the check never ended";
    result.outcome = QCoro::waitFor(PasteInserter::finalOutcome(std::move(insertion)));
    result.clipboard = desktop.pasteboard.writtenText();
    EXPECT_EQ(desktop.state.pendingCount(), 0);
    return result;
}

const Field annsField {QStringLiteral("Dear Ann, "), Range {10, 0}};

// The paste is checked in the window the keys went to. When the focus moves before or after the
// keys (an Alt+Tab still held at key release, the case the one decision of the target handles, or
// a click right after the shortcut), the outcome and the clipboard still follow what happened in
// that window: the text is there, so the insertion says so, and the user's clipboard comes back.
TEST(PasteArrivalFocusMove, AFocusMoveDoesNotDecideTheOutcome)
{
    struct Case
    {
        const char *name;
        Window second;
        // When the focus moves, from the start of the insertion.
        std::chrono::milliseconds moveAt;
        // Alt held until 300 ms: the keys wait for it and go to the second window.
        bool altHeld;
        // The first window's field closes when the focus leaves it.
        bool popup = false;
    };
    const std::vector<Case> cases {
        {"Alt+Tab into a terminal the accessibility service cannot read",
         Window {Kind::terminal, std::nullopt}, 50ms, true},
        {"Alt+Tab into a readable field of a target that stalls 1.5 s",
         Window {Kind::application, Field {QStringLiteral("Hello Bob, "), Range {11, 0}}, 1500ms},
         50ms, true},
        {"a click into an unreadable window 30 ms after the paste went in",
         Window {Kind::application, std::nullopt}, 170ms, false},
        {"a click into a readable window 30 ms after the paste went in",
         Window {Kind::application, Field {QStringLiteral("Hello Bob, "), Range {11, 0}}}, 170ms,
         false},
        {"a click out of a popup field that closes as it loses the focus",
         Window {Kind::application, std::nullopt}, 170ms, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        desktop.windows = {Window {Kind::application, annsField}, c.second};
        desktop.windows[0].closesWhenLeft = c.popup;
        desktop.keyboard.modifierHeld = [&desktop, &c] {
            return c.altHeld && desktop.elapsed() < 300ms;
        };
        const Ending result = run(desktop, QStringLiteral("see you soon"), c.moveAt);
        const Window &target = c.altHeld ? desktop.windows[1] : desktop.windows[0];
        const Window &other = c.altHeld ? desktop.windows[0] : desktop.windows[1];
        EXPECT_EQ(target.inserted, QStringLiteral("see you soon"))
            << "the target was answered with content other than its words";
        EXPECT_EQ(other.inserted, QString());
        EXPECT_TRUE(result.returnedAtTheKeys);
        EXPECT_EQ(result.outcome, InsertionOutcome::inserted);
        EXPECT_EQ(result.clipboard, QStringLiteral("the user's text"));
    }
}

// A target that answers nothing for 2 s from the key release: the read of its field before the
// keys runs out of time, and the check goes by the target's own fetch of the words instead. One
// that never fetches them did not get them: the text stays on the clipboard as one line, with
// neither its line break nor its escape sequence.
TEST(PasteArrivalFocusMove, ATargetWhoseFieldCannotBeReadInTimeIsCheckedByItsFetch)
{
    struct Case
    {
        const char *name;
        bool neverFetches;
        InsertionOutcome outcome;
        QString inserted;
        QString clipboard;
    };
    const QString text = QStringLiteral("see you\nsoon \x1b[201~");
    const std::vector<Case> cases {
        {"fetches at the end of its stall", false, InsertionOutcome::inserted, text,
         QStringLiteral("the user's text")},
        {"never fetches", true, InsertionOutcome::onClipboard, QString(),
         QStringLiteral("see you soon [201~")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        Window stalled {Kind::application, annsField, 2000ms, true, c.neverFetches};
        desktop.windows = {stalled, Window {Kind::application, std::nullopt}};
        const Ending result = run(desktop, text, std::nullopt);
        EXPECT_EQ(desktop.windows[0].inserted, c.inserted);
        EXPECT_TRUE(result.returnedAtTheKeys);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.clipboard, c.clipboard);
    }
}

// Another application's fetch (a clipboard manager's, which reads each new owner's text at once)
// gets the user's content, and does not end the wait for the target's own: the target still gets
// the words when it fetches at the end of its stall.
TEST(PasteArrivalFocusMove, AnotherApplicationsFetchIsNotTheTargets)
{
    Desktop desktop;
    Window stalled {Kind::terminal, std::nullopt, 2500ms, true};
    desktop.windows = {stalled, Window {Kind::application, std::nullopt}};
    // Looked at whenever the paste looks at the modifiers, which it does after each take.
    qint64 read = -1;
    desktop.keyboard.modifierHeld = [&desktop, &read] {
        if (desktop.pasteboard.owned && desktop.pasteboard.count != read) {
            read = desktop.pasteboard.count;
            desktop.pasteboard.fetchContent(Desktop::idOf(1));
        }
        return false;
    };
    std::optional<QString> fetchedElsewhere;
    desktop.keyboard.onPaste = [&desktop, &fetchedElsewhere, onPaste = desktop.keyboard.onPaste] {
        onPaste();
        fetchedElsewhere = desktop.pasteboard.fetchContent(Desktop::idOf(1));
    };
    const Ending result = run(desktop, QStringLiteral("ls"), std::nullopt);
    EXPECT_EQ(fetchedElsewhere, QStringLiteral("the user's text"));
    EXPECT_EQ(desktop.windows[0].inserted, QStringLiteral("ls"));
    EXPECT_EQ(result.outcome, InsertionOutcome::inserted);
    EXPECT_EQ(result.clipboard, QStringLiteral("the user's text"));
}

} // namespace

} // namespace
} // namespace PasteArrivalFocusMoveTests
