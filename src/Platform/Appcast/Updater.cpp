/*
 * Runs update checks as a small state machine over m_checking, m_userInitiated and m_announce.
 * check starts a check, or only marks a running one as user-initiated, stores its start time and
 * launches fetchAndEvaluate, which downloads the feed with a size cap and a whole-transfer
 * deadline, turns the bytes into an Outcome through evaluate and hands it to finish. finish logs,
 * decides whether to announce, clears the state, reschedules the timer and emits the signals in a
 * fixed order. scheduleNextCheck derives the timer's delay from the stored last-check time, so the
 * daily rhythm carries over between runs.
 */
#include "Platform/Appcast/Updater.h"

#include "Base/Clock.h"
#include "Base/Timer.h"
#include "Base/TransferDeadline.h"
#include "Base/UserDefaults.h"
#include "Platform/Appcast/Appcast.h"
#include "Platform/UrlOpener.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

Q_LOGGING_CATEGORY(lcUpdater, "updater")

const QString kAutomaticKey = QStringLiteral("SUEnableAutomaticChecks");
const QString kLastCheckKey = QStringLiteral("SULastCheckTime");
const QString kAnnouncedKey = QStringLiteral("updaterAnnouncedVersion");

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The feed decides what the user is offered: it comes over https only (plain http from this
// machine itself, where nobody sits in between).
bool isFeedAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https")
            || (scheme == QLatin1String("http") && isLoopback(url.host())));
}

} // namespace

Updater::Updater(QUrl feedURL, QString currentVersion, UrlOpener &opener, UserDefaults &defaults,
                 Clock &clock, QObject *parent)
    : QObject(parent)
    , m_feedURL(std::move(feedURL))
    , m_currentVersion(std::move(currentVersion))
    , m_opener(opener)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_network(new QNetworkAccessManager(this))
    , m_timer(clock.makeTimer())
{
    // Off when the key is absent; in this file only the setter writes it.
    m_automatic = m_defaults.boolValue(kAutomaticKey).value_or(false);
    // A timer firing is a scheduled check, never a user-initiated one.
    connect(m_timer.get(), &Timer::timeout, this, [this] { check(false); });
}

Updater::~Updater() = default;

void Updater::start()
{
    // Until start, scheduleNextCheck keeps the timer stopped, so turning automatic checks on
    // earlier schedules nothing.
    m_started = true;
    scheduleNextCheck();
}

void Updater::checkForUpdates()
{
    check(true);
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    // Setting the same value writes nothing and emits nothing.
    if (on == m_automatic) {
        return;
    }
    m_automatic = on;
    m_defaults.setValue(kAutomaticKey, on);
    Q_EMIT automaticallyChecksForUpdatesChanged(on);
    // During a check the timer stays stopped; finish reschedules with the new setting.
    if (!m_checking) {
        scheduleNextCheck();
    }
}

// A stored text that is not a valid ISO date gives nothing, which scheduleNextCheck treats like no
// earlier check.
std::optional<QDateTime> Updater::lastUpdateCheckDate() const
{
    if (auto stored = m_defaults.string(kLastCheckKey)) {
        const QDateTime date = QDateTime::fromString(*stored, Qt::ISODateWithMs);
        if (date.isValid()) {
            return date.toUTC();
        }
    }
    return std::nullopt;
}

void Updater::scheduleNextCheck()
{
    if (!m_started || !m_automatic) {
        m_timer->stop();
        return;
    }
    std::chrono::milliseconds delay {0};
    if (auto last = lastUpdateCheckDate()) {
        // With the 86400 s interval and the last check 20 h ago, the delay is 4 h; 30 h ago makes
        // interval minus since negative, bounded to 0, so the check is due at once.
        const qint64 since = last->msecsTo(m_clock.now());
        const qint64 interval = std::chrono::milliseconds(checkInterval).count();
        // A clock set back must not push the next check further than one interval away.
        delay = std::chrono::milliseconds(qBound<qint64>(0, interval - since, interval));
    }
    m_timer->start(delay, false);
}

void Updater::check(bool userInitiated)
{
    // A request during a check starts no second fetch; it only makes the running check
    // user-initiated, so finish announces even an already announced release.
    if (m_checking) {
        m_userInitiated = m_userInitiated || userInitiated;
        return;
    }
    m_checking = true;
    m_userInitiated = userInitiated;
    m_timer->stop();
    // Stored before the fetch, so a failed check counts for the schedule too: the next one is a
    // full interval later.
    m_defaults.setValue(kLastCheckKey, m_clock.now().toUTC().toString(Qt::ISODateWithMs));
    Q_EMIT checkingChanged(true);
    fetchAndEvaluate();
}

QCoro::Task<> Updater::fetchAndEvaluate()
{
    // A bad address still goes through finish as a failure, so checkingChanged(false) and
    // checkFinished come as for any other check.
    if (!isFeedAddress(m_feedURL)) {
        Outcome outcome;
        outcome.detail =
            QStringLiteral("the feed address is not an https address: ") + m_feedURL.toString();
        finish(outcome);
        co_return;
    }
    // Tells whether the updater was destroyed while the coroutine waited; after that no member may
    // be touched.
    QPointer<Updater> self(this);
    QNetworkRequest request(m_feedURL);
    request.setTransferTimeout(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(requestTimeout).count()));
    QNetworkReply *reply = m_network->get(request);
    // The feed's whole transfer, not only a pause in it: a feed that trickles in ends too.
    const TransferDeadline deadline(reply, m_clock, requestTimeout);
    // A size abort shows as OperationCanceledError like a deadline abort; this flag, shared with
    // the lambda, tells them apart.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, tooLarge](qint64 received, qint64 total) {
                // Checks the declared total as well, so an announced length above the cap aborts
                // at once; total is -1 when unknown, so received bytes are checked too. The flag
                // makes it abort once.
                if (!*tooLarge && (received > maxFeedBytes || total > maxFeedBytes)) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
    co_await reply;
    // When the updater is gone, only the reply is released; finish and its signals do not run.
    if (!self) {
        reply->deleteLater();
        co_return;
    }
    Outcome outcome;
    // The size flag and the deadline are tested before the generic error branch, because both
    // aborts end in a cancel error.
    if (*tooLarge) {
        outcome.detail = QStringLiteral("the feed is larger than %1 bytes").arg(maxFeedBytes);
    } else if (deadline.passed() && reply->error() == QNetworkReply::OperationCanceledError) {
        outcome.detail = QStringLiteral("no complete feed within %1 s").arg(requestTimeout.count());
    } else if (reply->error() != QNetworkReply::NoError) {
        outcome.detail = reply->errorString();
    } else {
        // A missing status attribute reads as 0 and fails as HTTP status 0.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            outcome.detail = QStringLiteral("HTTP status %1").arg(status);
        } else {
            outcome = evaluate(reply->readAll());
        }
    }
    reply->deleteLater();
    finish(outcome);
}

// Outcome starts as failed, so an unreadable feed is a failure, while a readable feed without a
// newer item is upToDate.
Updater::Outcome Updater::evaluate(const QByteArray &feed) const
{
    Outcome outcome;
    QString error;
    const std::optional<Appcast> appcast = Appcast::parse(feed, &error);
    if (!appcast) {
        outcome.detail = QStringLiteral("unreadable feed: ") + error;
        return outcome;
    }
    const std::optional<Appcast::Item> update = appcast->bestUpdate(m_currentVersion);
    if (!update) {
        outcome.result = CheckResult::upToDate;
        return outcome;
    }
    outcome.result = CheckResult::updateFound;
    outcome.version = update->version;
    outcome.displayVersion = update->displayVersion;
    outcome.page = update->downloadPage;
    return outcome;
}

void Updater::finish(const Outcome &outcome)
{
    // Copied because m_userInitiated is reset before the signals are emitted.
    const bool userInitiated = m_userInitiated;
    switch (outcome.result) {
    case CheckResult::updateFound: {
        qCInfo(lcUpdater).noquote()
            << QStringLiteral("version %1 (build %2) is available at %3")
                   .arg(outcome.displayVersion, outcome.version, outcome.page.toString());
        // A scheduled check announces each release once; the user asking always hears of it.
        // The page itself opens only on the user's click.
        const bool announced =
            m_defaults.string(kAnnouncedKey).value_or(QString()) == outcome.version;
        // Compares build versions as exact text: a scheduled check finding 42 again after
        // announcing 42 stays silent, while 43 is announced.
        if (userInitiated || !announced) {
            m_defaults.setValue(kAnnouncedKey, outcome.version);
            m_announce = true;
        }
        break;
    }
    case CheckResult::upToDate:
        qCInfo(lcUpdater).noquote()
            << QStringLiteral("up to date (build %1)").arg(m_currentVersion);
        break;
    case CheckResult::failed:
        qCWarning(lcUpdater).noquote() << "check failed:" << outcome.detail;
        break;
    }
    // State is cleared and the next check scheduled before the signals, so a slot that calls
    // checkForUpdates starts a fresh check instead of folding into this one.
    const bool announce = std::exchange(m_announce, false);
    m_checking = false;
    m_userInitiated = false;
    scheduleNextCheck();
    Q_EMIT checkingChanged(false);
    Q_EMIT checkFinished(outcome.result, userInitiated, outcome.displayVersion, outcome.page,
                         outcome.detail);
    if (announce) {
        Q_EMIT releaseToAnnounce(outcome.displayVersion, outcome.page, userInitiated);
    }
}

bool Updater::openReleasePage(const QUrl &page)
{
    // Any caller may pass any address, so the page is tested here again; only a valid https
    // address with a host reaches the opener.
    if (!page.isValid() || page.host().isEmpty()
        || page.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        qCWarning(lcUpdater).noquote() << "not opening" << page.toString() << "(not https)";
        return false;
    }
    if (!m_opener.openUrl(page)) {
        qCWarning(lcUpdater).noquote() << "could not open" << page.toString();
        return false;
    }
    return true;
}
