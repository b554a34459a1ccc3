/*
 * Signs the user in and out of the cloud account, refreshes the profile, and publishes the result
 * as a State, with stateChanged emitted on each publication. signIn() stores a random verifier and
 * state and opens the browser with the verifier's SHA-256 challenge. handleCallback() accepts only
 * an auth callback that carries exactly that state, clears the pending pair and runs exchange(),
 * which stores the returned token, e-mail and tier in the keychain. refresh() and signOut() read
 * and clear the same keychain items. Requests go through the static get/post/send helpers, which
 * turn transfer failures, 401 and other non-2xx statuses into exceptions and the body into a JSON
 * object.
 */
#include "Core/CloudAccount.h"

#include "Core/CloudSession.h"
#include "Core/CloudTransferError.h"
#include "Core/DebugLog.h"
#include "Core/Keychain.h"
#include "Platform/Xdg/DesktopUrlOpener.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QUuid>

#include <vector>

namespace {

// When set, shared() returns it on every call instead of the lazily made instance.
CloudAccount *g_accountOverride = nullptr;

std::optional<CloudAccount::Services> &sharedServices()
{
    // A function-local static, so configureShared() can run before the first shared() call; it is
    // read only when the shared instance is made.
    static std::optional<CloudAccount::Services> services;
    return services;
}

const QString defaultTier = QStringLiteral("free");

// A missing key and a value of another type (a number, null) both give nullopt.
std::optional<QString> stringField(const Json::Object &reply, const char *key)
{
    const auto found = reply.find(key);
    if (found == reply.end() || !found->is_string()) {
        return std::nullopt;
    }
    return Json::fromStd(found->get<std::string>());
}

QByteArray urlBase64(const QByteArray &bytes)
{
    // Unpadded base64url: 32 bytes become 43 characters and 16 bytes become 22.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

const QString CloudAccount::tokenKey = QStringLiteral("cloudToken");
const QString CloudAccount::emailKey = QStringLiteral("cloudEmail");
const QString CloudAccount::tierKey = QStringLiteral("cloudTier");
const QString CloudAccount::deviceIDKey = QStringLiteral("cloudDeviceID");

// The message follows the kind: server with 503 gives "cloud: server status 503"; invalid takes
// the last branch and ignores the status.
CloudAccount::NetworkError::NetworkError(Kind kind, int status)
    : std::runtime_error(kind == Kind::server ? "cloud: server status " + std::to_string(status)
                             : kind == Kind::unauthorized ? std::string("cloud: unauthorized")
                             : kind == Kind::unreadable
                             ? "cloud: status " + std::to_string(status) + " with a body not read"
                             : std::string("cloud: not an HTTP answer"))
    , m_kind(kind)
    , m_status(status)
{ }

CloudAccount::CloudAccount(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    // All three services are required; Q_ASSERT checks this only in debug builds.
    Q_ASSERT(m_services.keychain && m_services.session && m_services.urlOpener);
    m_state = storedState();
    // The keychain is read once at launch, in the background: until it has answered the account
    // looks signed out, and then takes what it holds.
    if (!m_services.keychain->isLoaded()) {
        connect(m_services.keychain, &Keychain::loaded, this, [this] { setState(storedState()); });
    }
}

CloudAccount::~CloudAccount() = default;

CloudAccount &CloudAccount::shared()
{
    if (g_accountOverride) {
        return *g_accountOverride;
    }
    // Runs once: each service left null in the configured Services falls back to the shared
    // default. The instance is never deleted.
    static CloudAccount *instance = [] {
        Services services = sharedServices().value_or(Services {});
        if (!services.keychain) {
            services.keychain = &Keychain::shared();
        }
        if (!services.session) {
            services.session = &CloudSession::shared();
        }
        if (!services.urlOpener) {
            static DesktopUrlOpener opener;
            services.urlOpener = &opener;
        }
        return new CloudAccount(services);
    }();
    return *instance;
}

void CloudAccount::configureShared(Services services)
{
    // Has an effect only before the first shared() call, because the instance keeps the services
    // it was made with.
    sharedServices() = services;
}

void CloudAccount::overrideSharedForTesting(CloudAccount *account)
{
    g_accountOverride = account;
}

std::optional<QString> CloudAccount::token()
{
    // Read from the keychain on each call, through the override when one is set.
    return shared().storedToken();
}

std::optional<QString> CloudAccount::storedToken() const
{
    return m_services.keychain->get(tokenKey);
}

QCoro::Task<> CloudAccount::whenLoaded() const
{
    co_await m_services.keychain->load();
}

CloudAccount::State CloudAccount::storedState() const
{
    // The token alone decides: without one, a stored e-mail and tier are ignored. A missing e-mail
    // becomes empty and a missing tier becomes "free".
    if (!storedToken()) {
        return State::signedOut();
    }
    return State::signedIn(m_services.keychain->get(emailKey).value_or(QString()),
                           m_services.keychain->get(tierKey).value_or(defaultTier));
}

void CloudAccount::setState(State state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

// MARK: Requests

QCoro::Task<CloudReply> CloudAccount::succeeded(CloudSession &session, CloudRequest request)
{
    CloudReply reply = co_await session.perform(std::move(request));
    if (reply.failed()) {
        // Checked in order: no transfer, then no status (not HTTP), then 401 before the range test
        // so it counts as unauthorized and not as a server error. 204 passes; 302 raises server
        // with status 302.
        throw CloudTransferError(reply.error, reply.errorText);
    }
    if (!reply.status) {
        throw NetworkError(NetworkError::Kind::invalid);
    }
    const int status = *reply.status;
    if (status == 401) {
        throw NetworkError(NetworkError::Kind::unauthorized, status);
    }
    if (status < 200 || status > 299) {
        throw NetworkError(NetworkError::Kind::server, status);
    }
    co_return reply;
}

Json::Object CloudAccount::readBody(const QByteArray &body, int status, Body rule)
{
    // An empty body is an empty object under both rules.
    if (body.isEmpty()) {
        return Json::Object::object();
    }
    Json::Object parsed;
    try {
        parsed = Json::parse(body);
    } catch (const Json::DecodeError &) {
        // The null value marks a parse failure; an array such as [1] also parses into something
        // that is not an object, and both then follow the rule below.
        parsed = nullptr;
    }
    if (parsed.is_object()) {
        return parsed;
    }
    if (rule == Body::strict) {
        throw NetworkError(NetworkError::Kind::unreadable, status);
    }
    return Json::Object::object();
}

QCoro::Task<Json::Object> CloudAccount::send(CloudSession &session, CloudRequest request, Body rule)
{
    // A named object, not a temporary of the awaited call: GCC 12 destroys a temporary argument
    // of a coroutine call inside co_await twice.
    auto asIs = [](Json::Object object) {
        return object;
    };
    // Forwards to the template with an identity reader, so the body is parsed on the thread pool.
    Json::Object reply = co_await send(session, std::move(request), rule, std::move(asIs));
    co_return reply;
}

QCoro::Task<Json::Object> CloudAccount::get(CloudSession &session, QString path, QString token,
                                            Body body)
{
    CloudRequest request = session.request(path);
    // get always carries a bearer token; post carries one only when given, because the token
    // exchange has none yet.
    request.setBearer(token);
    request.maxReplyBytes = maxReplyBytes;
    Json::Object reply = co_await send(session, std::move(request), body);
    co_return reply;
}

QCoro::Task<Json::Object> CloudAccount::post(CloudSession &session, QString path, Json::Object body,
                                             std::optional<QString> token)
{
    CloudRequest request = session.request(path);
    request.method = "POST";
    request.setJsonBody(body);
    if (token) {
        request.setBearer(*token);
    }
    request.maxReplyBytes = maxReplyBytes;
    Json::Object reply = co_await send(session, std::move(request));
    co_return reply;
}

// MARK: Proof key

QString CloudAccount::randomURLBase64(int count)
{
    // Rounded up to whole 32-bit words, of which only the first count bytes are kept: count 5
    // fills 2 words (8 bytes) and uses 5.
    std::vector<quint32> words(size_t((count + 3) / 4));
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), count);
    return QString::fromLatin1(urlBase64(bytes));
}

QString CloudAccount::challenge(const QString &verifier)
{
    // Hashes the verifier's UTF-8 bytes; the 32-byte digest becomes 43 characters.
    return QString::fromLatin1(
        urlBase64(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
}

// MARK: Sign-in

bool CloudAccount::signIn()
{
    // A 43-character verifier and a 22-character state; each call replaces the pending pair.
    const QString verifier = randomURLBase64(32);
    const QString state = randomURLBase64(16);
    m_pendingVerifier = verifier;
    m_pendingState = state;

    QUrl page = m_services.session->baseURL();
    QString path = page.path();
    // Trailing slashes are stripped so that a base path "/api/" gives "/api/app/connect" and an
    // empty path gives "/app/connect".
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    page.setPath(path + QStringLiteral("/app/connect"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("app"), QStringLiteral("sonorvelle"));
    query.addQueryItem(QStringLiteral("challenge"), challenge(verifier));
    query.addQueryItem(QStringLiteral("state"), state);
    page.setQuery(query);
    // An invalid URL counts as not opened, and the opener is then never called.
    const bool opened = page.isValid() && m_services.urlOpener->openUrl(page);
    if (!opened) {
        DebugLog::log(QStringLiteral("account: no browser could open the sign-in page"));
    }
    Q_EMIT signInPageOpened(opened);
    return opened;
}

bool CloudAccount::handleCallback(const QUrl &url)
{
    if (url.host() != u"auth") {
        return false;
    }
    const QUrlQuery query(url);
    // When several codes are present, only the first is used; only the state must be unique.
    const QStringList codes = query.allQueryItemValues(QStringLiteral("code"), QUrl::FullyDecoded);
    const QStringList states =
        query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    // A second state makes the callback ambiguous: which one did the browser answer?
    if (codes.isEmpty() || codes.first().isEmpty() || states.size() != 1
        || states.first().isEmpty()) {
        return false;
    }
    if (!m_pendingState || *m_pendingState != states.first() || !m_pendingVerifier) {
        return false;
    }
    const QString verifier = *m_pendingVerifier;
    // Cleared before the exchange starts, so a repeated callback with the same state is refused.
    m_pendingState.reset();
    m_pendingVerifier.reset();
    QCoro::connect(exchange(codes.first(), verifier), this, [] {});
    return true;
}

QString CloudAccount::deviceID()
{
    // Made once and stored; later calls return the stored value.
    if (const auto stored = m_services.keychain->get(deviceIDKey)) {
        return *stored;
    }
    const QString made = Json::uuidString(QUuid::createUuid());
    m_services.keychain->set(made, deviceIDKey);
    return made;
}

QCoro::Task<> CloudAccount::exchange(QString code, QString verifier)
{
    Json::Object body = Json::Object::object();
    Json::putString(body, "code", code);
    Json::putString(body, "verifier", verifier);
    Json::putString(body, "deviceId", deviceID());

    // The exchange errors are swallowed, and the QPointer tells whether the account still exists
    // after the await.
    QPointer<CloudAccount> self(this);
    CloudSession &session = *m_services.session;
    std::optional<Json::Object> reply;
    try {
        reply = co_await post(session, QStringLiteral("app/token"), body, std::nullopt);
    } catch (...) { }
    if (!self) {
        co_return;
    }
    const std::optional<QString> token = reply ? stringField(*reply, "token") : std::nullopt;
    // An empty token counts as a failure.
    if (!token || token->isEmpty()) {
        // The sign-in failed; whatever account the keychain still holds is the one in use.
        setState(storedState());
        co_return;
    }
    const QString email = stringField(*reply, "email").value_or(QString());
    const QString tier = stringField(*reply, "tier").value_or(defaultTier);
    Keychain &keychain = *m_services.keychain;
    // The token is stored first, since its presence alone makes the account signed in.
    keychain.set(*token, tokenKey);
    keychain.set(email, emailKey);
    keychain.set(tier, tierKey);
    setState(State::signedIn(email, tier));
}

// MARK: Account query and sign-out

void CloudAccount::start()
{
    // The task's result is not used; refresh() catches errors itself.
    QCoro::connect(refresh(), this, [] {});
}

QCoro::Task<> CloudAccount::refresh()
{
    // Kept so that the answer can be compared with the token stored once it arrives.
    const std::optional<QString> sent = storedToken();
    if (!sent) {
        co_return;
    }
    QPointer<CloudAccount> self(this);
    std::optional<Json::Object> reply;
    bool unauthorized = false;
    QString failure;
    try {
        // Read strictly: a proxy's error page is no account.
        reply = co_await get(*m_services.session, QStringLiteral("me"), *sent, Body::strict);
    } catch (const NetworkError &error) {
        // Only a 401 signs out; any other failure just leaves reply empty.
        unauthorized = error.kind() == NetworkError::Kind::unauthorized;
        failure = QString::fromStdString(error.what());
    } catch (const std::exception &error) {
        failure = QString::fromStdString(error.what());
    }
    // The answer speaks for the token it was asked with: after a sign-out or a new sign-in it
    // has nothing to say.
    if (!self || storedToken() != sent) {
        co_return;
    }
    Keychain &keychain = *m_services.keychain;
    if (unauthorized) {
        keychain.remove(tokenKey);
        keychain.remove(emailKey);
        keychain.remove(tierKey);
        setState(State::signedOut());
        co_return;
    }
    // Offline, a server error, or an answer that does not name the account (an empty body, an
    // error object, fields of another type): the stored account stands rather than being
    // overwritten with nothing.
    if (!reply) {
        DebugLog::log(QStringLiteral("account: the account query failed (%1); the stored account "
                                     "stands")
                          .arg(failure));
        co_return;
    }
    const std::optional<QString> email = stringField(*reply, "email");
    const std::optional<QString> tier = stringField(*reply, "tier");
    if (!email || !tier) {
        DebugLog::log(QStringLiteral("account: the account query's answer gives no e-mail and tier "
                                     "as texts; the stored account stands"));
        co_return;
    }
    keychain.set(*email, emailKey);
    keychain.set(*tier, tierKey);
    setState(State::signedIn(*email, *tier));
}

QCoro::Task<> CloudAccount::logout(QString token)
{
    CloudSession &session = *m_services.session;
    try {
        // Best effort: a failed logout is ignored, because the account is already forgotten
        // locally.
        co_await post(session, QStringLiteral("app/logout"), Json::Object::object(), token);
    } catch (...) { }
}

void CloudAccount::signOut()
{
    if (const auto stored = storedToken()) {
        // The token is passed by value, so the logout request still carries it after the keychain
        // items are removed below.
        QCoro::connect(logout(*stored), this, [] {});
    }
    Keychain &keychain = *m_services.keychain;
    keychain.remove(tokenKey);
    keychain.remove(emailKey);
    keychain.remove(tierKey);
    setState(State::signedOut());
}
