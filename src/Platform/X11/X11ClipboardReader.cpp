#include "Platform/X11/X11ClipboardReader.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Conversions of one read that run at once, each into a property of its own. Every target is a
// round trip to the owner: side by side, an owner with many targets answers in about the time of
// its slowest one rather than of all of them added up.
constexpr qsizetype parallelConversions = 8;

} // namespace

X11ClipboardReader::WaitAwaiter::WaitAwaiter(X11ClipboardReader *reader, quint64 group,
                                             std::function<bool(const xcb_generic_event_t *)> match)
    : m_reader(reader)
    , m_wait(std::make_shared<EventWait>())
{
    m_wait->match = std::move(match);
    m_wait->group = group;
}

bool X11ClipboardReader::WaitAwaiter::await_ready() const
{
    return !m_reader->m_engine.connected();
}

void X11ClipboardReader::WaitAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_wait->handle = handle;
    m_reader->addWait(m_wait);
}

X11ClipboardReader::X11ClipboardReader(X11PasteboardEngine &engine)
    : QObject(&engine)
    , m_engine(engine)
{ }

void X11ClipboardReader::read(std::shared_ptr<X11PasteboardEngine::ReadPromise> promise)
{
    m_reads.push_back(std::move(promise));
    if (!m_reading) {
        runReads();
    }
}

bool X11ClipboardReader::take(const xcb_generic_event_t *event)
{
    const auto waits = m_waits;
    for (const auto &wait : waits) {
        if (!wait->done && wait->match(event)) {
            finishWait(wait, event);
            for (const auto &other : std::as_const(m_waits)) {
                if (other->group == wait->group) {
                    other->timer.start(Pasteboard::readPatience);
                }
            }
            return true;
        }
    }
    return false;
}

void X11ClipboardReader::abandonWaits()
{
    const auto waits = m_waits;
    for (const auto &wait : waits) {
        finishWait(wait, nullptr);
    }
}

void X11ClipboardReader::shutdown()
{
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
}

void X11ClipboardReader::addWait(const std::shared_ptr<EventWait> &wait)
{
    m_waits.append(wait);
    wait->timer.setSingleShot(true);
    std::weak_ptr<EventWait> weak = wait;
    QObject::connect(&wait->timer, &QTimer::timeout, this, [this, weak] {
        if (auto strong = weak.lock()) {
            finishWait(strong, nullptr);
        }
    });
    wait->timer.start(Pasteboard::readPatience);
    m_engine.scheduleDrain();
}

void X11ClipboardReader::finishWait(const std::shared_ptr<EventWait> &wait,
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
    // Resumed from the event loop, never from inside the engine's drain.
    QMetaObject::invokeMethod(
        this, [wait] { wait->handle.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<> X11ClipboardReader::runReads()
{
    // One read at a time: they share the properties the owner writes into.
    m_reading = true;
    while (!m_reads.empty()) {
        std::optional<Snapshot> result = co_await readContent();
        if (m_reads.empty()) {
            break; // shut down meanwhile
        }
        const std::shared_ptr<X11PasteboardEngine::ReadPromise> promise = m_reads.front();
        m_reads.pop_front();
        promise->addResult(std::move(result));
        promise->finish();
    }
    m_reading = false;
}

QCoro::Task<std::optional<Pasteboard::Snapshot>> X11ClipboardReader::readContent()
{
    if (!m_engine.connected()) {
        co_return std::nullopt;
    }
    const quint64 generation = m_engine.generation();
    const xcb_window_t owner = m_engine.selectionOwner();
    if (owner == XCB_WINDOW_NONE) {
        if (!m_engine.connected()) {
            co_return std::nullopt;
        }
        co_return Snapshot {};
    }
    if (owner == m_engine.window()) {
        const std::optional<Pasteboard::Item> own = m_engine.ownedContent();
        co_return own ? std::optional(Snapshot {*own}) : std::nullopt;
    }
    const quint64 group = ++m_lastGroup;
    const Conversion targetList =
        co_await convert(m_engine.atoms().targets, readProperty(0), group);
    if (generation != m_engine.generation() || targetList.outcome != Conversion::Outcome::answered
        || targetList.entry.unitBits != 32) {
        co_return std::nullopt;
    }
    const QList<xcb_atom_t> targets = contentTargets(targetList.entry.data);
    if (targets.isEmpty()) {
        co_return Snapshot {};
    }
    const std::optional<Snapshot> content = co_await readTargets(targets, group);
    if (!content || generation != m_engine.generation()) {
        co_return std::nullopt;
    }
    if (m_engine.selectionOwner() != owner) {
        // Someone copied while we read: the entries may come from two different contents.
        co_return std::nullopt;
    }
    co_return content;
}

QList<xcb_atom_t> X11ClipboardReader::contentTargets(const QByteArray &list) const
{
    QList<xcb_atom_t> targets;
    const qsizetype count = list.size() / qsizetype(sizeof(xcb_atom_t));
    for (qsizetype i = 0; i < count; ++i) {
        xcb_atom_t target = XCB_ATOM_NONE;
        std::memcpy(&target, list.constData() + i * qsizetype(sizeof(xcb_atom_t)),
                    sizeof(xcb_atom_t));
        if (target != XCB_ATOM_NONE && !m_engine.atoms().meta.contains(target)
            && !targets.contains(target)) {
            targets.append(target);
        }
    }
    return targets;
}

QCoro::Task<std::optional<Pasteboard::Snapshot>>
X11ClipboardReader::readTargets(const QList<xcb_atom_t> &targets, quint64 group)
{
    m_engine.nameAll(targets);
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
    // In the order the owner listed its targets, whichever answered first. A type it refused is
    // one nobody can have; one it did not hand over in time would be missing from what everyone
    // is offered afterwards: then nothing was read.
    Pasteboard::Item item;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        Conversion &conversion = conversions[i];
        if (conversion.outcome == Conversion::Outcome::failed) {
            co_return std::nullopt;
        }
        if (conversion.outcome == Conversion::Outcome::refused) {
            continue;
        }
        Entry &entry = conversion.entry;
        entry.type = m_engine.atomName(targets.at(i));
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
    co_return Snapshot {item};
}

xcb_atom_t X11ClipboardReader::readProperty(qsizetype index)
{
    if (index >= m_readProperties.size()) {
        QStringList names;
        for (qsizetype i = m_readProperties.size(); i < parallelConversions; ++i) {
            names.append(i == 0 ? QStringLiteral("_SONORVELLE_CLIPBOARD")
                                : QStringLiteral("_SONORVELLE_CLIPBOARD_%1").arg(i));
        }
        m_engine.internAll(names);
        for (const QString &name : std::as_const(names)) {
            m_readProperties.append(m_engine.atom(name));
        }
    }
    return m_readProperties.value(index, XCB_ATOM_NONE);
}

QCoro::Task<> X11ClipboardReader::convertEach(const QList<xcb_atom_t> &targets,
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

QCoro::Task<X11ClipboardReader::Conversion>
X11ClipboardReader::convert(xcb_atom_t target, xcb_atom_t property, quint64 group)
{
    const Conversion failed;
    if (!m_engine.connected()) {
        co_return failed;
    }
    xcb_connection_t *connection = m_engine.connection();
    const quint64 generation = m_engine.generation();
    const xcb_window_t window = m_engine.window();
    const xcb_atom_t selection = m_engine.atoms().clipboard;
    xcb_delete_property(connection, window, property);
    xcb_convert_selection(connection, window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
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
    if (raw.isEmpty() || generation != m_engine.generation()) {
        co_return failed;
    }
    xcb_selection_notify_event_t notify;
    std::memcpy(&notify, raw.constData(), sizeof(notify));
    if (notify.property == XCB_ATOM_NONE) {
        co_return Conversion {Conversion::Outcome::refused, {}};
    }
    std::optional<X11PasteboardEngine::Property> value =
        m_engine.getProperty(window, property, true);
    if (value && value->type == m_engine.atoms().incr) {
        value = co_await receiveIncrementally(property, group);
    }
    if (!value || generation != m_engine.generation()) {
        co_return failed;
    }
    co_return Conversion {Conversion::Outcome::answered,
                          {{}, value->data, m_engine.atomName(value->type), value->format}};
}

QCoro::Task<std::optional<X11PasteboardEngine::Property>>
X11ClipboardReader::receiveIncrementally(xcb_atom_t property, quint64 group)
{
    // Deleting the INCR property asked the owner for the first piece; an empty piece ends.
    const quint64 generation = m_engine.generation();
    const xcb_window_t window = m_engine.window();
    X11PasteboardEngine::Property whole;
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
        if (next.isEmpty() || generation != m_engine.generation()) {
            co_return std::nullopt;
        }
        std::optional<X11PasteboardEngine::Property> piece =
            m_engine.getProperty(window, property, true);
        if (!piece) {
            co_return std::nullopt;
        }
        if (piece->data.isEmpty()) {
            co_return whole;
        }
        whole.type = piece->type;
        whole.format = piece->format;
        whole.data += piece->data;
    }
}
