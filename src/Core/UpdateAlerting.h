#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Tells the user what a check for updates found, in a small window of its own: every result of a
// check they asked for, and a newer version found by the updater's own schedule (once per
// release). A text from the feed is shown as it is, never as markup. A failed check is told in the
// app's own words only: why it failed (the network library's English, naming the feed's address)
// is for the debug log, not for the user. Main thread; never waits for the user.
class UpdateAlerting
{
public:
    virtual ~UpdateAlerting() = default;

    // The running version is the newest.
    virtual void showUpToDate() = 0;
    // A newer version, by its display version, and its download page. `askedByUser`: the user
    // asked for this check (else the window must not take the keyboard focus). `openPage` opens
    // the page; called only when the user chooses to.
    virtual void showUpdateAvailable(const QString &version, const QUrl &page, bool askedByUser,
                                     std::function<void()> openPage) = 0;
    // The check failed.
    virtual void showCheckFailed() = 0;
};
