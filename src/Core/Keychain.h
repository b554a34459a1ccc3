#pragma once

#include "Base/CancellationToken.h"
#include "Platform/KeychainBackend.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Clock;
class Timer;
class UserDefaults;

// Short secret strings of the application (the cloud account's token and details) in the user's
// secret store, one item per key.
//
// Reads never wait for the store: load() reads the known items once at launch into a cache, and
// get() answers from it. The items are read together, under one bound for all of them: a store
// that does not answer within it (a locked keyring waiting for its password, a busy Secret
// Service) leaves the account unknown, not signed out, until the store answers. set() and remove()
// change the cache at once and write through to the store in the background.
//
// The store runs its jobs one at a time, and a job it has not answered holds back every later one
// (QtKeychain queues them behind it). So the store is given one job at a time and the next only
// once it has answered, however late; meanwhile assignments wait here, one per key, the latest
// value in place of an earlier one. A job that runs past its bound is logged; one the store
// refuses is logged and tried again later. No operation reports an error to its caller: a failed
// read is an absent item, and log lines name the key, never the value.
//
// A removal holds whatever the store does: until the store has confirmed it, the key stands in a
// record in the application's settings, and an item the store still holds under a recorded key is
// taken as absent at the next launch and removed again. A later assignment to the key takes it off
// the record only once the store has confirmed that assignment.
//
// Without a reachable secret store the items live in memory for the session, and the log says so.
// Nothing is ever written in plain text.
//
// get(), set() and remove() may be called from any thread; load() and the store's jobs run on the
// thread the object lives on (the main thread).
class Keychain : public QObject
{
    Q_OBJECT

public:
    // How long the store gets to answer one job, and the launch's reads all together.
    static constexpr std::chrono::seconds defaultTimeout {5};
    // After the store refused a write or a removal, the next attempt comes this much later.
    static constexpr std::chrono::seconds retryInterval {30};
    // The items the application keeps, read by load().
    static const QStringList knownKeys;
    // The settings key of the removals the store has not confirmed: a list of item keys.
    static const QString removalRecordKey;

    // `backend` null: no secret store, the items live in memory. `record` null: removals are
    // recorded for this object's life only. The backend, the clock and the record must outlive
    // the object.
    Keychain(KeychainBackend *backend, Clock &clock,
             std::chrono::nanoseconds timeout = defaultTimeout, UserDefaults *record = nullptr,
             QObject *parent = nullptr);
    ~Keychain() override;

    // The process-wide keychain on the desktop's secret store, made at first use on the main
    // thread, with its removals recorded in the application's settings.
    static Keychain &shared();
    // Puts a test's own object in place of the shared one; nullptr goes back to the real one.
    static void overrideSharedForTesting(Keychain *keychain);

    // Reads the given items into the cache; finishes when the store has answered them all or the
    // bound has passed. Items assigned meanwhile, and items on the removal record, keep the
    // assigned value (absent for the latter). Called once, at launch; the reads of an unanswered
    // load stay with the store, and the load completes whenever it answers.
    QCoro::Task<> load(QStringList keys = knownKeys);
    // Whether the store has answered the load: only then does an absent item mean absent.
    bool isLoaded() const;
    // Whether the load ran past its bound (the items are unknown until the store answers).
    bool isLoadUnanswered() const;
    // Whether the store has answered the load within `limit` of the clock's time from now (at once
    // when it already has); false when the load runs past its bound first, or `cancellation` ends
    // the wait. Starts no load.
    QCoro::Task<bool> answeredWithin(std::chrono::nanoseconds limit,
                                     CancellationToken cancellation = CancellationToken());

    // The cached string, or absent. An empty string is a present value.
    std::optional<QString> get(const QString &key) const;
    // Stores the value; an absent value removes the item.
    void set(const std::optional<QString> &value, const QString &key);
    void remove(const QString &key);

    // Whether the items are kept in memory only, for want of a secret store.
    bool isMemoryOnly() const;

    // Finishes with true once the store has confirmed every assignment; with false as soon as
    // waiting is in vain (the store has not answered a job within its bound, or refused one and
    // waits for its retry) or `limit` has passed.
    QCoro::Task<bool> waitForPendingJobs(std::chrono::nanoseconds limit = std::chrono::hours(1));
    // At quit: waits as waitForPendingJobs() does and logs what the store has not confirmed.
    QCoro::Task<> finish(std::chrono::nanoseconds limit);

Q_SIGNALS:
    // The store has answered the load.
    void loaded();
    // The load ran past its bound; the items stay unknown.
    void loadUnanswered();
    // The load has been answered or has run past its bound.
    void loadAttemptEnded();
    // A job of the store ended, ran past its bound, or was put off.
    void progressed();

private:
    // Sleeps until `limit` has passed, `wake` is cancelled, or `signal` comes when `done` says so;
    // false when the keychain went away meanwhile.
    QCoro::Task<bool> waitFor(void (Keychain::*signal)(), std::function<bool()> done,
                              std::chrono::nanoseconds limit, CancellationToken wake);

    enum class JobKind { read, write, remove };
    struct Job
    {
        JobKind kind;
        QString key;
        QString value;
        // The key's generation when the job started: a read that answers after an assignment is
        // dropped, and a write or a removal confirms the record only while no newer assignment
        // waits.
        quint64 generation = 0;
    };

    void pump();
    std::optional<Job> nextJob();
    void start(const Job &job);
    void answered(quint64 jobNumber, const KeychainBackend::Reply &reply);
    void timeOut(quint64 jobNumber);
    void putOff(const QString &key);
    void checkLoadDone();
    void finishLoad();
    void loadRanOut();
    void goMemoryOnly(const QString &reason);
    void assigned(const QString &key, bool removal);
    void markDirty(const QString &key, bool removal);
    void takeUpRecordedRemovals();
    void setRecorded(const QString &key, bool recorded);
    bool hasUnconfirmedAssignments() const;
    bool isStalled() const;
    QStringList unconfirmed() const;
    quint64 generation(const QString &key) const;

    KeychainBackend *m_backend;
    Clock &m_clock;
    std::chrono::nanoseconds m_timeout;
    UserDefaults *m_record;
    std::unique_ptr<Timer> m_timer;
    // Bounds the load as a whole.
    std::unique_ptr<Timer> m_loadTimer;
    std::unique_ptr<Timer> m_retryTimer;

    // Owner thread only.
    // The load's items not yet asked for.
    QStringList m_unread;
    // Keys whose assignment the store has not confirmed and that no job carries, in call order.
    QStringList m_dirty;
    // The one job the store has been given and not answered.
    std::optional<Job> m_inFlight;
    // It ran past its bound.
    bool m_overdue = false;
    // Keys whose write or removal the store refused, waiting for the retry.
    QStringList m_refused;
    quint64 m_jobNumber = 0;
    bool m_pumping = false;
    bool m_availabilityChecked = false;
    bool m_loadStarted = false;
    bool m_loading = false;
    // The keys of the removal record, as written to the settings.
    QStringList m_recorded;

    mutable std::mutex m_mutex;
    QHash<QString, QString> m_cache;
    QHash<QString, quint64> m_generations;
    bool m_memoryOnly = false;
    bool m_loaded = false;
    bool m_loadUnanswered = false;
};
