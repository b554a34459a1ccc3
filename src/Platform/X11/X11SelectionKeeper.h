#pragma once

#include "Platform/Pasteboard.h"

#include <QHash>
#include <QObject>

#include <xcb/xcb.h>

#include <memory>
#include <optional>

class QSocketNotifier;
class X11IncrementalSender;

// Keeps the CLIPBOARD selection of an application that has quit, as xclip and xsel keep theirs
// after their caller returns: owns it with the content it is given and answers every request as
// that application did (TARGETS, TIMESTAMP, MULTIPLE, each type with the label and unit size its
// bytes came with, large data through INCR transfers), until another client takes the clipboard.
// It is given content once and never changes it.
//
// Runs in the clipboard keeper process (tools/clipboard-keeper), on that process's only thread.
class X11SelectionKeeper : public QObject
{
    Q_OBJECT

public:
    // The first entry of each type is the one served.
    explicit X11SelectionKeeper(const Pasteboard::Item &content);
    ~X11SelectionKeeper() override;

    X11SelectionKeeper(const X11SelectionKeeper &) = delete;
    X11SelectionKeeper &operator=(const X11SelectionKeeper &) = delete;

    // Connects to the display and takes CLIPBOARD from the process `from` (the application that
    // handed the content over): when another program owns it by then, someone copied anew and
    // their content stays. An empty clipboard, or one whose owner's process the server does not
    // know, is taken. False when the display cannot be reached or the clipboard was not taken.
    bool take(qint64 from);

signals:
    // Another client took the clipboard, or the display closed the connection: nothing is kept
    // any more.
    void ended();

private:
    // One type as it is handed over.
    struct Served
    {
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 8;
        QByteArray data;
    };

    bool connectToDisplay();
    // Names every atom and makes the table of what each type is answered with.
    bool internAll();
    std::optional<xcb_timestamp_t> serverTime();
    xcb_window_t owner();
    // Whether the clipboard may be taken from its owner now.
    bool mayTakeFrom(qint64 process);
    void drain();
    void handle(const xcb_generic_event_t *event);
    void answer(const xcb_selection_request_event_t *request);
    bool serveTarget(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
    bool serveMultiple(xcb_window_t requestor, xcb_atom_t property);
    void end();

    Pasteboard::Item m_content;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_timestamp_t m_time = XCB_CURRENT_TIME;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_timestamp = XCB_ATOM_NONE;
    xcb_atom_t m_multiple = XCB_ATOM_NONE;
    xcb_atom_t m_atomPair = XCB_ATOM_NONE;
    xcb_atom_t m_timeProperty = XCB_ATOM_NONE;
    qsizetype m_largestProperty = 0;
    // Every type offered, in the content's order, and how it is handed over.
    QList<xcb_atom_t> m_offered;
    QHash<xcb_atom_t, Served> m_served;
    std::unique_ptr<X11IncrementalSender> m_sender;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_ended = false;
};
