#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <utility>

namespace mb {

// The user's dictionary of replacement terms, in "custom-dictionary.json" in the
// application-support folder. The editor and the file's reading arrive with the
// dictionary tab; until then the list stays as loaded (empty without a file).
// Main thread only.
class CustomDictionary : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString original;
        QString replacement;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static QString defaultFileURL();

    explicit CustomDictionary(QString fileURL = defaultFileURL(), QObject* parent = nullptr);

    const QString& fileURL() const { return fileURL_; }
    const QList<Entry>& entries() const { return entries_; }
    void setEntries(QList<Entry> entries);
    void load();

    // Every entry as (original, replacement), in stored order: for prompts and requests.
    QList<std::pair<QString, QString>> dictionaryTerms() const;

Q_SIGNALS:
    void entriesChanged();

private:
    QString fileURL_;
    QList<Entry> entries_;
};

}  // namespace mb
