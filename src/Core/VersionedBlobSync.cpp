/*
 * Runs the sync of one stored blob against a cloud endpoint as a queue of at most one pull and one
 * push, worked off by a single coroutine. The public triggers (start, pull, schedulePush and the
 * push timer) only set wanted flags and call run(). run() starts drain() unless it is already
 * running; drain() serves a waiting pull before a waiting push and emits settled() when neither is
 * left. pullNow() and push() use request() for the HTTP round and can lead into each other once,
 * through a 409 or a copy that is not newer. applyRemote() decodes on the thread pool and assigns
 * on the main thread. The pair (base version, last blob) and its owner's e-mail live in user
 * defaults under the configured keys, and are written only after an answer whose token is still
 * the stored one.
 */
#include "Core/VersionedBlobSync.h"

#include "Base/Async.h"
#include "Base/Clock.h"
#include "Base/Timer.h"
#include "Base/UserDefaults.h"
#include "Core/CloudAccount.h"
#include "Core/CloudSession.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <string>

VersionedBlobSync::VersionedBlobSync(Config config, Services services, Client &client,
                                     QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_services(services)
    , m_client(client)
{
    // Checked only in debug builds; every method dereferences these pointers without a further
    // test.
    Q_ASSERT(m_services.session && m_services.account && m_services.defaults && m_services.clock);
    m_pushTimer = m_services.clock->makeTimer();
    // A timeout only marks a push as wanted and starts the queue; if a pull or push is running,
    // drain() takes the push up after that one ends, so the two never overlap.
    connect(m_pushTimer.get(), &Timer::timeout, this, [this] {
        m_pushWanted = true;
        run();
    });
}

VersionedBlobSync::~VersionedBlobSync() = default;

// MARK: Blob text

QString VersionedBlobSync::encodeBlob(const Json::Object &value)
{
    // The plain json type keeps its object keys in a sorted map: converting to it sorts every
    // level at once.
    return encodeBlob(nlohmann::json(value));
}

QString VersionedBlobSync::encodeBlob(const nlohmann::json &sorted)
{
    std::string text;
    try {
        text = sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &) {
        return QString();
    }
    // Other clients of the service write "/" escaped; writing it the same way keeps equal data
    // byte-identical across computers, so that no computer pushes a copy that differs only in
    // its spelling. Outside strings compact JSON has no "/" at all.
    const auto slashes = std::count(text.begin(), text.end(), '/');
    if (slashes == 0) {
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    std::string escaped;
    escaped.reserve(text.size() + size_t(slashes));
    size_t from = 0;
    // Copies the run before each slash and writes the escaped slash in its place: a/b/c has two
    // slashes, reserves its size plus 2 and becomes a\/b\/c.
    for (size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', from)) {
        escaped.append(text, from, slash - from);
        escaped += "\\/";
        from = slash + 1;
    }
    // The tail after the last slash, which is empty when the text ends in one.
    escaped.append(text, from, std::string::npos);
    return QString::fromUtf8(escaped.data(), qsizetype(escaped.size()));
}

void VersionedBlobSync::appendBlobString(std::string &out, const QString &text)
{
    // Escapes the UTF-8 text byte by byte in the same spelling as the dump in encodeBlob, plus the
    // slash escape, so equal strings give equal bytes either way.
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// MARK: State

bool VersionedBlobSync::hasToken() const
{
    // Only whether a token is stored counts; a pull answered 401 reports pullUnauthorized without
    // clearing it.
    return m_services.account->storedToken().has_value();
}

bool VersionedBlobSync::isPushArmed() const
{
    return m_pushTimer->isActive();
}

std::optional<QString> VersionedBlobSync::lastBlob() const
{
    return m_services.defaults->string(m_config.lastBlobKey);
}

qint64 VersionedBlobSync::baseVersion() const
{
    // 0 when no base was ever stored or after adoptSignedInAccount cleared it, so a present server
    // copy with version 1 or more counts as newer.
    return m_services.defaults->integer(m_config.baseVersionKey).value_or(0);
}

bool VersionedBlobSync::adoptSignedInAccount()
{
    CloudAccount &account = *m_services.account;
    // An account whose e-mail is not known (yet) neither claims the pair nor clears it.
    if (!account.isSignedIn() || account.email().isEmpty()) {
        return false;
    }
    const QString email = account.email();
    const std::optional<QString> owner = m_services.defaults->string(m_config.accountKey);
    if (owner == email) {
        return false;
    }
    // Example: the owner stored is account A and account B is signed in. The owner becomes B here,
    // both entries of the pair are removed below, and the next pull sees base 0 and installs B's
    // copy. Written before the check below, so a first sign-in also records its owner.
    m_services.defaults->setValue(m_config.accountKey, email);
    if (!owner) {
        // A pair stored before owners were recorded was made with the account signed in now.
        return false;
    }
    // The other account's version and blob say nothing about this account's copy: compared with
    // it they would either ignore it (a higher base) or push the other account's data over it.
    m_services.defaults->remove(m_config.baseVersionKey);
    m_services.defaults->remove(m_config.lastBlobKey);
    return true;
}

// MARK: Triggers

void VersionedBlobSync::start()
{
    // Guards the connection below: a second start() would connect the slot again and start two
    // pulls for every account publication.
    if (m_started) {
        return;
    }
    m_started = true;
    connect(m_services.account, &CloudAccount::stateChanged, this,
            &VersionedBlobSync::onAccountState);
    // Covers an account that was already signed in before start(), whose publication came before
    // the connection.
    onAccountState();
}

void VersionedBlobSync::onAccountState()
{
    if (m_services.account->isSignedIn()) {
        // A signed-out publication does nothing; later requests without a stored token end at once
        // in pullNow or push.
        pull(false);
    }
}

void VersionedBlobSync::pull(bool force)
{
    m_pullWanted = true;
    // Force stays set until drain() takes the pull: pull(true) followed by pull(false) before it
    // runs still gives one forced pull.
    m_forceWanted = m_forceWanted || force;
    run();
}

void VersionedBlobSync::schedulePush()
{
    // m_applyingRemote stops the client's own change notifications during an assignment from
    // scheduling a push of the data just received.
    if (!m_client.isEnabled() || !hasToken() || m_applyingRemote) {
        return;
    }
    m_pushTimer->start(pushDelay, false);
}

void VersionedBlobSync::run()
{
    // While draining, a new trigger only leaves its flag set; the loop in drain() picks it up
    // before it ends.
    if (m_running) {
        return;
    }
    m_running = true;
    // QCoro::connect runs the task with this object as context; the callback is empty because
    // nothing uses the task's result.
    QCoro::connect(drain(), this, [] {});
}

QCoro::Task<> VersionedBlobSync::drain()
{
    QPointer<VersionedBlobSync> self(this);
    for (;;) {
        // Flags are cleared before the await, so requests made during the operation are seen on
        // the next pass.
        if (m_pullWanted) {
            const bool force = m_forceWanted;
            m_pullWanted = false;
            m_forceWanted = false;
            co_await pullNow(force, true);
        } else if (m_pushWanted) {
            m_pushWanted = false;
            co_await pushIfChanged();
        } else {
            break;
        }
        // The object may be destroyed during the await; the loop then ends without touching
        // members or emitting settled().
        if (!self) {
            co_return;
        }
    }
    m_running = false;
    Q_EMIT settled();
}

// MARK: Operations

QCoro::Task<> VersionedBlobSync::pushIfChanged()
{
    if (!m_client.isEnabled() || !hasToken()) {
        co_return;
    }
    // Checked before comparing blobs, since the stored last blob may belong to another account.
    if (adoptSignedInAccount()) {
        // Signed in to another account since the edit: its copy comes first.
        co_await pullNow(false, true);
        co_return;
    }
    const QString snapshot = m_client.snapshotBlob();
    const std::optional<QString> last = lastBlob();
    // A snapshot equal to the last blob sent or received means nothing changed locally; with no
    // stored blob (first run, or just cleared) the push goes ahead.
    if (last && *last == snapshot) {
        co_return;
    }
    co_await push(snapshot, true);
}

QCoro::Task<> VersionedBlobSync::push(QString blob, bool mayForcePull)
{
    const std::optional<QString> token = m_services.account->storedToken();
    if (!token) {
        co_return;
    }
    m_client.report(Step::pushStarted, 0);

    Json::Object body = Json::Object::object();
    Json::putString(body, "blob", blob);
    // The base version names the copy this edit builds on; a 409 answer below means the service
    // holds a newer one.
    Json::putInt64(body, "baseVersion", baseVersion());
    Json::putString(body, "deviceId", m_services.account->deviceID());

    QPointer<VersionedBlobSync> self(this);
    const Reply reply = co_await request("PUT", *token, std::move(body));
    if (!self) {
        co_return;
    }
    // Compared by value with the token the request used: a sign-out or a switch of account during
    // the round drops the answer, and nothing is stored.
    if (m_services.account->storedToken() != token) {
        m_client.report(Step::dropped, 0);
        co_return;
    }
    switch (reply.answer) {
    case Answer::ok: {
        // An accepted reply without a version keeps the current base; the blob is recorded either
        // way, so the next pushIfChanged finds no change.
        const qint64 version = reply.copy.version.value_or(baseVersion());
        m_services.defaults->setValue(m_config.baseVersionKey,
                                      QVariant::fromValue<qint64>(version));
        m_services.defaults->setValue(m_config.lastBlobKey, blob);
        m_client.report(Step::pushed, version);
        break;
    }
    case Answer::conflict:
        // Only a push started with mayForcePull turns a 409 into pullNow(true, false); that pull's
        // own push passes false, so a second 409 ends as pushFailed instead of looping.
        if (mayForcePull) {
            co_await pullNow(true, false);
        } else {
            m_client.report(Step::pushFailed, 0);
        }
        break;
    case Answer::unauthorized:
    case Answer::notFound:
    case Answer::unreadable:
    case Answer::failed:
        m_client.report(Step::pushFailed, 0);
        break;
    }
}

QCoro::Task<> VersionedBlobSync::pullNow(bool force, bool mayForcePull)
{
    if (!m_client.isEnabled()) {
        co_return;
    }
    const std::optional<QString> token = m_services.account->storedToken();
    if (!token) {
        co_return;
    }
    // The result is ignored here: a cleared pair gives base 0, and the decision below then
    // installs the new account's copy.
    adoptSignedInAccount();
    m_client.report(Step::pullStarted, 0);

    QPointer<VersionedBlobSync> self(this);
    const Reply reply = co_await request("GET", *token, std::nullopt);
    if (!self) {
        co_return;
    }
    if (m_services.account->storedToken() != token) {
        m_client.report(Step::dropped, 0);
        co_return;
    }
    switch (reply.answer) {
    case Answer::ok:
    case Answer::notFound: // the service's word for an account without a copy
        break;
    case Answer::unauthorized:
        m_client.report(Step::pullUnauthorized, 0);
        co_return;
    case Answer::unreadable:
        m_client.report(Step::malformedReply, 0);
        co_return;
    case Answer::conflict:
    case Answer::failed:
        m_client.report(Step::pullFailed, 0);
        co_return;
    }

    const ServerCopy &copy = reply.copy;
    // A field of the wrong type fails the round before the presence test, so such a copy is never
    // taken for absent and the local data is not pushed over it.
    if (copy.malformed) {
        m_client.report(Step::malformedReply, 0);
        co_return;
    }
    // Example: version 0 is absent under both rules, -2 is present only under versionNotZero, and
    // a copy without a blob string is absent under either.
    const bool present = copy.blob && copy.version
        && (m_config.presence == PresenceRule::versionAtLeastOne ? *copy.version >= 1
                                                                 : *copy.version != 0);
    if (present) {
        // force applies even an equal or older copy; otherwise only a server version above the
        // stored base is newer: base 4 with server 5 applies, while base 5 with server 5 falls
        // through to the comparison below.
        if (force || baseVersion() < *copy.version) {
            co_await applyRemote(*copy.blob, *copy.version, *token);
            co_return;
        }
        const QString snapshot = m_client.snapshotBlob();
        const std::optional<QString> last = lastBlob();
        if (last && *last == snapshot) {
            m_client.report(Step::upToDate, *copy.version);
            co_return;
        }
        // Same version but local edits since the last exchange: push them on the current base.
        co_await push(snapshot, mayForcePull);
        co_return;
    }
    // With pushWhenLocalNotEmpty and an empty local store, the pull ends here and reports nothing
    // beyond pullStarted.
    if (m_config.noCopy == NoCopyAction::pushAlways || m_client.hasLocalData()) {
        co_await push(m_client.snapshotBlob(), mayForcePull);
    }
}

QCoro::Task<> VersionedBlobSync::applyRemote(QString blob, qint64 version, QString token)
{
    struct Reading
    {
        bool withinBound = false;
        Client::Assignment assign;
    };
    // Captures copies of the reader and the blob only, since the lambda runs on the thread pool
    // and must not touch this object.
    auto read = [reader = m_client.blobReader(), blob] {
        Reading reading;
        reading.withinBound =
            blob.size() <= maxBlobBytes && blob.toUtf8().size() <= maxBlobBytes;
        if (reading.withinBound) {
            try {
                reading.assign = reader(blob);
            } catch (...) {
                // A reader that throws counts as a copy that does not decode.
                reading.assign = nullptr;
            }
        }
        return reading;
    };
    QPointer<VersionedBlobSync> self(this);
    const Reading reading = co_await Async::runInBackground(std::move(read));
    if (!self) {
        co_return;
    }
    // Checked after the decode, which may take a while, and before anything is assigned or stored.
    if (m_services.account->storedToken() != token) {
        m_client.report(Step::dropped, 0);
        co_return;
    }
    std::optional<QString> applied;
    if (reading.assign) {
        // Set around the assignment so schedulePush ignores the changes it causes; it is reset
        // even when the assignment throws.
        m_applyingRemote = true;
        try {
            applied = reading.assign();
        } catch (...) {
            applied.reset();
        }
        m_applyingRemote = false;
    }
    const bool decoded = applied.has_value();
    // Recorded even when nothing was assigned, so the next push builds on this version and
    // replaces the copy that did not decode.
    m_services.defaults->setValue(m_config.baseVersionKey, QVariant::fromValue<qint64>(version));
    if (applied) {
        // The base is what this computer now holds, so that the next comparison finds no change
        // where the client only left values out or mapped them.
        m_services.defaults->setValue(m_config.lastBlobKey, *applied);
    } else if (reading.withinBound) {
        // This text differs from the local snapshot, so the next pushIfChanged sends the local
        // data.
        m_services.defaults->setValue(m_config.lastBlobKey, blob);
    } else {
        // Kept only to be compared with the local blob, which it can never equal; the user
        // defaults are rewritten whole at every change and must not carry megabytes.
        m_services.defaults->remove(m_config.lastBlobKey);
    }
    // decoded is false both for an oversized copy and for one the reader or the assignment
    // rejected.
    m_client.report(decoded ? Step::applied : Step::unreadable, version);
}

VersionedBlobSync::ServerCopy VersionedBlobSync::readCopy(const Json::Object &reply)
{
    ServerCopy copy;
    try {
        // Each field is read under its own try, so a bad version still lets the blob be read;
        // either failure marks the whole copy malformed.
        copy.version = Json::optionalInt64(reply, "version");
    } catch (const Json::DecodeError &) {
        copy.malformed = true;
    }
    try {
        copy.blob = Json::optionalString(reply, "blob");
    } catch (const Json::DecodeError &) {
        copy.malformed = true;
    }
    return copy;
}

QCoro::Task<VersionedBlobSync::Reply> VersionedBlobSync::request(QByteArray method, QString token,
                                                                 std::optional<Json::Object> body)
{
    CloudSession &session = *m_services.session;
    // Each call starts from the request the session makes for the configured path; the bearer
    // token and the optional JSON body are set on it, and the reply is limited to maxReplyBytes.
    CloudRequest request = session.request(m_config.path);
    request.method = method;
    request.setBearer(token);
    if (body) {
        request.setJsonBody(*body);
    }
    request.maxReplyBytes = maxReplyBytes;
    Reply reply;
    try {
        reply.copy = co_await CloudAccount::send(session, std::move(request),
                                                 CloudAccount::Body::strict, &readCopy);
        reply.answer = Answer::ok;
    } catch (const CloudAccount::NetworkError &error) {
        using Kind = CloudAccount::NetworkError::Kind;
        // Only 401, unreadable, 409 and 404 get their own answer; every other kind or status
        // becomes failed, as does any exception that is not a NetworkError.
        if (error.kind() == Kind::unauthorized) {
            reply.answer = Answer::unauthorized;
        } else if (error.kind() == Kind::unreadable) {
            reply.answer = Answer::unreadable;
        } else if (error.kind() == Kind::server && error.status() == 409) {
            reply.answer = Answer::conflict;
        } else if (error.kind() == Kind::server && error.status() == 404) {
            reply.answer = Answer::notFound;
        } else {
            reply.answer = Answer::failed;
        }
    } catch (...) {
        reply.answer = Answer::failed;
    }
    co_return reply;
}
