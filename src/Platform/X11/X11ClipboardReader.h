#pragma once

#include "Platform/X11/X11PasteboardEngine.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Reads the content another application owns, for the paste to save and give back: the list of
// targets, then every target side by side (each is a round trip to the owner, so an owner with
// many targets, or a slow one that answers them in parallel, is read in about the time of one),
// large ones through INCR. Each conversion waits up to Pasteboard::readPatience, counted again
// whenever the owner answers any of them. Reads run one after the other.
//
// Works on the engine's connection and thread; the engine hands it the events it receives.
class X11ClipboardReader final : public QObject
{
public:
    explicit X11ClipboardReader(X11PasteboardEngine &engine);

    void read(std::shared_ptr<X11PasteboardEngine::ReadPromise> promise);

    // Whether a conversion under way was waiting for the event (and took it).
    bool take(const xcb_generic_event_t *event);
    // The connection was lost: every conversion under way fails.
    void abandonWaits();
    // The properties conversions land in are atoms of the server, named anew on a new connection.
    void forgetProperties() { m_readProperties.clear(); }
    // Every read waiting gets no content; conversions under way are abandoned with the thread.
    void shutdown();

private:
    using Snapshot = Pasteboard::Snapshot;
    using Entry = Pasteboard::Entry;

    // One wait for an event matching a predicate, with a time-out.
    struct EventWait
    {
        std::function<bool(const xcb_generic_event_t *)> match;
        // Waits of one read share a group: an event for one of them shows the owner is still at
        // work.
        quint64 group = 0;
        std::coroutine_handle<> handle;
        // A copy of the matched event; empty after a time-out.
        QByteArray event;
        QTimer timer;
        bool done = false;
    };

    class WaitAwaiter
    {
    public:
        WaitAwaiter(X11ClipboardReader *reader, quint64 group,
                    std::function<bool(const xcb_generic_event_t *)> match);
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> handle);
        QByteArray await_resume() const { return m_wait->event; }

    private:
        X11ClipboardReader *m_reader;
        std::shared_ptr<EventWait> m_wait;
    };

    // What an owner did with one conversion of a read.
    struct Conversion
    {
        enum class Outcome { answered, refused, failed };
        Outcome outcome = Outcome::failed;
        Entry entry;
    };

    QCoro::Task<> runReads();
    QCoro::Task<std::optional<Snapshot>> readContent();
    QList<xcb_atom_t> contentTargets(const QByteArray &list) const;
    QCoro::Task<std::optional<Snapshot>> readTargets(const QList<xcb_atom_t> &targets,
                                                     quint64 group);
    xcb_atom_t readProperty(qsizetype index);
    QCoro::Task<> convertEach(const QList<xcb_atom_t> &targets, QList<Conversion> &conversions,
                              qsizetype &next, xcb_atom_t property, quint64 group);
    QCoro::Task<Conversion> convert(xcb_atom_t target, xcb_atom_t property, quint64 group);
    QCoro::Task<std::optional<X11PasteboardEngine::Property>>
    receiveIncrementally(xcb_atom_t property, quint64 group);
    void addWait(const std::shared_ptr<EventWait> &wait);
    void finishWait(const std::shared_ptr<EventWait> &wait, const xcb_generic_event_t *event);

    X11PasteboardEngine &m_engine;
    QList<std::shared_ptr<EventWait>> m_waits;
    std::deque<std::shared_ptr<X11PasteboardEngine::ReadPromise>> m_reads;
    bool m_reading = false;
    quint64 m_lastGroup = 0;
    // The properties conversions are delivered into, one per conversion running at once.
    QList<xcb_atom_t> m_readProperties;
};
