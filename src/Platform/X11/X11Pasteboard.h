#pragma once

#include "Platform/Pasteboard.h"
#include "Platform/ProgramKinship.h"

#include <QThread>

#include <memory>

// The X11 CLIPBOARD selection. A connection of its own, served by a thread of its own: reading
// another application's clipboard never blocks the caller, and this process answers paste
// requests for the content it owns even while its main thread waits (Qt's own clipboard code
// waits that way when this process pastes into itself).
//
// A read asks the owner for its targets side by side (each is a round trip to the owner), so an
// owner with many targets, or a slow one that answers them in parallel, is read in about the time
// of one. The change count counts ownership changes of CLIPBOARD (XFixes selection notify), this
// process's included. Written content is offered for as long as this process owns the selection,
// large data through INCR transfers (X11IncrementalSender); a requestor whose application belongs
// to the program a private item names gets that item instead: the process of the requestor's X
// client (X11ClientApplications) judged by the rule of kinship (ProgramKinship). Each fetch is counted for the application that asked once its answer
// went out; a look at the list of types or at the marker types is no fetch.
//
// Any client can send this process requests and events: answers never exceed what the server
// takes in one request, events other clients sent are not taken for the server's, and requests
// are answered in batches so that the caller's thread gets its turn during a flood. A connection
// the server closed is opened anew, which counts as a change of owner (this process owns nothing
// afterwards).
//
// Use from one thread (the one that made it); the serving thread only ever runs what that thread
// hands it, so the private items and the counts need no lock. Without an X11 display every write
// fails and every read is absent.
class X11Pasteboard final : public Pasteboard
{
public:
    // Tells a requestor's program by the system's processes (/proc).
    X11Pasteboard();
    explicit X11Pasteboard(std::unique_ptr<ProgramKinship> kinship);
    ~X11Pasteboard() override;

    X11Pasteboard(const X11Pasteboard &) = delete;
    X11Pasteboard &operator=(const X11Pasteboard &) = delete;

    // Whether the display and its XFixes extension were reached.
    bool isAvailable() const { return m_engine != nullptr; }

    qint64 changeCount() override;
    QCoro::Task<std::optional<Snapshot>> readItems() override;
    void clearContents() override;
    bool writeItems(const Snapshot &items) override;
    qint64 contentReadCount() override;
    qint64 contentReadCountFrom(quint64 window) override;
    quint64 applicationOf(quint64 window) override;
    void setPrivateItems(const QList<PrivateItem> &items) override;
    qint64 privateFetchCount(quint64 id) override;
    bool ownsContent() override;
    bool handOverToManager(std::chrono::milliseconds limit) override;

private:
    class Engine;

    QThread m_thread;
    Engine *m_engine = nullptr;
};
