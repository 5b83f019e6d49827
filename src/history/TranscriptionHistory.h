#pragma once

#include "core/Format.h"
#include "core/OutputFormat.h"
#include "core/LLMMode.h"
#include "platform/stores/StoreLoadGate.h"
#include "platform/stores/StoreLoadOutcome.h"
#include "platform/stores/StoreWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace mb {

// The store of finished dictations: newest first, at most 200, in "history.json" in the
// application-support folder. An unreadable file is set aside before anything is written;
// when that fails, nothing is written until the user clears the history.
// Main thread only. The file is read and decoded on the history's own thread; whatever reads
// or changes the history before that load is back waits for it. The list changes at once;
// the file is encoded and written on that thread too, one write after another in the order
// of the changes, and the error state follows each write here once it has landed.
class TranscriptionHistory : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QUuid id;
        QString text;
        QString rawText;
        QDateTime timestamp;
        QString language;
        QString mode;  // "raw" or "cleanup"
        Format appliedFormat = Format::clean;
        std::optional<QString> formatID;
        bool degradedToRaw = false;
        std::optional<QString> failureReason;
        bool partialCleanup = false;
        std::optional<QString> detectedLanguage;
        std::optional<QString> expectedLanguage;
        std::optional<QStringList> notes;
        std::optional<QStringList> actionItems;
        std::optional<QStringList> keyTerms;
        std::optional<QString> cloudTextProvider;
        std::optional<QString> cloudTextAttemptedProvider;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr int maxEntries = 200;
    static QString defaultFileURL();

    // Starts loading the file; the clock stamps a backup of an unreadable file.
    explicit TranscriptionHistory(QString fileURL = defaultFileURL(),
                                  std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); },
                                  QObject* parent = nullptr);
    // Waits for the writes still running or queued.
    ~TranscriptionHistory() override;

    const QList<Entry>& entries() const {
        ensureLoaded();
        return entries_;
    }
    const QString& fileURL() const { return fileURL_; }
    const std::optional<QString>& lastPersistenceError() const {
        ensureLoaded();
        return lastPersistenceError_;
    }
    bool saveBlocked() const {
        ensureLoaded();
        return saveBlocked_;
    }
    // Whether the load has been handed back.
    bool isLoaded() const { return loadGate_.isOpen(); }

    // Files a new entry first, keeps the newest 200, saves.
    void add(const Entry& entry);
    // Removes every entry with that id and saves, also when none matched.
    void deleteEntry(const QUuid& id);
    // Empties the history, lifts a save block, saves, and deletes the backups of the file.
    void clearAll();
    // Overwrites the entry with the same id in place and saves; nothing when none has it.
    void replaceEntry(const Entry& entry);
    // Writes the whole list (skipped while saves are blocked).
    void save();
    // Blocks until every write asked for has landed and its outcome is handled (a quit, a test).
    void waitForWrites() { writer_.waitForWrites(); }

    // Earlier dictations as (raw text, cleaned text) for the clean-up prompt, newest first.
    QList<std::pair<QString, QString>> styleExamples(LLMMode mode, const std::optional<OutputFormat>& format,
                                                     const std::optional<QString>& language,
                                                     const std::optional<QString>& outputLanguage, int limit) const;

    // The file's form. Decoding is strict: a missing required key or a value of the wrong
    // kind in any entry makes the whole file unreadable (the reason goes into error).
    static QByteArray encodeEntries(const QList<Entry>& entries);
    static std::optional<QList<Entry>> decodeEntries(const QByteArray& json, QString& error);

    // Seconds since 2001-01-01T00:00:00Z, the form dates are stored in.
    static double referenceSeconds(const QDateTime& date);
    static QDateTime fromReferenceSeconds(double seconds);

Q_SIGNALS:
    void entriesChanged();
    void lastPersistenceErrorChanged();
    void saveBlockedChanged();

private:
    void load();
    // Waits for the load when it is not back yet, as if it had been done in the constructor.
    void ensureLoaded() const { loadGate_.wait(); }
    void applyLoad(std::optional<QList<Entry>> entries, StoreLoadOutcome outcome);
    void setEntries(QList<Entry> entries);
    void setLastPersistenceError(std::optional<QString> error);
    void setSaveBlocked(bool blocked);
    // Queues the write of the list as it is now; then runs once it has landed.
    void queueSave(std::function<void()> then);

    QList<Entry> entries_;
    QString fileURL_;
    std::function<QDateTime()> now_;
    std::optional<QString> lastPersistenceError_;
    bool saveBlocked_ = false;
    StoreWriter writer_;
    mutable StoreLoadGate loadGate_{writer_};
};

}  // namespace mb
