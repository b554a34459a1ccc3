#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstddef>
#include <deque>

// The owner's side of INCR transfers (ICCCM 2.7.2): data too large for one property goes to its
// requestor in pieces, the next one each time the requestor deletes the last, then an empty piece.
// A requestor that stops taking pieces is dropped after a while, and only so many transfers run at
// once for one client: a client asking again and again must not make this process hold one per
// request, nor keep every other program from pasting large data while its transfers stall.
//
// Lives on the thread that serves the connection; that thread hands it every PropertyNotify.
class X11IncrementalSender
{
public:
    X11IncrementalSender(xcb_connection_t *connection, xcb_atom_t incr, qsizetype pieceSize);

    // Transfers under way at once to the windows of one client; real ones are a handful. The
    // server's own bound on clients bounds them all together (each holds a share of the data,
    // not a copy).
    static constexpr std::size_t transfersPerClient = 8;

    X11IncrementalSender(const X11IncrementalSender &) = delete;
    X11IncrementalSender &operator=(const X11IncrementalSender &) = delete;

    // Largest property written in one piece; larger data goes through start().
    qsizetype pieceSize() const { return m_pieceSize; }

    // Answers the requestor's property with INCR and the size; the pieces follow as it deletes it.
    // False when too many transfers to the requestor's client are under way (the request is
    // refused). A requestor that asks
    // into the same property again starts over.
    bool start(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, int format,
               const QByteArray &data);

    void onPropertyNotify(const xcb_property_notify_event_t *event);

private:
    struct Transfer
    {
        xcb_window_t requestor = XCB_WINDOW_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 8;
        QByteArray data;
        qsizetype offset = 0;
        // The empty piece that ends the transfer has been written.
        bool ended = false;
        qint64 lastActivity = 0;
    };

    void sendPiece(Transfer &transfer);
    // The client that made a window: its id with the bits the client chooses masked off.
    quint32 clientOf(xcb_window_t window) const { return window & ~m_resourceIdMask; }
    void dropIdleTransfers();

    xcb_connection_t *m_connection;
    xcb_atom_t m_incr;
    qsizetype m_pieceSize;
    quint32 m_resourceIdMask;
    std::deque<Transfer> m_transfers;
    QTimer m_idleTimer;
    QElapsedTimer m_sinceStart;
};
