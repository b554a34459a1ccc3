/*
 * Connects an Updater built from the feed address to an optional UpdateAlerting window. Each
 * finished check logs its failure reason, whoever started it. A user-started check then shows "up
 * to date" or "failed". A newer release, from either kind of check, is shown through
 * releaseToAnnounce with a callback that opens its page. Without a feed address no controller
 * exists.
 */
#include "Core/UpdaterController.h"

#include "Base/AppInfo.h"
#include "Base/Clock.h"
#include "Base/UserDefaults.h"
#include "Core/DebugLog.h"
#include "Core/UpdateAlerting.h"
#include "Platform/Appcast/Updater.h"
#include "Platform/Xdg/DesktopUrlOpener.h"

#include <QPointer>
#include <QUrl>

bool UpdaterController::isConfigured()
{
    return !AppInfo::feedURL().isEmpty();
}

UpdaterController *UpdaterController::shared()
{
    // Both statics are built on the first call. The controller is released from its unique_ptr and
    // is never destroyed; it is null when the feed address is empty.
    static DesktopUrlOpener opener;
    static UpdaterController *instance = create(AppInfo::feedURL(), AppInfo::buildVersion(), opener,
                                                UserDefaults::standard(), Clock::system())
                                             .release();
    return instance;
}

std::unique_ptr<UpdaterController> UpdaterController::create(const QString &feedURL,
                                                             const QString &currentVersion,
                                                             UrlOpener &opener,
                                                             UserDefaults &defaults, Clock &clock)
{
    if (feedURL.isEmpty()) {
        return nullptr;
    }
    auto updater =
        std::make_unique<Updater>(QUrl(feedURL), currentVersion, opener, defaults, clock);
    return std::unique_ptr<UpdaterController>(new UpdaterController(std::move(updater)));
}

UpdaterController::UpdaterController(std::unique_ptr<Updater> updater)
    : m_updater(std::move(updater))
{
    connect(m_updater.get(), &Updater::checkFinished, this,
            [this](Updater::CheckResult result, bool userInitiated, const QString &, const QUrl &,
                   const QString &detail) {
                // The failure detail goes to the log for scheduled checks as well, before the
                // filter below.
                if (result == Updater::CheckResult::failed) {
                    // The reason names the feed's address and is often the network library's
                    // English; it helps whoever reads the log, not the user in the window.
                    DebugLog::log(QStringLiteral("updater: the check of %1 failed: %2")
                                      .arg(m_updater->feedURL().toString(), detail));
                }
                // Scheduled checks say nothing here, and with no alerting set nothing is shown at
                // all.
                if (!userInitiated || !m_alerts) {
                    return;
                }
                switch (result) {
                case Updater::CheckResult::upToDate:
                    m_alerts->showUpToDate();
                    break;
                case Updater::CheckResult::updateFound:
                    // Announced below, like a scheduled check's news.
                    break;
                case Updater::CheckResult::failed:
                    m_alerts->showCheckFailed();
                    break;
                }
            });
    connect(m_updater.get(), &Updater::releaseToAnnounce, this,
            [this](const QString &version, const QUrl &page, bool userInitiated) {
                if (!m_alerts) {
                    return;
                }
                // The window may keep the callback and call it later, so a guarded pointer makes
                // it do nothing once the Updater is gone.
                QPointer<Updater> updater(m_updater.get());
                m_alerts->showUpdateAvailable(version, page, userInitiated, [updater, page] {
                    if (updater) {
                        updater->openReleasePage(page);
                    }
                });
            });
    // Connections are made first so that results emitted from start() reach the handlers above.
    m_updater->start();
}

UpdaterController::~UpdaterController() = default;
