#pragma once

#include <QCoreApplication>
#include <QList>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickView>
#include <QRect>
#include <QString>
#include <QTest>

#include <algorithm>

// The first visible item of that object name below `root`, searched through the visual tree:
// repeater, instantiator and menu entries hang there, not always in the object tree.
inline QQuickItem *findVisible(QQuickItem *root, const QString &name)
{
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == name && root->isVisible()) {
        return root;
    }
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findVisible(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Every visible item of that object name below `root`, top to bottom on screen (a list view's
// delegates are not kept in row order among its children).
inline QList<QQuickItem *> findAllVisible(QQuickItem *root, const char *name)
{
    QList<QQuickItem *> found;
    if (!root || !root->isVisible()) {
        return found;
    }
    if (root->objectName() == QLatin1String(name)) {
        found.append(root);
    }
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        found.append(findAllVisible(child, name));
    }
    std::stable_sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    return found;
}

// The item's rectangle in its window's pixels.
inline QRect sceneRect(const QQuickItem &item)
{
    return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())).toAlignedRect();
}

// Lets a window's pending work run: its events, and the objects its engine still makes in the
// background. A list makes the rows past its edge that way and places each once it is whole, so
// a row still being made sits at the top until then; on a loaded machine that takes a while.
inline void settleView(QQuickView *view)
{
    QCoreApplication::processEvents();
    QTest::qWait(1);
    QCoreApplication::processEvents();
    QQmlIncubationController *incubation =
        view && view->engine() ? view->engine()->incubationController() : nullptr;
    if (incubation) {
        // A view that never finishes fails on what it shows, not here.
        (void)QTest::qWaitFor([incubation] { return incubation->incubatingObjectCount() == 0; },
                              10000);
        QCoreApplication::processEvents();
    }
}
