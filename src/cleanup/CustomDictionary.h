#pragma once

#include "speech/LLMEngineProtocol.h"

#include <QObject>

#include <vector>

namespace mb {

// The user's dictionary: words the recogniser gets wrong and what they should read.
// Main thread only.
class CustomDictionary : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString original;
        QString replacement;
    };

    explicit CustomDictionary(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<Entry>& entries() const { return entries_; }
    void setEntries(std::vector<Entry> entries);

    // Every entry as a pair (original, replacement), in stored order.
    QList<DictionaryTerm> dictionaryTerms() const;

Q_SIGNALS:
    void entriesChanged();

private:
    std::vector<Entry> entries_;
};

}  // namespace mb
