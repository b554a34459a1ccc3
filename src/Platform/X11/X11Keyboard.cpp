#include "Platform/X11/X11Keyboard.h"

#include "Platform/X11/TerminalWindowClass.h"
#include "Platform/X11/XcbReply.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using Xcb::Reply;
using Xcb::reply;

constexpr quint32 keysymShiftL = 0xffe1;
constexpr quint32 keysymControlL = 0xffe3;
constexpr quint32 keysymCapsLock = 0xffe5;
constexpr quint32 keysymReturn = 0xff0d;
constexpr quint32 keysymV = 0x0076;

// The keys' places on a PC keyboard (evdev keycodes), for a keymap that lacks the symbol.
constexpr quint8 fallbackControl = 37;
constexpr quint8 fallbackShift = 50;
constexpr quint8 fallbackV = 55;
constexpr quint8 fallbackReturn = 36;

// The keysym that types the character. Control characters other than Tab would otherwise become
// editing keys (U+0008 BackSpace, U+001B Escape, U+007F Delete) that erase text or close
// dialogs; they are sent as the characters they are, which text fields leave out.
xkb_keysym_t keysymFor(char32_t character)
{
    if ((character < 0x20 && character != U'\t') || character == 0x7f) {
        return 0x01000000 | character;
    }
    return xkb_utf32_to_keysym(character);
}

// The keysym a spare key carries for the character. Beyond Latin-1 every character goes as its
// Unicode keysym: the legacy keysyms some characters also have are not taken by every toolkit (GTK
// and Chromium type nothing for `permille`, U+2030), while every one takes the Unicode form, which
// the characters without a legacy keysym (CJK, emoji) use anyway.
xkb_keysym_t spareKeysymFor(char32_t character)
{
    if (character >= 0x100 && character <= 0x10ffff) {
        return 0x01000000 | character;
    }
    return keysymFor(character);
}

using Xcb::internAtom;

// WM_CLASS: the instance name and the class name; empty when the window has none.
QStringList windowClass(xcb_connection_t *connection, xcb_window_t window)
{
    auto propertyReply = reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    if (!propertyReply || propertyReply->format != 8) {
        return {};
    }
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(propertyReply.get())),
                           xcb_get_property_value_length(propertyReply.get()));
    if (value.isEmpty()) {
        return {};
    }
    QStringList parts;
    for (const QByteArray &part : value.split('\0')) {
        parts.append(QString::fromLatin1(part));
    }
    return parts;
}

// Whether the window's WM_PROTOCOLS name `protocol`.
bool speaksProtocol(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t protocol)
{
    auto propertyReply = reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, internAtom(connection, "WM_PROTOCOLS"),
                         XCB_ATOM_ATOM, 0, 64),
        nullptr));
    if (!propertyReply || propertyReply->format != 32) {
        return false;
    }
    const auto *atoms =
        static_cast<const xcb_atom_t *>(xcb_get_property_value(propertyReply.get()));
    const int count = xcb_get_property_value_length(propertyReply.get()) / 4;
    return std::find(atoms, atoms + count, protocol) != atoms + count;
}

// Whether writing the key's core row back as it is leaves the key as it is. The server rebuilds
// a key written through the core protocol from its row, guessing its type from the keysyms: one
// level, two levels with Shift, or a letter's two cases (Shift or Caps Lock). A key of more levels
// or groups (F1's level that switches the terminal, AltGr's third level, a second layout) would
// lose them, and a key of another type (the keypad's, with Num Lock) would change meaning.
bool rewritesAsItIs(xkb_keymap *keymap, xkb_keycode_t key, xkb_mod_mask_t shift,
                    xkb_mod_mask_t lock)
{
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    if (layouts == 0) {
        return true;
    }
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
    if (layouts > 1 || levels == 0 || levels > 2) {
        return false;
    }
    std::array<xkb_keysym_t, 2> syms {};
    for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t *levelSyms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &levelSyms);
        if (count > 1) {
            return false;
        }
        syms[level] = count == 1 ? levelSyms[0] : XKB_KEY_NoSymbol;
    }
    if (levels == 1) {
        return syms[0] != XKB_KEY_NoSymbol;
    }
    const auto keypad = [](xkb_keysym_t sym) { return sym >= 0xff80 && sym <= 0xffbd; };
    const auto hasCase = [](xkb_keysym_t sym) {
        return xkb_keysym_to_upper(sym) != sym || xkb_keysym_to_lower(sym) != sym;
    };
    if (syms[1] == XKB_KEY_NoSymbol || keypad(syms[0]) || keypad(syms[1])) {
        return false;
    }
    xkb_mod_mask_t masks[16];
    const size_t maskCount = xkb_keymap_key_get_mods_for_level(keymap, key, 0, 1, masks, 16);
    const std::vector<xkb_mod_mask_t> second(masks, masks + maskCount);
    const auto exactly = [&second](std::vector<xkb_mod_mask_t> wanted) {
        std::vector<xkb_mod_mask_t> found = second;
        std::sort(found.begin(), found.end());
        std::sort(wanted.begin(), wanted.end());
        return found == wanted;
    };
    if (syms[0] >= 'a' && syms[0] <= 'z' && syms[1] == syms[0] - 0x20) {
        return shift != 0 && lock != 0 && exactly({shift, lock});
    }
    return !hasCase(syms[0]) && !hasCase(syms[1]) && shift != 0 && exactly({shift});
}

// Characters a batch of spare keys should hold at least, where the keymap's spare keys come in
// small groups: fewer would make a long text wait for its application between many batches.
constexpr qsizetype enoughSpareSlots = 24;

} // namespace

X11Keyboard::X11Keyboard(Connector connect, QString recordFolder)
    : m_connect(std::move(connect))
    , m_recordFile(recordFolder.isEmpty() ? SpareKeyRecordFile::defaultFolder()
                                          : std::move(recordFolder),
                   qEnvironmentVariable("DISPLAY"))
{
    if (!m_connect) {
        m_connect = []() -> xcb_connection_t * {
            if (qEnvironmentVariableIsEmpty("DISPLAY")) {
                return nullptr;
            }
            return xcb_connect(nullptr, nullptr);
        };
    }
    connected();
    putBackLeftBehind();
}

X11Keyboard::~X11Keyboard()
{
    if (m_typing) {
        endTyping();
    }
    releaseKeys();
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
}

bool X11Keyboard::connected()
{
    if (m_connection && !xcb_connection_has_error(m_connection)) {
        return true;
    }
    if (m_connection) {
        m_clients.reset();
        m_focus.reset();
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
    xcb_connection_t *connection = m_connect();
    if (!connection) {
        return false;
    }
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    m_connection = connection;
    // A question asked on the broken connection gets its answer there, if at all.
    m_askedWindow = XCB_WINDOW_NONE;
    m_watch.reset();
    m_watchAsked = false;
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
    m_hasXTest = xtest && xtest->present;
    m_coreMapValid = false;
    m_xkbReady = false;
    m_focus.reset();
    if (!m_hasXTest) {
        return true;
    }
    // The server keeps what the broken connection did: keys it left down would repeat and turn
    // the user's typing into shortcuts, and rows left bound would no longer count as spare keys.
    releaseHeld();
    m_rewritable.fill(false);
    if (!m_typing && !m_pendingRows.isEmpty() && writeRows(m_pendingRows)) {
        m_pendingRows.clear();
        keepRecord();
    }
    sync();
    return !xcb_connection_has_error(m_connection);
}

bool X11Keyboard::isTrusted()
{
    return connected() && m_hasXTest;
}

bool X11Keyboard::releaseKeys()
{
    if (m_held.isEmpty()) {
        return true;
    }
    if (!isTrusted()) {
        return false;
    }
    releaseHeld();
    sync();
    // A release that broke the connection goes out again on a new one.
    if (!m_held.isEmpty() || xcb_connection_has_error(m_connection)) {
        connected();
    }
    return m_held.isEmpty();
}

void X11Keyboard::releaseHeld()
{
    const QList<quint8> held = m_held;
    for (auto key = held.crbegin(); key != held.crend(); ++key) {
        fakeKey(*key, false);
    }
}

bool X11Keyboard::isModifierHeld()
{
    if (!isTrusted()) {
        return false;
    }
    auto keymap =
        reply(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    auto modifiers = reply(xcb_get_modifier_mapping_reply(
        m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    discardEvents();
    if (!keymap || !modifiers) {
        return false;
    }
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int count = xcb_get_modifier_mapping_keycodes_length(modifiers.get());
    for (int i = 0; i < count; ++i) {
        const xcb_keycode_t code = codes[i];
        if (code != 0 && (keymap->keys[code / 8] & (1 << (code % 8)))) {
            return true;
        }
    }
    return false;
}

X11KeyboardFocus::Focus X11Keyboard::focus()
{
    if (!m_focus) {
        m_focus = std::make_unique<X11KeyboardFocus>(m_connection);
    }
    return m_focus->now();
}

quint64 X11Keyboard::focusedWindowIdentifier()
{
    if (!isTrusted()) {
        return 0;
    }
    const X11KeyboardFocus::Focus now = focus();
    discardEvents();
    return windowForKeys(now.focused, now.named);
}

SyntheticKeyboard::FocusedWindow X11Keyboard::focusedWindow()
{
    if (!isTrusted()) {
        return FocusedWindow::application;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    xcb_window_t window = focus().focused;
    // The focus may sit on a child of the window that carries the class.
    for (int depth = 0; window != XCB_WINDOW_NONE && window != root && depth < 16; ++depth) {
        const QStringList names = windowClass(m_connection, window);
        if (!names.isEmpty()) {
            discardEvents();
            switch (TerminalWindowClass::kind(names.value(0), names.value(1))) {
            case TerminalWindowClass::Kind::none:
                return FocusedWindow::application;
            case TerminalWindowClass::Kind::pastesClipboard:
                return FocusedWindow::terminal;
            case TerminalWindowClass::Kind::noPasteKey:
                return FocusedWindow::terminalWithoutPasteKey;
            }
            return FocusedWindow::application;
        }
        auto tree = reply(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        window = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
    }
    discardEvents();
    return FocusedWindow::application;
}

bool X11Keyboard::postKey(Key key, bool down)
{
    if (!isTrusted()) {
        return false;
    }
    const quint8 keycode = keycodeFor(key);
    if (keycode == 0 || !fakeKey(keycode, down)) {
        return false;
    }
    sync();
    return !xcb_connection_has_error(m_connection);
}

bool X11Keyboard::beginTyping()
{
    if (!isTrusted()) {
        return false;
    }
    if (m_typing) {
        endTyping();
    }
    // Rows an earlier run could not put back go back before the spare keys are counted.
    if (!m_pendingRows.isEmpty() && writeRows(m_pendingRows)) {
        m_pendingRows.clear();
        keepRecord();
    }
    if (!loadCoreMap() || !loadStrokes()) {
        m_strokes.clear();
        return false;
    }
    m_spareKeys.clear();
    m_originalRows.clear();
    m_bound.clear();
    for (int code = std::max<int>(m_minKeycode, 8); code <= m_maxKeycode; ++code) {
        const auto begin = m_coreMap.begin() + (code - m_minKeycode) * m_symsPerKeycode;
        if (std::all_of(begin, begin + m_symsPerKeycode, [](quint32 sym) { return sym == 0; })) {
            m_spareKeys.append(quint8(code));
        }
    }
    // The keys one request writes together first, the largest such group first: a text with
    // few characters changes the keymap once to bind them and once to put them back. In a group
    // the first level of every key before the second: a short text needs no Shift.
    m_slotOrder.clear();
    for (const QList<quint8> &group : spareKeyGroups()) {
        for (const quint8 level : {quint8(0), quint8(1)}) {
            for (const quint8 key : group) {
                m_slotOrder.append(Slot {key, level});
            }
        }
    }
    m_rowSyms.clear();
    m_capsKeycode = keycodeForKeysym(keysymCapsLock);
    m_typing = true;
    m_watch.reset();
    watchIfUnanswering(focus().focused);
    if (m_capsLifted && m_capsKeycode != 0) {
        // Caps Lock would turn typed letters into capitals: off for the typing, on afterwards,
        // after a crash too.
        m_record.capsLockLifted = true;
        keepRecord();
        tap(m_capsKeycode);
        sync();
    } else {
        m_capsLifted = false;
    }
    return true;
}

bool X11Keyboard::loadStrokes()
{
    m_strokes.clear();
    m_capsLifted = false;
    if (!m_xkbReady) {
        m_xkbReady = xkb_x11_setup_xkb_extension(
            m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
        if (!m_xkbReady) {
            return false;
        }
    }
    const int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection);
    if (device < 0) {
        return false;
    }
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(
            xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
        &xkb_context_unref);
    if (!context) {
        return false;
    }
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context.get(), m_connection, device,
                                       XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap) {
        return false;
    }
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(
        xkb_x11_state_new_from_device(keymap.get(), m_connection, device), &xkb_state_unref);
    if (!state) {
        return false;
    }
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t shiftMask =
        shiftIndex == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << shiftIndex;
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap.get());
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
    const xkb_mod_index_t lockIndex = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CAPS);
    const xkb_mod_mask_t lockMask =
        lockIndex == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << lockIndex;
    m_rewritable.fill(false);
    for (xkb_keycode_t key = first; key <= last && key <= 255; ++key) {
        m_rewritable[key] = rewritesAsItIs(keymap.get(), key, shiftMask, lockMask);
    }
    for (xkb_keycode_t key = first; key <= last && key <= 255; ++key) {
        const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), key);
        if (layout == XKB_LAYOUT_INVALID) {
            continue;
        }
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            const xkb_keysym_t *syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, level, &syms) != 1) {
                continue;
            }
            xkb_mod_mask_t masks[16];
            const size_t maskCount =
                xkb_keymap_key_get_mods_for_level(keymap.get(), key, layout, level, masks, 16);
            bool plain = false;
            bool shifted = false;
            for (size_t i = 0; i < maskCount; ++i) {
                plain = plain || masks[i] == 0;
                shifted = shifted || (shiftMask != 0 && masks[i] == shiftMask);
            }
            if (!plain && !shifted) {
                continue;
            }
            const Stroke stroke {quint8(key), !plain};
            auto existing = m_strokes.find(syms[0]);
            if (existing == m_strokes.end()) {
                m_strokes.insert(syms[0], stroke);
            } else if (existing->shift && !stroke.shift) {
                *existing = stroke;
            }
        }
    }
    m_capsLifted =
        xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0;
    discardEvents();
    return true;
}

void X11Keyboard::endTyping()
{
    if (!m_typing) {
        return;
    }
    m_typing = false;
    if (m_connection && !xcb_connection_has_error(m_connection)) {
        closeQuestion();
    }
    m_watch.reset();
    if (!connected() || !writeRows(m_originalRows)) {
        m_pendingRows.insert(m_originalRows);
    }
    if (m_connection && m_capsLifted && m_capsKeycode != 0 && tap(m_capsKeycode)) {
        m_record.capsLockLifted = false;
    }
    // A connection that broke on the way is replaced at once; the new one puts back the rows.
    if (m_connection) {
        sync();
        connected();
    }
    keepRecord();
    m_capsLifted = false;
    m_originalRows.clear();
    m_bound.clear();
    m_strokes.clear();
    m_spareKeys.clear();
    m_slotOrder.clear();
    m_rowSyms.clear();
}

bool X11Keyboard::hasKeyFor(char32_t character)
{
    const xkb_keysym_t keysym = keysymFor(character);
    return keysym != XKB_KEY_NoSymbol && m_strokes.contains(keysym);
}

int X11Keyboard::spareKeyCount()
{
    return int(m_slotOrder.size());
}

bool X11Keyboard::bindSpareKeys(const QList<char32_t> &characters)
{
    if (!m_typing || characters.size() > m_slotOrder.size() || !isTrusted()) {
        return false;
    }
    QHash<char32_t, Slot> bound;
    for (const char32_t c : characters) {
        if (const auto it = m_bound.constFind(c); it != m_bound.cend()) {
            bound.insert(c, *it);
        }
    }
    QList<Slot> free;
    for (const Slot &slot : std::as_const(m_slotOrder)) {
        if (std::find(bound.cbegin(), bound.cend(), slot) == bound.cend()) {
            free.append(slot);
        }
    }
    QList<quint8> changed;
    bool everyOne = true;
    for (const char32_t c : characters) {
        if (bound.contains(c)) {
            continue;
        }
        const xkb_keysym_t keysym = spareKeysymFor(c);
        if (keysym == XKB_KEY_NoSymbol || free.isEmpty()) {
            everyOne = false;
            continue;
        }
        const Slot slot = free.takeFirst();
        bound.insert(c, slot);
        m_rowSyms[slot.keycode][slot.level] = keysym;
        if (!changed.contains(slot.keycode)) {
            changed.append(slot.keycode);
        }
        if (!m_originalRows.contains(slot.keycode)) {
            const auto begin = m_coreMap.begin() + (slot.keycode - m_minKeycode) * m_symsPerKeycode;
            m_originalRows.insert(slot.keycode,
                                  std::vector<quint32>(begin, begin + m_symsPerKeycode));
        }
        m_slotOrder.removeOne(slot);
        m_slotOrder.append(slot);
    }
    m_bound = bound;
    if (changed.isEmpty()) {
        return everyOne;
    }
    QHash<quint8, std::vector<quint32>> rows;
    for (const quint8 key : std::as_const(changed)) {
        const std::vector<quint32> row = rowFor(m_rowSyms.value(key));
        rows.insert(key, row);
        m_record.noteBound(key, m_originalRows.value(key), {row[0], row[1]});
    }
    // On disk before the keymap changes: a process killed right after still leaves the keys
    // to put back.
    keepRecord();
    // The keys are counted as bound whatever happens: a connection that broke on the way gets
    // one more try on a new one, and endTyping() puts the rows back either way.
    return (writeRows(rows) || (connected() && writeRows(rows))) && everyOne;
}

bool X11Keyboard::typeCharacter(char32_t character)
{
    if (!m_typing || !isTrusted()) {
        return false;
    }
    Stroke stroke;
    if (const auto it = m_bound.constFind(character); it != m_bound.cend()) {
        stroke = Stroke {it->keycode, it->level == 1};
    } else {
        const xkb_keysym_t keysym = keysymFor(character);
        const auto own = m_strokes.constFind(keysym);
        if (keysym == XKB_KEY_NoSymbol || own == m_strokes.cend()) {
            return false;
        }
        stroke = *own;
    }
    if (!stroke.shift) {
        return tap(stroke.keycode);
    }
    const quint8 shift = keycodeFor(Key::Shift);
    if (shift == 0) {
        return false;
    }
    // Shift and the key go down and up together: Shift left down would turn everything the user
    // types next into capitals and shortcuts.
    return fakeKeys(
        {{shift, true}, {stroke.keycode, true}, {stroke.keycode, false}, {shift, false}});
}

bool X11Keyboard::loadCoreMap()
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    m_minKeycode = setup->min_keycode;
    m_maxKeycode = setup->max_keycode;
    const int count = m_maxKeycode - m_minKeycode + 1;
    auto mapReply = reply(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, m_minKeycode, quint8(count)),
        nullptr));
    if (!mapReply || mapReply->keysyms_per_keycode == 0) {
        m_coreMapValid = false;
        return false;
    }
    m_symsPerKeycode = mapReply->keysyms_per_keycode;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(mapReply.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapReply.get());
    m_coreMap.assign(syms, syms + length);
    m_coreMap.resize(size_t(count) * size_t(m_symsPerKeycode), 0);
    m_coreMapValid = true;
    return true;
}

quint8 X11Keyboard::keycodeForKeysym(quint32 keysym)
{
    discardEvents();
    if (!m_coreMapValid && !loadCoreMap()) {
        return 0;
    }
    // The first column wins over the others: the key that gives the symbol without modifiers.
    for (int column = 0; column < m_symsPerKeycode; ++column) {
        for (int code = m_minKeycode; code <= m_maxKeycode; ++code) {
            if (m_coreMap[size_t(code - m_minKeycode) * m_symsPerKeycode + column] == keysym) {
                return quint8(code);
            }
        }
    }
    return 0;
}

quint8 X11Keyboard::keycodeFor(Key key)
{
    quint32 keysym = 0;
    quint8 fallback = 0;
    switch (key) {
    case Key::Control:
        keysym = keysymControlL;
        fallback = fallbackControl;
        break;
    case Key::Shift:
        keysym = keysymShiftL;
        fallback = fallbackShift;
        break;
    case Key::V:
        keysym = keysymV;
        fallback = fallbackV;
        break;
    case Key::Return:
        keysym = keysymReturn;
        fallback = fallbackReturn;
        break;
    }
    const quint8 keycode = keycodeForKeysym(keysym);
    return keycode != 0 ? keycode : fallback;
}

bool X11Keyboard::fakeKeys(std::initializer_list<std::pair<quint8, bool>> events)
{
    for (const auto &[keycode, down] : events) {
        // A press that fails may still have reached the server: it counts as down until released.
        if (down && !m_held.contains(keycode)) {
            m_held.append(keycode);
        }
        xcb_test_fake_input(m_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                            XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    }
    const bool sent = xcb_flush(m_connection) > 0;
    if (!sent) {
        return false;
    }
    m_keyEvents += quint64(events.size());
    for (const auto &[keycode, down] : events) {
        if (!down) {
            m_held.removeOne(keycode);
        }
    }
    return true;
}

bool X11Keyboard::fakeKey(quint8 keycode, bool down)
{
    return fakeKeys({{keycode, down}});
}

bool X11Keyboard::tap(quint8 keycode)
{
    return fakeKeys({{keycode, true}, {keycode, false}});
}

std::vector<quint32> X11Keyboard::rowFor(const std::array<quint32, 2> &levels) const
{
    // Two characters, the second with Shift; the other groups stay empty, so the key gives them
    // whichever layout group is active. A key with only the first gives it with Shift too: the
    // server would otherwise make a lone letter's row its lower and upper case (Ü typed as ü).
    std::vector<quint32> row(size_t(std::max(m_symsPerKeycode, 2)), 0);
    row[0] = levels[0];
    row[1] = levels[1] != 0 ? levels[1] : levels[0];
    row.resize(size_t(m_symsPerKeycode));
    return row;
}

bool X11Keyboard::mayJoin(quint8 first, quint8 last) const
{
    for (int key = first + 1; key < last; ++key) {
        if (!m_rewritable[key]) {
            return false;
        }
    }
    return true;
}

bool X11Keyboard::writeRows(const QHash<quint8, std::vector<quint32>> &rows)
{
    QList<quint8> keys = rows.keys();
    std::sort(keys.begin(), keys.end());
    bool ok = true;
    qsizetype start = 0;
    while (start < keys.size()) {
        qsizetype end = start + 1;
        while (end < keys.size() && mayJoin(keys.at(end - 1), keys.at(end))) {
            ++end;
        }
        const quint8 first = keys.at(start);
        const int count = keys.at(end - 1) - first + 1;
        const size_t width = size_t(m_symsPerKeycode);
        std::vector<quint32> syms(size_t(count) * width, 0);
        if (count > end - start) {
            // The keys passed over are written as the server holds them this moment.
            auto current = reply(xcb_get_keyboard_mapping_reply(
                m_connection, xcb_get_keyboard_mapping(m_connection, first, quint8(count)),
                nullptr));
            if (!current || current->keysyms_per_keycode != m_symsPerKeycode
                || xcb_get_keyboard_mapping_keysyms_length(current.get()) != int(syms.size())) {
                ok = false;
                start = end;
                continue;
            }
            const xcb_keysym_t *held = xcb_get_keyboard_mapping_keysyms(current.get());
            syms.assign(held, held + syms.size());
        }
        for (qsizetype i = start; i < end; ++i) {
            const std::vector<quint32> &row = rows.value(keys.at(i));
            std::copy_n(row.begin(), std::min(row.size(), width),
                        syms.begin() + qsizetype(keys.at(i) - first) * qsizetype(width));
        }
        const xcb_void_cookie_t cookie =
            xcb_change_keyboard_mapping_checked(m_connection, quint8(count), first,
                                                quint8(m_symsPerKeycode), syms.data());
        if (auto error = reply(xcb_request_check(m_connection, cookie))) {
            ok = false;
        }
        start = end;
    }
    discardEvents();
    // A broken connection reports no error for the request it could not send.
    return ok && !xcb_connection_has_error(m_connection);
}

SyntheticKeyboard::ReadNotice X11Keyboard::askWhenKeysRead()
{
    if (!isTrusted()) {
        return ReadNotice::none;
    }
    closeQuestion();
    // The keys sent so far went to the input focus, whatever the window manager says.
    const xcb_window_t window = focus().focused;
    const xcb_atom_t ping = internAtom(m_connection, "_NET_WM_PING");
    if (window == XCB_WINDOW_NONE) {
        discardEvents();
        return ReadNotice::none;
    }
    if (ping == XCB_ATOM_NONE || !speaksProtocol(m_connection, window, ping)) {
        // The round trips above came after the keys: the server has handed them to the window's
        // connection by now.
        const bool watched = watchConnection(window);
        discardEvents();
        if (!watched) {
            return ReadNotice::none;
        }
        m_watch->ask();
        m_watchAsked = true;
        return ReadNotice::received;
    }
    // The answer is the same message sent to the root window, for those listening to its
    // structure (Qt) or its children's (GTK, Chromium): listen there until it comes.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &mask);
    m_askedWindow = window;
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(m_connection, "WM_PROTOCOLS");
    event.data.data32[0] = ping;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = window;
    // Toolkits send the message back whole: this number tells our answer from the window
    // manager's pings and from answers to questions given up on.
    event.data.data32[3] = ++m_questionNumber;
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    sync();
    return xcb_connection_has_error(m_connection) ? ReadNotice::none : ReadNotice::handled;
}

bool X11Keyboard::watchConnection(xcb_window_t window)
{
    if (!m_clients) {
        m_clients = std::make_unique<X11ClientApplications>(m_connection);
    }
    const quint64 application = m_clients->ofWindow(window);
    // The server names the process only for a client on this machine; a remote one has no
    // connection here to watch.
    if ((application & X11ClientApplications::processTag) == 0) {
        return false;
    }
    const quint64 pid = application & ~X11ClientApplications::processTag;
    if (!m_watch || m_watch->pid() != pid) {
        struct stat own {};
        if (::fstat(xcb_get_file_descriptor(m_connection), &own) != 0) {
            return false;
        }
        m_watch = std::make_unique<BackgroundConnectionWatch>(pid, quint32(own.st_ino));
        m_keyEventsAtWatch = m_keyEvents;
    }
    // Not known before the first look has answered: it is waited for as for any answer.
    return m_watch->watchable().value_or(true);
}

void X11Keyboard::watchIfUnanswering(xcb_window_t window)
{
    const xcb_atom_t ping = internAtom(m_connection, "_NET_WM_PING");
    if (window != XCB_WINDOW_NONE && ping != XCB_ATOM_NONE
        && !speaksProtocol(m_connection, window, ping)) {
        watchConnection(window);
    }
    discardEvents();
}

quint64 X11Keyboard::keyBytesWatched() const
{
    // Every key event the server sends a client is 32 bytes.
    return (m_keyEvents - m_keyEventsAtWatch) * 32;
}

bool X11Keyboard::keysRead()
{
    // Before the first key, the watch's first look: the backlogs it finds are where it begins.
    if (m_watch && (m_watchAsked || !m_watch->watchable().has_value())) {
        return m_watch->drained(keyBytesWatched()).value_or(false);
    }
    if (m_askedWindow == XCB_WINDOW_NONE || !connected()) {
        return true;
    }
    discardEvents();
    return m_askedWindow == XCB_WINDOW_NONE;
}

void X11Keyboard::closeQuestion()
{
    m_watchAsked = false;
    if (m_askedWindow == XCB_WINDOW_NONE) {
        return;
    }
    m_askedWindow = XCB_WINDOW_NONE;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const quint32 none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &none);
}

void X11Keyboard::sync()
{
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    discardEvents();
}

void X11Keyboard::discardEvents()
{
    // The server sends every client MappingNotify on keymap changes, ours included; while a
    // question is open, the root window's notices and the answer arrive too.
    bool answered = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        const quint8 type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            m_coreMapValid = false;
        } else if (type == XCB_CLIENT_MESSAGE && m_askedWindow != XCB_WINDOW_NONE) {
            const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
            answered = answered
                || (message->format == 32 && message->data.data32[2] == m_askedWindow
                    && message->data.data32[3] == m_questionNumber);
        }
        std::free(event);
    }
    if (answered) {
        closeQuestion();
    }
}

QList<QList<quint8>> X11Keyboard::spareKeyGroups() const
{
    QList<QList<quint8>> groups;
    for (const quint8 key : m_spareKeys) {
        if (groups.isEmpty() || !mayJoin(groups.last().last(), key)) {
            groups.append(QList<quint8>());
        }
        groups.last().append(key);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const QList<quint8> &a, const QList<quint8> &b) { return a.size() > b.size(); });
    // Each group a batch uses costs a keymap change, and a change costs far more (every client
    // fetches the keymap, the window manager grabs its keys again) than the wait before the next
    // batch: only as many groups as give a batch enough keys.
    qsizetype keys = 0;
    qsizetype used = 0;
    while (used < groups.size() && keys * 2 < enoughSpareSlots) {
        keys += groups.at(used++).size();
    }
    return groups.mid(0, used);
}

std::vector<quint32> X11Keyboard::coreRow(quint8 keycode) const
{
    if (!m_coreMapValid || keycode < m_minKeycode || keycode > m_maxKeycode) {
        return {};
    }
    const auto begin = m_coreMap.begin() + (keycode - m_minKeycode) * m_symsPerKeycode;
    return std::vector<quint32>(begin, begin + m_symsPerKeycode);
}

bool X11Keyboard::capsLocked()
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    auto pointer = reply(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root), nullptr));
    return pointer && (pointer->mask & XCB_MOD_MASK_LOCK);
}

void X11Keyboard::putBackLeftBehind()
{
    const QList<SpareKeyRecordFile::LeftBehind> records = m_recordFile.leftBehind();
    if (records.isEmpty() || !isTrusted()) {
        return;
    }
    for (const SpareKeyRecordFile::LeftBehind &left : records) {
        if (!loadCoreMap()) {
            return;
        }
        const QHash<quint8, std::vector<quint32>> rows =
            left.record.rowsToPutBack([this](quint8 key) { return coreRow(key); });
        bool done = rows.isEmpty() || writeRows(rows);
        // Only when it is still off: the user may have turned it on again meanwhile.
        if (left.record.capsLockLifted && !capsLocked()) {
            const quint8 capsKeycode = keycodeForKeysym(keysymCapsLock);
            done = capsKeycode != 0 && tap(capsKeycode) && done;
        }
        sync();
        if (done && !xcb_connection_has_error(m_connection)) {
            QFile::remove(left.path);
        }
    }
    m_coreMapValid = false;
}

void X11Keyboard::keepRecord()
{
    // Keys whose rows went back are off the record; those still waiting to go back stay on it.
    if (!m_typing) {
        for (auto key = m_record.keys.begin(); key != m_record.keys.end();) {
            key = m_pendingRows.contains(key.key()) ? std::next(key) : m_record.keys.erase(key);
        }
    }
    if (m_record.isEmpty()) {
        m_recordFile.remove();
    } else {
        m_recordFile.save(m_record);
    }
}
