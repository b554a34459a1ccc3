#pragma once

#include "Core/UpdateAlerting.h"

#include <QStringList>

// Records each result shown: "up to date", "available <version> <page>" (" unasked" appended for
// a scheduled check's), "failed". `openPage` keeps the last update's page opener, as
// the window's button would call it.
class FakeUpdateAlerts final : public UpdateAlerting
{
public:
    void showUpToDate() override { shown << QStringLiteral("up to date"); }
    void showUpdateAvailable(const QString &version, const QUrl &page, bool askedByUser,
                             std::function<void()> opener) override
    {
        shown << QStringLiteral("available %1 %2").arg(version, page.toString())
                + (askedByUser ? QString() : QStringLiteral(" unasked"));
        openPage = std::move(opener);
    }
    void showCheckFailed() override { shown << QStringLiteral("failed"); }

    QStringList shown;
    std::function<void()> openPage;
};
