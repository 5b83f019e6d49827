#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace mb {

// What a language-model request is for; it decides which engines may serve it.
enum class LLMJob { dictation, sessionNotes, formatAuthoring };

// Every job, in declaration order.
const QList<LLMJob>& allLLMJobs();
// "dictation", "sessionNotes", "formatAuthoring".
QString llmJobRawValue(LLMJob job);
// The job with exactly that name (case-sensitive); nothing for any other text.
std::optional<LLMJob> llmJobFromRawValue(const QString& raw);

}  // namespace mb
