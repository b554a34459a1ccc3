#include "Platform/X11/X11IncrementalSender.h"

#include <algorithm>
#include <cstddef>

namespace {

// A transfer to a requestor that stops taking pieces is dropped after this long.
constexpr int transferIdleMs = 5000;

} // namespace

X11IncrementalSender::X11IncrementalSender(xcb_connection_t *connection, xcb_atom_t incr,
                                           qsizetype pieceSize)
    : m_connection(connection)
    , m_incr(incr)
    , m_pieceSize(pieceSize)
    , m_resourceIdMask(xcb_get_setup(connection)->resource_id_mask)
{
    m_sinceStart.start();
    m_idleTimer.setInterval(1000);
    QObject::connect(&m_idleTimer, &QTimer::timeout, &m_idleTimer, [this] { dropIdleTransfers(); });
}

bool X11IncrementalSender::start(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                                 int format, const QByteArray &data)
{
    std::erase_if(m_transfers, [requestor, property](const Transfer &t) {
        return t.requestor == requestor && t.property == property;
    });
    const quint32 client = clientOf(requestor);
    const auto ofClient =
        std::count_if(m_transfers.cbegin(), m_transfers.cend(),
                      [&](const Transfer &t) { return clientOf(t.requestor) == client; });
    if (std::size_t(ofClient) >= transfersPerClient) {
        return false;
    }
    const uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, values);
    const uint32_t size = uint32_t(data.size());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_incr, 32, 1,
                        &size);
    Transfer transfer;
    transfer.requestor = requestor;
    transfer.property = property;
    transfer.type = type;
    transfer.format = format;
    transfer.data = data;
    transfer.lastActivity = m_sinceStart.elapsed();
    m_transfers.push_back(std::move(transfer));
    m_idleTimer.start();
    return true;
}

void X11IncrementalSender::onPropertyNotify(const xcb_property_notify_event_t *event)
{
    if (event->state != XCB_PROPERTY_DELETE) {
        return;
    }
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (it->requestor == event->window && it->property == event->atom) {
            if (it->ended) {
                // The requestor took the empty piece: the transfer is complete.
                const xcb_window_t requestor = it->requestor;
                m_transfers.erase(it);
                const bool stillTalking = std::any_of(
                    m_transfers.cbegin(), m_transfers.cend(),
                    [requestor](const Transfer &t) { return t.requestor == requestor; });
                if (!stillTalking) {
                    const uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
                    xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, none);
                    xcb_flush(m_connection);
                }
            } else {
                sendPiece(*it);
            }
            return;
        }
    }
}

void X11IncrementalSender::sendPiece(Transfer &transfer)
{
    // Each piece replaces the one the requestor just deleted; after the last comes an empty one.
    const int unit = transfer.format / 8;
    const qsizetype length =
        std::min(transfer.data.size() - transfer.offset, m_pieceSize / unit * unit);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                        transfer.type, uint8_t(transfer.format), uint32_t(length / unit),
                        transfer.data.constData() + transfer.offset);
    transfer.offset += length;
    transfer.ended = length == 0;
    transfer.lastActivity = m_sinceStart.elapsed();
    xcb_flush(m_connection);
}

void X11IncrementalSender::dropIdleTransfers()
{
    const qint64 now = m_sinceStart.elapsed();
    std::erase_if(m_transfers,
                  [now](const Transfer &t) { return now - t.lastActivity > transferIdleMs; });
    if (m_transfers.empty()) {
        m_idleTimer.stop();
    }
}
