#pragma once

#include "Platform/TrayPanel.h"

#include <QList>

#include <cstdint>

struct xcb_connection_t;

// The system tray of the X11 tray protocol. A host may announce the colours its icons should use
// (_NET_SYSTEM_TRAY_COLORS on the window that owns the tray selection); the foreground colour is
// then the ink. Otherwise the panel shows through the transparent corner of this process's own
// embedded icon, and the ink is chosen against that pixel as the panel's own window holds it: under
// a compositor the screen's root window holds none of the panel's pixels. Outside an X11 session,
// before the icon is embedded, or where the panel's pixels cannot be read, there is no answer.
class X11TrayPanel : public TrayPanel
{
public:
    std::optional<QColor> iconInk() override;

    // The foreground colour of a _NET_SYSTEM_TRAY_COLORS value: twelve 16-bit components, the
    // foreground first; absent when the value is shorter.
    static std::optional<QColor> announcedForeground(const QList<uint32_t> &colors);

    // The colour of the lower left pixel of `icon` as the top-level window it is embedded in
    // holds it (the panel's own window, or the frame the window manager put it in); absent when
    // `icon` is itself a top-level window or the pixel cannot be read.
    static std::optional<QColor> panelColourUnder(xcb_connection_t *connection, uint32_t icon);
};
