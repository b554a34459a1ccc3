#pragma once

#include "Platform/ModalAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <QCoro/QCoroTask>

#include <optional>

// The message box on screen, or null when none is.
inline QMessageBox *openMessageBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// An alert run as the application runs it, the caller's event loop going on meanwhile: the box it
// opens and, once the user has chosen, the index of the button. Stays where it was made while the
// alert runs.
struct RunningAlert
{
    QMessageBox *box = nullptr;
    std::optional<int> answer;

    // Runs `alert` and waits up to `timeoutMs` for its box to show; false when none did.
    bool start(ModalAlert &alert, ModalAlert::Content content, int timeoutMs)
    {
        QCoro::connect(alert.run(std::move(content)), qApp,
                       [this](int chosen) { answer = chosen; });
        return QTest::qWaitFor([this] { return (box = openMessageBox()) != nullptr; }, timeoutMs);
    }
};
