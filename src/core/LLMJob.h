#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace mb {

// What a language-model request is for. Its stored and textual form is its name.
enum class LLMJob { dictation, sessionNotes, formatAuthoring };

QString rawValue(LLMJob job);
// The job with exactly that name (case-sensitive); nothing for any other text.
std::optional<LLMJob> llmJobFromRawValue(const QString& raw);
// Every job, in declaration order.
const QList<LLMJob>& allLLMJobs();

}  // namespace mb
