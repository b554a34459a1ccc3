/*
 * Runs a newline-framed message link to a companion widget host over a local socket. It connects
 * whenever the host's socket accepts and greets the host on each heartbeat. It mirrors the
 * dictation state, the quick actions that fit it and the first history records, and carries out
 * the commands the host sends back. Incoming bytes go through consume(), which splits them into
 * lines and dispatches host-info and command messages. Outgoing messages are built by message()
 * and sent by send(), and a failed write drops the link through disconnect(). configureShared()
 * has to run before shared(), and start() wires the controller, the settings and the history once.
 */
#include "Core/IslandBridge.h"

#include "Base/Json.h"
#include "Base/Paths.h"
#include "Base/Timer.h"
#include "Base/Unicode.h"
#include "Core/AppSettings.h"
#include "Core/DictationController.h"
#include "Core/History/HistoryStore.h"
#include "Platform/Pasteboard.h"
#include "Support/L10n.h"
#include "Support/LocalizationTables.h"

#include <QDir>

#include <cmath>
#include <optional>

namespace {

// The hello goes out on every connect and every heartbeat. The state type carries everything else:
// the live ear and status, the action list and the item list.
const QString helloType = QStringLiteral("widget.hello");
const QString stateType = QStringLiteral("widget.state");
// Joins the parts of a status text or an item's meta line, as in "text · 1:15".
const QString separator = QStringLiteral(" \u00B7 ");

constexpr qint64 earPriority = 45;
constexpr qint64 earTint = 0xFF5B52;
// The toggle action takes the first tint while a recording runs and the second otherwise.
constexpr qint64 recordingToggleTint = 0xFF453A;
constexpr qint64 toggleTint = 0x0A84FF;

// The longest duration shown; beyond it a record's length is taken as corrupt rather than real
// (ten years, far past any recording limit, and safely inside a 64-bit count).
constexpr double maxDurationSeconds = 10.0 * 365 * 24 * 3600;

// Holds the services between configureShared() and the first shared(). The first shared() moves
// them out, so later changes here never reach the instance.
std::unique_ptr<IslandBridge::Services> &sharedServices()
{
    static std::unique_ptr<IslandBridge::Services> services;
    return services;
}

} // namespace

// Both the clock and the socket are used unchecked everywhere else, so a Services without them is
// a programming error. The socket's signals alone drive reading and dropping the link.
IslandBridge::IslandBridge(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    Q_ASSERT(m_services.clock && m_services.socket);
    connect(m_services.socket.get(), &CompanionSocket::received, this, &IslandBridge::consume);
    connect(m_services.socket.get(), &CompanionSocket::closed, this, &IslandBridge::disconnect);
}

IslandBridge::~IslandBridge()
{
    // The socket is closed here so the host sees the link end when the bridge goes away.
    m_services.socket->close();
}

void IslandBridge::configureShared(Services services)
{
    // Replaces any earlier services. Once shared() has built its instance, a new call has no
    // effect on it.
    sharedServices() = std::make_unique<Services>(std::move(services));
}

IslandBridge &IslandBridge::shared()
{
    // The lambda runs only on the first call. The instance is created from whatever
    // configureShared() left and is never deleted.
    static IslandBridge *instance = [] {
        Q_ASSERT_X(sharedServices(), "IslandBridge::shared", "configureShared() must come first");
        // Lives as long as the process, like the other shared services.
        return new IslandBridge(std::move(*sharedServices()));
    }();
    return *instance;
}

QString IslandBridge::defaultSocketPath()
{
    return QDir(Paths::applicationSupport()).filePath(QStringLiteral("Velmoor/bridge.sock"));
}

// MARK: - Connection

void IslandBridge::start(DictationController *controller, AppSettings *settings)
{
    // A second call would add duplicate signal connections and a second heartbeat timer, so it is
    // ignored.
    if (m_started) {
        return;
    }
    m_started = true;
    // Before the controller is known: a first connection declares the idle actions.
    connectIfPossible();

    // Each heartbeat either retries a missing link or refreshes a live one, at heartbeatInterval
    // with heartbeatTolerance slack.
    m_retryTimer = m_services.clock->makeTimer();
    connect(m_retryTimer.get(), &Timer::timeout, this, &IslandBridge::heartbeat);
    m_retryTimer->start(heartbeatInterval, true, heartbeatTolerance);

    // The follow lambda that comes next reads the current state and style at signal time and
    // queues stateChanged() with that pair. Because both are QPointers, a destroyed controller or
    // settings object makes later signals do nothing.
    m_controller = controller;
    m_settings = settings;

    // The combined latest state and style, current pair first.
    const auto follow = [this] {
        if (!m_controller || !m_settings) {
            return;
        }
        const DictationState state = m_controller->state();
        const VoiceBarStyle style = m_settings->voiceBarStyle();
        QMetaObject::invokeMethod(
            this, [this, state, style] { stateChanged(state, style); }, Qt::QueuedConnection);
    };
    if (controller) {
        connect(controller, &DictationController::stateChanged, this, follow);
    }
    if (settings) {
        connect(settings, &AppSettings::voiceBarStyleChanged, this, follow);
    }
    // Publishes the current state now instead of waiting for its first change.
    follow();

    if (m_services.history) {
        connect(m_services.history, &HistoryStore::recordsChanged, this,
                &IslandBridge::declareItems, Qt::QueuedConnection);
    }
    // Queued, so the history is listed after start() returns even if connectIfPossible() already
    // listed it.
    QMetaObject::invokeMethod(this, &IslandBridge::declareItems, Qt::QueuedConnection);
}

void IslandBridge::connectIfPossible()
{
    if (m_connected) {
        return;
    }
    // A refused connection leaves m_connected false, and the next heartbeat tries again.
    if (!m_services.socket->connectTo(m_services.socketPath)) {
        return;
    }
    m_connected = true;
    // The order matters to the host: hello first, then the actions for the current state, then the
    // history items.
    send(message(helloType));
    declareActions(controllerState());
    declareItems();
}

// When a refreshing send fails, send() drops the link. The second check then reconnects within
// this tick instead of waiting a whole interval.
void IslandBridge::heartbeat()
{
    if (!m_connected) {
        connectIfPossible();
        return;
    }
    send(message(helloType));
    declareItems();
    if (!m_connected) {
        connectIfPossible();
    }
}

// A message that fails to encode is dropped silently. Each encoded message is framed by a trailing
// newline, the same framing consume() splits on.
void IslandBridge::send(const WidgetMessage &message)
{
    if (!m_connected) {
        return;
    }
    std::optional<QByteArray> line = WidgetProtocol::encode(message);
    if (!line) {
        return;
    }
    line->append('\n');
    // A failed write means the host is gone, so the link is dropped and the next heartbeat
    // reconnects.
    if (!m_services.socket->write(*line)) {
        disconnect();
    }
}

// Clearing the buffer keeps a partial line from the old link from being joined to bytes from the
// next one. Clearing handedOver gives the live session back to the voice bar.
void IslandBridge::disconnect()
{
    m_services.socket->close();
    m_readBuffer.clear();
    m_connected = false;
    setHandedOver(false);
}

// Lines are read in place from the buffer, and the consumed prefix is removed once at the end. For
// example, "a\n\nb" handles "a", skips the empty line and keeps "b" for the next delivery. The
// loop checks m_connected because a handler can send, fail and disconnect, which clears the buffer
// that the line views point into.
void IslandBridge::consume(const QByteArray &bytes)
{
    m_readBuffer.append(bytes);
    qsizetype start = 0;
    while (m_connected) {
        const qsizetype end = m_readBuffer.indexOf('\n', start);
        if (end < 0) {
            break;
        }
        const QByteArrayView line(m_readBuffer.constData() + start, end - start);
        start = end + 1;
        if (line.isEmpty()) {
            continue;
        }
        // Measured before it is read: the line may have come whole in one delivery.
        if (line.size() > maxLineBytes) {
            // The link is dropped outright; the rest of the buffer is discarded with it.
            disconnect();
            return;
        }
        // Lines that do not decode, and decoded types other than the two below, are skipped
        // without ending the link.
        const std::optional<WidgetMessage> decoded = WidgetProtocol::decode(line);
        if (!decoded) {
            continue;
        }
        if (decoded->type == QLatin1String("widget.hostinfo")) {
            hostInfo(*decoded);
        } else if (decoded->type == QLatin1String("widget.command")) {
            handle(*decoded);
        }
    }
    if (!m_connected) {
        return;
    }
    // What remains is at most one incomplete line, kept until its newline arrives.
    m_readBuffer.remove(0, start);
    // A line that never ends would grow the buffer without bound.
    if (m_readBuffer.size() > maxLineBytes) {
        disconnect();
    }
}

// MARK: - Mirroring

void IslandBridge::stateChanged(DictationState state, VoiceBarStyle style)
{
    // Any running level refresh stops on every change and is restarted below only when it still
    // applies. The start time is set on the first recording and cleared only at idle. A recording
    // that resumes after processing without passing idle therefore keeps counting from the first
    // start.
    m_levelTimer.reset();
    if (state == DictationState::recording) {
        if (!m_recordStart) {
            m_recordStart = m_services.clock->uptime();
        }
    } else if (state == DictationState::idle) {
        m_recordStart.reset();
    }
    // A missing controller publishes a zero level.
    publish(state, m_controller ? m_controller->level() : 0.0f, style);
    declareActions(state);
    // The 50 ms refresh exists only for a recording shown in the notch. Each tick re-reads the
    // live state, level and style instead of reusing this call's values.
    if (state == DictationState::recording && style == VoiceBarStyle::notch) {
        m_levelTimer = m_services.clock->makeTimer();
        connect(m_levelTimer.get(), &Timer::timeout, this, [this] {
            if (m_controller && m_settings) {
                publish(m_controller->state(), m_controller->level(), m_settings->voiceBarStyle());
            }
        });
        m_levelTimer->start(levelInterval, true);
    }
}

// Any style but notch, or no link, hands the session back to the voice bar. Otherwise the live
// state is sent and handedOver follows it.
void IslandBridge::publish(DictationState state, float level, VoiceBarStyle style)
{
    if (style != VoiceBarStyle::notch || !m_connected) {
        setHandedOver(false);
        return;
    }
    WidgetMessage live = message(stateType);
    switch (state) {
    case DictationState::recording: {
        std::optional<QString> elapsed;
        // For example, a recording started 75 s ago gives the meta "1:15" and the status
        // "listening text · 1:15". Without a start time, both show the text alone.
        if (m_recordStart) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                m_services.clock->uptime() - *m_recordStart);
            elapsed = timeText(seconds.count());
        }
        WidgetEar ear;
        ear.symbol = QStringLiteral("mic.fill");
        ear.text = LI(QStringLiteral("island.listening"));
        ear.level = earLevel(level);
        ear.tint = earTint;
        ear.priority = earPriority;
        ear.sprite = QStringLiteral("voice/listening");
        ear.meta = elapsed;
        // Kept so that later action and item declarations carry the same ear and do not clear it
        // on the host.
        m_lastEar = ear;
        WidgetStatus status;
        status.sprite = QStringLiteral("voice/listening");
        status.text = elapsed ? ear.text + separator + *elapsed : ear.text;
        live.ear = ear;
        live.status = status;
        send(live);
        // send() may have dropped the link, so the session is handed over only if the link
        // survived.
        if (m_connected) {
            setHandedOver(true);
        }
        break;
    }
    case DictationState::processing: {
        m_lastEar.reset();
        WidgetStatus status;
        status.sprite = QStringLiteral("voice/transcribing");
        status.text = LI(QStringLiteral("island.transcribing"));
        live.status = status;
        send(live);
        if (m_connected) {
            setHandedOver(true);
        }
        break;
    }
    case DictationState::idle:
        m_lastEar.reset();
        // An idle message carries no ear and no status, which clears the live display on the host.
        send(live);
        setHandedOver(false);
        break;
    }
}

void IslandBridge::declareActions(DictationState state)
{
    if (!m_connected) {
        return;
    }
    // Kept so hostInfo() can re-declare the same set in a new language.
    m_lastActionState = state;
    const bool recording = state == DictationState::recording;
    QList<WidgetAction> actions;
    WidgetAction toggle;
    toggle.id = QStringLiteral("toggle");
    toggle.title = LI(QStringLiteral("menu.toggle_dictation"));
    toggle.symbol = recording ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill");
    toggle.tint = recording ? recordingToggleTint : toggleTint;
    toggle.detail = LI(QStringLiteral("island.dToggle"));
    // The toggle is always offered. A recording adds cancel, idle adds ask and translate, and
    // processing has the toggle alone.
    actions.append(toggle);
    const auto plain = [this](const char *id, const char *titleKey, const char *detailKey,
                              const char *symbol) {
        WidgetAction action;
        action.id = QString::fromLatin1(id);
        action.title = LI(QString::fromLatin1(titleKey));
        action.symbol = QString::fromLatin1(symbol);
        action.detail = LI(QString::fromLatin1(detailKey));
        return action;
    };
    if (recording) {
        actions.append(plain("cancel", "menu.cancel", "island.dCancel", "xmark.circle"));
    } else if (state == DictationState::idle) {
        actions.append(plain("ask", "dict.askKey", "island.dAsk", "questionmark.bubble"));
        actions.append(plain("translate", "dict.translateKey", "island.dTranslate", "globe"));
    }
    WidgetMessage declaration = message(stateType);
    // The ear rides along so this declaration does not remove a live recording from the host.
    declaration.ear = m_lastEar;
    declaration.actions = actions;
    send(declaration);
}

void IslandBridge::declareItems()
{
    if (!m_connected) {
        return;
    }
    QList<WidgetItem> items;
    // Lists the first maxItems records in the store's order. Without a history store, an empty
    // list with its title is still sent.
    if (m_services.history) {
        const QDateTime now = m_services.clock->now();
        const auto &records = m_services.history->records();
        for (qsizetype i = 0; i < records.size() && i < maxItems; ++i) {
            const TranscriptRecord &record = records.at(i);
            WidgetItem item;
            item.id = Json::uuidString(record.id);
            // Uses the cleaned text, or the raw text when the cleaned text is empty.
            item.title =
                itemTitle(record.cleanedText.isEmpty() ? record.rawText : record.cleanedText);
            const QString when = m_relFormatter.string(record.date, now);
            // For example, "AppName · when" when the record names an app, otherwise just "when".
            item.meta = record.appName ? *record.appName + separator + when : when;
            // Empty for records shorter than a second or with an unusable length; see
            // durationText().
            item.sub = durationText(record.durationSeconds);
            items.append(item);
        }
    }
    WidgetMessage list = message(stateType);
    list.ear = m_lastEar;
    list.items = items;
    list.itemsTitle = LI(QStringLiteral("menu.history"));
    send(list);
}

void IslandBridge::hostInfo(const WidgetMessage &message)
{
    // A missing language and one that AppLanguage does not recognise are both treated as "no host
    // language".
    const std::optional<AppLanguage> language =
        message.lang ? AppLanguage::fromRawValue(*message.lang) : std::nullopt;
    if (language) {
        // An unchanged language sends nothing, so repeated host info does not flood the host.
        if (m_hostLang == language) {
            return;
        }
        m_hostLang = language;
        m_relFormatter.setLocale(language->rawValue());
    } else {
        if (!m_hostLang) {
            return;
        }
        // The dates keep the host's last locale; only the texts return to ours.
        m_hostLang.reset();
    }
    // Re-sends the actions and items so that their texts and dates switch language.
    declareActions(m_lastActionState);
    declareItems();
}

void IslandBridge::handle(const WidgetMessage &message)
{
    // A command with an item id copies that record's text. If no record matches, it falls through
    // to the action id.
    if (message.itemId && m_services.history) {
        for (const TranscriptRecord &record : m_services.history->records()) {
            if (Json::uuidString(record.id) != *message.itemId) {
                continue;
            }
            const QString &text =
                record.cleanedText.isEmpty() ? record.rawText : record.cleanedText;
            if (m_services.pasteboard) {
                // One replacing write: emptying the clipboard first would lose what it held
                // when the write then fails.
                m_services.pasteboard->writeItems({{{Pasteboard::plainTextType, text.toUtf8()}}});
            }
            // The copy ends the command even without a pasteboard, so an item command never also
            // runs an action.
            return;
        }
    }
    if (!message.actionId) {
        return;
    }
    const QString &action = *message.actionId;
    // Cancel runs in any state the controller is in, even paused.
    if (action == QLatin1String("cancel")) {
        if (m_controller) {
            m_controller->cancel(false);
        }
        return;
    }
    std::optional<DictationTask> task;
    if (action == QLatin1String("toggle")) {
        task = DictationTask::cleanup;
    } else if (action == QLatin1String("ask")) {
        task = DictationTask::ask;
    } else if (action == QLatin1String("translate")) {
        task = DictationTask::translate;
    }
    // Unknown actions, a missing controller and a paused controller all make the command do
    // nothing.
    if (!task || !m_controller || m_controller->isPaused()) {
        return;
    }
    // The chosen task matters only when starting. During a recording every one of the three
    // actions stops and inserts, and during processing they are ignored.
    switch (m_controller->state()) {
    case DictationState::idle:
        // As a key press would be: ignored while the last session still stops.
        if (m_controller->isStopping()) {
            break;
        }
        m_controller->setSessionTask(*task);
        m_controller->startRecording(DictationTrigger::menu);
        break;
    case DictationState::recording:
        m_controller->stopAndInsert();
        break;
    case DictationState::processing:
        break;
    }
}

// With a host language, a key is looked up in that language's table. A missing table or key falls
// back to the app's own localization, as does having no host language.
QString IslandBridge::LI(const QString &key) const
{
    if (m_hostLang) {
        const auto &tables = LocalizationTables::tables();
        const auto table = tables.constFind(*m_hostLang);
        if (table != tables.constEnd()) {
            const auto text = table->constFind(key);
            if (text != table->constEnd()) {
                return *text;
            }
        }
    }
    return L10n::shared().string(key);
}

// MARK: - Helpers

WidgetMessage IslandBridge::message(const QString &type) const
{
    // Every message shares this header: the protocol version, the type, the configured app ID and
    // a fixed display name.
    WidgetMessage message;
    message.v = 1;
    message.type = type;
    message.app = m_services.appID;
    message.name = QStringLiteral("Sonorvelle");
    return message;
}

DictationState IslandBridge::controllerState() const
{
    return m_controller ? m_controller->state() : DictationState::idle;
}

// Emits only on a real change, so repeated publishes do not re-signal the voice bar.
void IslandBridge::setHandedOver(bool value)
{
    if (m_handedOver == value) {
        return;
    }
    m_handedOver = value;
    Q_EMIT handedOverChanged(value);
}

QString IslandBridge::timeText(qint64 seconds)
{
    // Whole minutes, unpadded, and seconds with two digits: 75 gives "1:15" and 3600 gives
    // "60:00".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString IslandBridge::itemTitle(const QString &text)
{
    // Trims the text and then cuts it at the first newline left. For example, "  Hello\nworld"
    // becomes "Hello". The result is cut to titleLength graphemes, so no character is split.
    QString title = Unicode::trimmedWhitespaceAndNewlines(text);
    const std::u32string scalars = Unicode::scalars(title);
    for (size_t i = 0; i < scalars.size(); ++i) {
        if (Unicode::isNewline(scalars[i])) {
            title = Unicode::fromScalars(std::u32string_view(scalars).substr(0, i));
            break;
        }
    }
    return Unicode::graphemePrefix(title, titleLength);
}

// For example, -0.2 gives 0, 0.4 gives 0.4 and 3 gives 1. NaN fails both comparisons and takes the
// last branch.
double IslandBridge::earLevel(float level)
{
    // Written so that a level that is not a number shows full scale.
    return level < 0 ? 0.0 : (level < 1 ? double(level) : 1.0);
}

std::optional<QString> IslandBridge::durationText(double seconds)
{
    // NaN, infinities and lengths past ten years give no text.
    if (!std::isfinite(seconds) || seconds > maxDurationSeconds) {
        return std::nullopt;
    }
    // Halves away from zero.
    const double rounded = std::round(seconds);
    // For example, 0.4 rounds to 0 and gives nothing, 0.5 gives "0:01", 89.6 gives "1:30", and any
    // negative length gives nothing.
    if (rounded < 1) {
        return std::nullopt;
    }
    return timeText(qint64(rounded));
}
