/*
 * Finds which window and text field hold the keyboard focus through AT-SPI2, using blocking QtDBus
 * calls. It first asks the session bus to find and switch on the accessibility bus, then asks that
 * bus about the registry and each application. AtspiAccessibility handles the session-bus status
 * checks and owns a shared Client, created in isTrusted. The Client holds one connection, one
 * deadline and the tallies of timeouts, failures and hung services for the whole read.
 * focusedElement goes through the registry's applications, picks a window with activeWindow and
 * finds the focused element with focusedBelow. It wraps that element in an AtspiElement, which
 * reads role, states, text and selection lazily through the same Client. isTrusted must succeed
 * first, since every later lookup returns nothing while no Client exists.
 */
#include "Platform/Atspi/AtspiAccessibility.h"

#include "Base/Unicode.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QLocalSocket>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <utility>

#include <atspi/atspi-constants.h>
#include <unistd.h>

namespace {

// Names of the accessibility bus launcher on the session bus; the service name doubles as the
// interface of its GetAddress method.
const QString a11yBusService = QStringLiteral("org.a11y.Bus");
const QString a11yBusPath = QStringLiteral("/org/a11y/bus");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// AT-SPI interface names, used to address requests and compared against what GetInterfaces
// returns.
const QString accessibleInterface = QStringLiteral(ATSPI_DBUS_INTERFACE_ACCESSIBLE);
const QString collectionInterface = QStringLiteral(ATSPI_DBUS_INTERFACE_COLLECTION);
const QString textInterface = QStringLiteral(ATSPI_DBUS_INTERFACE_TEXT);

// Elements looked at when an application offers no Collection interface and its tree is walked.
constexpr int maxWalkedElements = 4000;

// An accessible object as AT-SPI addresses it: the bus name of its application and the object path
// within it.
struct ObjectRef
{
    QString service;
    QString path;
};

// Tests one bit of a 64-bit state set, where bit n stands for state n; e.g. state 3 in 0b1000
// gives 1.
bool hasState(quint64 states, AtspiStateType state)
{
    return (states >> int(state)) & 1;
}

// Unpacks a D-Bus array of (bus name, object path) structures, as GetChildren and GetMatches
// return, into references. A value of any other signature, or one that is not a D-Bus argument at
// all, gives an empty list rather than an error.
QList<ObjectRef> objectRefs(const QVariant &value)
{
    QList<ObjectRef> refs;
    if (!value.canConvert<QDBusArgument>()) {
        return refs;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(so)")) {
        return refs;
    }
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        refs.append({service, path.path()});
    }
    argument.endArray();
    return refs;
}

// Separates replies that ran out of time from other errors by their error name; callers count
// these as timeouts, never as failures.
bool isTimeout(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    return name == QDBusError::errorString(QDBusError::NoReply)
        || name == QDBusError::errorString(QDBusError::Timeout)
        || name == QDBusError::errorString(QDBusError::TimedOut);
}

// Sends one method call and blocks the calling thread until the reply, an error reply, or
// `timeoutMs` passes.
QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &path,
                  const QString &interface, const QString &method, const QVariantList &arguments,
                  int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeoutMs);
}

// How long the next request may wait: a request's own limit, cut to what is left of the deadline;
// nothing once the deadline has passed.
std::optional<int> requestTimeout(const QDeadlineTimer &deadline)
{
    // A budget-less deadline bounds each request by requestTimeoutMs alone.
    if (deadline.isForever()) {
        return AtspiAccessibility::requestTimeoutMs;
    }
    const qint64 left = deadline.remainingTime();
    if (left <= 0) {
        return std::nullopt;
    }
    // E.g. with 300 ms left the request gets 300 ms; with 5 s left it gets requestTimeoutMs
    // (1000).
    return int(std::min<qint64>(left, AtspiAccessibility::requestTimeoutMs));
}

// Whether the session bus answered that nobody offers the service asked for: on a desktop without
// the accessibility service no application tells what its fields are.
bool isServiceMissing(const QDBusMessage &reply)
{
    return reply.errorName() == QDBusError::errorString(QDBusError::ServiceUnknown);
}

// The process's own connection to the accessibility bus (whose address `sessionBus` gives), opened
// at first use and again after the bus went away.
QDBusConnection accessibilityBus(const QDeadlineTimer &deadline, const QDBusConnection &sessionBus)
{
    // Statics, so every Client of the process shares one connection; the mutex serialises threads
    // that open it at the same time.
    static QMutex mutex;
    static QString connectionName;
    static int generation = 0;
    QMutexLocker lock(&mutex);
    // A still-connected connection is reused; a dropped one is unregistered before a new one is
    // made.
    if (!connectionName.isEmpty()) {
        QDBusConnection existing(connectionName);
        if (existing.isConnected()) {
            return existing;
        }
        QDBusConnection::disconnectFromBus(connectionName);
        connectionName.clear();
    }
    // An address in the environment skips the session-bus lookup; otherwise GetAddress on
    // org.a11y.Bus hands one out.
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        const std::optional<int> timeout = requestTimeout(deadline);
        if (!timeout) {
            // Each failure here returns an unnamed, unconnected QDBusConnection; callers test
            // isConnected rather than null.
            return QDBusConnection(QString());
        }
        const QDBusMessage reply = call(sessionBus, a11yBusService, a11yBusPath, a11yBusService,
                                        QStringLiteral("GetAddress"), {}, *timeout);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            address = reply.arguments().constFirst().toString();
        }
    }
    if (address.isEmpty()) {
        return QDBusConnection(QString());
    }
    // The daemon is probed first, so one that never answers costs at most what is left of the
    // deadline.
    const std::optional<int> timeout = requestTimeout(deadline);
    if (!timeout || !AtspiAccessibility::busAnswers(address, *timeout)) {
        return QDBusConnection(QString());
    }
    // Each new connection takes a fresh name from the counter, so it never collides with a name
    // just disconnected.
    const QString name = QStringLiteral("sonorvelle-atspi-%1").arg(++generation);
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        // Drops whatever QtDBus holds under the name before reporting no connection.
        QDBusConnection::disconnectFromBus(name);
        return QDBusConnection(QString());
    }
    // The name is remembered only once connected, so after a failure the next call tries again.
    connectionName = name;
    return bus;
}

} // namespace

// Takes the semicolon-separated address entries in turn and probes the first one that names a Unix
// socket by path or abstract name. Entries after that one are not tried. E.g.
// "unix:path=/tmp/s,guid=x" probes socket /tmp/s.
bool AtspiAccessibility::busAnswers(const QString &address, int timeoutMs)
{
    for (const QString &entry : address.split(u';', Qt::SkipEmptyParts)) {
        if (!entry.startsWith(QLatin1String("unix:"))) {
            continue;
        }
        QString path;
        bool abstract = false;
        // Parses the comma-separated key=value pairs after the five-character "unix:" prefix.
        // Values are percent-decoded, and a later path or abstract key overrides an earlier one.
        for (const QString &pair : entry.mid(5).split(u',')) {
            const qsizetype equals = pair.indexOf(u'=');
            const QString key = pair.left(equals);
            if (key == QLatin1String("path") || key == QLatin1String("abstract")) {
                path = QUrl::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
                abstract = key == QLatin1String("abstract");
            }
        }
        if (path.isEmpty()) {
            continue;
        }
        // One deadline covers both connecting and the first answer line, so the whole probe lasts
        // at most timeoutMs.
        const QDeadlineTimer deadline(timeoutMs);
        QLocalSocket socket;
        if (abstract) {
            socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        }
        socket.connectToServer(path);
        if (!socket.waitForConnected(int(deadline.remainingTime()))) {
            return false;
        }
        // The opening of every connection: the credentials byte and the login by user id. Any
        // answer, even a refusal, shows a live daemon; the connection itself is made by QtDBus.
        socket.write(QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex()
                     + "\r\n");
        // Waits for one full line of reply; its content is never read, since any line proves a
        // live daemon.
        while (!socket.canReadLine()) {
            if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
                return false;
            }
        }
        // The probe socket goes out of scope here without finishing the handshake.
        return true;
    }
    // No Unix entry could be probed, so QtDBus is left to try the address itself.
    return true;
}

// One read's view of the accessibility bus: the requests, and the applications that stopped
// answering during this read.
class AtspiAccessibility::Client
{
public:
    // Opening the connection here spends from the same deadline as the later requests.
    Client(QDeadlineTimer deadline, const QDBusConnection &sessionBus)
        : m_deadline(deadline)
        , m_bus(accessibilityBus(deadline, sessionBus))
    { }

    bool isConnected() const { return m_bus.isConnected(); }
    const QDeadlineTimer &deadline() const { return m_deadline; }

    // These flags and the counter are read by AtspiAccessibility and written from every
    // AtspiElement sharing this Client, so each access locks m_mutex.
    bool timedOut()
    {
        QMutexLocker lock(&m_mutex);
        return m_timedOut;
    }

    void noteTimeout()
    {
        QMutexLocker lock(&m_mutex);
        m_timedOut = true;
    }

    // How many requests so far failed with an error other than running out of time: the bus
    // refused them, or the application or the object asked is gone.
    int failures()
    {
        QMutexLocker lock(&m_mutex);
        return m_failures;
    }

    void noteFailure()
    {
        QMutexLocker lock(&m_mutex);
        ++m_failures;
    }

    // The single path for object requests: returns the reply's arguments or nothing, and sorts
    // each failure into the tallies. A service already marked hung gets nothing back without any
    // bus traffic or tally. A spent deadline counts as a timeout.
    std::optional<QVariantList> request(const ObjectRef &object, const QString &interface,
                                        const QString &method, const QVariantList &arguments = {})
    {
        if (!m_bus.isConnected()) {
            noteFailure();
            return std::nullopt;
        }
        if (isHung(object.service)) {
            return std::nullopt;
        }
        const std::optional<int> timeout = requestTimeout(m_deadline);
        if (!timeout) {
            noteTimeout();
            return std::nullopt;
        }
        const QDBusMessage reply =
            call(m_bus, object.service, object.path, interface, method, arguments, *timeout);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return reply.arguments();
        }
        // A timeout sets the flag but is never counted among failures().
        if (isTimeout(reply)) {
            QMutexLocker lock(&m_mutex);
            m_timedOut = true;
            // Cut short by the deadline rather than by the application's own slowness, the
            // request says nothing about whether the application still answers.
            if (*timeout == AtspiAccessibility::requestTimeoutMs) {
                m_hung.insert(object.service);
            }
        } else if (interface != collectionInterface) {
            // Only the Collection request is optional: an application that does not offer it is
            // walked instead.
            noteFailure();
        }
        return std::nullopt;
    }

    // Reads a property through the Properties interface's Get and unwraps the variant it arrives
    // in; its errors are tallied like those of direct requests.
    std::optional<QVariant> property(const ObjectRef &object, const QString &interface,
                                     const QString &name)
    {
        const auto reply =
            request(object, propertiesInterface, QStringLiteral("Get"), {interface, name});
        if (!reply || reply->isEmpty()) {
            return std::nullopt;
        }
        return reply->constFirst().value<QDBusVariant>().variant();
    }

    std::optional<quint64> states(const ObjectRef &object)
    {
        const auto reply = request(object, accessibleInterface, QStringLiteral("GetState"));
        if (!reply || reply->isEmpty() || !reply->constFirst().canConvert<QDBusArgument>()) {
            return std::nullopt;
        }
        // The state set comes as two 32-bit words, low word first; e.g. words {0x10, 0x1} make
        // 0x100000010. Any other length counts as no answer.
        const QList<uint> words = qdbus_cast<QList<uint>>(reply->constFirst());
        if (words.size() != 2) {
            return std::nullopt;
        }
        return quint64(words[0]) | (quint64(words[1]) << 32);
    }

    std::optional<uint> role(const ObjectRef &object)
    {
        const auto reply = request(object, accessibleInterface, QStringLiteral("GetRole"));
        if (!reply || reply->isEmpty()) {
            return std::nullopt;
        }
        bool ok = false;
        // A reply that does not convert to an unsigned number is no answer, not role 0.
        const uint value = reply->constFirst().toUInt(&ok);
        return ok ? std::optional<uint>(value) : std::nullopt;
    }

    QStringList interfaces(const ObjectRef &object)
    {
        const auto reply = request(object, accessibleInterface, QStringLiteral("GetInterfaces"));
        return reply && !reply->isEmpty() ? reply->constFirst().toStringList() : QStringList();
    }

    // An empty list stands for both "no children" and a failed request; only failures() tells them
    // apart.
    QList<ObjectRef> children(const ObjectRef &object)
    {
        const auto reply = request(object, accessibleInterface, QStringLiteral("GetChildren"));
        return reply && !reply->isEmpty() ? objectRefs(reply->constFirst()) : QList<ObjectRef>();
    }

    // The applications the registry knows.
    QList<ObjectRef> applications()
    {
        // The registry's root object lists the registered applications as its children.
        return children(
            {QStringLiteral(ATSPI_DBUS_NAME_REGISTRY), QStringLiteral(ATSPI_DBUS_PATH_ROOT)});
    }

    // The process behind an application's connection to the bus. The bus hands out a connection
    // name only once, so the answer is kept for the life of the connection.
    std::optional<qint64> processID(const QString &service)
    {
        static QMutex cacheMutex;
        static QHash<QString, qint64> cache;
        // Keyed by this connection's name and the service, so a reopened bus never reuses process
        // ids from an earlier connection.
        const QString key = m_bus.name() + QLatin1Char(' ') + service;
        {
            QMutexLocker lock(&cacheMutex);
            if (const auto found = cache.constFind(key); found != cache.constEnd()) {
                return *found;
            }
        }
        const std::optional<int> timeout = requestTimeout(m_deadline);
        if (!timeout) {
            noteTimeout();
            return std::nullopt;
        }
        const QDBusMessage reply =
            call(m_bus, QStringLiteral("org.freedesktop.DBus"),
                 QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                 QStringLiteral("GetConnectionUnixProcessID"), {service}, *timeout);
        // Tallied like request(), but the question goes to the bus daemon itself, so a timeout
        // here marks no application as hung.
        if (isTimeout(reply)) {
            noteTimeout();
        } else if (reply.type() != QDBusMessage::ReplyMessage) {
            noteFailure();
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return std::nullopt;
        }
        // Only successful answers are cached; a failed lookup is asked again next time.
        const qint64 pid = qint64(reply.arguments().constFirst().toUInt());
        QMutexLocker lock(&cacheMutex);
        cache.insert(key, pid);
        return pid;
    }

    // The application's focused window: the one with the ACTIVE state, else, for the application
    // that owns the window manager's active window (`activeTitle` is that window's title), the
    // window that one stands for (see focusedWindowAmong).
    std::optional<ObjectRef> activeWindow(const ObjectRef &application,
                                          const std::optional<QString> &activeTitle = std::nullopt)
    {
        // Each window's states are kept on the way, 0 where unreadable, so the later passes need
        // no second GetState.
        const QList<ObjectRef> windows = children(application);
        QList<AtspiAccessibility::Window> described;
        for (const ObjectRef &window : windows) {
            const std::optional<quint64> windowStates = states(window);
            if (windowStates && hasState(*windowStates, ATSPI_STATE_ACTIVE)) {
                return window;
            }
            described.append({windowStates.value_or(0), std::nullopt});
        }
        if (!activeTitle) {
            return std::nullopt;
        }
        // Names are asked only now: an application that marks its active window needs none.
        for (qsizetype i = 0; i < windows.size(); ++i) {
            // Only showing windows are named, since focusedWindowAmong compares names only among
            // those.
            if (hasState(described[i].states, ATSPI_STATE_SHOWING)) {
                const std::optional<QVariant> name =
                    property(windows[i], accessibleInterface, QStringLiteral("Name"));
                described[i].name = name ? std::optional(name->toString()) : std::nullopt;
            }
        }
        // The first pass already returned on ACTIVE, so here the choice falls to the title or to a
        // single showing window.
        const std::optional<qsizetype> chosen =
            AtspiAccessibility::focusedWindowAmong(described, activeTitle);
        return chosen ? std::optional(windows[*chosen]) : std::nullopt;
    }

    // The element with the FOCUSED state below a window.
    std::optional<ObjectRef> focusedBelow(const ObjectRef &window, const QDeadlineTimer &deadline)
    {
        bool answered = false;
        // GetMatches comes first. If the application answered at all, even with no match, that
        // answer is final and no walk follows. A service marked hung is not walked either.
        std::optional<ObjectRef> found = focusedByCollection(window, &answered);
        if (answered || isHung(window.service)) {
            return found;
        }
        // Depth-first walk in tree order: children are reversed before being pushed, so takeLast
        // pops the first child first. E.g. children A, B, C are stored C, B, A, so A and its whole
        // subtree come before B.
        QList<ObjectRef> pending = children(window);
        std::reverse(pending.begin(), pending.end());
        // The walk stops after maxWalkedElements objects, at the deadline, or once the application
        // is marked hung. An element whose states cannot be read is skipped together with its
        // subtree.
        int walked = 0;
        while (!pending.isEmpty() && walked < maxWalkedElements && !deadline.hasExpired()
               && !isHung(window.service)) {
            const ObjectRef object = pending.takeLast();
            ++walked;
            const std::optional<quint64> objectStates = states(object);
            if (!objectStates) {
                continue;
            }
            if (hasState(*objectStates, ATSPI_STATE_FOCUSED)) {
                return object;
            }
            // Hidden parts cannot hold the focus; lists that manage their items may have
            // thousands of them.
            if (!hasState(*objectStates, ATSPI_STATE_SHOWING)
                || hasState(*objectStates, ATSPI_STATE_MANAGES_DESCENDANTS)) {
                continue;
            }
            QList<ObjectRef> below = children(object);
            std::reverse(below.begin(), below.end());
            pending.append(below);
        }
        // Only a walk cut short by the deadline counts as a timeout; running out of elements or
        // reaching the cap does not.
        if (!pending.isEmpty() && deadline.hasExpired()) {
            noteTimeout();
        }
        return std::nullopt;
    }

private:
    bool isHung(const QString &service)
    {
        QMutexLocker lock(&m_mutex);
        return m_hung.contains(service);
    }

    // One request for the first element with the FOCUSED state; `answered` tells whether the
    // application offers the interface at all.
    std::optional<ObjectRef> focusedByCollection(const ObjectRef &window, bool *answered)
    {
        // The match rule asks for the FOCUSED bit, split into two 32-bit ints like GetState's
        // words. Its attribute, role and interface parts are left empty, and it is not inverted.
        const quint64 focused = quint64(1) << int(ATSPI_STATE_FOCUSED);
        QDBusArgument rule;
        rule.beginStructure();
        rule << QList<int> {int(focused & 0xffffffffu), int(focused >> 32)};
        rule << int(ATSPI_Collection_MATCH_ALL);
        rule.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        rule.endMap();
        rule << int(ATSPI_Collection_MATCH_ALL);
        rule << QList<int> {0, 0, 0, 0}; // roles
        rule << int(ATSPI_Collection_MATCH_ALL);
        rule << QStringList(); // interfaces
        rule << int(ATSPI_Collection_MATCH_ALL);
        rule << false; // not inverted
        rule.endStructure();
        // Canonical order and at most one match, so the reply holds the first focused element or
        // none.
        const auto reply = request(
            window, collectionInterface, QStringLiteral("GetMatches"),
            {QVariant::fromValue(rule), uint(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, true});
        *answered = reply.has_value();
        if (!reply || reply->isEmpty()) {
            return std::nullopt;
        }
        const QList<ObjectRef> matches = objectRefs(reply->constFirst());
        return matches.isEmpty() ? std::nullopt : std::optional<ObjectRef>(matches.front());
    }

    QDeadlineTimer m_deadline;
    QDBusConnection m_bus;
    QMutex m_mutex;
    QSet<QString> m_hung;
    bool m_timedOut = false;
    int m_failures = 0;
};

namespace {

// An element found on the bus and read lazily: each query asks only for what it needs and keeps
// the answer. It shares the Client with the read that found it, and with it the deadline and the
// set of hung services.
class AtspiElement final : public AccessibilityElement
{
public:
    AtspiElement(std::shared_ptr<AtspiAccessibility::Client> client, ObjectRef object)
        : m_client(std::move(client))
        , m_object(std::move(object))
    { }

    // The role is stored so that loadText does not ask for it again; the password role answers
    // true, any other readable role false.
    std::optional<bool> isSecureTextField() override
    {
        const std::optional<uint> role = m_client->role(m_object);
        m_role = role;
        if (!role) {
            return std::nullopt;
        }
        return *role == uint(ATSPI_ROLE_PASSWORD_TEXT);
    }

    std::optional<QString> value() override
    {
        loadText();
        return m_text;
    }

    // When the whole text was read, the selection is cut out of it by scalar offsets. E.g. text
    // "a😀b" with range {1,1} maps scalars 1..2 to UTF-16 1..3 and returns the emoji.
    std::optional<QString> selectedText() override
    {
        const std::optional<Range> range = selectedTextRange();
        if (!range) {
            return std::nullopt;
        }
        if (range->length == 0) {
            return QString();
        }
        if (m_text) {
            const qsizetype start = Unicode::utf16OffsetForScalarOffset(*m_text, range->location);
            const qsizetype end =
                Unicode::utf16OffsetForScalarOffset(*m_text, range->location + range->length);
            return m_text->mid(start, end - start);
        }
        // The whole text could not be read: ask for the selected stretch in the element's units.
        const auto reply =
            m_client->request(m_object, textInterface, QStringLiteral("GetText"),
                              {int(m_rawSelection.first), int(m_rawSelection.second)});
        if (!reply || reply->isEmpty()) {
            return std::nullopt;
        }
        return reply->constFirst().toString();
    }

    // The service and path are what elementAt takes back, so the element can be found again on the
    // same Client.
    std::optional<Reference> reference() override
    {
        return Reference {m_object.service, m_object.path};
    }

    // Reads the MULTI_LINE and SINGLE_LINE bits from the states loadText fetched. An element
    // without the Text interface, or with neither bit set, gives no answer.
    std::optional<bool> isMultiLine() override
    {
        loadText();
        if (!m_states) {
            return std::nullopt;
        }
        if (hasState(*m_states, ATSPI_STATE_MULTI_LINE)) {
            return true;
        }
        if (hasState(*m_states, ATSPI_STATE_SINGLE_LINE)) {
            return false;
        }
        return std::nullopt;
    }

    // Worked out once per element and cached, including when the answer is none.
    std::optional<Range> selectedTextRange() override
    {
        if (m_rangeLoaded) {
            return m_range;
        }
        m_rangeLoaded = true;
        loadText();
        if (!m_isText) {
            return std::nullopt;
        }
        qint64 start = -1;
        qint64 end = -1;
        const auto count =
            m_client->request(m_object, textInterface, QStringLiteral("GetNSelections"));
        // Only the first selection is used. With none, or an unreadable one, the caret gives an
        // empty range at its offset.
        if (count && !count->isEmpty() && count->constFirst().toInt() > 0) {
            const auto selection =
                m_client->request(m_object, textInterface, QStringLiteral("GetSelection"), {0});
            if (selection && selection->size() >= 2) {
                start = selection->at(0).toLongLong();
                end = selection->at(1).toLongLong();
            }
        }
        if (start < 0 || end < 0) {
            const std::optional<QVariant> caret =
                m_client->property(m_object, textInterface, QStringLiteral("CaretOffset"));
            if (!caret || caret->toLongLong() < 0) {
                return std::nullopt;
            }
            start = end = caret->toLongLong();
        }
        // Start and end are put in order, so the length is never negative.
        if (end < start) {
            std::swap(start, end);
        }
        m_rawSelection = {start, end};
        // E.g. for a UTF-16 counting element with text "😀a", the raw selection 2..3 becomes
        // location 1, length 1.
        const qint64 location = toScalars(start);
        m_range = Range {location, toScalars(end) - location};
        return m_range;
    }

private:
    // Reads the element's kind and, for a text element, its whole text.
    void loadText()
    {
        // Runs once; every later call returns at once, whatever the first call found.
        if (m_textLoaded) {
            return;
        }
        m_textLoaded = true;
        // An element without the Text interface stays non-text and keeps no states.
        if (!m_client->interfaces(m_object).contains(textInterface)) {
            return;
        }
        if (!m_role) {
            m_role = m_client->role(m_object);
        }
        m_states = m_client->states(m_object);
        const bool editable = m_states && hasState(*m_states, ATSPI_STATE_EDITABLE);
        // Labels, links and documents also carry text, but only fields have a value to dictate
        // into.
        static const QList<uint> textRoles = {
            uint(ATSPI_ROLE_TEXT), uint(ATSPI_ROLE_ENTRY), uint(ATSPI_ROLE_TERMINAL),
            uint(ATSPI_ROLE_DOCUMENT_TEXT), uint(ATSPI_ROLE_PASSWORD_TEXT)};
        // Either the EDITABLE state or one of the field roles makes the element a text field.
        if (!editable && !(m_role && textRoles.contains(*m_role))) {
            return;
        }
        m_isText = true;
        const std::optional<QVariant> count =
            m_client->property(m_object, textInterface, QStringLiteral("CharacterCount"));
        // An unreadable or negative count leaves m_text empty while the element stays text;
        // offsets then stay in the element's own units.
        if (!count || count->toLongLong() < 0) {
            return;
        }
        const qint64 characters = count->toLongLong();
        // Zero characters gives an empty string without calling GetText.
        if (characters == 0) {
            m_text = QString();
            return;
        }
        const auto reply = m_client->request(m_object, textInterface, QStringLiteral("GetText"),
                                             {0, int(std::min<qint64>(characters, INT_MAX))});
        if (!reply || reply->isEmpty()) {
            return;
        }
        m_text = reply->constFirst().toString();
        // E.g. "😀" reported as 2 characters is 2 UTF-16 units but 1 scalar, so the element counts
        // UTF-16; reported as 1, it counts code points.
        m_utf16 = AtspiAccessibility::countsUtf16CodeUnits(*m_text, characters);
    }

    // An offset in the element's own units as Unicode scalars into its text.
    qint64 toScalars(qint64 offset) const
    {
        // Without text there is nothing to convert against, so the offset passes through
        // unchanged.
        if (!m_text) {
            return offset;
        }
        if (m_utf16) {
            return Unicode::scalarOffsetForUtf16Offset(*m_text, offset);
        }
        // Code-point offsets already are scalars and are only clamped into the text; e.g. 12 in a
        // 5-scalar text gives 5.
        return std::clamp<qint64>(offset, 0, Unicode::scalarCount(*m_text));
    }

    std::shared_ptr<AtspiAccessibility::Client> m_client;
    ObjectRef m_object;
    std::optional<uint> m_role;
    std::optional<quint64> m_states;
    bool m_textLoaded = false;
    bool m_isText = false;
    std::optional<QString> m_text;
    bool m_utf16 = false;
    bool m_rangeLoaded = false;
    std::optional<Range> m_range;
    // The selection as the element reported it, used for GetText when the whole text could not be
    // read.
    std::pair<qint64, qint64> m_rawSelection {0, 0};
};

} // namespace

// No overall deadline, and the process's own session bus.
AtspiAccessibility::AtspiAccessibility()
    : m_deadline(QDeadlineTimer::Forever)
    , m_sessionBus(QDBusConnection::sessionBus())
{ }

AtspiAccessibility::AtspiAccessibility(std::chrono::milliseconds budget, QDBusConnection sessionBus)
    : m_deadline(budget)
    , m_sessionBus(std::move(sessionBus))
{ }

AtspiAccessibility::~AtspiAccessibility() = default;

// Shared by the session-bus calls; a spent budget marks the object timed out.
std::optional<int> AtspiAccessibility::sessionBusTimeout()
{
    const std::optional<int> timeout = requestTimeout(m_deadline);
    if (!timeout) {
        m_timedOut = true;
    }
    return timeout;
}

// m_failed is reset first, so it reflects only this call. The Client, and with it the
// accessibility-bus connection, is made only once the status says the bus is on.
bool AtspiAccessibility::isTrusted()
{
    m_failed = false;
    const std::optional<int> timeout = sessionBusTimeout();
    if (!timeout) {
        return false;
    }
    const QDBusMessage reply = call(m_sessionBus, a11yBusService, a11yBusPath, propertiesInterface,
                                    QStringLiteral("GetAll"), {statusInterface}, *timeout);
    if (isTimeout(reply)) {
        m_timedOut = true;
        return false;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // A missing org.a11y.Bus service is a plain "not trusted"; any other error counts as a
        // failure.
        m_failed = !isServiceMissing(reply);
        return false;
    }
    const QVariantMap status = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    const bool enabled = status.value(QStringLiteral("IsEnabled")).toBool()
        || status.value(QStringLiteral("ScreenReaderEnabled")).toBool();
    if (!enabled) {
        return false;
    }
    if (!m_client) {
        m_client = std::make_shared<Client>(m_deadline, m_sessionBus);
    }
    // Switched on, yet its bus cannot be reached: what has the focus stays unknown.
    m_failed = !m_client->isConnected();
    return !m_failed;
}

// The application argument is unused; a timeout is noted, while other errors are ignored.
void AtspiAccessibility::requestAccessibilityTree(const FrontmostApplication &)
{
    const std::optional<int> timeout = sessionBusTimeout();
    if (!timeout) {
        return;
    }
    const QDBusMessage reply = call(
        m_sessionBus, a11yBusService, a11yBusPath, propertiesInterface, QStringLiteral("Set"),
        {statusInterface, QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))},
        *timeout);
    if (isTimeout(reply)) {
        m_timedOut = true;
    }
}

// Without a Client or a process id there is nothing to match. Applications are tried in registry
// order, and the first matching one whose chosen window has a readable name wins.
std::optional<QString>
AtspiAccessibility::focusedWindowTitle(const FrontmostApplication &application)
{
    if (!m_client || !application.processIdentifier) {
        return std::nullopt;
    }
    for (const ObjectRef &candidate : m_client->applications()) {
        if (m_client->processID(candidate.service) != application.processIdentifier) {
            continue;
        }
        if (const std::optional<ObjectRef> window =
                m_client->activeWindow(candidate, application.windowTitle.value_or(QString()))) {
            const std::optional<QVariant> name =
                m_client->property(*window, accessibleInterface, QStringLiteral("Name"));
            if (name) {
                return name->toString();
            }
        }
    }
    return std::nullopt;
}

std::unique_ptr<AccessibilityElement>
AtspiAccessibility::focusedElement(const std::optional<FrontmostApplication> &application)
{
    m_failed = false;
    if (!m_client) {
        return nullptr;
    }
    // Failures are counted from here, so only those of this search turn "nothing found" into a
    // failure.
    const int failuresBefore = m_client->failures();
    // Nothing found because a request failed on the way says nothing about the focus.
    const auto notFound = [&]() -> std::unique_ptr<AccessibilityElement> {
        m_failed = m_client->failures() != failuresBefore;
        return nullptr;
    };
    // The search gets searchBudgetMs, or what is left of the object's budget if that ends sooner.
    QDeadlineTimer deadline(searchBudgetMs);
    if (!m_deadline.isForever() && m_deadline.deadlineNSecs() < deadline.deadlineNSecs()) {
        deadline = m_deadline;
    }
    QList<ObjectRef> frontmost;
    QList<ObjectRef> others;
    // Each application's process id is asked, and cached, to split the frontmost one from the
    // rest, keeping registry order within each list.
    for (const ObjectRef &candidate : m_client->applications()) {
        const bool isFrontmost = application && application->processIdentifier
            && m_client->processID(candidate.service) == application->processIdentifier;
        (isFrontmost ? frontmost : others).append(candidate);
    }
    // The frontmost application when it is on the bus; otherwise (it has no accessibility, or its
    // process id is not ours to compare, as in a sandbox) whichever application has the active
    // window.
    const QList<ObjectRef> &candidates = frontmost.isEmpty() ? others : frontmost;
    // The frontmost application's windows are known to hold the active one even when none says
    // so; another application's are only when one has the ACTIVE state.
    const std::optional<QString> activeTitle = frontmost.isEmpty()
        ? std::nullopt
        : std::optional(application->windowTitle.value_or(QString()));
    // The first candidate whose chosen window holds a focused element wins; a candidate with no
    // window is skipped.
    for (const ObjectRef &candidate : candidates) {
        if (deadline.hasExpired()) {
            m_client->noteTimeout();
            break;
        }
        const std::optional<ObjectRef> window = m_client->activeWindow(candidate, activeTitle);
        if (!window) {
            continue;
        }
        if (const std::optional<ObjectRef> focused = m_client->focusedBelow(*window, deadline)) {
            // The element shares the Client, so its later reads use the same deadline and hung
            // set.
            return std::make_unique<AtspiElement>(m_client, *focused);
        }
    }
    return notFound();
}

// Any reference is wrapped without asking the bus whether it still exists; a failure shows on the
// element's first query.
std::unique_ptr<AccessibilityElement>
AtspiAccessibility::elementAt(const AccessibilityElement::Reference &reference)
{
    if (!m_client) {
        return nullptr;
    }
    return std::make_unique<AtspiElement>(m_client, ObjectRef {reference.service, reference.path});
}

// True if a session-bus call or any Client request ran out of time.
bool AtspiAccessibility::timedOut()
{
    return m_timedOut || (m_client && m_client->timedOut());
}

bool AtspiAccessibility::failed()
{
    return m_failed;
}

// ACTIVE wins first, in list order. Otherwise, e.g. showing windows "Doc" and "Tools" with title
// "Tools" choose "Tools". With an empty title those two choose nothing, while a single showing
// window would be chosen.
std::optional<qsizetype> AtspiAccessibility::focusedWindowAmong(const QList<Window> &windows,
                                                               const std::optional<QString> &activeTitle)
{
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (hasState(windows[i].states, ATSPI_STATE_ACTIVE)) {
            return i;
        }
    }
    if (!activeTitle) {
        return std::nullopt;
    }
    std::optional<qsizetype> onlyShowing;
    int showing = 0;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (!hasState(windows[i].states, ATSPI_STATE_SHOWING)) {
            continue;
        }
        // An empty title never matches by name, leaving only the single-showing-window rule.
        if (!activeTitle->isEmpty() && windows[i].name == *activeTitle) {
            return i;
        }
        ++showing;
        onlyShowing = i;
    }
    return showing == 1 ? onlyShowing : std::nullopt;
}

// UTF-16 counting is assumed only when the count equals the UTF-16 length but not the scalar
// count. For text without surrogate pairs both counts agree, and code points are assumed.
bool AtspiAccessibility::countsUtf16CodeUnits(const QString &text, qint64 characterCount)
{
    return text.size() == characterCount && Unicode::scalarCount(text) != characterCount;
}
