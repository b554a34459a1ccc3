#include "Core/History/HistoryStore.h"

#include "Base/BoundedFile.h"
#include "Base/Clock.h"
#include "Base/Json.h"
#include "Base/JsonObjectScan.h"
#include "Base/Paths.h"
#include "Base/PrivateFiles.h"
#include "Core/AppSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr qint64 secondsPerDay = 86400;
// Longer than any date the history can hold (years 1...9999): nothing expires.
constexpr qint64 longestRetentionDays = 3660000;

// The record an object found in a damaged file holds, if any. Its members under the record's keys
// are all that fromJson() reads, so only they are read, each once: an object is never read again
// for each object around it.
std::optional<TranscriptRecord> recordIn(const Json::FoundObject &object)
{
    const std::vector<std::string> &keys = TranscriptRecord::jsonKeys();
    // Damage may leave millions of objects: what has no "id" costs no exception.
    const bool hasId = std::any_of(object.members.cbegin(), object.members.cend(),
                                   [](const Json::FoundMember &member) { return member.key == 0; });
    if (!hasId) {
        return std::nullopt;
    }
    Json::Object fields = Json::Object::object();
    for (const Json::FoundMember &member : object.members) {
        Json::Object &field = fields[keys[member.key]];
        if (*member.begin == '{') {
            // No field is an object or an array: its kind alone refuses it, whatever it holds.
            field = Json::Object::object();
        } else if (*member.begin == '[') {
            field = Json::Object::array();
        } else if (std::optional<Json::Object> value = Json::tryParse(member.begin, member.end)) {
            field = std::move(*value);
        } else {
            return std::nullopt; // not reached: the scan reports only what parses
        }
    }
    // Damaged inside, or a value of some record: not a record of its own.
    return TranscriptRecord::tryFromJson(fields, Json::DateEncoding::Iso8601);
}

// The records of a history file that is damaged in part: cut off inside a record (a disk that
// filled, a copy that stopped), bytes overwritten anywhere (the opening bracket, a comma, a quote,
// the middle of a record). Every object that parses on its own, with the nesting bound of every
// document read, and holds a record is kept, in file order; what lies inside a record kept is
// part of it. One walk of the file finds the objects and their record fields, so no damage makes
// it read any part of the file more than a few times.
QList<TranscriptRecord> intactRecords(const QByteArray &bytes)
{
    struct Found
    {
        const char *begin;
        const char *end;
        TranscriptRecord record;
    };
    std::vector<Found> found;
    Json::forEachObject(
        bytes.constBegin(), bytes.constEnd(), TranscriptRecord::jsonKeys(),
        [&found](const Json::FoundObject &object) {
            if (std::optional<TranscriptRecord> record = recordIn(object)) {
                found.push_back({object.open, object.afterClose, std::move(*record)});
            }
        });
    // Objects are reported as they close, inner ones first.
    std::sort(found.begin(), found.end(),
              [](const Found &a, const Found &b) { return a.begin < b.begin; });
    QList<TranscriptRecord> records;
    const char *readTo = bytes.constBegin();
    for (Found &item : found) {
        if (item.begin >= readTo) {
            records.append(std::move(item.record));
            readTo = item.end;
        }
    }
    return records;
}

} // namespace

HistoryStore &HistoryStore::shared()
{
    // Never destroyed: observers may still hold on to it while the process winds down.
    static HistoryStore *const store = new HistoryStore(
        Paths::supportFolder(QStringLiteral("Sonorvelle")) + QStringLiteral("/history.json"),
        Clock::system(), [] { return AppSettings::shared().historyRetentionDays(); }, nullptr,
        Reading::inBackground);
    return *store;
}

HistoryStore::HistoryStore(const QString &fileURL, Clock &clock,
                           std::function<qint64()> retentionDays, QObject *parent, Reading reading)
    : QObject(parent)
    , m_fileURL(fileURL)
    , m_clock(clock)
    , m_retentionDays(std::move(retentionDays))
{
    // A folder that cannot be made shows up as a failed save later, which is ignored.
    PrivateFiles::makeFolder(QFileInfo(m_fileURL).absolutePath());
    if (reading == Reading::inBackground) {
        readInBackground();
        return;
    }
    FileContent content = readFile(m_fileURL);
    m_records = std::move(content.records);
    m_mustSetAside = content.mustSetAside;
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
    if (m_reading) {
        m_deletedWhileReading.append(id);
    }
    QList<TranscriptRecord> records = m_records;
    records.removeIf([&id](const TranscriptRecord &record) { return record.id == id; });
    replaceRecords(std::move(records));
    save();
}

void HistoryStore::clear()
{
    m_clearedWhileReading = m_reading;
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

HistoryStore::FileContent HistoryStore::readFile(const QString &fileURL)
{
    FileContent content;
    const BoundedFile::Result file = BoundedFile::read(fileURL, maxFileBytes);
    if (file.status == BoundedFile::Status::missing) {
        return content;
    }
    if (!file.isRead()) {
        content.mustSetAside = true;
        return content;
    }
    const QByteArray &bytes = file.bytes;
    if (bytes.trimmed().isEmpty()) {
        return content; // nothing in it worth keeping
    }

    Json::Object document;
    try {
        document = Json::parse(bytes);
    } catch (const Json::DecodeError &) {
        // Kept aside whole as found; the records before and after the damage stay in the history.
        content.mustSetAside = true;
        content.records = intactRecords(bytes);
        return content;
    }
    if (!document.is_array()) {
        content.mustSetAside = true;
        return content;
    }
    content.records.reserve(qsizetype(document.size()));
    for (const Json::Object &item : document) {
        // Millions of entries may be bad: telling so costs no exception.
        if (std::optional<TranscriptRecord> record =
                TranscriptRecord::tryFromJson(item, Json::DateEncoding::Iso8601)) {
            content.records.append(std::move(*record));
        } else {
            // One bad entry must not cost the others; the file as found is kept aside.
            content.mustSetAside = true;
        }
    }
    keepNewestByDate(content.records);
    return content;
}

void HistoryStore::keepNewestByDate(QList<TranscriptRecord> &records)
{
    if (records.size() <= maxRecords) {
        return;
    }
    // A file may hold any number of records (tens of thousands from an older version): a
    // selection, not a sort, finds the kept ones, so the load stays linear in the file. Equal
    // dates keep their file order.
    struct Key
    {
        qint64 msecs;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        keys.push_back({records.at(i).date.toMSecsSinceEpoch(), i});
    }
    const auto newer = [](const Key &a, const Key &b) {
        return a.msecs != b.msecs ? a.msecs > b.msecs : a.index < b.index;
    };
    const auto kept = keys.begin() + maxRecords;
    std::nth_element(keys.begin(), kept, keys.end(), newer);
    std::sort(keys.begin(), kept, newer);
    QList<TranscriptRecord> newest;
    newest.reserve(maxRecords);
    for (auto key = keys.begin(); key != kept; ++key) {
        newest.append(std::move(records[key->index]));
    }
    records = std::move(newest);
}

void HistoryStore::readInBackground()
{
    m_reading = true;
    // The content comes through a future of its own: the quit waits for it with a bound, which a
    // QFuture cannot. The watcher only tells the event loop that it is there.
    auto content = std::make_shared<std::promise<FileContent>>();
    m_read = content->get_future();
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Already taken in when the quit came first.
        if (m_reading) {
            takeInRead(m_read.get());
        }
    });
    watcher->setFuture(QtConcurrent::run(
        [fileURL = m_fileURL, content] { content->set_value(readFile(fileURL)); }));
}

void HistoryStore::finishReading(QDeadlineTimer deadline)
{
    if (!m_reading) {
        return;
    }
    if (deadline.isForever()) {
        m_read.wait();
    } else if (m_read.wait_for(deadline.remainingTimeAsDuration()) != std::future_status::ready) {
        // The file still holds records not read: nothing may be written over it.
        return;
    }
    takeInRead(m_read.get());
}

void HistoryStore::takeInRead(FileContent content)
{
    m_reading = false;
    m_mustSetAside = m_mustSetAside || content.mustSetAside;
    QList<TranscriptRecord> read =
        m_clearedWhileReading ? QList<TranscriptRecord>() : std::move(content.records);
    read.removeIf([this](const TranscriptRecord &record) {
        return m_deletedWhileReading.contains(record.id);
    });
    // What was added meanwhile is newer than anything read: it stays on top.
    QList<TranscriptRecord> records = m_records;
    for (TranscriptRecord &record : read) {
        if (records.size() >= maxRecords) {
            break;
        }
        records.append(std::move(record));
    }
    replaceRecords(std::move(records));
    m_deletedWhileReading.clear();
    Q_EMIT fileRead();
    pruneExpired();
    if (m_saveWhenRead) {
        save();
    }
}

void HistoryStore::save()
{
    if (m_reading) {
        // The file holds records not read yet: it is written once they are in the list.
        m_saveWhenRead = true;
        return;
    }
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
