#pragma once

#include "notes/record/Meeting.h"
#include "platform/files/Files.h"
#include "platform/stores/StoreLoadGate.h"
#include "platform/stores/StoreLoadOutcome.h"
#include "platform/stores/StoreWriter.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <optional>

namespace mb {

class AppSettings;

// The store of finished sessions, newest first, at most 200, in "meetings.json" in the
// application-support folder. An unreadable file is set aside before anything is written;
// when that fails nothing is written until the user clears the history. Each session can
// also be written as Markdown into the folder the user chose.
// Main thread only. The file is read and decoded on the store's own thread; whatever reads
// or changes the store before that load is back waits for it, so nobody sees the store
// without its sessions. The list changes at once; the file is encoded and written on that
// thread too, one write after another in the order of the changes, and what a write's
// outcome changes (the error, a failed add's undo, the Markdown auto-save) happens here once
// it has landed.
class MeetingStore : public QObject {
    Q_OBJECT
public:
    static constexpr int maxMeetings = 200;
    static QString defaultFileURL();

    // Starts loading the file; the clock stamps a backup of an unreadable file.
    explicit MeetingStore(QString fileURL = defaultFileURL(),
                          std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); },
                          QObject* parent = nullptr);
    // Waits for the writes still running or queued.
    ~MeetingStore() override;

    const QList<Meeting>& meetings() const {
        ensureLoaded();
        return meetings_;
    }
    const QString& fileURL() const { return fileURL_; }
    // The user-facing text of the last load or save problem; a good save clears it.
    const std::optional<QString>& lastPersistenceError() const {
        ensureLoaded();
        return lastPersistenceError_;
    }
    void setLastPersistenceError(std::optional<QString> error);
    // The same for the last Markdown auto-save.
    const std::optional<QString>& lastAutoSaveError() const { return lastAutoSaveError_; }
    void setLastAutoSaveError(std::optional<QString> error);
    // The unreadable file could be neither moved nor copied aside: nothing reaches the disk.
    bool saveBlocked() const {
        ensureLoaded();
        return saveBlocked_;
    }
    // Whether the load has been handed back.
    bool isLoaded() const { return loadGate_.isOpen(); }
    void setSaveBlocked(bool blocked);

    // Called with the session at the start of every auto-save request, before the setting
    // is read.
    std::function<void(const Meeting&)> onAutoSaveMarkdownRequested;
    // The settings the auto-save of addMeeting reads: the shared ones unless a test says else.
    std::function<AppSettings&()> sharedSettings;
    // Writes a file atomically and owner-only from its content in pieces; nothing on success,
    // else the failure's text.
    std::function<std::optional<QString>(const QString& path, const Files::Content& content)> writeFile;
    // The zone the auto-save names and dates its files in.
    std::function<QTimeZone()> currentTimeZone = [] { return QTimeZone::systemTimeZone(); };

    // Reads the file again on the store's thread; the list and the error state follow once
    // it is back (observers are told then, unless a read had to wait for it).
    void loadMeetings();
    // Writes the whole list as it is now; the future gives false (with the reason logged and
    // shown) when it could not, at once while saves are blocked.
    QFuture<bool> saveMeetings();
    // Files the session first, keeps the newest 200 and saves; when the save fails the list
    // is as before. Auto-saves the Markdown only after a good save. The future gives whether
    // the file was written, once that is settled.
    QFuture<bool> addMeeting(const Meeting& meeting, bool autoSave);
    // Changes the first session with the id in place and saves; the stored record, or none
    // (nothing saved) when no session has the id.
    std::optional<Meeting> updateMeeting(const QUuid& id, const std::function<void(Meeting&)>& change);
    // Puts the session in place of the stored one with the same id and saves; nothing when none.
    void replaceMeeting(const Meeting& meeting);
    // Sets (absent: clears) the speaker names of the session and saves; nothing for an unknown id.
    void updateSpeakerNames(const QUuid& id, const std::optional<QMap<QString, QString>>& mapping);
    // Removes every session with the id and saves, also when none matched.
    QFuture<bool> deleteMeeting(const QUuid& id);
    // Empties the store, lifts a save block, saves, and deletes the backups of the file.
    void clearAllMeetings();
    // Writes the session as Markdown into the auto-save folder when the setting is on.
    void autoSaveMarkdown(const Meeting& meeting, AppSettings& settings);
    // Blocks until every write asked for has landed and its outcome is handled (a quit, a test).
    void waitForWrites() { writer_.waitForWrites(); }

Q_SIGNALS:
    void meetingsChanged();
    void lastPersistenceErrorChanged();
    void lastAutoSaveErrorChanged();
    void saveBlockedChanged();

private:
    void setMeetings(QList<Meeting> meetings);
    // Waits for the load when it is not back yet, as if it had been done in the constructor.
    void ensureLoaded() const { loadGate_.wait(); }
    void applyLoad(std::optional<QList<Meeting>> meetings, StoreLoadOutcome outcome);
    qsizetype indexOf(const QUuid& id) const;
    // Queues the write of the list as it is now; then runs with whether it landed, after the
    // error state is set.
    QFuture<bool> queueSave(std::function<void(bool saved)> then);

    QList<Meeting> meetings_;
    QString fileURL_;
    std::function<QDateTime()> now_;
    std::optional<QString> lastPersistenceError_;
    std::optional<QString> lastAutoSaveError_;
    bool saveBlocked_ = false;
    quint64 changes_ = 0;  // counts the list's changes, so a failed add knows whether it was the last
    StoreWriter writer_;
    mutable StoreLoadGate loadGate_{writer_};
};

}  // namespace mb
