#pragma once

#include <QCoreApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>

// Turns the mouse wheel at `at` (in the window's pixels) by `notches` steps, downwards for a
// positive count, as a user does: the notches come `apart` from each other (a quick spin of the
// wheel), the first a second after the last notch of the turn before. The times are the events'
// own, as a display server stamps them, so no test waits for them to pass; a view that reckons a
// speed from them sees the user's rhythm.
inline void turnWheel(QQuickWindow &window, QPointF at, int notches,
                      std::chrono::milliseconds apart = std::chrono::milliseconds(30))
{
    static ulong timestamp = 0;
    timestamp += 1000;
    for (int step = 0; step < std::abs(notches); ++step) {
        QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(0, 0),
                          QPoint(0, notches > 0 ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setTimestamp(timestamp);
        QCoreApplication::sendEvent(&window, &wheel);
        timestamp += ulong(apart.count());
    }
}

// Scrolls the flickable `pane` to its foot, as dragging its scroll bar all the way down does.
inline void scrollToFoot(QQuickItem &pane)
{
    const qreal most = pane.property("contentHeight").toReal() - pane.height();
    pane.setProperty("contentY", std::max<qreal>(0, most));
}
