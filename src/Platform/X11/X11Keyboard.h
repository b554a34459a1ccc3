#pragma once

#include "Platform/Linux/BackgroundConnectionWatch.h"
#include "Platform/SyntheticKeyboard.h"
#include "Platform/X11/SpareKeyRecord.h"
#include "Platform/X11/SpareKeyRecordFile.h"
#include "Platform/X11/X11ClientApplications.h"
#include "Platform/X11/X11KeyboardFocus.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct xcb_connection_t;

// Synthetic keys on X11 through XTest, on a connection of its own to the display named by
// $DISPLAY. Characters without a key in the user's layout are typed through keycodes that have
// no symbols (a default keymap has a couple of dozen), bound to the characters' keysyms for the
// moment, two to a key (the second typed with Shift), and emptied again by endTyping().
//
// Every change of the keymap makes every client on the display (the window manager first, which
// grabs its keys again) fetch the keymap anew, so a run's characters are bound in as few requests
// as the protocol allows: one request writes a range of neighbouring keycodes, and a range may
// pass over keys that are not spare where writing a key's row back as it is leaves the key exactly
// as it was. Typing uses only the largest groups of spare keys such ranges join, enough for a
// batch of characters, and binds a text with more characters than they hold in several batches.
//
// What the spare keys held and whether Caps Lock was lifted is kept in a file of the application's
// runtime folder while they are bound (SpareKeyRecordFile); a keyboard made later, in the next
// process after a crash, puts back what a process that is gone left bound, where the keys still
// hold what it bound, and turns Caps Lock on again.
//
// A window that answers the window manager's ping is asked whether it read its keys; one that
// does not (xterm, rxvt) is watched instead where its program runs on this machine as this user:
// its connection to the display is read until the keys have left it.
//
// Every key it presses is remembered until its release has gone out, so releaseKeys() can let
// go of what a failed event left down. A connection that breaks is replaced on the next call,
// and the new one first releases the keys and puts back the keymap rows the old one could not.
//
// Not thread-safe: use it from one thread at a time. Every call is a few round trips to the X
// server, never a wait on another application.
class X11Keyboard final : public SyntheticKeyboard
{
public:
    // Opens a connection to the display, or gives null when there is none.
    using Connector = std::function<xcb_connection_t *()>;

    // `connect` opens every connection the keyboard uses; by default one to $DISPLAY.
    // `recordFolder` holds the records of bound spare keys; by default the application's runtime
    // folder (SpareKeyRecordFile::defaultFolder()).
    explicit X11Keyboard(Connector connect = {}, QString recordFolder = {});
    ~X11Keyboard() override;

    X11Keyboard(const X11Keyboard &) = delete;
    X11Keyboard &operator=(const X11Keyboard &) = delete;

    bool isTrusted() override;
    bool isModifierHeld() override;
    FocusedWindow focusedWindow() override;
    quint64 focusedWindowIdentifier() override;
    bool postKey(Key key, bool down) override;
    bool releaseKeys() override;

    bool beginTyping() override;
    void endTyping() override;
    bool hasKeyFor(char32_t character) override;
    int spareKeyCount() override;
    bool bindSpareKeys(const QList<char32_t> &characters) override;
    bool typeCharacter(char32_t character) override;
    ReadNotice askWhenKeysRead() override;
    bool keysRead() override;

private:
    struct Stroke
    {
        quint8 keycode = 0;
        bool shift = false;
    };
    // One character's place on a spare key: its keycode and level (0 plain, 1 with Shift).
    struct Slot
    {
        quint8 keycode = 0;
        quint8 level = 0;

        bool operator==(const Slot &) const = default;
    };

    // True with a working connection, replacing a broken one first.
    bool connected();
    // Where the keys go now, as X11KeyboardFocus decides it on the current connection.
    X11KeyboardFocus::Focus focus();
    void releaseHeld();
    bool loadCoreMap();
    quint8 keycodeForKeysym(quint32 keysym);
    quint8 keycodeFor(Key key);
    // Key events (keycode, down) sent in one write: a process killed meanwhile sends all or none,
    // so it cannot leave a key it pressed down (Shift held, or a key repeating in the user's
    // field). False when they cannot be sent.
    bool fakeKeys(std::initializer_list<std::pair<quint8, bool>> events);
    bool fakeKey(quint8 keycode, bool down);
    bool tap(quint8 keycode);
    // Writes rows of the core keymap, one request per range of keycodes that may be written
    // together (passing over keys left as they are); false when the server refused one.
    bool writeRows(const QHash<quint8, std::vector<quint32>> &rows);
    // Whether one request may write every keycode from `first` to `last`: each key between them
    // is spare or comes back the same when its row is written as it is.
    bool mayJoin(quint8 first, quint8 last) const;
    // The spare keys typing uses, in groups that one request can write together, the largest
    // group first: the fewest groups that hold enough characters for a batch.
    QList<QList<quint8>> spareKeyGroups() const;
    std::vector<quint32> coreRow(quint8 keycode) const;
    // Whether Caps Lock is on now.
    bool capsLocked();
    // Puts back what keyboards of processes that are gone left bound, and their Caps Lock.
    void putBackLeftBehind();
    // Writes the record of this keyboard's changes, or removes it once nothing is left to put back.
    void keepRecord();
    std::vector<quint32> rowFor(const std::array<quint32, 2> &levels) const;
    void sync();
    // Reads what arrived on the connection: keymap notices and the answer to the open question.
    void discardEvents();
    // Stops listening for the answer to a question, and watching a connection.
    void closeQuestion();
    // Watches the connections to the display of the program that made the window, from now on
    // unless it is watched already; false when it cannot be watched.
    bool watchConnection(xcb_window_t window);
    // Before the first key: the program of a window that answers no ping is watched from here.
    void watchIfUnanswering(xcb_window_t window);
    // The bytes of the key events sent since the watch began.
    quint64 keyBytesWatched() const;
    bool loadStrokes();

    Connector m_connect;
    xcb_connection_t *m_connection = nullptr;
    bool m_hasXTest = false;

    // Keys pressed whose release has not gone out.
    QList<quint8> m_held;
    // Keymap rows that endTyping() could not put back.
    QHash<quint8, std::vector<quint32>> m_pendingRows;

    // The core keymap: m_symsPerKeycode keysyms for every keycode from m_minKeycode on.
    quint8 m_minKeycode = 8;
    quint8 m_maxKeycode = 255;
    int m_symsPerKeycode = 0;
    std::vector<quint32> m_coreMap;
    bool m_coreMapValid = false;

    // Between beginTyping() and endTyping().
    bool m_typing = false;
    QHash<quint32, Stroke> m_strokes;
    QList<quint8> m_spareKeys;
    // Both levels of every spare key, least recently bound first.
    QList<Slot> m_slotOrder;
    QHash<char32_t, Slot> m_bound;
    // What the spare keys bound so far carry on their two levels.
    QHash<quint8, std::array<quint32, 2>> m_rowSyms;
    QHash<quint8, std::vector<quint32>> m_originalRows;
    quint8 m_capsKeycode = 0;
    bool m_capsLifted = false;
    bool m_xkbReady = false;
    // Keycodes whose row may be written back as it is without changing the key, read with the
    // layout at beginTyping().
    std::array<bool, 256> m_rewritable {};

    SpareKeyRecordFile m_recordFile;
    // What is bound now and not yet put back.
    SpareKeyRecord m_record;

    // The open question to the focused application: the window asked, none when no question is
    // open, and the number that tells its answer from older ones.
    quint32 m_askedWindow = 0;
    quint32 m_questionNumber = 0;

    // The focus, asked on the current connection.
    std::unique_ptr<X11KeyboardFocus> m_focus;

    // The processes behind windows, asked on the current connection.
    std::unique_ptr<X11ClientApplications> m_clients;
    // The connections watched for a window that answers no ping, for the whole typing run: a
    // connection counts once it was seen reading, or when our keys reached it (X11 says nothing
    // of which connection they go to). Looked at on a worker, never on this thread.
    std::unique_ptr<BackgroundConnectionWatch> m_watch;
    // Whether the open question is answered by the watch.
    bool m_watchAsked = false;
    // Key events sent on every connection so far, and when the watch began.
    quint64 m_keyEvents = 0;
    quint64 m_keyEventsAtWatch = 0;
};
