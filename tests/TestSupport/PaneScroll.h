#pragma once

#include <QCoreApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

// Turns the mouse wheel at `at` (in the window's pixels) by `notches` steps, downwards for a
// positive count, as a user does.
inline void turnWheel(QQuickWindow &window, QPointF at, int notches)
{
    for (int step = 0; step < std::abs(notches); ++step) {
        QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(0, 0),
                          QPoint(0, notches > 0 ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &wheel);
    }
}

// Scrolls the flickable `pane` to its foot, as dragging its scroll bar all the way down does.
inline void scrollToFoot(QQuickItem &pane)
{
    const qreal most = pane.property("contentHeight").toReal() - pane.height();
    pane.setProperty("contentY", std::max<qreal>(0, most));
}
