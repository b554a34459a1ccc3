#include "Platform/X11/X11SelectionKeeper.h"

#include "Platform/X11/X11ClientApplications.h"
#include "Platform/X11/X11IncrementalSender.h"
#include "Platform/X11/X11SelectionWindow.h"

#include <QSocketNotifier>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Largest property written in one piece; larger data goes by INCR in pieces of this size. The
// same as the application's own clipboard owner: requestors that read it read this one.
constexpr qsizetype largestPiece = 256 * 1024;
// Pairs of one MULTIPLE request served at most: applications ask for a few types at once.
constexpr qsizetype largestMultiple = 1024;

int validFormat(int bits)
{
    return bits == 16 || bits == 32 ? bits : 8;
}

} // namespace

X11SelectionKeeper::X11SelectionKeeper(const Pasteboard::Item &content)
    : m_content(content)
{ }

X11SelectionKeeper::~X11SelectionKeeper()
{
    m_notifier.reset();
    m_sender.reset();
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
}

bool X11SelectionKeeper::take(qint64 from)
{
    if (!connectToDisplay() || !internAll()) {
        return false;
    }
    const std::optional<xcb_timestamp_t> time = serverTime();
    if (!time) {
        return false;
    }
    m_time = *time;
    // Nobody may copy between the look at the owner and the take.
    xcb_grab_server(m_connection);
    const bool mayTake = mayTakeFrom(from);
    if (mayTake) {
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, m_time);
    }
    xcb_ungrab_server(m_connection);
    if (!mayTake || owner() != m_window) {
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                   QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11SelectionKeeper::drain);
    // Requests may already wait in xcb's queue, where the socket no longer shows them.
    drain();
    return !m_ended;
}

bool X11SelectionKeeper::connectToDisplay()
{
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection)) {
        return false;
    }
    m_window = X11SelectionWindow::create(m_connection);
    return true;
}

bool X11SelectionKeeper::internAll()
{
    // Every name at once: one round trip for all of them.
    QStringList names {QStringLiteral("CLIPBOARD"), QStringLiteral("TARGETS"),
                       QStringLiteral("TIMESTAMP"), QStringLiteral("MULTIPLE"),
                       QStringLiteral("ATOM_PAIR"), QStringLiteral("INCR"),
                       QStringLiteral("_SONORVELLE_KEEPER_TIME")};
    for (const Pasteboard::Entry &entry : std::as_const(m_content)) {
        names << entry.type << (entry.dataType.isEmpty() ? entry.type : entry.dataType);
    }
    QList<xcb_intern_atom_cookie_t> cookies;
    for (const QString &name : std::as_const(names)) {
        const QByteArray latin = name.toLatin1();
        cookies.append(xcb_intern_atom(m_connection, 0, uint16_t(latin.size()), latin.constData()));
    }
    QList<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t cookie : std::as_const(cookies)) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        atoms.append(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    if (atoms.contains(XCB_ATOM_NONE)) {
        return false;
    }
    m_clipboard = atoms.at(0);
    m_targets = atoms.at(1);
    m_timestamp = atoms.at(2);
    m_multiple = atoms.at(3);
    m_atomPair = atoms.at(4);
    m_timeProperty = atoms.at(6);
    for (qsizetype i = 0; i < m_content.size(); ++i) {
        const Pasteboard::Entry &entry = m_content.at(i);
        const xcb_atom_t target = atoms.at(7 + 2 * i);
        if (m_served.contains(target) || target == m_targets || target == m_timestamp
            || target == m_multiple) {
            continue;
        }
        m_offered.append(target);
        m_served.insert(target, {atoms.at(8 + 2 * i), validFormat(entry.unitBits), entry.data});
    }
    const qsizetype maximumRequest = qsizetype(xcb_get_maximum_request_length(m_connection)) * 4;
    m_largestProperty = maximumRequest - 32;
    m_sender = std::make_unique<X11IncrementalSender>(
        m_connection, atoms.at(5), std::clamp<qsizetype>(maximumRequest - 1024, 4096, largestPiece));
    return true;
}

std::optional<xcb_timestamp_t> X11SelectionKeeper::serverTime()
{
    // ICCCM: a selection is taken with a real server time, which a property change reports.
    // Nothing but this window's own change can arrive before the clipboard is ours.
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_timeProperty,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(m_connection);
    while (xcb_generic_event_t *raw = xcb_wait_for_event(m_connection)) {
        Reply<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
            continue;
        }
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
        if (change->window == m_window && change->atom == m_timeProperty) {
            return change->time;
        }
    }
    return std::nullopt;
}

xcb_window_t X11SelectionKeeper::owner()
{
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

bool X11SelectionKeeper::mayTakeFrom(qint64 process)
{
    const xcb_window_t current = owner();
    if (current == XCB_WINDOW_NONE) {
        return true;
    }
    const quint64 application = X11ClientApplications(m_connection).ofWindow(current);
    return (application & X11ClientApplications::processTag) == 0
        || application == (X11ClientApplications::processTag | quint64(process));
}

void X11SelectionKeeper::drain()
{
    // Round trips made while handling an event leave later events in xcb's queue: this loop takes
    // them too.
    while (!m_ended) {
        Reply<xcb_generic_event_t> event(xcb_poll_for_event(m_connection));
        if (!event) {
            break;
        }
        handle(event.get());
    }
    if (xcb_connection_has_error(m_connection)) {
        end();
    }
}

void X11SelectionKeeper::handle(const xcb_generic_event_t *event)
{
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<const xcb_selection_request_event_t *>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        // Any client can send this event: only the server knows whether someone copied.
        const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        if (clear->selection == m_clipboard && owner() != m_window) {
            end();
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY:
        m_sender->onPropertyNotify(reinterpret_cast<const xcb_property_notify_event_t *>(event));
        break;
    default:
        // Errors (a requestor whose window went away) and everything else concern nobody here.
        break;
    }
}

void X11SelectionKeeper::answer(const xcb_selection_request_event_t *request)
{
    xcb_selection_notify_event_t notify = X11SelectionWindow::refusal(*request);
    if (request->selection == m_clipboard && request->owner == m_window) {
        // Obsolete requestors leave the property out; the target then names it.
        const xcb_atom_t property =
            request->property != XCB_ATOM_NONE ? request->property : request->target;
        if (request->target == m_multiple) {
            if (request->property != XCB_ATOM_NONE
                && serveMultiple(request->requestor, request->property)) {
                notify.property = request->property;
            }
        } else if (serveTarget(request->requestor, request->target, property)) {
            notify.property = property;
        }
    }
    xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&notify));
    xcb_flush(m_connection);
}

bool X11SelectionKeeper::serveTarget(xcb_window_t requestor, xcb_atom_t target,
                                     xcb_atom_t property)
{
    if (target == m_timestamp) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property,
                            XCB_ATOM_INTEGER, 32, 1, &m_time);
        return true;
    }
    if (target == m_targets) {
        const QList<xcb_atom_t> list = QList<xcb_atom_t> {m_targets, m_timestamp, m_multiple}
            + m_offered;
        if (list.size() * qsizetype(sizeof(xcb_atom_t)) > m_largestProperty) {
            return false;
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property,
                            XCB_ATOM_ATOM, 32, uint32_t(list.size()), list.constData());
        return true;
    }
    const auto served = m_served.constFind(target);
    if (served == m_served.cend()) {
        return false;
    }
    if (served->data.size() > m_sender->pieceSize()) {
        return m_sender->start(requestor, property, served->type, served->format, served->data);
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, served->type,
                        uint8_t(served->format),
                        uint32_t(served->data.size() / (served->format / 8)),
                        served->data.constData());
    return true;
}

bool X11SelectionKeeper::serveMultiple(xcb_window_t requestor, xcb_atom_t property)
{
    // The answer rewrites the pairs in place: a list longer than any application asks for is
    // refused unread.
    const uint32_t largest = uint32_t(
        std::min(largestMultiple * 2, m_largestProperty / qsizetype(sizeof(xcb_atom_t))));
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         largest),
        nullptr));
    if (!reply || reply->format != 32 || reply->bytes_after > 0) {
        return false;
    }
    const int length = xcb_get_property_value_length(reply.get());
    QList<xcb_atom_t> pairs(length / qsizetype(2 * sizeof(xcb_atom_t)) * 2);
    std::memcpy(pairs.data(), xcb_get_property_value(reply.get()),
                size_t(pairs.size()) * sizeof(xcb_atom_t));
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
        if (pairs.at(i) == m_multiple || pairs.at(i + 1) == XCB_ATOM_NONE
            || !serveTarget(requestor, pairs.at(i), pairs.at(i + 1))) {
            pairs[i + 1] = XCB_ATOM_NONE;
        }
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_atomPair, 32,
                        uint32_t(pairs.size()), pairs.constData());
    return true;
}

void X11SelectionKeeper::end()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    if (m_notifier) {
        m_notifier->setEnabled(false);
    }
    emit ended();
}
