#include "TestSupport/PasteDesk.h"
#include "TestSupport/PasteOutcomes.h"

#include <gtest/gtest.h>

namespace PasteRecordTests {
namespace {

// What a paste's record says against what reached the target, where a fetch alone would mislead:
// a browser that read the words at an owner change and then pasted a later content; its renderer
// pasting seconds after the keys; a clipboard manager that takes every content over a few
// milliseconds after its owner; words recorded on the clipboard that the user's copy replaced; a
// quit between the V and the end of its chord. Rule 3: where the field can be read it has the last
// word; rule 1: no V while someone else owns the clipboard, and a late paste still gets its words.
namespace {

using namespace PasteDesk;

const QString words = QStringLiteral("dictated words");

// Chromium's browser process reads each new owner at once, its renderer pastes `rendererDelay`
// after the keys (stopped under load), and the user may copy something meanwhile. The field,
// which can be read, says what was pasted.
TEST(PasteRecord, ABrowserThatReadsEveryOwnerAndPastesLate)
{
    struct Case
    {
        const char *name;
        milliseconds rendererDelay;
        // When the user copies, after the keys.
        std::optional<milliseconds> copyAfter;
        QString pasted;
        InsertionOutcome settled;
    };
    const Case cases[] = {
        {"the renderer pastes at once", 40ms, std::nullopt, words, InsertionOutcome::inserted},
        {"the renderer stopped 2 s", 2000ms, std::nullopt, words, InsertionOutcome::inserted},
        {"the renderer stopped 5 s", 5000ms, std::nullopt, words, InsertionOutcome::inserted},
        {"the renderer stopped 2 s, a copy at +0.8 s", 2000ms, 800ms, QStringLiteral("a copy"),
         InsertionOutcome::notInserted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.focus = browserWindow;
        desk.readable[browserWindow] = true;
        desk.browserReadsEveryOwner = true;
        desk.handlingDelay[browserWindow] = c.rendererDelay;
        desk.run(200ms);
        const InsertionResult result = desk.dictate(words);
        desk.run(400ms);
        const qint64 v = desk.firstV().value_or(0);
        if (c.copyAfter) {
            desk.at(v + c.copyAfter->count(), [&] {
                desk.pasteboard.copyByOtherApplication(text(QStringLiteral("a copy")));
            });
        }
        desk.run(14s);
        EXPECT_EQ(desk.pasted[browserWindow], QStringList {c.pasted});
        EXPECT_EQ(PasteOutcomes::settled(result), c.settled);
    }
}

// A clipboard manager takes over every content 4-6 ms after its owner took it, and the notice of
// it reaches this process 5 ms later: no V goes down while the manager owns the clipboard, and no
// record says inserted unless the editor's field shows the words.
TEST(PasteRecord, AManagerThatTakesEveryContentOverMomentsAfterItsOwner)
{
    for (const qint64 takeAfter : {4, 5, 6}) {
        SCOPED_TRACE("the manager takes over " + std::to_string(takeAfter) + " ms after");
        Desk desk;
        desk.focus = editorWindow;
        desk.readable[editorWindow] = true;
        desk.handlingDelay[editorWindow] = 20ms;
        const quint64 manager = app(40) | 0x1;
        qsizetype writesSeen = 0;
        QList<bool> ownedAtV;
        desk.keyboard.onPasteKeyDown = [&] {
            ownedAtV << desk.pasteboard.owned;
            desk.at(desk.now() + 20, [&] { desk.handle(editorWindow); });
        };
        desk.everyStep = [&] {
            if (desk.pasteboard.writes.size() == writesSeen || !desk.pasteboard.owned) {
                return;
            }
            writesSeen = desk.pasteboard.writes.size();
            desk.at(desk.now() + takeAfter, [&desk, manager] {
                if (!desk.pasteboard.owned) {
                    return;
                }
                desk.pasteboard.takeOverUnnoticed(desk.pasteboard.contentFor(manager));
                desk.at(desk.now() + 5, [&desk] { desk.pasteboard.noticeOwnerChange(); });
            });
        };
        desk.run(200ms);
        const InsertionResult result = desk.dictate(words);
        desk.run(25s);
        EXPECT_FALSE(ownedAtV.contains(false)) << "a V while the manager owned the clipboard";
        const std::optional<InsertionOutcome> settled = PasteOutcomes::settled(result);
        ASSERT_TRUE(settled);
        if (*settled == InsertionOutcome::inserted) {
            EXPECT_TRUE(desk.fields[editorWindow].contains(words) || desk.keyboard.typed == words)
                << "recorded inserted, the field shows \""
                << desk.fields[editorWindow].toStdString() << "\"";
        }
    }
}

// A target that never fetches: the check gives up and leaves the words on the clipboard, then
// the user copies something before the words' answer ends. The record does not say the words
// wait on the clipboard any more.
TEST(PasteRecord, WordsOnTheClipboardThatTheUsersCopyReplaced)
{
    for (const bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "the user copies at +5 s" : "nobody copies");
        Desk desk;
        desk.focus = emacsWindow;
        desk.handlingDelay[emacsWindow] = std::nullopt;
        desk.run(200ms);
        const InsertionResult result = desk.dictate(words);
        desk.run(300ms);
        const qint64 v = desk.firstV().value_or(0);
        if (copies) {
            desk.at(v + 5000, [&] {
                desk.pasteboard.copyByOtherApplication(text(QStringLiteral("a copy")));
            });
        }
        desk.run(14s);
        EXPECT_EQ(PasteOutcomes::known(result), InsertionOutcome::onClipboard);
        EXPECT_EQ(PasteOutcomes::settled(result),
                  copies ? InsertionOutcome::notInserted : InsertionOutcome::onClipboard);
    }
}

// The quit comes `after` the V, while the chord is still being released; the target fetched the
// words at the V. The record counts that fetch.
TEST(PasteRecord, AQuitBetweenTheVAndTheEndOfTheChord)
{
    for (const qint64 after : {2, 12, 25}) {
        SCOPED_TRACE("the quit " + std::to_string(after) + " ms after the V");
        Desk desk;
        desk.focus = editorWindow;
        desk.handlingDelay[editorWindow] = 1ms;
        desk.run(200ms);
        const InsertionResult result = desk.dictate(words);
        bool quit = false;
        desk.everyStep = [&] {
            const std::optional<qint64> v = desk.firstV();
            if (!quit && v && desk.now() >= *v + after) {
                quit = true;
                desk.inserter.settleAll(500ms);
            }
        };
        desk.run(2s);
        ASSERT_TRUE(quit);
        EXPECT_EQ(desk.pasted[editorWindow], QStringList {words});
        EXPECT_EQ(PasteOutcomes::settled(result), InsertionOutcome::inserted);
        EXPECT_TRUE(desk.keyboard.held.isEmpty());
    }
}

} // namespace

} // namespace
} // namespace PasteRecordTests
