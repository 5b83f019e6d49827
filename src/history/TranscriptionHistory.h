#pragma once

#include "formats/OutputFormat.h"
#include "llm/LLMMode.h"
#include "speech/LLMEngineProtocol.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

namespace mb {

// The dictation history, newest first. Storing it is the history side's own; here it
// holds the entries and answers the style examples of the clean-up prompt.
// Main thread only.
class TranscriptionHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int capacity = 200;

    struct Entry {
        QUuid id;
        QString text;      // as delivered
        QString rawText;   // as recognised
        QDateTime timestamp;
        QString language;
        QString mode;      // "raw" or "cleanup"
        Format appliedFormat = Format::clean;
        std::optional<QString> formatID;
        bool degradedToRaw = false;
        std::optional<QString> failureReason;
        bool partialCleanup = false;
        std::optional<QString> detectedLanguage;
        std::optional<QString> expectedLanguage;
        std::optional<QString> cloudTextProvider;
        std::optional<QString> cloudTextAttemptedProvider;
    };

    explicit TranscriptionHistory(QObject* parent = nullptr) : QObject(parent) {}

    const QList<Entry>& entries() const { return entries_; }
    // Files an entry first and keeps the newest 200.
    void add(Entry entry);

    // Up to limit earlier dictations of the same mode, format and language whose cleaned
    // text differs from the raw one without being much shorter or longer, newest first.
    QList<StyleExample> styleExamples(LLMMode mode, const std::optional<OutputFormat>& format,
                                      const std::optional<QString>& language,
                                      const std::optional<QString>& outputLanguage, int limit) const;

Q_SIGNALS:
    void entriesChanged();

private:
    QList<Entry> entries_;
};

}  // namespace mb
