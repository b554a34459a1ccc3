#include "Platform/X11/X11Pasteboard.h"

#include "Platform/Linux/FreedMemory.h"
#include "Platform/Linux/LinuxProgramKinship.h"
#include "Platform/X11/X11ClientApplications.h"
#include "Platform/X11/X11IncrementalSender.h"

#include <QFuture>
#include <QElapsedTimer>
#include <QHash>
#include <QPromise>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <coroutine>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Snapshot = Pasteboard::Snapshot;
using Item = Pasteboard::Item;
using Entry = Pasteboard::Entry;
using ReadPromise = QPromise<std::optional<Snapshot>>;

struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;

// Events handled in one go before the thread's other work (a call from the main thread, a
// resumed read) gets its turn: a client that floods the owner with requests must not hold up the
// paste that is writing its words.
constexpr qsizetype drainBatch = 256;
// Events handled since memory was last given back after which a quiet moment gives it back: a
// flood of requests leaves the allocator holding what it took.
constexpr qint64 floodEvents = 50000;
// Pairs of one MULTIPLE request served at most: applications ask for a few types at once; more is
// no application's request, and each pair is a property written to the requestor.
constexpr qsizetype largestMultiple = 1024;
// A connection that could not be opened again is retried at most this often.
constexpr int reconnectPauseMs = 1000;
// Conversions of one read that run at once, each into a property of its own. Every target is a
// round trip to the owner: side by side, an owner with many targets answers in about the time of
// its slowest one rather than of all of them added up.
constexpr qsizetype parallelConversions = 8;
// Largest property written in one piece; larger data goes by INCR in pieces of this size.
constexpr qsizetype largestPiece = 256 * 1024;

// One wait for an event matching a predicate, with a time-out.
struct EventWait
{
    std::function<bool(const xcb_generic_event_t *)> match;
    // Waits of one read share a group: an event for one of them shows the owner is still at work.
    quint64 group = 0;
    std::coroutine_handle<> handle;
    // A copy of the matched event; empty after a time-out.
    QByteArray event;
    QTimer timer;
    bool done = false;
};

// A property's value as read.
struct Property
{
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 8;
    QByteArray data;
};

// Content this process answers requests with: its entries and the atom of each entry's type.
struct Served
{
    Item item;
    QList<xcb_atom_t> atoms;
};

// Content answered to one application only (or to every one, for application 0).
struct PrivateServed
{
    quint64 id = 0;
    quint64 application = 0;
    Served content;
    // Another application may fetch it for the named one; those that did.
    bool standIn = false;
    QSet<quint64> adopted;
};

// What one request is answered with, and whose fetch it is.
struct Answer
{
    const Served *content = nullptr;
    // Set when the content is a private item.
    std::optional<quint64> privateId;
};

// One answer handed to a requestor, counted once it went out.
struct Fetch
{
    xcb_window_t requestor = XCB_WINDOW_NONE;
    std::optional<quint64> privateId;
    // Data other than a marker: a fetch of the shared content.
    bool data = false;
    // The item's text under one of its names.
    bool text = false;
};

// What an owner did with one conversion of a read.
struct Conversion
{
    enum class Outcome { answered, refused, failed };
    Outcome outcome = Outcome::failed;
    Entry entry;
};

} // namespace

class X11Pasteboard::Engine : public QObject
{
public:
    Engine(xcb_connection_t *connection, std::unique_ptr<ProgramKinship> kinship)
        : m_connection(connection)
        , m_kinship(std::move(kinship))
    { }

    ~Engine() override
    {
        if (m_connection) {
            xcb_disconnect(m_connection);
        }
    }

    // Runs on the engine's thread.
    bool init();
    void shutdown();

    qint64 changeCount()
    {
        ensureConnected();
        if (connected()) {
            sync();
            // The round trip is where a connection the server closed shows.
            ensureConnected();
        }
        if (connected()) {
            takeOwnerChanges();
        }
        return m_changeCount;
    }

    bool write(const Snapshot &items);
    void clear();
    void read(std::shared_ptr<ReadPromise> promise);

    qint64 contentReads() const { return m_contentReads; }

    // How many of the content reads came from the application that made `window`.
    qint64 contentReadsFrom(quint64 window)
    {
        const quint64 application = applicationOf(window);
        return application == 0 ? 0 : m_readers.value(application);
    }

    quint64 applicationOf(quint64 window)
    {
        ensureConnected();
        if (!connected() || window > std::numeric_limits<xcb_window_t>::max()) {
            return 0;
        }
        const quint64 application = m_applications->ofWindow(xcb_window_t(window));
        scheduleDrain();
        return application;
    }

    void setPrivateItems(const QList<PrivateItem> &items);
    qint64 privateFetches(quint64 id) const { return m_privateFetches.value(id); }
    bool ownsContent();

    // Asks the clipboard manager to keep the shared content; the future tells whether it did.
    std::future<bool> startHandover();
    void endHandover();

private:
    class WaitAwaiter
    {
    public:
        WaitAwaiter(Engine *engine, quint64 group,
                    std::function<bool(const xcb_generic_event_t *)> match)
            : m_engine(engine)
            , m_wait(std::make_shared<EventWait>())
        {
            m_wait->match = std::move(match);
            m_wait->group = group;
        }
        bool await_ready() const { return !m_engine->connected(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_wait->handle = handle;
            m_engine->addWait(m_wait);
        }
        QByteArray await_resume() const { return m_wait->event; }

    private:
        Engine *m_engine;
        std::shared_ptr<EventWait> m_wait;
    };

    // The connection takes requests (it may not be set up yet).
    bool open() const { return m_connection && !xcb_connection_has_error(m_connection); }
    bool connected() const { return m_ready && open(); }
    bool setUp();
    void ensureConnected();
    void loseConnection();
    void offerAgain();
    // Whether a property of `bytes` fits in one request to the server: a longer one makes xcb
    // close the connection.
    bool fits(qsizetype bytes) const { return bytes <= m_largestProperty; }

    xcb_atom_t atom(const QString &name);
    void internAll(const QStringList &names);
    QString atomName(xcb_atom_t atom);
    void nameAll(const QList<xcb_atom_t> &atoms);

    void sync();
    void scheduleDrain();
    void drain();
    void takeOwnerChanges();
    bool isOwnerChange(const xcb_generic_event_t *event) const;
    void handle(const xcb_generic_event_t *event);
    void addWait(const std::shared_ptr<EventWait> &wait);
    void finishWait(const std::shared_ptr<EventWait> &wait, const xcb_generic_event_t *event);

    std::optional<xcb_timestamp_t> serverTime();
    xcb_window_t selectionOwner() { return selectionOwner(m_clipboard); }
    xcb_window_t selectionOwner(xcb_atom_t selection);
    std::optional<Property> getProperty(xcb_window_t window, xcb_atom_t property, bool remove,
                                        qsizetype largest = qsizetype(0x1fffffff) * 4);

    QCoro::Task<> runReads();
    QCoro::Task<std::optional<Snapshot>> readContent();
    xcb_atom_t readProperty(qsizetype index);
    QCoro::Task<> convertEach(const QList<xcb_atom_t> &targets, QList<Conversion> &conversions,
                              qsizetype &next, xcb_atom_t property, quint64 group);
    QCoro::Task<Conversion> convert(xcb_atom_t target, xcb_atom_t property, quint64 group);

    void onOwnerChange(const xcb_xfixes_selection_notify_event_t *event);
    Served served(const Item &item);
    void internTypes(Served &content);
    void onSelectionRequest(const xcb_selection_request_event_t *request);
    Answer answerFor(xcb_window_t requestor, xcb_atom_t target);
    bool belongsTo(const PrivateServed &item, quint64 application);
    bool requestorExists(xcb_window_t requestor);
    void forgetClients();
    bool serveTarget(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                     QList<Fetch> &fetches);
    bool serveTargets(xcb_window_t requestor, const Answer &answer, xcb_atom_t property);
    bool serveMultiple(xcb_window_t requestor, xcb_atom_t property, QList<Fetch> &fetches);
    void count(const Fetch &fetch);
    void onHandoverAnswer(const xcb_selection_notify_event_t *notify);
    void loseOwnership();
    void checkOwnership();

    xcb_connection_t *m_connection = nullptr;
    // The connection is set up (window, atoms, selection input); false once it broke until a new
    // one is.
    bool m_ready = false;
    bool m_shutDown = false;
    // Grows with every connection: work begun on an earlier one is abandoned.
    quint64 m_generation = 0;
    QElapsedTimer m_sinceReconnect;
    bool m_reconnectDue = false;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    uint8_t m_xfixesFirstEvent = 0;
    qsizetype m_largestProperty = 0;
    QSocketNotifier *m_notifier = nullptr;
    std::unique_ptr<X11ClientApplications> m_applications;
    std::unique_ptr<ProgramKinship> m_kinship;
    // The rule's verdicts on (item's application, requestor's application), while the processes
    // they name are known to be the same: a flood of requests reads no process twice.
    QHash<QPair<quint64, quint64>, bool> m_kin;
    // Requestor windows the server said exist, while this ownership lasts.
    QSet<xcb_window_t> m_liveRequestors;
    std::unique_ptr<X11IncrementalSender> m_sender;
    bool m_drainScheduled = false;
    std::deque<Event> m_stash;
    QList<std::shared_ptr<EventWait>> m_waits;
    qint64 m_handledSinceGiveBack = 0;

    QHash<QString, xcb_atom_t> m_atoms;
    QHash<xcb_atom_t, QString> m_names;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_multiple = XCB_ATOM_NONE;
    xcb_atom_t m_timestamp = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_atomPair = XCB_ATOM_NONE;
    xcb_atom_t m_null = XCB_ATOM_NONE;
    xcb_atom_t m_clipboardManager = XCB_ATOM_NONE;
    xcb_atom_t m_saveTargets = XCB_ATOM_NONE;
    xcb_atom_t m_saveProperty = XCB_ATOM_NONE;
    // The properties conversions are delivered into, one per conversion running at once.
    QList<xcb_atom_t> m_readProperties;
    xcb_atom_t m_timeProperty = XCB_ATOM_NONE;
    QList<xcb_atom_t> m_metaTargets;

    qint64 m_changeCount = 0;
    // Ownership changes this process made and already counted: (owner, time).
    QList<QPair<xcb_window_t, xcb_timestamp_t>> m_ownChanges;

    bool m_owned = false;
    xcb_timestamp_t m_ownTime = 0;
    // The server reported this process's connection closing as a change of owner.
    bool m_ownCloseCounted = false;
    // What everyone is answered with, unless a private item names their application.
    Served m_shared;
    // What this process offered everyone when its connection was lost, offered again on the next.
    std::optional<Item> m_offerAgain;
    QList<PrivateServed> m_privates;
    QHash<quint64, qint64> m_privateFetches;

    // Fetches of the shared content since the last write, in all and per application.
    qint64 m_contentReads = 0;
    QHash<quint64, qint64> m_readers;
    // The applications that fetched the shared content's text from this process's current
    // ownership and from the one before it: no stand-in for anyone. A clipboard manager reads at
    // each change of owner, and a paste takes the clipboard anew just before its keys.
    QSet<quint64> m_textReaders;

    // The clipboard manager's answer to a handover under way.
    std::shared_ptr<std::promise<bool>> m_handover;

    std::deque<std::shared_ptr<ReadPromise>> m_reads;
    bool m_reading = false;
    quint64 m_lastGroup = 0;
};

namespace {

// The text types applications ask for, derived from UTF-8 plain text when an item lacks them.
Item withTextAliases(Item item)
{
    const auto text = std::find_if(item.cbegin(), item.cend(), [](const Entry &entry) {
        return entry.type == Pasteboard::plainTextType;
    });
    if (text == item.cend()) {
        return item;
    }
    const QByteArray utf8 = text->data;
    const auto has = [&item](const QString &type) {
        return std::any_of(item.cbegin(), item.cend(),
                           [&type](const Entry &entry) { return entry.type == type; });
    };
    Item aliases;
    if (!has(QStringLiteral("UTF8_STRING"))) {
        aliases.append({QStringLiteral("UTF8_STRING"), utf8, {}, 8});
    }
    if (!has(QStringLiteral("text/plain"))) {
        aliases.append({QStringLiteral("text/plain"), utf8, {}, 8});
    }
    if (!has(QStringLiteral("TEXT"))) {
        aliases.append({QStringLiteral("TEXT"), utf8, QStringLiteral("UTF8_STRING"), 8});
    }
    const QString decoded = QString::fromUtf8(utf8);
    const bool latin1 =
        std::all_of(decoded.cbegin(), decoded.cend(), [](QChar c) { return c.unicode() <= 0xff; });
    if (latin1 && !has(QStringLiteral("STRING"))) {
        aliases.append({QStringLiteral("STRING"), decoded.toLatin1(), {}, 8});
    }
    return item + aliases;
}

// X11 has one item: the entries of every item, each type once, the first occurrence winning.
Item merged(const Snapshot &items)
{
    Item result;
    for (const Item &item : items) {
        for (const Entry &entry : item) {
            const bool known =
                std::any_of(result.cbegin(), result.cend(),
                            [&entry](const Entry &e) { return e.type == entry.type; });
            if (!known && !entry.type.isEmpty()) {
                result.append(entry);
            }
        }
    }
    return result;
}

int validFormat(int bits)
{
    return bits == 16 || bits == 32 ? bits : 8;
}

// Types written beside a text to make clipboard managers look and leave. They carry no text: a
// manager asking for them is no paste.
bool isMarker(const QString &type)
{
    static const QStringList markers {
        QStringLiteral("org.nspasteboard.TransientType"),
        QStringLiteral("org.nspasteboard.ConcealedType"),
        QStringLiteral("org.nspasteboard.AutoGeneratedType"),
        QStringLiteral("x-kde-passwordManagerHint"),
    };
    return markers.contains(type);
}

// Whether the entry hands over the item's plain text, under whichever name the requestor used.
bool carriesText(const Entry &entry, const Item &item)
{
    if (isMarker(entry.type)) {
        return false;
    }
    static const QStringList textNames {
        QStringLiteral("UTF8_STRING"),
        QStringLiteral("STRING"),
        QStringLiteral("TEXT"),
        QStringLiteral("COMPOUND_TEXT"),
    };
    if (textNames.contains(entry.type)
        || entry.type.startsWith(QStringLiteral("text/plain"), Qt::CaseInsensitive)) {
        return true;
    }
    const auto text = std::find_if(item.cbegin(), item.cend(), [](const Entry &e) {
        return e.type == Pasteboard::plainTextType;
    });
    return text != item.cend() && !text->data.isEmpty() && entry.data == text->data;
}

} // namespace

bool X11Pasteboard::Engine::init()
{
    m_ready = m_connection && !xcb_connection_has_error(m_connection) && setUp();
    return m_ready;
}

bool X11Pasteboard::Engine::setUp()
{
    const xcb_query_extension_reply_t *xfixes =
        xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
        return false;
    }
    m_xfixesFirstEvent = xfixes->first_event;
    m_applications = std::make_unique<X11ClientApplications>(m_connection);
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
    if (!version || version->major_version < 1) {
        return false;
    }

    // Atoms belong to the server: a new connection may reach a server that started anew.
    m_atoms.clear();
    m_names.clear();
    m_readProperties.clear();
    internAll({QStringLiteral("CLIPBOARD"), QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
               QStringLiteral("TIMESTAMP"), QStringLiteral("INCR"), QStringLiteral("ATOM_PAIR"),
               QStringLiteral("NULL"), QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),
               QStringLiteral("INSERT_SELECTION"), QStringLiteral("INSERT_PROPERTY"),
               QStringLiteral("CLIPBOARD_MANAGER"), QStringLiteral("_SONORVELLE_CLIPBOARD"),
               QStringLiteral("_SONORVELLE_TIME"), QStringLiteral("_SONORVELLE_SAVE")});
    m_clipboard = atom(QStringLiteral("CLIPBOARD"));
    m_targets = atom(QStringLiteral("TARGETS"));
    m_multiple = atom(QStringLiteral("MULTIPLE"));
    m_timestamp = atom(QStringLiteral("TIMESTAMP"));
    m_incr = atom(QStringLiteral("INCR"));
    m_atomPair = atom(QStringLiteral("ATOM_PAIR"));
    m_null = atom(QStringLiteral("NULL"));
    m_clipboardManager = atom(QStringLiteral("CLIPBOARD_MANAGER"));
    m_saveTargets = atom(QStringLiteral("SAVE_TARGETS"));
    m_saveProperty = atom(QStringLiteral("_SONORVELLE_SAVE"));
    m_readProperties = {atom(QStringLiteral("_SONORVELLE_CLIPBOARD"))};
    m_timeProperty = atom(QStringLiteral("_SONORVELLE_TIME"));
    m_metaTargets = {m_targets,
                     m_multiple,
                     m_timestamp,
                     m_saveTargets,
                     atom(QStringLiteral("DELETE")),
                     atom(QStringLiteral("INSERT_SELECTION")),
                     atom(QStringLiteral("INSERT_PROPERTY"))};
    if (std::find(m_metaTargets.cbegin(), m_metaTargets.cend(), xcb_atom_t(XCB_ATOM_NONE))
            != m_metaTargets.cend()
        || m_clipboardManager == XCB_ATOM_NONE || m_saveProperty == XCB_ATOM_NONE
        || m_null == XCB_ATOM_NONE) {
        return false;
    }

    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    const uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      values);
    xcb_xfixes_select_selection_input(m_connection, m_window, m_clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // A client that closes takes its top-level windows with it, and its slot (the bits of its
    // window ids) may go to the next program that connects: the requestors' applications are
    // remembered per slot only until then.
    const uint32_t rootEvents[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, rootEvents);
    // A ChangeProperty request carries 24 bytes besides the data, 28 with a big request's length.
    const qsizetype maximumRequest = qsizetype(xcb_get_maximum_request_length(m_connection)) * 4;
    m_largestProperty = maximumRequest - 32;
    m_sender = std::make_unique<X11IncrementalSender>(
        m_connection, m_incr, std::clamp<qsizetype>(maximumRequest - 1024, 4096, largestPiece));
    sync();
    if (xcb_connection_has_error(m_connection)) {
        return false;
    }
    m_ready = true;
    // The private items name their types in atoms of this server.
    for (PrivateServed &candidate : m_privates) {
        internTypes(candidate.content);
    }

    m_notifier =
        new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    scheduleDrain();
    return true;
}

void X11Pasteboard::Engine::ensureConnected()
{
    if (m_shutDown) {
        return;
    }
    if (m_ready && xcb_connection_has_error(m_connection)) {
        loseConnection();
    }
    if (m_ready) {
        return;
    }
    if (m_sinceReconnect.isValid() && m_sinceReconnect.elapsed() < reconnectPauseMs) {
        if (!m_reconnectDue) {
            m_reconnectDue = true;
            QTimer::singleShot(reconnectPauseMs - m_sinceReconnect.elapsed(), this, [this] {
                m_reconnectDue = false;
                ensureConnected();
            });
        }
        return;
    }
    // A connection the server closed (a client killed it, or a request it could not take) is
    // opened again: this process keeps answering and reading the clipboard.
    m_sinceReconnect.start();
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection) || !setUp()) {
        m_ready = false;
        m_applications.reset();
        m_sender.reset();
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    offerAgain();
}

void X11Pasteboard::Engine::offerAgain()
{
    // What the user had copied was this process's to serve when the connection went: the
    // clipboard is empty now, and nobody else would hand it out until the next paste.
    const std::optional<Item> lost = std::exchange(m_offerAgain, std::nullopt);
    if (lost && selectionOwner() == XCB_WINDOW_NONE) {
        write({*lost});
    }
}

void X11Pasteboard::Engine::loseConnection()
{
    // Whatever this process owned went with the connection: that is a change of the clipboard,
    // and no request of the old connection is answered any more.
    m_ready = false;
    ++m_generation;
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_sender.reset();
    m_applications.reset();
    m_stash.clear();
    m_ownChanges.clear();
    endHandover();
    const auto waits = m_waits;
    for (const auto &wait : waits) {
        finishWait(wait, nullptr);
    }
    if (m_owned) {
        m_offerAgain = m_shared.item;
    }
    loseOwnership();
    if (!m_ownCloseCounted) {
        ++m_changeCount;
    }
    m_ownCloseCounted = false;
    m_window = XCB_WINDOW_NONE;
}

void X11Pasteboard::Engine::shutdown()
{
    m_shutDown = true;
    delete m_notifier;
    m_notifier = nullptr;
    m_sender.reset();
    if (m_handover) {
        m_handover->set_value(false);
        m_handover.reset();
    }
    // Waiting readers get their answer; their coroutines are abandoned with the thread.
    for (const auto &wait : std::as_const(m_waits)) {
        wait->done = true;
        wait->timer.stop();
    }
    m_waits.clear();
    for (const auto &promise : m_reads) {
        promise->addResult(std::nullopt);
        promise->finish();
    }
    m_reads.clear();
    if (connected() && m_window != XCB_WINDOW_NONE) {
        // Waited for: the clipboard is nobody's by the time this object is gone, not at some
        // later moment when the server gets to it.
        xcb_destroy_window(m_connection, m_window);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                            nullptr));
    }
}

xcb_atom_t X11Pasteboard::Engine::atom(const QString &name)
{
    if (const auto it = m_atoms.constFind(name); it != m_atoms.cend()) {
        return *it;
    }
    internAll({name});
    return m_atoms.value(name, XCB_ATOM_NONE);
}

void X11Pasteboard::Engine::internAll(const QStringList &names)
{
    if (!open()) {
        return;
    }
    QList<QPair<QString, xcb_intern_atom_cookie_t>> cookies;
    for (const QString &name : names) {
        if (!m_atoms.contains(name)) {
            const QByteArray latin1 = name.toLatin1();
            cookies.append(
                {name,
                 xcb_intern_atom(m_connection, 0, quint16(latin1.size()), latin1.constData())});
        }
    }
    for (const auto &[name, cookie] : std::as_const(cookies)) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        if (reply && reply->atom != XCB_ATOM_NONE) {
            m_atoms.insert(name, reply->atom);
            m_names.insert(reply->atom, name);
        }
    }
    scheduleDrain();
}

QString X11Pasteboard::Engine::atomName(xcb_atom_t atom)
{
    if (atom == XCB_ATOM_NONE) {
        return {};
    }
    nameAll({atom});
    return m_names.value(atom);
}

void X11Pasteboard::Engine::nameAll(const QList<xcb_atom_t> &atoms)
{
    if (!open()) {
        return;
    }
    QList<QPair<xcb_atom_t, xcb_get_atom_name_cookie_t>> cookies;
    for (const xcb_atom_t atom : atoms) {
        if (atom != XCB_ATOM_NONE && !m_names.contains(atom)) {
            cookies.append({atom, xcb_get_atom_name(m_connection, atom)});
        }
    }
    for (const auto &[atom, cookie] : std::as_const(cookies)) {
        Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(m_connection, cookie, nullptr));
        if (reply) {
            const QString name = QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                     xcb_get_atom_name_name_length(reply.get()));
            m_names.insert(atom, name);
            m_atoms.insert(name, atom);
        }
    }
    scheduleDrain();
}

void X11Pasteboard::Engine::sync()
{
    // A round trip: every event the server generated before it is in xcb's queue afterwards.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    scheduleDrain();
}

void X11Pasteboard::Engine::scheduleDrain()
{
    // Events that xcb read while waiting for a reply sit in its queue without waking the socket
    // notifier again.
    if (m_drainScheduled) {
        return;
    }
    m_drainScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
}

void X11Pasteboard::Engine::drain()
{
    m_drainScheduled = false;
    if (!m_ready || !m_connection) {
        return;
    }
    qsizetype handled = 0;
    for (; handled < drainBatch; ++handled) {
        Event event;
        if (!m_stash.empty()) {
            event = std::move(m_stash.front());
            m_stash.pop_front();
        } else if (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection)) {
            event.reset(raw);
        } else {
            break;
        }
        handle(event.get());
    }
    m_handledSinceGiveBack += handled;
    if (xcb_connection_has_error(m_connection)) {
        ensureConnected();
        return;
    }
    if (handled == drainBatch) {
        // More may wait: the rest after what the thread was asked to do meanwhile.
        scheduleDrain();
        return;
    }
    if (m_handledSinceGiveBack >= floodEvents) {
        m_handledSinceGiveBack = 0;
        FreedMemory::giveBackInBackground();
    }
}

bool X11Pasteboard::Engine::isOwnerChange(const xcb_generic_event_t *event) const
{
    // Any client can send any event; the server's own carry no send-event flag.
    return event->response_type == m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY;
}

void X11Pasteboard::Engine::takeOwnerChanges()
{
    // The events read so far may wait behind many requests: the changes of owner among them are
    // counted now, so that the count a caller reads covers every change made before it asked.
    while (xcb_generic_event_t *raw = xcb_poll_for_queued_event(m_connection)) {
        m_stash.emplace_back(raw);
    }
    for (auto it = m_stash.begin(); it != m_stash.end();) {
        if (isOwnerChange(it->get())) {
            const Event event = std::move(*it);
            it = m_stash.erase(it);
            onOwnerChange(reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event.get()));
        } else {
            ++it;
        }
    }
    scheduleDrain();
}

void X11Pasteboard::Engine::handle(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
        // An error: a requestor window that vanished during a transfer, for example.
        return;
    }
    if (type == m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        if (isOwnerChange(event)) {
            onOwnerChange(reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event));
        }
        return;
    }
    switch (type) {
    case XCB_SELECTION_REQUEST:
        onSelectionRequest(reinterpret_cast<const xcb_selection_request_event_t *>(event));
        return;
    case XCB_SELECTION_CLEAR: {
        const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        if (clear->selection == m_clipboard && clear->owner == m_window) {
            checkOwnership();
        }
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const xcb_window_t window =
            reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
        m_applications->forgetClientOf(window);
        m_liveRequestors.remove(window);
        // The process behind a closed client may be gone, and its id taken by another.
        m_kin.clear();
        return;
    }
    case XCB_PROPERTY_NOTIFY:
        if (m_sender) {
            m_sender->onPropertyNotify(
                reinterpret_cast<const xcb_property_notify_event_t *>(event));
        }
        break;
    case XCB_SELECTION_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        if (notify->selection == m_clipboardManager) {
            onHandoverAnswer(notify);
            return;
        }
        break;
    }
    default:
        break;
    }
    const auto waits = m_waits;
    for (const auto &wait : waits) {
        if (!wait->done && wait->match(event)) {
            finishWait(wait, event);
            for (const auto &other : std::as_const(m_waits)) {
                if (other->group == wait->group) {
                    other->timer.start(readPatience);
                }
            }
            return;
        }
    }
}

void X11Pasteboard::Engine::addWait(const std::shared_ptr<EventWait> &wait)
{
    m_waits.append(wait);
    wait->timer.setSingleShot(true);
    std::weak_ptr<EventWait> weak = wait;
    QObject::connect(&wait->timer, &QTimer::timeout, this, [this, weak] {
        if (auto strong = weak.lock()) {
            finishWait(strong, nullptr);
        }
    });
    wait->timer.start(readPatience);
    scheduleDrain();
}

void X11Pasteboard::Engine::finishWait(const std::shared_ptr<EventWait> &wait,
                                       const xcb_generic_event_t *event)
{
    if (wait->done) {
        return;
    }
    wait->done = true;
    wait->timer.stop();
    if (event) {
        wait->event = QByteArray(reinterpret_cast<const char *>(event), 32);
    }
    m_waits.removeOne(wait);
    // Resumed from the event loop, never from inside drain().
    QMetaObject::invokeMethod(
        this, [wait] { wait->handle.resume(); }, Qt::QueuedConnection);
}

std::optional<xcb_timestamp_t> X11Pasteboard::Engine::serverTime()
{
    // ICCCM: ownership is taken with a real server time, which a property change reports. The
    // events before it are kept for later: a flood of requests waiting there is answered after
    // the caller's turn, not before it.
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_timeProperty,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(m_connection);
    while (xcb_generic_event_t *raw = xcb_wait_for_event(m_connection)) {
        Event event(raw);
        if ((raw->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(raw);
            if (notify->window == m_window && notify->atom == m_timeProperty) {
                scheduleDrain();
                return notify->time;
            }
        }
        m_stash.push_back(std::move(event));
    }
    scheduleDrain();
    return std::nullopt;
}

xcb_window_t X11Pasteboard::Engine::selectionOwner(xcb_atom_t selection)
{
    if (!connected()) {
        return XCB_WINDOW_NONE;
    }
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    scheduleDrain();
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

std::optional<Property> X11Pasteboard::Engine::getProperty(xcb_window_t window, xcb_atom_t property,
                                                           bool remove, qsizetype largest)
{
    if (!connected()) {
        return std::nullopt;
    }
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, remove, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         uint32_t(std::min<qsizetype>(largest / 4, 0x1fffffff))),
        nullptr));
    scheduleDrain();
    // Longer than `largest`: left unread (and in place).
    if (!reply || reply->bytes_after != 0) {
        return std::nullopt;
    }
    Property result;
    result.type = reply->type;
    result.format = reply->format == 0 ? 8 : reply->format;
    result.data = QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
    return result;
}

void X11Pasteboard::Engine::read(std::shared_ptr<ReadPromise> promise)
{
    ensureConnected();
    m_reads.push_back(std::move(promise));
    if (!m_reading) {
        runReads();
    }
}

QCoro::Task<> X11Pasteboard::Engine::runReads()
{
    // One read at a time: they share the property the owner writes into.
    m_reading = true;
    while (!m_reads.empty()) {
        std::optional<Snapshot> result = co_await readContent();
        if (m_reads.empty()) {
            break; // shut down meanwhile
        }
        const std::shared_ptr<ReadPromise> promise = m_reads.front();
        m_reads.pop_front();
        promise->addResult(std::move(result));
        promise->finish();
    }
    m_reading = false;
}

QCoro::Task<std::optional<Snapshot>> X11Pasteboard::Engine::readContent()
{
    if (!connected()) {
        co_return std::nullopt;
    }
    const quint64 generation = m_generation;
    const xcb_window_t owner = selectionOwner();
    if (owner == XCB_WINDOW_NONE) {
        if (!connected()) {
            co_return std::nullopt;
        }
        co_return Snapshot {};
    }
    if (owner == m_window) {
        if (!m_owned) {
            co_return std::nullopt;
        }
        co_return Snapshot {m_shared.item};
    }
    const quint64 group = ++m_lastGroup;
    const Conversion targetList = co_await convert(m_targets, readProperty(0), group);
    if (generation != m_generation || targetList.outcome != Conversion::Outcome::answered
        || targetList.entry.unitBits != 32) {
        co_return std::nullopt;
    }
    QList<xcb_atom_t> targets;
    const qsizetype count = targetList.entry.data.size() / qsizetype(sizeof(xcb_atom_t));
    for (qsizetype i = 0; i < count; ++i) {
        xcb_atom_t target = XCB_ATOM_NONE;
        std::memcpy(&target,
                    targetList.entry.data.constData() + i * qsizetype(sizeof(xcb_atom_t)),
                    sizeof(xcb_atom_t));
        if (target != XCB_ATOM_NONE && !m_metaTargets.contains(target)
            && !targets.contains(target)) {
            targets.append(target);
        }
    }
    if (targets.isEmpty()) {
        co_return Snapshot {};
    }
    nameAll(targets);
    QList<Conversion> conversions(targets.size());
    qsizetype next = 0;
    std::vector<QCoro::Task<>> lanes;
    const qsizetype laneCount = std::min(targets.size(), parallelConversions);
    for (qsizetype lane = 0; lane < laneCount; ++lane) {
        const xcb_atom_t property = readProperty(lane);
        if (property == XCB_ATOM_NONE) {
            break;
        }
        lanes.push_back(convertEach(targets, conversions, next, property, group));
    }
    for (const QCoro::Task<> &lane : lanes) {
        co_await lane;
    }
    if (generation != m_generation) {
        co_return std::nullopt;
    }
    // In the order the owner listed its targets, whichever answered first. A type it refused is
    // one nobody can have; one it did not hand over in time would be missing from what everyone
    // is offered afterwards: then nothing was read.
    Item item;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        Conversion &conversion = conversions[i];
        if (conversion.outcome == Conversion::Outcome::failed) {
            co_return std::nullopt;
        }
        if (conversion.outcome == Conversion::Outcome::refused) {
            continue;
        }
        Entry &entry = conversion.entry;
        entry.type = m_names.value(targets.at(i));
        if (entry.dataType == entry.type) {
            entry.dataType.clear();
        }
        if (!entry.type.isEmpty()) {
            item.append(entry);
        }
    }
    // An owner that lists types and hands over none has content it is not giving: saving it as
    // an empty clipboard would lose it.
    if (item.isEmpty()) {
        co_return std::nullopt;
    }
    if (selectionOwner() != owner) {
        // Someone copied while we read: the entries may come from two different contents.
        co_return std::nullopt;
    }
    co_return Snapshot {item};
}

xcb_atom_t X11Pasteboard::Engine::readProperty(qsizetype index)
{
    if (index >= m_readProperties.size()) {
        QStringList names;
        for (qsizetype i = m_readProperties.size(); i < parallelConversions; ++i) {
            names.append(QStringLiteral("_SONORVELLE_CLIPBOARD_%1").arg(i));
        }
        internAll(names);
        for (const QString &name : std::as_const(names)) {
            m_readProperties.append(m_atoms.value(name, XCB_ATOM_NONE));
        }
    }
    return m_readProperties.value(index, XCB_ATOM_NONE);
}

QCoro::Task<> X11Pasteboard::Engine::convertEach(const QList<xcb_atom_t> &targets,
                                                 QList<Conversion> &conversions, qsizetype &next,
                                                 xcb_atom_t property, quint64 group)
{
    // One lane: takes the next target nobody has asked for yet until none is left, or until one
    // failed and the read is lost anyway.
    while (next < targets.size()) {
        const qsizetype index = next++;
        conversions[index] = co_await convert(targets.at(index), property, group);
        if (conversions[index].outcome == Conversion::Outcome::failed) {
            next = targets.size();
        }
    }
}

QCoro::Task<Conversion> X11Pasteboard::Engine::convert(xcb_atom_t target, xcb_atom_t property,
                                                       quint64 group)
{
    const Conversion failed;
    if (!connected()) {
        co_return failed;
    }
    const quint64 generation = m_generation;
    xcb_delete_property(m_connection, m_window, property);
    xcb_convert_selection(m_connection, m_window, m_clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    const xcb_window_t window = m_window;
    const xcb_atom_t selection = m_clipboard;
    const QByteArray raw = co_await WaitAwaiter(this, group, [=](const xcb_generic_event_t *event) {
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
            return false;
        }
        const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        // A refusal names no property.
        return notify->requestor == window && notify->selection == selection
            && notify->target == target
            && (notify->property == property || notify->property == XCB_ATOM_NONE);
    });
    if (raw.isEmpty() || generation != m_generation) {
        co_return failed;
    }
    xcb_selection_notify_event_t notify;
    std::memcpy(&notify, raw.constData(), sizeof(notify));
    if (notify.property == XCB_ATOM_NONE) {
        co_return Conversion {Conversion::Outcome::refused, {}};
    }
    std::optional<Property> value = getProperty(m_window, property, true);
    if (!value) {
        co_return failed;
    }
    if (value->type == m_incr) {
        // Deleting the INCR property asked the owner for the first piece; an empty piece ends.
        Property whole;
        for (;;) {
            const QByteArray next =
                co_await WaitAwaiter(this, group, [=](const xcb_generic_event_t *e) {
                    if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                        return false;
                    }
                    const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(e);
                    return change->window == window && change->atom == property
                        && change->state == XCB_PROPERTY_NEW_VALUE;
                });
            if (next.isEmpty() || generation != m_generation) {
                co_return failed;
            }
            std::optional<Property> piece = getProperty(m_window, property, true);
            if (!piece) {
                co_return failed;
            }
            if (piece->data.isEmpty()) {
                break;
            }
            whole.type = piece->type;
            whole.format = piece->format;
            whole.data += piece->data;
        }
        value = whole;
    }
    co_return Conversion {Conversion::Outcome::answered,
                          {{}, value->data, atomName(value->type), value->format}};
}

bool X11Pasteboard::Engine::write(const Snapshot &items)
{
    // What the caller writes now replaces what a lost connection took along.
    m_offerAgain.reset();
    ensureConnected();
    if (!connected()) {
        return false;
    }
    Served content = served(merged(items));

    const std::optional<xcb_timestamp_t> time = serverTime();
    if (!time) {
        return false;
    }
    // Changes made before this one are counted before it, not after.
    takeOwnerChanges();
    m_ownChanges.append({m_window, *time});
    xcb_set_selection_owner(m_connection, m_window, m_clipboard, *time);
    if (selectionOwner() != m_window) {
        m_ownChanges.removeOne(QPair<xcb_window_t, xcb_timestamp_t>(m_window, *time));
        return false;
    }
    while (m_ownChanges.size() > 16) {
        m_ownChanges.removeFirst();
    }
    // Taken from itself: the ownership before this one was this process's own (else its end
    // already moved the readers along).
    const bool wasOwned = m_owned;
    m_owned = true;
    m_ownCloseCounted = false;
    m_ownTime = *time;
    m_shared = std::move(content);
    m_contentReads = 0;
    m_readers.clear();
    if (wasOwned) {
        m_textReaders.clear();
    }
    forgetClients();
    ++m_changeCount;
    return true;
}

Served X11Pasteboard::Engine::served(const Item &item)
{
    Served result;
    result.item = withTextAliases(item);
    internTypes(result);
    return result;
}

void X11Pasteboard::Engine::internTypes(Served &content)
{
    QStringList names;
    for (const Entry &entry : std::as_const(content.item)) {
        names.append(entry.type);
        if (!entry.dataType.isEmpty()) {
            names.append(entry.dataType);
        }
    }
    internAll(names);
    content.atoms.clear();
    for (const Entry &entry : std::as_const(content.item)) {
        content.atoms.append(m_atoms.value(entry.type, XCB_ATOM_NONE));
    }
}

void X11Pasteboard::Engine::setPrivateItems(const QList<PrivateItem> &items)
{
    QList<PrivateServed> privates;
    QHash<quint64, qint64> fetches;
    for (const PrivateItem &item : items) {
        PrivateServed entry {item.id, item.application, served(merged({item.item})), item.standIn,
                             {}};
        // A remote stand-in that fetched for the item keeps doing so while the item stays.
        for (const PrivateServed &before : std::as_const(m_privates)) {
            if (before.id == item.id && item.standIn) {
                entry.adopted = before.adopted;
            }
        }
        privates.append(std::move(entry));
        fetches.insert(item.id, m_privateFetches.value(item.id));
    }
    m_privates = std::move(privates);
    m_privateFetches = std::move(fetches);
    // A private item names an application by its process now; a client slot remembered from
    // before may have been taken by another program since.
    forgetClients();
}

void X11Pasteboard::Engine::clear()
{
    m_offerAgain.reset();
    ensureConnected();
    if (!connected()) {
        return;
    }
    const std::optional<xcb_timestamp_t> time = serverTime();
    if (!time) {
        return;
    }
    takeOwnerChanges();
    m_ownChanges.append({XCB_WINDOW_NONE, *time});
    xcb_set_selection_owner(m_connection, XCB_WINDOW_NONE, m_clipboard, *time);
    sync();
    loseOwnership();
    ++m_changeCount;
}

void X11Pasteboard::Engine::loseOwnership()
{
    if (m_owned) {
        m_textReaders.clear();
    }
    m_owned = false;
    m_shared = {};
}

void X11Pasteboard::Engine::onOwnerChange(const xcb_xfixes_selection_notify_event_t *event)
{
    if (event->selection != m_clipboard) {
        return;
    }
    const QPair<xcb_window_t, xcb_timestamp_t> change(event->owner, event->selection_timestamp);
    if (m_ownChanges.removeOne(change)) {
        return; // counted when it was made
    }
    ++m_changeCount;
    // The server tells of this process's own connection closing before it closes it: that loss is
    // counted here, not again when the connection is found closed.
    m_ownCloseCounted =
        m_owned && event->subtype == XCB_XFIXES_SELECTION_EVENT_SELECTION_CLIENT_CLOSE;
    if (m_ownCloseCounted) {
        m_offerAgain = m_shared.item;
    }
    checkOwnership();
}

bool X11Pasteboard::Engine::ownsContent()
{
    ensureConnected();
    if (!connected() || !m_owned) {
        return false;
    }
    // The server's word now, not the notices that may still be on their way.
    const bool owner = selectionOwner() == m_window;
    takeOwnerChanges();
    return owner && m_owned;
}

void X11Pasteboard::Engine::checkOwnership()
{
    // The event may be older than our latest write (it waited in the queue while we took the
    // selection), or sent by any client: only the server knows whether we still own it.
    if (m_owned && selectionOwner() != m_window) {
        loseOwnership();
    }
}

void X11Pasteboard::Engine::onSelectionRequest(const xcb_selection_request_event_t *request)
{
    // The server never sets the send-event flag: another client made this request up, naming a
    // requestor it likes (a window nobody has, or the target's own). It gets nothing and is no
    // fetch; a flood of them costs no round trip. A requestor window that is gone when the request
    // is answered takes no answer either.
    if ((request->response_type & 0x80) != 0 || !requestorExists(request->requestor)) {
        return;
    }
    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = XCB_ATOM_NONE;

    // ICCCM lets an owner refuse requests stamped before it took the selection; many clients
    // (Qt among them) stamp requests with the time of the last event they saw, which can be
    // older than ours, so every request gets the current content.
    QList<Fetch> fetches;
    if (request->selection == m_clipboard && request->owner == m_window && m_owned) {
        // Obsolete requestors leave the property out; the target then names it.
        const xcb_atom_t property =
            request->property != XCB_ATOM_NONE ? request->property : request->target;
        if (request->target == m_multiple) {
            if (request->property != XCB_ATOM_NONE
                && serveMultiple(request->requestor, request->property, fetches)) {
                notify.property = request->property;
            }
        } else if (serveTarget(request->requestor, request->target, property, fetches)) {
            notify.property = property;
        }
    }
    xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&notify));
    // A fetch counts once the requestor can have it: never for an answer the connection lost.
    if (xcb_flush(m_connection) > 0 && !xcb_connection_has_error(m_connection)
        && notify.property != XCB_ATOM_NONE) {
        for (const Fetch &fetch : std::as_const(fetches)) {
            count(fetch);
        }
    }
}

Answer X11Pasteboard::Engine::answerFor(xcb_window_t requestor, xcb_atom_t target)
{
    // The requestor's application costs a round trip the first time its client asks: only worth
    // it when a private item names one.
    std::optional<quint64> application;
    const auto requestorsApplication = [&] {
        if (!application) {
            application = m_applications->ofRequestor(requestor);
        }
        return *application;
    };
    for (const PrivateServed &candidate : std::as_const(m_privates)) {
        if (candidate.application == 0 || belongsTo(candidate, requestorsApplication())) {
            return {&candidate.content, candidate.id};
        }
    }
    // A remote stand-in: a client the server knows no process for, whose kin nobody can read, is
    // told by timing alone. The first to ask for the text of an item nobody fetched yet, unless it
    // read the shared text of this ownership (a clipboard manager does at once).
    const bool remote = (requestorsApplication() & X11ClientApplications::processTag) == 0;
    for (PrivateServed &candidate : m_privates) {
        if (!remote || !candidate.standIn || !candidate.adopted.isEmpty()
            || m_privateFetches.value(candidate.id) > 0) {
            continue;
        }
        const qsizetype index = candidate.content.atoms.indexOf(target);
        if (index < 0 || !carriesText(candidate.content.item.at(index), candidate.content.item)
            || m_textReaders.contains(requestorsApplication())) {
            continue;
        }
        candidate.adopted.insert(requestorsApplication());
        return {&candidate.content, candidate.id};
    }
    return {&m_shared, std::nullopt};
}

bool X11Pasteboard::Engine::belongsTo(const PrivateServed &item, quint64 application)
{
    if (application == 0) {
        return false;
    }
    if (application == item.application || item.adopted.contains(application)) {
        return true;
    }
    constexpr quint64 tag = X11ClientApplications::processTag;
    if ((application & tag) == 0 || (item.application & tag) == 0) {
        return false;
    }
    const QPair<quint64, quint64> key(item.application, application);
    if (const auto it = m_kin.constFind(key); it != m_kin.cend()) {
        return *it;
    }
    const bool kin = m_kinship->kin(item.application & ~tag, application & ~tag);
    m_kin.insert(key, kin);
    return kin;
}

bool X11Pasteboard::Engine::requestorExists(xcb_window_t requestor)
{
    if (requestor == XCB_WINDOW_NONE) {
        return false;
    }
    if (m_liveRequestors.contains(requestor)) {
        return true;
    }
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, requestor), nullptr));
    scheduleDrain();
    if (!attributes) {
        return false;
    }
    // A client asks from a window or two: the set stays small unless someone floods from many.
    if (m_liveRequestors.size() >= 256) {
        m_liveRequestors.clear();
    }
    m_liveRequestors.insert(requestor);
    return true;
}

void X11Pasteboard::Engine::forgetClients()
{
    if (m_applications) {
        m_applications->forget();
    }
    m_kin.clear();
    m_liveRequestors.clear();
}

bool X11Pasteboard::Engine::serveTarget(xcb_window_t requestor, xcb_atom_t target,
                                        xcb_atom_t property, QList<Fetch> &fetches)
{
    if (target == m_timestamp) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property,
                            XCB_ATOM_INTEGER, 32, 1, &m_ownTime);
        return true;
    }
    if (target == m_saveTargets) {
        // Listed so that a clipboard manager knows this process hands its content over at quit;
        // asked of the owner, it has nothing to convert (ICCCM's empty answer of type NULL).
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_null, 32,
                            0, nullptr);
        return true;
    }
    const Answer answer = answerFor(requestor, target);
    if (target == m_targets) {
        return serveTargets(requestor, answer, property);
    }
    const Served &content = *answer.content;
    const qsizetype index = content.atoms.indexOf(target);
    if (index < 0) {
        return false;
    }
    const Entry &entry = content.item.at(index);
    const int format = validFormat(entry.unitBits);
    const xcb_atom_t type = entry.dataType.isEmpty() ? target : atom(entry.dataType);
    if (entry.data.size() > m_sender->pieceSize()) {
        if (!m_sender->start(requestor, property, type, format, entry.data)) {
            return false;
        }
    } else {
        const int unit = format / 8;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, type,
                            uint8_t(format), uint32_t(entry.data.size() / unit),
                            entry.data.constData());
    }
    const bool text = carriesText(entry, content.item);
    fetches.append({requestor, answer.privateId, !isMarker(entry.type), text});
    return true;
}

bool X11Pasteboard::Engine::serveTargets(xcb_window_t requestor, const Answer &answer,
                                         xcb_atom_t property)
{
    QList<xcb_atom_t> list {m_targets, m_timestamp, m_multiple, m_saveTargets};
    const auto add = [&list](xcb_atom_t atom) {
        if (atom != XCB_ATOM_NONE && !list.contains(atom)) {
            list.append(atom);
        }
    };
    for (const xcb_atom_t atom : answer.content->atoms) {
        add(atom);
    }
    if (!answer.privateId) {
        // A stand-in looks at the list at the owner change, before the paste's keys, and asks
        // for text only if it names some: while words are offered, their text types are named to
        // everyone.
        for (const PrivateServed &candidate : std::as_const(m_privates)) {
            for (qsizetype i = 0; i < candidate.content.item.size(); ++i) {
                if (carriesText(candidate.content.item.at(i), candidate.content.item)) {
                    add(candidate.content.atoms.at(i));
                }
            }
        }
    }
    if (!fits(list.size() * qsizetype(sizeof(xcb_atom_t)))) {
        return false;
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        uint32_t(list.size()), list.constData());
    return true;
}

void X11Pasteboard::Engine::count(const Fetch &fetch)
{
    if (fetch.privateId) {
        if (fetch.text && m_privateFetches.contains(*fetch.privateId)) {
            ++m_privateFetches[*fetch.privateId];
        }
        return;
    }
    if (!fetch.data) {
        return;
    }
    // Counts per application, not per fetch: a client asking over and over adds no entries.
    const quint64 application = m_applications->ofRequestor(fetch.requestor);
    ++m_readers[application];
    ++m_contentReads;
    if (fetch.text) {
        m_textReaders.insert(application);
    }
}

bool X11Pasteboard::Engine::serveMultiple(xcb_window_t requestor, xcb_atom_t property,
                                          QList<Fetch> &fetches)
{
    // The answer rewrites the pairs in place: a list longer than one request could hold, or than
    // any application asks for, is refused unread.
    const qsizetype largest =
        std::min(largestMultiple * qsizetype(2 * sizeof(xcb_atom_t)), m_largestProperty);
    const std::optional<Property> pairs = getProperty(requestor, property, false, largest);
    if (!pairs || pairs->format != 32) {
        return false;
    }
    const qsizetype count = pairs->data.size() / qsizetype(2 * sizeof(xcb_atom_t));
    QList<xcb_atom_t> pairList(count * 2);
    std::memcpy(pairList.data(), pairs->data.constData(), size_t(count) * 2 * sizeof(xcb_atom_t));
    for (qsizetype i = 0; i < count; ++i) {
        const xcb_atom_t target = pairList.at(2 * i);
        const xcb_atom_t targetProperty = pairList.at(2 * i + 1);
        if (target == m_multiple || targetProperty == XCB_ATOM_NONE
            || !serveTarget(requestor, target, targetProperty, fetches)) {
            pairList[2 * i + 1] = XCB_ATOM_NONE;
        }
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_atomPair, 32,
                        uint32_t(pairList.size()), pairList.constData());
    return true;
}

std::future<bool> X11Pasteboard::Engine::startHandover()
{
    endHandover();
    ensureConnected();
    const bool worthIt = connected() && m_owned && selectionOwner() == m_window
        && selectionOwner(m_clipboardManager) != XCB_WINDOW_NONE;
    // Names what to keep: everything offered to everyone. The manager then asks for each of
    // them like any requestor and answers us once it holds them.
    QList<xcb_atom_t> targets;
    for (const xcb_atom_t atom : std::as_const(m_shared.atoms)) {
        if (atom != XCB_ATOM_NONE) {
            targets.append(atom);
        }
    }
    if (!worthIt || !fits(targets.size() * qsizetype(sizeof(xcb_atom_t)))) {
        std::promise<bool> nothing;
        nothing.set_value(false);
        return nothing.get_future();
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_saveProperty,
                        XCB_ATOM_ATOM, 32, uint32_t(targets.size()), targets.constData());
    xcb_convert_selection(m_connection, m_window, m_clipboardManager, m_saveTargets, m_saveProperty,
                          XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    m_handover = std::make_shared<std::promise<bool>>();
    return m_handover->get_future();
}

void X11Pasteboard::Engine::onHandoverAnswer(const xcb_selection_notify_event_t *notify)
{
    if (!m_handover || notify->requestor != m_window || notify->target != m_saveTargets) {
        return;
    }
    // A manager that could not keep the content answers with no property.
    m_handover->set_value(notify->property != XCB_ATOM_NONE);
    m_handover.reset();
}

void X11Pasteboard::Engine::endHandover()
{
    if (m_handover) {
        m_handover->set_value(false);
        m_handover.reset();
    }
}

// ---------------------------------------------------------------------------------------------

X11Pasteboard::X11Pasteboard()
    : X11Pasteboard(std::make_unique<LinuxProgramKinship>())
{ }

X11Pasteboard::X11Pasteboard(std::unique_ptr<ProgramKinship> kinship)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    auto *engine = new Engine(connection, std::move(kinship));
    engine->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("clipboard"));
    m_thread.start();
    bool ready = false;
    QMetaObject::invokeMethod(
        engine, [engine, &ready] { ready = engine->init(); }, Qt::BlockingQueuedConnection);
    m_engine = engine;
    if (!ready) {
        QMetaObject::invokeMethod(
            engine, [engine] { engine->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete engine;
        m_engine = nullptr;
    }
}

X11Pasteboard::~X11Pasteboard()
{
    if (!m_engine) {
        return;
    }
    Engine *engine = m_engine;
    QMetaObject::invokeMethod(
        engine, [engine] { engine->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete engine;
}

namespace {

// Runs `work` on the engine's thread and hands back its result; without a display, what a
// default result says (nothing, zero, false).
template<typename EngineType, typename Work>
auto onEngine(EngineType *engine, Work work) -> decltype(work(engine))
{
    using Result = decltype(work(engine));
    if constexpr (std::is_void_v<Result>) {
        if (engine) {
            QMetaObject::invokeMethod(
                engine, [engine, &work] { work(engine); }, Qt::BlockingQueuedConnection);
        }
    } else {
        Result result {};
        if (engine) {
            QMetaObject::invokeMethod(
                engine, [engine, &work, &result] { result = work(engine); },
                Qt::BlockingQueuedConnection);
        }
        return result;
    }
}

} // namespace

qint64 X11Pasteboard::changeCount()
{
    return onEngine(m_engine, [](Engine *engine) { return engine->changeCount(); });
}

QCoro::Task<std::optional<Pasteboard::Snapshot>> X11Pasteboard::readItems()
{
    if (!m_engine) {
        co_return std::nullopt;
    }
    auto promise = std::make_shared<ReadPromise>();
    QFuture<std::optional<Snapshot>> future = promise->future();
    promise->start();
    Engine *engine = m_engine;
    QMetaObject::invokeMethod(
        engine, [engine, promise] { engine->read(promise); }, Qt::QueuedConnection);
    co_await future;
    if (future.resultCount() == 0) {
        co_return std::nullopt;
    }
    co_return future.result();
}

void X11Pasteboard::clearContents()
{
    onEngine(m_engine, [](Engine *engine) { engine->clear(); });
}

bool X11Pasteboard::writeItems(const Snapshot &items)
{
    return onEngine(m_engine, [&items](Engine *engine) { return engine->write(items); });
}

qint64 X11Pasteboard::contentReadCount()
{
    return onEngine(m_engine, [](Engine *engine) { return engine->contentReads(); });
}

qint64 X11Pasteboard::contentReadCountFrom(quint64 window)
{
    return onEngine(m_engine,
                    [window](Engine *engine) { return engine->contentReadsFrom(window); });
}

quint64 X11Pasteboard::applicationOf(quint64 window)
{
    return onEngine(m_engine, [window](Engine *engine) { return engine->applicationOf(window); });
}

void X11Pasteboard::setPrivateItems(const QList<PrivateItem> &items)
{
    onEngine(m_engine, [&items](Engine *engine) { engine->setPrivateItems(items); });
}

qint64 X11Pasteboard::privateFetchCount(quint64 id)
{
    return onEngine(m_engine, [id](Engine *engine) { return engine->privateFetches(id); });
}

bool X11Pasteboard::ownsContent()
{
    return onEngine(m_engine, [](Engine *engine) { return engine->ownsContent(); });
}

bool X11Pasteboard::handOverToManager(std::chrono::milliseconds limit)
{
    if (!m_engine) {
        return false;
    }
    std::future<bool> answer =
        onEngine(m_engine, [](Engine *engine) { return engine->startHandover(); });
    // The engine's thread serves the manager's requests meanwhile.
    const bool kept = answer.wait_for(limit) == std::future_status::ready && answer.get();
    onEngine(m_engine, [](Engine *engine) { engine->endHandover(); });
    return kept;
}
