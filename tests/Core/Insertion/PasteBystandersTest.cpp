#include "TestSupport/PasteDesk.h"
#include "TestSupport/PasteOutcomes.h"

#include <gtest/gtest.h>

namespace PasteBystandersTests {
namespace {

// Who gets a paste's words besides the target, with the clients a desktop has around it: a
// program that reads the clipboard on a timer as a new process each time (a script around
// `xclip -o`), a new process and synthetic requests at the keys, a Wine program and a
// Chromium-like one dictated into within a second, a Wine program that never handles its keys while
// the user pastes elsewhere, a program that ignores the paste while others read the clipboard, the
// user's copy between the keys and a Wine program's fetch, a clipboard nobody can save.
// Rule 1: the words go to the target's program alone, whoever asks first; rule 3: the record
// follows the target's own fetch, never a bystander's.
namespace {

using namespace PasteDesk;

const QString words = QStringLiteral("dictated words");

// A reader every `period` (swept over its phase) while the user dictates into a Wine program
// whose clipboard process fetches `wineDelay` after the keys.
TEST(PasteBystanders, AReaderOnATimerThatIsANewProcessEachTime)
{
    struct Case
    {
        milliseconds period;
        milliseconds wineDelay;
    };
    for (const Case c : {Case {100ms, 20ms}, Case {100ms, 150ms}, Case {500ms, 60ms}}) {
        for (qint64 phase = 0; phase < c.period.count(); phase += c.period.count() / 5) {
            SCOPED_TRACE("a reader every " + std::to_string(c.period.count()) + " ms from +"
                         + std::to_string(phase) + " ms, Wine fetching "
                         + std::to_string(c.wineDelay.count()) + " ms after the keys");
            Desk desk;
            desk.handlingDelay[wineWindow] = c.wineDelay;
            int process = 0;
            QStringList readerGot;
            desk.everyStep = [&] {
                if ((desk.now() - phase) % c.period.count() == 0) {
                    readerGot << desk.pasteboard.fetchContent(app(100 + process++) | 0x1);
                }
            };
            desk.run(300ms);
            const InsertionResult result = desk.dictate(words);
            desk.run(12s);
            EXPECT_FALSE(readerGot.contains(words)) << "the reader got the words";
            EXPECT_EQ(desk.pasted[wineWindow], QStringList {words});
            EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::inserted);
        }
    }
}

// At the V a new process asks for the text, and so do a synthetic request and one from a window
// that is gone: none of them gets the words or counts as the target's fetch.
TEST(PasteBystanders, RequestsRacingTheTargetAtTheKeys)
{
    for (const quint64 target : {wineWindow, editorWindow}) {
        SCOPED_TRACE(target == wineWindow ? "a Wine program" : "an editor");
        Desk desk;
        desk.focus = target;
        QStringList racers;
        desk.keyboard.onPasteKeyDown = [&desk, &racers, target] {
            racers << desk.pasteboard.fetchContent(app(200) | 0x1);
            racers << desk.pasteboard.fetchContent(app(201) | 0x1,
                                                   FakePasteboard::Request::synthetic);
            racers << desk.pasteboard.fetchContent(app(202) | 0x1,
                                                   FakePasteboard::Request::goneRequestor);
            desk.at(desk.now() + 40, [&desk, target] { desk.handle(target); });
        };
        desk.run(200ms);
        const InsertionResult result = desk.dictate(words);
        desk.run(12s);
        EXPECT_EQ(racers, (QStringList {userText, QString(), QString()}));
        EXPECT_EQ(desk.pasted[target], QStringList {words});
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::inserted);
    }
}

// Dictations into a Wine program and a Chromium-like one, the second released `gap` after the
// first's V; each handles its keys after its delay. Each Control+V gets the words it was sent
// for, and neither offer withdraws the other.
TEST(PasteBystanders, AWineTargetAndAChromiumTargetWithinOneSecond)
{
    struct Case
    {
        const char *name;
        bool wineFirst;
        milliseconds gap;
        milliseconds wineDelay;
        milliseconds browserDelay;
    };
    const Case cases[] = {
        {"Wine then Chromium 300 ms later, Wine busy 800 ms", true, 300ms, 800ms, 30ms},
        {"Wine then Chromium 300 ms later, Wine after 100 ms", true, 300ms, 100ms, 30ms},
        {"Wine then Chromium 700 ms later, Wine busy 1500 ms", true, 700ms, 1500ms, 30ms},
        {"Chromium then Wine 300 ms later, Chromium busy 800 ms", false, 300ms, 60ms, 800ms},
        {"Chromium then Wine 300 ms later", false, 300ms, 60ms, 30ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.handlingDelay[wineWindow] = c.wineDelay;
        desk.handlingDelay[browserWindow] = c.browserDelay;
        const quint64 firstWindow = c.wineFirst ? wineWindow : browserWindow;
        const quint64 secondWindow = c.wineFirst ? browserWindow : wineWindow;
        desk.focus = firstWindow;
        desk.run(200ms);
        const InsertionResult first = desk.dictate(QStringLiteral("first words"));
        std::optional<InsertionResult> second;
        desk.everyStep = [&] {
            const std::optional<qint64> v = desk.firstV();
            if (!second && v && desk.now() >= *v + c.gap.count()) {
                desk.focus = secondWindow;
                second = desk.dictate(QStringLiteral("second words"));
            }
        };
        desk.run(15s);
        ASSERT_TRUE(second);
        EXPECT_EQ(desk.pasted[firstWindow], QStringList {QStringLiteral("first words")});
        EXPECT_EQ(desk.pasted[secondWindow], QStringList {QStringLiteral("second words")});
        EXPECT_EQ(PasteOutcomes::settled(first), InsertionOutcome::inserted);
        EXPECT_EQ(PasteOutcomes::settled(*second), InsertionOutcome::inserted);
    }
}

// A Wine program that never handles its Control+V (hung); the user pastes by hand into an editor
// `after` the keys, twice 1 s apart. The editor is no stand-in: it gets the user's content while
// the paste runs, the words once they are left on the clipboard, never one then the other taken
// back from under the user; the record is not inserted.
TEST(PasteBystanders, AWineTargetThatNeverFetchesWhileTheUserPastesElsewhere)
{
    for (const milliseconds after : {1000ms, 5000ms}) {
        SCOPED_TRACE("the user pastes into an editor " + std::to_string(after.count())
                     + " ms after the keys");
        Desk desk;
        desk.handlingDelay[wineWindow] = std::nullopt;
        desk.run(200ms);
        const InsertionResult result = desk.dictate(words);
        desk.run(400ms);
        const qint64 v = desk.firstV().value_or(0);
        desk.at(v + after.count(), [&] { desk.handle(editorWindow); });
        desk.at(v + after.count() + 1000, [&] { desk.handle(editorWindow); });
        desk.run(14s);
        const QStringList editor = desk.pasted[editorWindow];
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::onClipboard);
        ASSERT_EQ(editor.size(), 2);
        EXPECT_EQ(editor.at(0), editor.at(1));
        EXPECT_EQ(desk.pasteboard.writtenText(), words);
    }
}

// A program that ignores the paste (Emacs, whose C-v scrolls; xlogo): the words are left on the
// clipboard, and another program's read `after` the keys neither makes the paste inserted nor
// takes them back.
TEST(PasteBystanders, APasteTheTargetIgnoresLeavesTheWordsWhoeverReads)
{
    for (const milliseconds after : {500ms, 3500ms, 8000ms}) {
        SCOPED_TRACE("another program reads " + std::to_string(after.count())
                     + " ms after the keys");
        Desk desk;
        desk.focus = emacsWindow;
        desk.handlingDelay[emacsWindow] = std::nullopt;
        desk.run(200ms);
        const InsertionResult result = desk.dictate(words);
        desk.run(300ms);
        const qint64 v = desk.firstV().value_or(0);
        QString read;
        desk.at(v + after.count(), [&] { read = desk.pasteboard.fetchContent(editorWindow); });
        desk.run(14s);
        EXPECT_EQ(read, after < PasteArrival::waitLimit ? userText : words);
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::onClipboard);
        EXPECT_EQ(desk.pasteboard.writtenText(), words) << "the words left were taken back";
    }
}

// The user copies something between the keys and the Wine program's fetch through its clipboard
// process: the copy is never written over, the Wine program pastes it, and the record is not
// inserted.
TEST(PasteBystanders, AUserCopyBetweenTheKeysAndTheWineProgramsFetch)
{
    for (const milliseconds copyAfter : {5ms, 40ms}) {
        SCOPED_TRACE("the user copies " + std::to_string(copyAfter.count())
                     + " ms after the V, the Wine program fetches after 100 ms");
        Desk desk;
        desk.handlingDelay[wineWindow] = 100ms;
        desk.run(200ms);
        const InsertionResult result = desk.dictate(words);
        std::optional<qsizetype> writesAtCopy;
        desk.everyStep = [&] {
            const std::optional<qint64> v = desk.firstV();
            if (!writesAtCopy && v && desk.now() >= *v + copyAfter.count()) {
                writesAtCopy = desk.pasteboard.writes.size();
                desk.pasteboard.copyByOtherApplication(text(QStringLiteral("a new copy")));
            }
        };
        desk.run(14s);
        ASSERT_TRUE(writesAtCopy);
        EXPECT_EQ(desk.pasted[wineWindow], QStringList {QStringLiteral("a new copy")});
        EXPECT_EQ(desk.pasteboard.writes.size(), *writesAtCopy) << "written over the user's copy";
        EXPECT_EQ(desk.pasteboard.writtenText(), QStringLiteral("a new copy"));
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::notInserted);
    }
}

// A clipboard whose owner never answers cannot be saved, so the words are typed into the terminal
// and the clipboard left alone: as one line, control characters left out, so that nothing typed
// acts on the shell other than as text.
TEST(PasteBystanders, TheTypedWayInWhenTheClipboardCannotBeSaved)
{
    Desk desk;
    desk.focus = editorWindow;
    desk.kind = SyntheticKeyboard::FocusedWindow::terminal;
    desk.pasteboard.holdReads = true;
    desk.run(200ms);
    const InsertionResult result =
        desk.dictate(QStringLiteral("Hi Bob,\nthe code is 4711\tthanks\x1b[2J\x07 end"));
    desk.run(20s);
    EXPECT_EQ(desk.keyboard.typed, QStringLiteral("Hi Bob, the code is 4711 thanks[2J end"));
    EXPECT_EQ(desk.keyboard.keyEvents().count(QStringLiteral("Return down")), 0);
    EXPECT_TRUE(desk.pasteboard.writes.isEmpty());
    EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::inserted);
}

} // namespace

} // namespace
} // namespace PasteBystandersTests
