/*
 * Keeps string secrets in an in-memory cache and mirrors it into a secret-service backend, one job
 * at a time. Load reads run first, then writes and removals for keys assigned since. Each job
 * carries the key's generation and a job number, and an answer counts only if both still match.
 * Failed writes or removals wait for a retry timer, and an unreachable backend switches the
 * session to memory-only. Removals not yet confirmed are kept in user defaults, so the next
 * launch's load drops those keys and removes them again. The cache accessors lock a mutex and may
 * be called from any thread.
 */
#include "Core/Keychain.h"

#include "Base/Async.h"
#include "Base/Clock.h"
#include "Base/Timer.h"
#include "Base/UserDefaults.h"
#include "Core/DebugLog.h"
#include "Platform/Qt/QtKeychainBackend.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>

namespace {

// When set, shared() returns this instead of the real instance.
Keychain *g_keychainOverride = nullptr;

// Quotes a key for the log lines.
QString describe(const QString &key)
{
    return u'"' + key + u'"';
}

// Data that is not valid UTF-8 is no string.
std::optional<QString> decodeUtf8(const QByteArray &data)
{
    // The BOM flag keeps a leading byte-order mark in the text as a character.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless
                               | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(data);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

const QStringList Keychain::knownKeys = {QStringLiteral("cloudToken"), QStringLiteral("cloudEmail"),
                                         QStringLiteral("cloudTier"),
                                         QStringLiteral("cloudDeviceID")};

// The user-defaults entry that lists keys whose removal the store has not yet confirmed.
const QString Keychain::removalRecordKey = QStringLiteral("keychainUnconfirmedRemovals");

// Uses three timers: one bounds each job, one bounds the whole load, and one spaces retries. The
// job-timer handler passes the current job number, so timeOut() can ignore a timer left over from
// an earlier job. The retry handler moves every refused key back to the dirty list, without
// duplicates, and pumps.
Keychain::Keychain(KeychainBackend *backend, Clock &clock, std::chrono::nanoseconds timeout,
                   UserDefaults *record, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_clock(clock)
    , m_timeout(timeout)
    , m_record(record)
    , m_timer(clock.makeTimer())
    , m_loadTimer(clock.makeTimer())
    , m_retryTimer(clock.makeTimer())
{
    if (m_record) {
        m_recorded = m_record->stringArray(removalRecordKey).value_or(QStringList());
    }
    connect(m_timer.get(), &Timer::timeout, this, [this] { timeOut(m_jobNumber); });
    connect(m_loadTimer.get(), &Timer::timeout, this, [this] { loadRanOut(); });
    connect(m_retryTimer.get(), &Timer::timeout, this, [this] {
        for (const QString &key : std::exchange(m_refused, {})) {
            if (!m_dirty.contains(key)) {
                m_dirty.append(key);
            }
        }
        pump();
    });
}

Keychain::~Keychain() = default;

// An override, when set, wins. The real instance is built on first use with defaultTimeout and the
// standard defaults, and is never deleted.
Keychain &Keychain::shared()
{
    if (g_keychainOverride) {
        return *g_keychainOverride;
    }
    static Keychain *instance = new Keychain(new QtKeychainBackend(), Clock::system(),
                                             defaultTimeout, &UserDefaults::standard());
    return *instance;
}

void Keychain::overrideSharedForTesting(Keychain *keychain)
{
    g_keychainOverride = keychain;
}

// MARK: Load

QCoro::Task<> Keychain::load(QStringList keys)
{
    // Only the first call starts a load, and keys passed to later calls are ignored. Recorded
    // removals are taken up before the reads start, so those keys already have a generation above
    // 0 and their reads are skipped. A call made after the attempt ended, loaded or timed out,
    // returns at once.
    if (!m_loadStarted) {
        m_loadStarted = true;
        m_loading = true;
        takeUpRecordedRemovals();
        m_unread = std::move(keys);
        // One bound for all the items: a store that answers none of them holds nobody up for
        // longer.
        m_loadTimer->start(m_timeout, false);
        pump();
    }
    if (m_loading) {
        co_await qCoro(this, &Keychain::loadAttemptEnded);
    }
}

// Each recorded key is dropped from the cache and its generation raised. That skips its load read
// and discards any read answer already under way. The key is then queued for another removal.
void Keychain::takeUpRecordedRemovals()
{
    if (m_recorded.isEmpty()) {
        return;
    }
    QStringList described;
    for (const QString &key : std::as_const(m_recorded)) {
        described << describe(key);
        {
            std::lock_guard lock(m_mutex);
            m_cache.remove(key);
            ++m_generations[key];
        }
        if (!m_dirty.contains(key)) {
            m_dirty.append(key);
        }
    }
    DebugLog::log(QStringLiteral("keychain: the secret service has not confirmed the removal of "
                                 "%1; taken as absent and removed again")
                      .arg(described.join(QStringLiteral(", "))));
}

// The load is done once no key is left unread and no read is in flight. This also covers
// memory-only mode, which empties the unread list. A load that ran past its bound still completes
// here later, because m_loaded stays false.
void Keychain::checkLoadDone()
{
    const bool reading = m_inFlight && m_inFlight->kind == JobKind::read;
    if (m_loadStarted && !isLoaded() && m_unread.isEmpty() && !reading) {
        finishLoad();
    }
}

// loaded() is for listeners of the result. loadAttemptEnded() wakes load() and answeredWithin()
// either way.
void Keychain::finishLoad()
{
    const bool wasUnanswered = isLoadUnanswered();
    m_loading = false;
    m_loadTimer->stop();
    {
        std::lock_guard lock(m_mutex);
        m_loaded = true;
        m_loadUnanswered = false;
    }
    if (wasUnanswered) {
        DebugLog::log(QStringLiteral("keychain: the secret service has answered; the items are "
                                     "known"));
    }
    Q_EMIT loaded();
    Q_EMIT loadAttemptEnded();
}

// Ends only the wait. The reads go on, and a later answer still finishes the load through
// checkLoadDone().
void Keychain::loadRanOut()
{
    if (!m_loading) {
        return;
    }
    QStringList waiting;
    if (m_inFlight && m_inFlight->kind == JobKind::read) {
        waiting << describe(m_inFlight->key);
    }
    for (const QString &key : std::as_const(m_unread)) {
        waiting << describe(key);
    }
    m_loading = false;
    {
        std::lock_guard lock(m_mutex);
        m_loadUnanswered = true;
    }
    DebugLog::log(QStringLiteral("keychain: the secret service did not answer within %1 ms; "
                                 "reading %2 waits for it, the items are unknown until then")
                      .arg(std::chrono::duration_cast<std::chrono::milliseconds>(m_timeout).count())
                      .arg(waiting.join(QStringLiteral(", "))));
    Q_EMIT loadUnanswered();
    Q_EMIT loadAttemptEnded();
}

bool Keychain::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

// True only between a load running past its bound and its late completion.
bool Keychain::isLoadUnanswered() const
{
    std::lock_guard lock(m_mutex);
    return m_loadUnanswered && !m_loaded;
}

// A load that already ran past its bound ends its attempt again only when it finally completes, so
// this waits up to the full limit. The result is true only if the items are loaded and the caller
// has not cancelled.
QCoro::Task<bool> Keychain::answeredWithin(std::chrono::nanoseconds limit,
                                           CancellationToken cancellation)
{
    if (isLoaded()) {
        co_return true;
    }
    // A load that runs past its bound ends the wait too: the answer may be far off.
    QCoro::Task<bool> waited = waitFor(
        &Keychain::loadAttemptEnded, [] { return true; }, limit, cancellation.child());
    if (!co_await waited) {
        co_return false;
    }
    co_return isLoaded() && !cancellation.isCancelled();
}

// The signal cancels the wake token once done() holds. That ends the sleep early, and the
// resulting CancelledError is swallowed. True means only that the wait ended with the object
// alive, so callers re-check their condition. False means the Keychain was destroyed meanwhile,
// and its connection went with it.
QCoro::Task<bool> Keychain::waitFor(void (Keychain::*signal)(), std::function<bool()> done,
                                    std::chrono::nanoseconds limit, CancellationToken wake)
{
    QPointer<Keychain> self(this);
    const QMetaObject::Connection connection = connect(this, signal, this, [done, wake] {
        if (done()) {
            wake.cancel();
        }
    });
    try {
        co_await Async::sleep(m_clock, limit, wake);
    } catch (const CancelledError &) { }
    if (!self) {
        co_return false;
    }
    disconnect(connection);
    co_return true;
}

bool Keychain::isMemoryOnly() const
{
    std::lock_guard lock(m_mutex);
    return m_memoryOnly;
}

// MARK: Items

std::optional<QString> Keychain::get(const QString &key) const
{
    // An absent key and a key whose read has not answered yet both give nothing.
    std::lock_guard lock(m_mutex);
    const auto it = m_cache.constFind(key);
    if (it == m_cache.cend()) {
        return std::nullopt;
    }
    return *it;
}

// 0 means the key has not been assigned since launch.
quint64 Keychain::generation(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_generations.value(key);
}

// A null value removes the key. The cache changes at once, and the store follows later through the
// job queue.
void Keychain::set(const std::optional<QString> &value, const QString &key)
{
    if (!value) {
        remove(key);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_cache.insert(key, *value);
        ++m_generations[key];
    }
    assigned(key, false);
}

void Keychain::remove(const QString &key)
{
    {
        std::lock_guard lock(m_mutex);
        m_cache.remove(key);
        ++m_generations[key];
    }
    assigned(key, true);
}

// The job lists are touched only on the object's own thread, so assignments from other threads are
// queued there.
void Keychain::assigned(const QString &key, bool removal)
{
    if (QThread::currentThread() == thread()) {
        markDirty(key, removal);
    } else {
        QMetaObject::invokeMethod(
            this, [this, key, removal] { markDirty(key, removal); }, Qt::QueuedConnection);
    }
}

void Keychain::markDirty(const QString &key, bool removal)
{
    // Recorded even without a store: the store of the next launch may still hold the item.
    if (removal) {
        setRecorded(key, true);
    }
    // In memory-only mode the cache is the whole truth and no job is queued.
    if (isMemoryOnly()) {
        return;
    }
    // Whatever job waits for the key carries the cache's value when it starts: one per key.
    if (!m_dirty.contains(key) && !m_refused.contains(key)) {
        // A refused key is not re-queued here; the retry timer brings it back. Whichever job then
        // runs reads the latest cache value.
        m_dirty.append(key);
    }
    pump();
}

// Mirrors the list into user defaults on every change, and removes the entry when the list becomes
// empty.
void Keychain::setRecorded(const QString &key, bool recorded)
{
    if (m_recorded.contains(key) == recorded) {
        return;
    }
    if (recorded) {
        m_recorded.append(key);
    } else {
        m_recorded.removeAll(key);
    }
    if (!m_record) {
        return;
    }
    if (m_recorded.isEmpty()) {
        m_record->remove(removalRecordKey);
    } else {
        m_record->setValue(removalRecordKey, m_recorded);
    }
}

// MARK: Jobs

void Keychain::pump()
{
    // A backend may answer inside the call that starts its job; the loop then starts the next.
    if (m_pumping) {
        // The nested pump() called from answered() returns here, and the outer loop starts the
        // next job.
        return;
    }
    m_pumping = true;
    while (!m_inFlight && !isMemoryOnly()) {
        std::optional<Job> job = nextJob();
        if (!job) {
            break;
        }
        // Availability is checked only once, lazily, when the first job is due.
        if (!m_availabilityChecked) {
            m_availabilityChecked = true;
            if (!m_backend || !m_backend->isAvailable()) {
                goMemoryOnly(QStringLiteral("no secret service is reachable"));
                break;
            }
        }
        // Each job gets a fresh number and its own timeout. A job stays in flight until its answer
        // arrives, even after it times out.
        m_inFlight = std::move(job);
        m_overdue = false;
        ++m_jobNumber;
        m_timer->start(m_timeout, false);
        start(*m_inFlight);
    }
    m_pumping = false;
    // Checked on every pump, so a load whose last read just answered, or that went memory-only,
    // completes. progressed() re-evaluates waitForPendingJobs().
    checkLoadDone();
    Q_EMIT progressed();
}

// Reads go first, but only for keys never assigned since launch, since an assigned key's cache
// value already outdates the store. A dirty key's value is taken from the cache under the lock:
// present means write, absent means remove.
std::optional<Keychain::Job> Keychain::nextJob()
{
    // The load's reads first: the account waits for them.
    while (!m_unread.isEmpty()) {
        const QString key = m_unread.takeFirst();
        // Generation 0: what the store held at launch, which any assignment since outdates.
        if (generation(key) == 0) {
            return Job {JobKind::read, key, QString(), 0};
        }
    }
    if (m_dirty.isEmpty()) {
        return std::nullopt;
    }
    const QString key = m_dirty.takeFirst();
    std::lock_guard lock(m_mutex);
    const quint64 current = m_generations.value(key);
    const auto value = m_cache.constFind(key);
    if (value == m_cache.cend()) {
        return Job {JobKind::remove, key, QString(), current};
    }
    return Job {JobKind::write, key, *value, current};
}

// Reads do not count; only writes and removals the store has not confirmed.
bool Keychain::hasUnconfirmedAssignments() const
{
    return (m_inFlight && m_inFlight->kind != JobKind::read) || !m_dirty.isEmpty()
        || !m_refused.isEmpty();
}

// Stalled means the in-flight job is past its timeout, or only refused keys wait for the retry
// timer. For example, one refused key and an empty dirty list count as stalled, so waiting returns
// false at once instead of sitting out the retry interval.
bool Keychain::isStalled() const
{
    if (m_inFlight) {
        return m_overdue;
    }
    return m_dirty.isEmpty() && !m_refused.isEmpty();
}

// True only when every assignment is confirmed. A stalled queue returns false at once, and
// otherwise each progressed() re-checks until the limit.
QCoro::Task<bool> Keychain::waitForPendingJobs(std::chrono::nanoseconds limit)
{
    if (!hasUnconfirmedAssignments() || isStalled()) {
        co_return !hasUnconfirmedAssignments();
    }
    QCoro::Task<bool> waited = waitFor(
        &Keychain::progressed, [this] { return !hasUnconfirmedAssignments() || isStalled(); },
        limit, CancellationToken());
    if (!co_await waited) {
        co_return false;
    }
    co_return !hasUnconfirmedAssignments();
}

// Meant for quitting: waits up to the limit, then logs the work still unconfirmed. Recorded
// removals are already in user defaults for the next launch.
QCoro::Task<> Keychain::finish(std::chrono::nanoseconds limit)
{
    QPointer<Keychain> self(this);
    const bool confirmed = co_await waitForPendingJobs(limit);
    if (!self || confirmed) {
        co_return;
    }
    QString recorded;
    if (!m_recorded.isEmpty()) {
        recorded = QStringLiteral("; the removals stay on record for the next launch");
    }
    DebugLog::log(QStringLiteral("keychain: quitting before the secret service confirmed %1%2")
                      .arg(unconfirmed().join(QStringLiteral(", ")), recorded));
}

// The in-flight job is described first, and is not listed again if its key is also queued. For a
// queued key the verb comes from the current cache: an absent value reads as "removing".
QStringList Keychain::unconfirmed() const
{
    QStringList jobs;
    const auto describeJob = [](bool removal, const QString &key) {
        return (removal ? QStringLiteral("removing ") : QStringLiteral("storing ")) + describe(key);
    };
    if (m_inFlight && m_inFlight->kind != JobKind::read) {
        jobs << describeJob(m_inFlight->kind == JobKind::remove, m_inFlight->key);
    }
    for (const QString &key : m_dirty + m_refused) {
        if (!m_inFlight || m_inFlight->key != key) {
            jobs << describeJob(!get(key).has_value(), key);
        }
    }
    return jobs;
}

// The callback holds the job number and a guarded pointer. A reply for a replaced job, or one
// after destruction, is dropped.
void Keychain::start(const Job &job)
{
    QPointer<Keychain> self(this);
    const quint64 number = m_jobNumber;
    auto done = [self, number](const KeychainBackend::Reply &reply) {
        if (self) {
            self->answered(number, reply);
        }
    };
    switch (job.kind) {
    case JobKind::read:
        m_backend->read(job.key, done);
        break;
    case JobKind::write:
        m_backend->write(job.key, job.value, done);
        break;
    case JobKind::remove:
        m_backend->remove(job.key, done);
        break;
    }
}

void Keychain::answered(quint64 jobNumber, const KeychainBackend::Reply &reply)
{
    // After a timeout the job stays in flight with the same number, so a late answer is still
    // applied here.
    if (!m_inFlight || jobNumber != m_jobNumber) {
        return;
    }
    const Job job = *std::exchange(m_inFlight, std::nullopt);
    m_timer->stop();
    if (std::exchange(m_overdue, false)) {
        DebugLog::log(QStringLiteral("keychain: the secret service answered after all"));
    }

    using Status = KeychainBackend::Status;
    // This switches to memory-only, and the pump lets checkLoadDone() finish a pending load.
    if (reply.status == Status::noBackend) {
        goMemoryOnly(reply.error.isEmpty() ? QStringLiteral("no secret service is available")
                                           : reply.error);
        pump();
        return;
    }
    switch (job.kind) {
    case JobKind::read:
        if (reply.status == Status::success) {
            const auto text = decodeUtf8(reply.data);
            std::lock_guard lock(m_mutex);
            // A read applies only if the key was not assigned while it ran; read jobs carry
            // generation 0. Data that is not valid UTF-8 leaves the key absent.
            if (text && m_generations.value(job.key) == job.generation) {
                m_cache.insert(job.key, *text);
            }
        } else if (reply.status == Status::failed) {
            DebugLog::log(QStringLiteral("keychain: could not read %1: %2")
                              .arg(describe(job.key), reply.error));
        }
        break;
    case JobKind::write:
    case JobKind::remove: {
        const bool removal = job.kind == JobKind::remove;
        // notFound counts as success for a removal, since the item is gone either way.
        if (reply.status == Status::success || (removal && reply.status == Status::notFound)) {
            // The store now holds what the cache holds, unless another assignment waits.
            if (generation(job.key) == job.generation) {
                // A newer assignment keeps the record, because its own job decides it. A confirmed
                // write also clears an earlier recorded removal of the key.
                setRecorded(job.key, false);
            }
            break;
        }
        DebugLog::log(QStringLiteral("keychain: could not %1 %2: %3; tried again in %4 s")
                          .arg(removal ? QStringLiteral("remove") : QStringLiteral("store"),
                               describe(job.key), reply.error)
                          .arg(retryInterval.count()));
        // The key waits for the retry, and the loop below moves on to other keys.
        putOff(job.key);
        break;
    }
    }
    pump();
}

void Keychain::putOff(const QString &key)
{
    // A newer assignment waiting for the key has to wait for the retry too: the store refuses it.
    m_dirty.removeAll(key);
    if (!m_refused.contains(key)) {
        m_refused.append(key);
    }
    // Several failures share one running retry timer instead of restarting it.
    if (!m_retryTimer->isActive()) {
        m_retryTimer->start(retryInterval, false);
    }
}

void Keychain::timeOut(quint64 jobNumber)
{
    // Logs and signals only the first timeout of a job. The job stays in flight, which blocks
    // every later job until the store answers.
    if (!m_inFlight || jobNumber != m_jobNumber || m_overdue) {
        return;
    }
    m_overdue = true;
    // The load's own bound speaks for its reads.
    if (m_inFlight->kind != JobKind::read) {
        DebugLog::log(
            QStringLiteral("keychain: the secret service did not answer within %1 ms; %2 %3 waits "
                           "for it, and nothing more is asked of it until it answers")
                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(m_timeout).count())
                .arg(m_inFlight->kind == JobKind::write ? QStringLiteral("storing")
                                                        : QStringLiteral("removing"),
                     describe(m_inFlight->key)));
    }
    // Lets waitForPendingJobs() see the stall and stop waiting.
    Q_EMIT progressed();
}

void Keychain::goMemoryOnly(const QString &reason)
{
    {
        std::lock_guard lock(m_mutex);
        // Runs once. A second reason is neither logged nor applied.
        if (m_memoryOnly) {
            return;
        }
        m_memoryOnly = true;
    }
    DebugLog::log(
        QStringLiteral("keychain: %1; items are kept in memory for this session").arg(reason));
    // Queued work is dropped and the retry stopped, while the cache and the recorded removals are
    // kept. Emptying the unread list lets the next checkLoadDone() finish the load.
    m_unread.clear();
    m_dirty.clear();
    m_refused.clear();
    m_retryTimer->stop();
}
