/*
 * Maps jobs to their stored names and back; the reverse lookup tries each listed job through
 * rawValue(), so the names are spelled once.
 */
#include "core/LLMJob.h"

namespace mb {

QString rawValue(LLMJob job) {
    switch (job) {
    case LLMJob::dictation: return QStringLiteral("dictation");
    case LLMJob::sessionNotes: return QStringLiteral("sessionNotes");
    case LLMJob::formatAuthoring: return QStringLiteral("formatAuthoring");
    }
    return {};
}

std::optional<LLMJob> llmJobFromRawValue(const QString& raw) {
    for (LLMJob job : allLLMJobs())
        if (rawValue(job) == raw) return job;
    return std::nullopt;
}

const QList<LLMJob>& allLLMJobs() {
    // A job left out here could be written but not read back.
    static const QList<LLMJob> jobs{LLMJob::dictation, LLMJob::sessionNotes, LLMJob::formatAuthoring};
    return jobs;
}

}  // namespace mb
