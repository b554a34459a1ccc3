#pragma once

#include <xcb/xcb.h>

// What every selection owner of this application needs from the display, whether it serves from
// the application or from the keeper that outlives it.
namespace X11SelectionWindow {

// An unmapped window that owns selections and hears its properties change (INCR transfers).
xcb_window_t create(xcb_connection_t *connection);

// The answer to a request before anything is converted: a refusal until a property is filled in.
xcb_selection_notify_event_t refusal(const xcb_selection_request_event_t &request);

} // namespace X11SelectionWindow
