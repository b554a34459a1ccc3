#pragma once

#include "Core/Models/TranscriptRecord.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <future>

class Clock;

// The dictation history: one TranscriptRecord per completed dictation, newest first, at most
// maxRecords, kept in one JSON file ("history.json" in the "Sonorvelle" support folder).
//
// "Newest" is the order of adding, not the record's date: the clock that dated a record may have
// been wrong (a date in the future would otherwise hold the top for good, and one in the past
// would be the first cut), so the dictation just made goes on top and the cut takes from the
// bottom. The file keeps that order, as peers and older versions read it.
//
// The file is read once, when the store is made; afterwards the list in memory is the truth and
// every change rewrites the whole file atomically (compact JSON array, dates as ISO 8601 in whole
// seconds). No operation reports an error: a file that cannot be written leaves the history in
// memory only.
//
// Reading never throws history away:
// - a record that cannot be decoded is skipped and the others are kept;
// - a file damaged in part (cut off inside a record, bytes overwritten anywhere, at its start too)
//   keeps every whole record, in order, wherever the damage lies and however much of it there is;
// - a record dated where the file cannot hold it (before year 1 or after 9999 in UTC) is not read,
//   so it stays in the copy kept aside rather than vanishing at the next save;
// - a file that cannot be read at all (not an array, an I/O error, larger than maxFileBytes, or
//   not a regular file: a folder, a device, a pipe) gives an empty list;
// in each case the file as found is moved aside (renamed to "history.json.unreadable-<UTC time>",
// never over an existing file; only the newest few such copies are kept) before the first save
// replaces it. The file and its folder are the owner's alone (PrivateFiles). When it cannot be
// moved aside, nothing is written over it and the history stays in memory for the rest of the run.
// Every record read can be written back; a record added that has no JSON form (an invalid date, a
// duration that is not finite) is left out of the file rather than costing every save.
//
// A file of more than maxRecords records was not ordered by this store (an older version wrote
// back all it read, however many, in the order it found them, oldest first for all one knows):
// the maxRecords newest by date are kept, newest first by date, and the next save drops the rest.
//
// The process-wide store reads its file in the background, so that no file within maxFileBytes
// holds the launch: until it is read, `records` holds only what was added meanwhile, and nothing
// is written; once read, the file's records join those (less what was deleted or cleared
// meanwhile), `records` notifies, and what changed meanwhile is saved. The result is taken in by
// the event loop; at quit, when the loop has ended, finishReading() takes it in instead.
//
// Main thread only; `records` notifies its observers there.
class HistoryStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<TranscriptRecord> records READ records NOTIFY recordsChanged)

public:
    static constexpr qsizetype maxRecords = 500;
    // The largest file read: maxRecords of the longest dictations, each with its raw and cleaned
    // text in any script, stay well below it.
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

    // The process-wide store on "history.json" in the "Sonorvelle" support folder, taking the
    // retention period from AppSettings::shared(); made at the first call, which starts reading
    // the file in the background.
    static HistoryStore &shared();

    // When the file is read: before the constructor returns, or on the shared thread pool with
    // the result taken in on the main thread (fileRead() then).
    enum class Reading { atOnce, inBackground };

    // Creates the file's folder when missing, reads `fileURL` (a missing file is an empty
    // history), then prunes expired records.
    // `retentionDays` is asked at every prune; a value below 1 keeps records for ever.
    HistoryStore(const QString &fileURL, Clock &clock, std::function<qint64()> retentionDays,
                 QObject *parent = nullptr, Reading reading = Reading::atOnce);
    ~HistoryStore() override;

    // Newest first.
    const QList<TranscriptRecord> &records() const { return m_records; }
    QString fileURL() const { return m_fileURL; }

    // Puts `record` on top whatever its date, drops the records beyond maxRecords from the
    // bottom, saves.
    void add(const TranscriptRecord &record);
    // Removes every record with this identifier, keeping the order of the rest; saves, also when
    // nothing was removed.
    void deleteRecord(const QUuid &id);
    // Empties the history and saves.
    void clear();
    // Drops the records dated before now minus the retention period (a record exactly at the
    // boundary stays); saves only when something was dropped.
    void pruneExpired();
    // Waits up to `deadline` for a background read still running, takes its result in and saves
    // what waited for it; nothing when no read runs. For the quit, after the event loop, which
    // would otherwise take the result in: what was recorded during the read must reach the disk.
    void finishReading(QDeadlineTimer deadline);

Q_SIGNALS:
    void recordsChanged();
    // A file read in the background is in `records`.
    void fileRead();

private:
    struct FileContent
    {
        QList<TranscriptRecord> records;
        // The file holds data that was not loaded.
        bool mustSetAside = false;
    };

    // Any thread.
    static FileContent readFile(const QString &fileURL);
    // `records` cut to the maxRecords newest by date, newest first; unchanged when within it.
    static void keepNewestByDate(QList<TranscriptRecord> &records);
    void readInBackground();
    void takeInRead(FileContent content);
    void save();
    bool setAsideUnreadableFile();
    void replaceRecords(QList<TranscriptRecord> records);

    QString m_fileURL;
    Clock &m_clock;
    std::function<qint64()> m_retentionDays;
    QList<TranscriptRecord> m_records;
    // The file on disk holds data that was not loaded; it must be moved aside before a save.
    bool m_mustSetAside = false;
    // Moving it aside failed: never write over it.
    bool m_writeBlocked = false;
    // The file is being read in the background; what happens meanwhile is kept here.
    bool m_reading = false;
    std::future<FileContent> m_read;
    bool m_saveWhenRead = false;
    bool m_clearedWhileReading = false;
    QList<QUuid> m_deletedWhileReading;
};
