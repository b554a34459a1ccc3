#pragma once

#include "Base/Clock.h"
#include "Platform/SyntheticKeyboard.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <chrono>
#include <functional>
#include <optional>

// A keyboard that records every event with the clock's time. Characters in `ownKeys` type
// directly; the others need a spare key bound to them, as on X11. Records it as a violation
// when a character is typed without a key, when a spare key gets a new character sooner than
// `settle` after it last typed or after the keymap was put back, when a spare key is rebound
// before the application read the key's last press (the application then reads a wrong
// character), when the keymap is put back before it read the last press (it then reads nothing),
// and when a typing run begins, or the paste keys go down, inside another typing run. The
// application reads its keys in order, each `readLag` after it went out, and none while it is
// stopped (`stoppedFrom` to `stoppedUntil`); it takes the keys due while it was stopped off its
// connection at once when it goes on, and has handled them `resumeLag` later. Asked, it answers
// once it has handled every key sent so far, unless it cannot be asked (`answersQuestions` false,
// as xterm); such a one may still have its connection watched (`connectionWatched`), which says
// the keys are read once they left the connection and the application is not stopped. A key
// whose press went through stays down (in `held`) until a release goes through or releaseKeys()
// is called. The focus is the input focus's window, confirmed by what the window manager names
// active (`namedActiveNow`): a focus moved without the manager, or a client that writes the
// manager's word, puts it in doubt. One that reads its keymap apart from its keys
// (`readsKeymapApart`, as Chromium) reads a spare key pressed after its binding by the keymap
// before, as nothing, until it has answered a question asked after the binding.
class FakeSyntheticKeyboard final : public SyntheticKeyboard
{
public:
    explicit FakeSyntheticKeyboard(Clock &clock)
        : m_clock(clock)
    {
        for (char32_t c = 0x20; c < 0x7f; ++c) {
            ownKeys.insert(c);
        }
        ownKeys.insert(U'\t');
    }

    bool isTrusted() override { return trusted; }

    bool isModifierHeld() override
    {
        ++modifierQueries;
        return modifierHeld && modifierHeld();
    }

    FocusedWindow focusedWindow() override
    {
        return focusedWindowNow ? focusedWindowNow() : window;
    }

    // The window holding the input focus, confirmed by the window manager's word as on X11.
    quint64 focusedWindowIdentifier() override
    {
        const quint64 focused =
            focusedWindowIdentifierNow ? focusedWindowIdentifierNow() : windowIdentifier;
        return windowForKeys(focused, namedActiveNow ? namedActiveNow() : focused);
    }

    bool postKey(Key key, bool down) override
    {
        const QString event = name(key) + (down ? QStringLiteral(" down") : QStringLiteral(" up"));
        ++postCount;
        if (failPostNumber == postCount) {
            record(event + QStringLiteral(" failed"));
            return false;
        }
        record(event);
        checkNotGrabbed(event);
        if (typing && key != Key::Return && key != Key::Shift && down) {
            violations.append(name(key) + QStringLiteral(" pressed inside a typing run"));
        }
        if (down) {
            held.insert(name(key));
        } else {
            held.remove(name(key));
        }
        if (key == Key::Return && !down) {
            typed += u'\n';
            lastKeyAt = m_clock.uptime();
        }
        if (key == Key::V && down && onPasteKeyDown) {
            onPasteKeyDown();
        }
        if (key == Key::V && !down && onPaste) {
            onPaste();
        }
        return true;
    }

    bool releaseKeys() override
    {
        if (!held.isEmpty()) {
            QStringList names = held.values();
            names.sort();
            record(QStringLiteral("release ") + names.join(u' '));
            held.clear();
        }
        return true;
    }

    bool beginTyping() override
    {
        if (typing) {
            violations.append(QStringLiteral("typing began inside another typing run"));
        }
        record(QStringLiteral("begin"));
        typing = layoutReadable;
        return layoutReadable;
    }

    void endTyping() override
    {
        record(QStringLiteral("end"));
        for (const char32_t c : std::as_const(bound)) {
            if (unread(c)) {
                violations.append(QStringLiteral("keymap put back before the application read ")
                                  + QString::fromUcs4(&c, 1));
            }
        }
        typing = false;
        if (!bound.isEmpty()) {
            restoredAt = m_clock.uptime();
        }
        bound.clear();
    }

    bool hasKeyFor(char32_t c) override { return ownKeys.contains(c); }

    int spareKeyCount() override { return spareKeys; }

    bool bindSpareKeys(const QList<char32_t> &characters) override
    {
        if (characters.size() > spareKeys) {
            violations.append(QStringLiteral("bound more characters than spare keys"));
            return false;
        }
        if (restoredAt && m_clock.uptime() - *restoredAt < settle) {
            violations.append(QStringLiteral("spare keys bound again before the keymap put back "
                                             "had settled"));
        }
        const QSet<char32_t> wanted(characters.cbegin(), characters.cend());
        const bool takesKeys = !(wanted - bound).isEmpty();
        bindingUnread |= wanted - bound - unbindable;
        for (const char32_t old : std::as_const(bound)) {
            if (takesKeys && !wanted.contains(old) && lastUse.contains(old)
                && m_clock.uptime() - lastUse.value(old) < settle) {
                violations.append(QStringLiteral("key of ") + QString::fromUcs4(&old, 1)
                                  + QStringLiteral(" rebound before it settled"));
            }
            if (takesKeys && !wanted.contains(old) && unread(old)) {
                violations.append(QStringLiteral("key of ") + QString::fromUcs4(&old, 1)
                                  + QStringLiteral(" rebound before the application read it"));
            }
        }
        bound = wanted - unbindable;
        binds.append(characters);
        record(QStringLiteral("bind ")
               + QString::fromUcs4(characters.constData(), characters.size()));
        return !wanted.intersects(unbindable);
    }

    bool typeCharacter(char32_t c) override
    {
        if (!typing) {
            violations.append(QStringLiteral("typed outside beginTyping/endTyping"));
            return false;
        }
        const QString text = QString::fromUcs4(&c, 1);
        if (!ownKeys.contains(c) && !bound.contains(c)) {
            record(QStringLiteral("no key for ") + text);
            return false;
        }
        if (bound.contains(c)) {
            lastUse.insert(c, m_clock.uptime());
        }
        if (readsKeymapApart && bindingUnread.contains(c)) {
            violations.append(QStringLiteral("type ") + text
                              + QStringLiteral(" before the application read its binding"));
            record(QStringLiteral("type ") + text + QStringLiteral(" read as nothing"));
            return true;
        }
        typed += text;
        lastKeyAt = m_clock.uptime();
        record(QStringLiteral("type ") + text);
        checkNotGrabbed(QStringLiteral("type ") + text);
        return true;
    }

    ReadNotice askWhenKeysRead() override
    {
        ++questions;
        watching = false;
        answerAt.reset();
        bindingAsked.clear();
        if (answersQuestions) {
            // Asked in turn with its input: after every key sent so far, and not while stopped.
            const std::chrono::nanoseconds now = m_clock.uptime();
            answerAt = std::max(lastKeyAt ? readAt(*lastKeyAt) : now,
                                stoppedAt(now) ? stoppedUntil + resumeLag : now);
            bindingAsked = bindingUnread;
            return ReadNotice::handled;
        }
        watching = connectionWatched;
        return watching ? ReadNotice::received : ReadNotice::none;
    }

    bool keysRead() override
    {
        const std::chrono::nanoseconds now = m_clock.uptime();
        if (watching) {
            return !stoppedAt(now) && (!lastKeyAt || now >= takenInAt(*lastKeyAt));
        }
        if (answerAt && now < *answerAt) {
            return false;
        }
        bindingUnread -= bindingAsked;
        bindingAsked.clear();
        return true;
    }

    static QString name(Key key)
    {
        switch (key) {
        case Key::Control:
            return QStringLiteral("Control");
        case Key::Shift:
            return QStringLiteral("Shift");
        case Key::V:
            return QStringLiteral("V");
        case Key::Return:
            return QStringLiteral("Return");
        }
        return {};
    }

    // Only the key events (not typing), in order.
    QStringList keyEvents() const
    {
        QStringList result;
        for (const QString &event : events) {
            if (event.endsWith(QStringLiteral(" down")) || event.endsWith(QStringLiteral(" up"))
                || event.endsWith(QStringLiteral(" failed"))) {
                result.append(event);
            }
        }
        return result;
    }

    bool trusted = true;
    FocusedWindow window = FocusedWindow::application;
    // When set, what focusedWindow() answers instead of `window` (a focus that moves).
    std::function<FocusedWindow()> focusedWindowNow;
    // The top-level window holding the input focus.
    quint64 windowIdentifier = 0;
    // When set, the window holding the input focus instead of `windowIdentifier`.
    std::function<quint64()> focusedWindowIdentifierNow;
    // When set, the window the window manager names active (0: none), which may lag behind the
    // focus or be written by any client; unset, it names the focused window, as a manager that
    // keeps up does.
    std::function<quint64()> namedActiveNow;
    bool layoutReadable = true;
    std::function<bool()> modifierHeld;
    int modifierQueries = 0;
    // The number (1-based) of the postKey call that fails; 0: none does.
    int failPostNumber = 0;
    int postCount = 0;
    std::function<void()> onPaste;
    // Runs as the V goes down, where a window takes the paste.
    std::function<void()> onPasteKeyDown;
    // When set and true, another window holds the keyboard (this application's open menu): a key
    // sent then goes into it and is lost.
    std::function<bool()> grabbedElsewhere;

    QSet<char32_t> ownKeys;
    int spareKeys = 19;
    // Characters the keymap cannot be made to type: bindSpareKeys() binds the others and fails.
    QSet<char32_t> unbindable;
    std::chrono::nanoseconds settle {0};
    // How long after a key goes out the application reads it, and whether it answers when asked
    // to say it has read the keys sent so far.
    std::chrono::nanoseconds readLag {0};
    bool answersQuestions = false;
    // Whether, where it cannot be asked, its connection to the display can be watched.
    bool connectionWatched = false;
    bool readsKeymapApart = false;
    int questions = 0;
    // While the application reads nothing (hung, or stopped by the user): keys due then are read
    // when it goes on.
    std::optional<std::chrono::nanoseconds> stoppedFrom;
    std::chrono::nanoseconds stoppedUntil {0};
    std::chrono::nanoseconds resumeLag {0};

    QStringList events;
    QList<std::chrono::nanoseconds> times;
    QString typed;
    QList<QList<char32_t>> binds;
    QStringList violations;
    // The keys down now, by name.
    QSet<QString> held;

private:
    void checkNotGrabbed(const QString &event)
    {
        if (grabbedElsewhere && grabbedElsewhere()) {
            violations.append(event
                              + QStringLiteral(" sent while another window held the keyboard"));
        }
    }

    bool stoppedAt(std::chrono::nanoseconds time) const
    {
        return stoppedFrom && time >= *stoppedFrom && time < stoppedUntil;
    }

    // When the application takes a key sent at `sent` off its connection.
    std::chrono::nanoseconds takenInAt(std::chrono::nanoseconds sent) const
    {
        const std::chrono::nanoseconds due = sent + readLag;
        if (stoppedAt(due)) {
            return stoppedUntil;
        }
        return due;
    }

    // When the application has handled a key sent at `sent`: read it, as far as its meaning goes.
    std::chrono::nanoseconds readAt(std::chrono::nanoseconds sent) const
    {
        const std::chrono::nanoseconds due = sent + readLag;
        if (stoppedAt(due)) {
            return stoppedUntil + resumeLag;
        }
        return due;
    }

    // Whether the application has yet to read the last press of the spare key bound to `c`.
    bool unread(char32_t c) const
    {
        return lastUse.contains(c) && m_clock.uptime() < readAt(lastUse.value(c));
    }

    void record(const QString &event)
    {
        events.append(event);
        times.append(m_clock.uptime());
    }

    Clock &m_clock;
    bool typing = false;
    QSet<char32_t> bound;
    QHash<char32_t, std::chrono::nanoseconds> lastUse;
    // When endTyping() last gave bound spare keys back.
    std::optional<std::chrono::nanoseconds> restoredAt;
    std::optional<std::chrono::nanoseconds> lastKeyAt;
    // When the application answers the last question.
    std::optional<std::chrono::nanoseconds> answerAt;
    // Whether the open question is answered by watching the connection.
    bool watching = false;
    // Characters bound whose binding the application has not read, and those of them the open
    // question covers.
    QSet<char32_t> bindingUnread;
    QSet<char32_t> bindingAsked;
};
