#include "Core/History/HistoryStore.h"

#include "Base/BoundedFile.h"
#include "Base/Clock.h"
#include "Base/Json.h"
#include "Base/Paths.h"
#include "Base/PrivateFiles.h"
#include "Core/AppSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <exception>
#include <utility>

namespace {

constexpr qint64 secondsPerDay = 86400;
// Longer than any date the history can hold (years 1...9999): nothing expires.
constexpr qint64 longestRetentionDays = 3660000;

qsizetype skipSpace(const QByteArray &bytes, qsizetype at)
{
    while (at < bytes.size()
           && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t')) {
        ++at;
    }
    return at;
}

// One past the bracket that closes the object or array opening at `begin`, or -1 when the bytes
// end first or it nests deeper than any document is read. What it may have scanned is taken from
// `budget`.
qsizetype valueEnd(const QByteArray &bytes, qsizetype begin, qint64 &budget)
{
    const char *const end = Json::containerEnd(bytes.constData() + begin, bytes.constEnd());
    const qsizetype found = end ? qsizetype(end - bytes.constData()) : -1;
    budget -= (end ? found : bytes.size()) - begin;
    return budget < 0 ? -1 : found;
}

// The next object at or after `from` that follows a comma: where the next element of the array
// would begin; -1 when there is none.
qsizetype nextElementStart(const QByteArray &bytes, qsizetype from)
{
    for (qsizetype at = bytes.indexOf('{', from); at >= 0; at = bytes.indexOf('{', at + 1)) {
        qsizetype before = at - 1;
        while (before >= 0
               && (bytes[before] == ' ' || bytes[before] == '\n' || bytes[before] == '\r'
                   || bytes[before] == '\t')) {
            --before;
        }
        if (before >= 0 && bytes[before] == ',') {
            return at;
        }
    }
    return -1;
}

// The whole elements of a history file that is damaged in part: cut off inside its last record
// (a disk that filled, a copy that stopped) or with bytes overwritten in the middle. Each object
// of the top-level array is parsed on its own, with the nesting bound of every document read;
// after one that does not parse, reading picks up at the next object that follows a comma. The
// scanning is bounded by a few times the file's size, so no damage makes it quadratic.
Json::Object intactElements(const QByteArray &bytes)
{
    Json::Object elements = Json::Object::array();
    qsizetype at = skipSpace(bytes, 0);
    if (at >= bytes.size() || bytes[at] != '[') {
        return elements;
    }
    qint64 budget = 4 * qint64(bytes.size()) + 65536;
    at = skipSpace(bytes, at + 1);
    while (at >= 0 && at < bytes.size() && bytes[at] != ']') {
        qsizetype end = bytes[at] == '{' ? valueEnd(bytes, at, budget) : -1;
        if (budget < 0) {
            break;
        }
        if (end > 0) {
            try {
                elements.push_back(Json::parse(bytes.sliced(at, end - at)));
            } catch (const Json::DecodeError &) {
                end = -1;
            }
        }
        if (end > 0) {
            const qsizetype after = skipSpace(bytes, end);
            if (after < bytes.size() && bytes[after] == ',') {
                at = skipSpace(bytes, after + 1);
                continue;
            }
            if (after < bytes.size() && bytes[after] == ']') {
                break;
            }
        }
        at = nextElementStart(bytes, end > 0 ? end : at + 1);
    }
    return elements;
}

} // namespace

HistoryStore &HistoryStore::shared()
{
    // Never destroyed: observers may still hold on to it while the process winds down.
    static HistoryStore *const store = new HistoryStore(
        Paths::supportFolder(QStringLiteral("Sonorvelle")) + QStringLiteral("/history.json"),
        Clock::system(), [] { return AppSettings::shared().historyRetentionDays(); });
    return *store;
}

HistoryStore::HistoryStore(const QString &fileURL, Clock &clock,
                           std::function<qint64()> retentionDays, QObject *parent)
    : QObject(parent)
    , m_fileURL(fileURL)
    , m_clock(clock)
    , m_retentionDays(std::move(retentionDays))
{
    // A folder that cannot be made shows up as a failed save later, which is ignored.
    PrivateFiles::makeFolder(QFileInfo(m_fileURL).absolutePath());
    load();
    pruneExpired();
}

HistoryStore::~HistoryStore() = default;

void HistoryStore::add(const TranscriptRecord &record)
{
    QList<TranscriptRecord> records = m_records;
    records.prepend(record);
    if (records.size() > maxRecords) {
        records.resize(maxRecords);
    }
    replaceRecords(std::move(records));
    save();
}

void HistoryStore::deleteRecord(const QUuid &id)
{
    QList<TranscriptRecord> records = m_records;
    records.removeIf([&id](const TranscriptRecord &record) { return record.id == id; });
    replaceRecords(std::move(records));
    save();
}

void HistoryStore::clear()
{
    replaceRecords({});
    save();
}

void HistoryStore::pruneExpired()
{
    const qint64 days = m_retentionDays ? m_retentionDays() : 0;
    if (days < 1 || days > longestRetentionDays) {
        return;
    }
    const QDateTime cutoff = m_clock.now().addSecs(-days * secondsPerDay);
    QList<TranscriptRecord> kept;
    kept.reserve(m_records.size());
    for (const TranscriptRecord &record : std::as_const(m_records)) {
        if (record.date >= cutoff) {
            kept.append(record);
        }
    }
    if (kept.size() == m_records.size()) {
        return;
    }
    replaceRecords(std::move(kept));
    save();
}

void HistoryStore::load()
{
    const BoundedFile::Result file = BoundedFile::read(m_fileURL, maxFileBytes);
    if (file.status == BoundedFile::Status::missing) {
        return;
    }
    if (!file.isRead()) {
        m_mustSetAside = true;
        return;
    }
    const QByteArray &bytes = file.bytes;
    if (bytes.trimmed().isEmpty()) {
        return; // nothing in it worth keeping
    }

    Json::Object document;
    try {
        document = Json::parse(bytes);
    } catch (const Json::DecodeError &) {
        // Kept aside whole as found; the records before and after the damage stay in the history.
        m_mustSetAside = true;
        document = intactElements(bytes);
    }
    if (!document.is_array()) {
        m_mustSetAside = true;
        return;
    }
    QList<TranscriptRecord> records;
    records.reserve(qsizetype(document.size()));
    for (const Json::Object &item : document) {
        try {
            records.append(TranscriptRecord::fromJson(item, Json::DateEncoding::Iso8601));
        } catch (const std::exception &) {
            // One bad entry must not cost the others; the file as found is kept aside.
            m_mustSetAside = true;
        }
    }
    m_records = std::move(records);
}

void HistoryStore::save()
{
    if (m_writeBlocked) {
        return;
    }
    Json::Object array = Json::Object::array();
    for (const TranscriptRecord &record : std::as_const(m_records)) {
        try {
            array.push_back(record.toJson(Json::DateEncoding::Iso8601));
        } catch (const Json::EncodeError &) {
            // Written, it would make the whole file unreadable; it stays in memory only.
        }
    }
    const QByteArray data = Json::serialize(array);

    if (m_mustSetAside) {
        if (!setAsideUnreadableFile()) {
            m_writeBlocked = true;
            return;
        }
        m_mustSetAside = false;
    }
    QSaveFile file(m_fileURL);
    if (!PrivateFiles::open(file, QIODevice::WriteOnly)) {
        return;
    }
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

bool HistoryStore::setAsideUnreadableFile()
{
    return Paths::setAsideUnreadable(m_fileURL, m_clock.now());
}

void HistoryStore::replaceRecords(QList<TranscriptRecord> records)
{
    if (records == m_records) {
        return;
    }
    m_records = std::move(records);
    Q_EMIT recordsChanged();
}
