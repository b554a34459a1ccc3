/*
 * Learns from the user's own edits of inserted text and uploads each original and corrected pair.
 * remember() keeps the last inserted text with its target application and the time.
 * checkAndSend(), called at each recording start, uses that text up and, if the same application
 * is focused, the text is still fresh, the field is readable and not secure, and the day's quota
 * is not spent, starts learn(). learn() compares the text with the field on a background thread,
 * records a usage event for every edit it finds, then takes one unit of the daily quota and calls
 * post(). m_sentDay and m_sentCount hold the quota for checkAndSend() and consumeQuota();
 * m_inFlight counts running learn() tasks.
 */
#include "Core/Learning/CorrectionLearner.h"

#include "Base/Async.h"
#include "Base/Clock.h"
#include "Base/Json.h"
#include "Base/Unicode.h"
#include "Base/UserDefaults.h"
#include "Core/AppSettings.h"
#include "Core/CloudAccount.h"
#include "Core/CloudSession.h"
#include "Core/DebugLog.h"
#include "Core/Learning/CorrectionMatcher.h"
#include "Core/Services/UsageReporting.h"

#include <QVariantMap>

#include <cstdlib>
#include <utility>

namespace {

const QString endpointPath = QStringLiteral("cleanup/correction");
const QString editedEvent = QStringLiteral("cleanup.edited");

} // namespace

CorrectionLearner::CorrectionLearner(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{ }

CorrectionLearner::~CorrectionLearner() = default;

// Month and day are not zero-padded, so these keys are only compared for equality, never ordered.
// Every invalid date gets the same key.
QString CorrectionLearner::dayKey(const QDate &date)
{
    if (!date.isValid()) {
        return QStringLiteral("0-0-0");
    }
    return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

// The absolute difference puts shortening and lengthening edits in the same bucket. For example,
// lengths 12 and 7 give delta 5, which is "4-10".
QString CorrectionLearner::deltaBucket(qsizetype originalLength, qsizetype correctedLength)
{
    const qsizetype delta = std::abs(originalLength - correctedLength);
    if (delta == 0) {
        return QStringLiteral("0");
    }
    if (delta <= 3) {
        return QStringLiteral("1-3");
    }
    if (delta <= 10) {
        return QStringLiteral("4-10");
    }
    return QStringLiteral("11+");
}

// With cloud learning off, an earlier pending text is left as it is. A text outside the length
// bounds clears any earlier pending text.
void CorrectionLearner::remember(const QString &text, const std::optional<QString> &bundleID)
{
    if (!m_services.settings->cloudLearning()) {
        return;
    }
    const qsizetype length = Unicode::graphemeCount(text);
    if (length < minimumLength || length > maximumLength) {
        m_pending.reset();
        return;
    }
    m_pending = Pending {text, bundleID, m_services.clock->now()};
}

void CorrectionLearner::checkAndSend(const FocusContext &context)
{
    // Every recording start uses up the remembered text, whatever follows.
    const std::optional<Pending> pending = std::exchange(m_pending, std::nullopt);
    if (!pending || !m_services.settings->cloudLearning()) {
        return;
    }
    const std::optional<QString> token = m_services.account->storedToken();
    if (!token) {
        return;
    }
    // A missing identifier on either side counts as no match, so unknown applications never send.
    if (!context.bundleID || !pending->bundleID || *context.bundleID != *pending->bundleID) {
        return;
    }
    if (pending->at.msecsTo(m_services.clock->now())
        > std::chrono::duration_cast<std::chrono::milliseconds>(ttl).count()) {
        return;
    }
    // What the user types into a password field never leaves the machine, whatever the snapshot
    // holds.
    if (context.isSecureField || !context.fieldText || context.fieldText->isEmpty()) {
        return;
    }
    // The quota is only checked here, not consumed, so no background matching starts once the
    // day's uploads are spent. It is consumed in learn() only after an edit is found, so a run
    // that finds no edit costs nothing.
    rollDay();
    if (m_sentCount >= dailyLimit) {
        return;
    }

    // The counter goes up before the task starts. The callback connected on this lowers it when
    // the task finishes.
    ++m_inFlight;
    // learn() gets a QPointer and copies of the strings, because the learner may be destroyed
    // while the match runs in the background.
    QCoro::connect(
        learn(QPointer(this), pending->text, context.fieldText, context.fieldTextTail, *token),
        this, [this] { --m_inFlight; });
}

QCoro::Task<> CorrectionLearner::learn(QPointer<CorrectionLearner> self, QString inserted,
                                       std::optional<QString> fieldText,
                                       std::optional<QString> fieldTextTail, QString token)
{
    // Up to 600 characters aligned against 4,000 of the field, twice: not for the main thread.
    auto compare = [inserted, fieldText, fieldTextTail] {
        return CorrectionMatcher::match(inserted, fieldText, fieldTextTail);
    };
    const CorrectionMatcher::Match match = co_await Async::runInBackground(std::move(compare));
    // The guard comes after the await: a learner destroyed during the match ends the task here.
    if (!self || match.kind != CorrectionMatcher::Match::Kind::edited) {
        co_return;
    }

    // Every edit found is counted as an event, also once the day's uploads are used up.
    if (UsageReporting *reporter = self->m_services.reporter) {
        const qsizetype originalLength = Unicode::graphemeCount(match.original);
        const qsizetype correctedLength = Unicode::graphemeCount(match.corrected);
        reporter->record(
            editedEvent,
            QVariantMap {
                {QStringLiteral("originalLen"), int(originalLength)},
                {QStringLiteral("correctedLen"), int(correctedLength)},
                {QStringLiteral("deltaBucket"), deltaBucket(originalLength, correctedLength)},
            });
    }

    // The quota is checked again: another learn() may have taken the last upload since
    // checkAndSend() let this one start.
    if (!self->consumeQuota()) {
        co_return;
    }
    co_await self->post(match.original, match.corrected, token);
}

// The count resets whenever the local calendar day's key changes.
void CorrectionLearner::rollDay()
{
    const QString today = dayKey(m_services.clock->now().toLocalTime().date());
    if (m_sentDay != today) {
        m_sentDay = today;
        m_sentCount = 0;
    }
}

bool CorrectionLearner::consumeQuota()
{
    rollDay();
    if (m_sentCount >= dailyLimit) {
        return false;
    }
    ++m_sentCount;
    return true;
}

QCoro::Task<> CorrectionLearner::post(QString original, QString corrected, QString token)
{
    // Everything the upload needs is taken now: the learner may be gone when the answer comes.
    CloudSession &session = *m_services.session;
    const bool testerMode =
        m_services.defaults->boolValue(QStringLiteral("testerModeEnabled")).value_or(false);

    CloudRequest request = session.request(endpointPath);
    request.method = "POST";
    request.timeout = uploadTimeout;
    request.setBearer(token);
    // If the body cannot be encoded, nothing is sent and nothing is logged.
    try {
        request.setJsonBody(Json::Object {
            {"original", Json::toStd(original)},
            {"corrected", Json::toStd(corrected)},
        });
    } catch (...) {
        co_return;
    }

    // The pair's text reaches the log only in tester mode.
    if (testerMode) {
        DebugLog::log(QStringLiteral("correction: pair \"") + original + QStringLiteral("\" → \"")
                      + corrected + QStringLiteral("\""));
    }

    const CloudReply reply = co_await session.perform(std::move(request));
    // Only a failure without an HTTP status is logged as a network failure. Any status, error
    // codes included, is logged as sent, with lengths only.
    if (reply.failed() || !reply.status) {
        DebugLog::log(QStringLiteral("correction: send failed (network)"));
        co_return;
    }
    DebugLog::log(QStringLiteral("correction: sent status=%1 origLen=%2 fixedLen=%3")
                      .arg(*reply.status)
                      .arg(Unicode::graphemeCount(original))
                      .arg(Unicode::graphemeCount(corrected)));
}
