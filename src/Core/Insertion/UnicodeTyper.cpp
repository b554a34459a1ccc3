#include "Core/Insertion/UnicodeTyper.h"

#include "Base/Async.h"
#include "Base/CancelledError.h"
#include "Core/Insertion/ModifierRelease.h"
#include "Core/Insertion/TerminalText.h"
#include "Core/NextTurn.h"

#include <QSet>

namespace UnicodeTyper {

namespace {

bool isNewlineUnit(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QList<char32_t> scalars(const QString &text)
{
    QList<char32_t> result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result.append(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            result.append(c.unicode());
        }
    }
    return result;
}

// Groups the characters that need spare keys, in typing order, into batches of at most
// `capacity` different characters; each batch is bound before its first character is typed.
struct Plan
{
    QList<QList<char32_t>> batches;
    // Index (among the characters needing spare keys) where each batch starts.
    QList<qsizetype> starts;
};

Plan planBatches(const QList<char32_t> &needingSpare, int capacity)
{
    Plan plan;
    if (capacity <= 0) {
        return plan;
    }
    QSet<char32_t> current;
    for (qsizetype i = 0; i < needingSpare.size(); ++i) {
        const char32_t c = needingSpare.at(i);
        if (current.contains(c)) {
            continue;
        }
        if (plan.batches.isEmpty() || current.size() == capacity) {
            plan.batches.append(QList<char32_t>());
            plan.starts.append(i);
            current.clear();
        }
        current.insert(c);
        plan.batches.last().append(c);
    }
    return plan;
}

// Waits for the application's answer to the question asked at `askedAt`. False when it has not
// answered within readPatience: it stopped reading. A cancellation ends the wait.
QCoro::Task<bool> untilAnswered(SyntheticKeyboard &keyboard, Clock &clock,
                                std::chrono::nanoseconds askedAt, CancellationToken cancellation)
{
    while (!keyboard.keysRead() && !cancellation.isCancelled()) {
        if (clock.uptime() - askedAt >= readPatience) {
            co_return false;
        }
        co_await Async::sleep(clock, readPoll);
    }
    co_return true;
}

// Waits until the application has read the spare keys typed last, at `lastUse`: their settling
// pause, then its answer where it can give one. False when it has not read them within
// readPatience: it stopped reading. A cancellation ends only the settling pause early; the keys
// must still be read before their keys change.
QCoro::Task<bool> untilRead(SyntheticKeyboard &keyboard, Clock &clock,
                            std::chrono::nanoseconds lastUse, CancellationToken cancellation)
{
    using ReadNotice = SyntheticKeyboard::ReadNotice;
    const ReadNotice notice = keyboard.askWhenKeysRead();
    const std::chrono::nanoseconds askedAt = clock.uptime();
    if (notice == ReadNotice::received) {
        // The keys leave the application's connection before it handles them, and a program
        // stopped after taking them in handles them only when it goes on: the pause it needs
        // runs from the last moment its keys were seen unread, so it is looked at throughout.
        std::chrono::nanoseconds lastUnread = lastUse;
        for (;;) {
            const bool read = keyboard.keysRead();
            const std::chrono::nanoseconds now = clock.uptime();
            if (!read) {
                lastUnread = now;
                if (now - askedAt >= readPatience) {
                    co_return false;
                }
            } else if (now - lastUnread >= unansweredSettle) {
                co_return true;
            }
            co_await Async::sleep(clock, readPoll);
        }
    }
    const bool asked = notice == ReadNotice::handled;
    try {
        const std::chrono::nanoseconds left =
            lastUse + (asked ? settle : unansweredSettle) - clock.uptime();
        if (left > std::chrono::nanoseconds::zero()) {
            co_await Async::sleep(clock, left, cancellation);
        }
    } catch (const CancelledError &) { }
    if (!asked) {
        co_return true;
    }
    co_return co_await untilAnswered(keyboard, clock, askedAt, CancellationToken());
}

// Waits, where the application can say so, until it has read the keymap's last change: a program
// that reads its keymap apart from its keys (Chromium) may take a key sent right after a change by
// the keymap before it, where a newly bound spare key types nothing. False when it has not answered
// within readPatience: it stopped reading. A cancellation ends the wait; no key goes out after it.
QCoro::Task<bool> untilKeymapRead(SyntheticKeyboard &keyboard, Clock &clock,
                                  CancellationToken cancellation)
{
    if (keyboard.askWhenKeysRead() != SyntheticKeyboard::ReadNotice::handled) {
        co_return true;
    }
    co_return co_await untilAnswered(keyboard, clock, clock.uptime(), cancellation);
}

// While `taken` says the application's own menu holds the keyboard: a key would go there (a space
// or a Return would even choose the entry under the pointer), so the next one waits for it to
// close, or for a cancellation.
QCoro::Task<> whileKeyboardTaken(const std::function<bool()> &taken, Clock &clock,
                                 CancellationToken cancellation)
{
    while (taken() && !cancellation.isCancelled()) {
        co_await Async::sleep(clock, readPoll);
    }
}

// The line as it goes into a field: tabs made spaces, control characters left out.
QString plainLine(const QString &line)
{
    QString result;
    result.reserve(line.size());
    for (const QChar c : line) {
        if (c == u'\t') {
            result += u' ';
        } else if (!TerminalText::isControl(c.unicode())) {
            result += c;
        }
    }
    return result;
}

} // namespace

QStringList lines(const QString &text)
{
    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isNewlineUnit(text.at(i))) {
            continue;
        }
        result.append(text.mid(start, i - start));
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    result.append(text.mid(start));
    return result;
}

QStringList typedLines(const QString &text, SyntheticKeyboard::FocusedWindow window,
                       LineBreak lineBreak)
{
    if (window != SyntheticKeyboard::FocusedWindow::application || lineBreak == LineBreak::space) {
        return {TerminalText::oneLine(text)};
    }
    QStringList result;
    for (const QString &line : lines(text)) {
        result.append(plainLine(line));
    }
    return result;
}

QStringList chunks(const QString &line)
{
    QStringList result;
    const qsizetype count = line.size();
    qsizetype start = 0;
    while (start < count) {
        qsizetype end = std::min(count, start + chunkUnits);
        if (start + chunkUnits < count && line.at(end - 1).isHighSurrogate()) {
            --end;
        }
        result.append(line.mid(start, end - start));
        start = end;
    }
    return result;
}

QCoro::Task<InsertionOutcome> type(SyntheticKeyboard &keyboard, Clock &clock, QString text,
                                   CancellationToken cancellation, LineBreak lineBreak,
                                   std::shared_ptr<Progress> progress,
                                   std::function<bool()> keyboardTaken)
{
    if (!progress) {
        progress = std::make_shared<Progress>();
    }
    if (!keyboard.isTrusted()) {
        co_return InsertionOutcome::notInserted;
    }
    if (text.isEmpty()) {
        co_return InsertionOutcome::inserted;
    }
    if (!co_await ModifierRelease::waitForRelease(keyboard, clock, cancellation)) {
        co_return InsertionOutcome::notInserted;
    }
    if (!keyboard.beginTyping()) {
        co_return InsertionOutcome::notInserted;
    }
    // The keyboard may first look at how the window's program reads its keys (where the backlogs
    // of its connections stand): no key goes out before it has.
    for (const std::chrono::nanoseconds since = clock.uptime();
         !keyboard.keysRead() && !cancellation.isCancelled()
         && clock.uptime() - since < readPatience;) {
        co_await Async::sleep(clock, readPoll);
    }
    const SyntheticKeyboard::FocusedWindow targetKind = keyboard.focusedWindow();
    const quint64 target = keyboard.focusedWindowIdentifier();
    if (target == SyntheticKeyboard::contestedFocus) {
        // The keys would go to the input focus while the window manager names another window:
        // either may be the one the user looks at, and either may get them.
        keyboard.endTyping();
        co_return InsertionOutcome::notInserted;
    }
    progress->window = target;
    // Asked before every key: a key meant for one window must never reach another (a Return would
    // send a message there, a character land in someone else's document).
    const auto stillTarget = [&] {
        // No answer is no move: a connection to the display that broke answers nothing once,
        // and the next question goes out on a new one.
        quint64 now = keyboard.focusedWindowIdentifier();
        if (now == 0) {
            now = keyboard.focusedWindowIdentifier();
        }
        if (now == SyntheticKeyboard::contestedFocus) {
            return false;
        }
        if (target != 0 && now != 0) {
            return now == target;
        }
        return keyboard.focusedWindow() == targetKind;
    };

    const QStringList textLines = typedLines(text, targetKind, lineBreak);
    QList<char32_t> needingSpare;
    for (const QString &line : textLines) {
        for (const char32_t c : scalars(line)) {
            if (!keyboard.hasKeyFor(c)) {
                needingSpare.append(c);
            }
        }
    }
    const Plan plan = planBatches(needingSpare, keyboard.spareKeyCount());
    // With no key to bind, those characters could only be left out: the text is not typed at
    // all, rather than arriving with holes and counted as inserted.
    if (!needingSpare.isEmpty() && plan.batches.isEmpty()) {
        keyboard.endTyping();
        co_return InsertionOutcome::notInserted;
    }
    progress->total = textLines.size() - 1;
    for (const QString &line : textLines) {
        progress->total += scalars(line).size();
    }

    qsizetype spareIndex = 0;
    qsizetype nextBatch = 0;
    bool spareKeysUsed = false;
    std::chrono::nanoseconds lastSpareUse {};
    bool stopped = false;
    bool stalled = false;
    // Before each key: the user's cancel arrives during a pause and is seen before the next key.
    const auto mayGoOn = [&] {
        stopped = stopped || cancellation.isCancelled() || !stillTarget();
        return !stopped;
    };
    for (qsizetype lineIndex = 0; lineIndex < textLines.size() && !stopped; ++lineIndex) {
        if (lineIndex > 0) {
            if (keyboardTaken && keyboardTaken()) {
                co_await whileKeyboardTaken(keyboardTaken, clock, cancellation);
            }
            if (!mayGoOn()) {
                break;
            }
            keyboard.postKey(SyntheticKeyboard::Key::Shift, true);
            keyboard.postKey(SyntheticKeyboard::Key::Return, true);
            keyboard.postKey(SyntheticKeyboard::Key::Return, false);
            keyboard.postKey(SyntheticKeyboard::Key::Shift, false);
            ++progress->sent;
            co_await Async::sleep(clock, pause);
        }
        for (const QString &chunk : chunks(textLines.at(lineIndex))) {
            for (const char32_t c : scalars(chunk)) {
                if (!mayGoOn()) {
                    break;
                }
                const bool spare = !keyboard.hasKeyFor(c);
                if (spare && nextBatch < plan.starts.size()
                    && plan.starts.at(nextBatch) == spareIndex) {
                    if (spareKeysUsed) {
                        if (!co_await untilRead(keyboard, clock, lastSpareUse, cancellation)) {
                            stopped = stalled = true;
                            break;
                        }
                        // A cancel or a move of the focus during the wait: nothing more is bound.
                        if (!mayGoOn()) {
                            break;
                        }
                    }
                    // A character the keymap could not take would be left out: typing stops
                    // before it.
                    if (!keyboard.bindSpareKeys(plan.batches.at(nextBatch))) {
                        stopped = true;
                        break;
                    }
                    ++nextBatch;
                    if (!co_await untilKeymapRead(keyboard, clock, cancellation)) {
                        stopped = stalled = true;
                        break;
                    }
                }
                // Last before the key, with nothing awaited after it: the menu may have opened
                // and the focus moved during any wait above, and binding takes round trips.
                if (keyboardTaken && keyboardTaken()) {
                    co_await whileKeyboardTaken(keyboardTaken, clock, cancellation);
                }
                if (!mayGoOn()) {
                    break;
                }
                if (spare) {
                    ++spareIndex;
                    spareKeysUsed = true;
                    lastSpareUse = clock.uptime();
                }
                keyboard.typeCharacter(c);
                ++progress->sent;
                // The application answers between any two keys: its menu opens, and a cancel or
                // the quit that comes meanwhile stops the run before the next one.
                co_await NextTurn();
            }
            if (stopped) {
                break;
            }
            co_await Async::sleep(clock, pause);
        }
    }
    // The keys typed last must be read before their keymap goes back, or they arrive as whatever
    // the keys mean afterwards; the user's cancel does not shorten that. A window that stalled
    // gets the keymap back at once: its unread keys then type nothing.
    if (spareKeysUsed && !stalled) {
        stalled = !co_await untilRead(keyboard, clock, lastSpareUse, CancellationToken());
    }
    keyboard.endTyping();
    if (!stopped && !stalled) {
        co_return InsertionOutcome::inserted;
    }
    co_return progress->sent > 0 ? InsertionOutcome::cutShort : InsertionOutcome::notInserted;
}

} // namespace UnicodeTyper
