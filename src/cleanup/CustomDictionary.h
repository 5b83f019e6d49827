#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace mb {

// The user's dictionary of replacement terms, newest first, in "custom-dictionary.json" in
// the application-support folder. It changes no text itself: its pairs travel with every
// dictation to the language model. The file is read once, at construction, and rewritten
// whole after every change; an unreadable file is set aside before anything is written,
// and when that fails nothing is written over it.
// Main thread only; every read and write is synchronous.
class CustomDictionary : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString original;
        QString replacement;
        QUuid id;
        // Seconds since 2001-01-01T00:00:00Z, kept as stored so a copy of the file reads back exactly.
        double createdAt = 0;

        QDateTime createdAtDate() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // An import file larger than this is refused unread.
    static constexpr qint64 maxImportBytes = 16 * 1024 * 1024;

    static QString defaultFileURL();

    // Loads the file at once; the clock dates new entries and stamps a backup of an unreadable file.
    explicit CustomDictionary(QString fileURL = defaultFileURL(),
                              std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); },
                              QObject* parent = nullptr);

    const QString& fileURL() const { return fileURL_; }
    const QList<Entry>& entries() const { return entries_; }
    // Replaces the list (notifies, saves nothing: the caller saves).
    void setEntries(QList<Entry> entries);
    const std::optional<QString>& lastPersistenceError() const { return lastPersistenceError_; }
    bool saveBlocked() const { return saveBlocked_; }

    // Reads the file (numeric dates only); anything unreadable leaves the list empty.
    void load();
    // Writes the whole list; a failure is logged and kept in lastPersistenceError.
    void save();

    // A new entry with a fresh id, dated now, first in the list; saves.
    void add(const QString& original, const QString& replacement);
    // Changes the texts of the first entry with that id, keeping its id, date and place;
    // saves. Nothing at all when no entry has the id.
    void update(const QUuid& id, const QString& original, const QString& replacement);
    // Removes every entry with that id and saves, also when none matched.
    void remove(const QUuid& id);
    // Entries whose lower-cased original or replacement holds the lower-cased query; every
    // entry for an empty query. The query is used as given, blanks included.
    QList<Entry> search(const QString& query) const;

    // Every entry as (original, replacement), in stored order: for prompts and requests.
    QList<std::pair<QString, QString>> dictionaryTerms() const;

    // The list as indented JSON with sorted keys and whole-second UTC dates ("…Z").
    QString exportJSON() const;
    // Adds the file's entries whose original (letter case ignored) and id are both new to
    // the list as it was, first and in file order, then saves (also when none was new).
    // Nothing on success, else why the file was refused; then nothing has changed.
    std::optional<QString> importJSON(const QString& path);

    // The stored file's form: compact, dates as numbers.
    static QByteArray encodeEntries(const QList<Entry>& entries);
    // Strict: a missing key, a value of the wrong kind or a date out of range refuses the
    // whole file. acceptTextDates: also ISO-8601 text dates (the import form).
    static std::optional<QList<Entry>> decodeEntries(const QByteArray& json, bool acceptTextDates, QString& error);

Q_SIGNALS:
    void entriesChanged();
    void lastPersistenceErrorChanged();

private:
    void setLastPersistenceError(std::optional<QString> error);

    QString fileURL_;
    std::function<QDateTime()> now_;
    QList<Entry> entries_;
    std::optional<QString> lastPersistenceError_;
    bool saveBlocked_ = false;
};

}  // namespace mb
