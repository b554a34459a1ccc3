#pragma once

#include "Core/UpdateAlerting.h"

#include <QPointer>

class QMessageBox;

// The result of a check for updates, in a small message box: up to date (with the running
// version), a newer version with the address of its download page and a button that opens it (the
// address stays here to copy should that fail), or that the check failed. Every text is shown as
// plain text: a version comes from the feed. One box at a time: a new result
// replaces the open box's content. The box is opened with open() and never waited for; one that
// the schedule opens does not take the keyboard focus from another application. Texts come from
// the interface tables at the moment a result is shown.
//
// Main thread only.
class UpdateAlert final : public UpdateAlerting
{
public:
    UpdateAlert();
    ~UpdateAlert() override;

    void showUpToDate() override;
    void showUpdateAvailable(const QString &version, const QUrl &page, bool askedByUser,
                             std::function<void()> openPage) override;
    void showCheckFailed() override;

    // The open box; null when none is open.
    QMessageBox *box() const;

private:
    // `address`, when given, follows the message on a line of its own.
    QMessageBox &prepare(const QString &title, const QString &message,
                         const QString &address = QString());
    // An OK button unless it has its own, then shown without blocking, raised above the other
    // windows; activated when `takeFocus`.
    void present(QMessageBox &box, bool takeFocus);

    QPointer<QMessageBox> m_box;
};
