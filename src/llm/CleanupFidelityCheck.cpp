#include "llm/CleanupFidelityCheck.h"

#include "cleanup/CleanupFidelityGuard.h"
#include "llm/LLMError.h"
#include "platform/log/Logger.h"

namespace mb {

namespace {
const QString kFidelitySentence = QStringLiteral("Never swap a word for a synonym, never add words");
}  // namespace

void checkCleanupFidelity(const QString& spoken, const QString& cleaned, LLMMode mode, const QString& customPrompt,
                          const std::optional<QString>& outputLanguage, const std::optional<QString>& inputLanguage,
                          const QList<DictionaryTerm>& dictionaryTerms) {
    const QString custom = customPrompt.trimmed();
    const bool checked =
        mode == LLMMode::cleanup && !outputLanguage && (custom.isEmpty() || custom.contains(kFidelitySentence));
    if (!checked) return;
    const CleanupSentenceVerdict verdict =
        CleanupFidelityGuard::sentenceVerdict(spoken, cleaned, inputLanguage, dictionaryTerms);
    switch (verdict.kind) {
    case CleanupSentenceVerdict::Kind::accepted: return;
    case CleanupSentenceVerdict::Kind::rejected:
        Logger::model().error("🤖 LLMEngine.process() Clean Up changed the wording ({}) — rejecting (#577)",
                              priv(verdict.reason));
        throw LLMError::fidelityRejected(verdict.reason);
    case CleanupSentenceVerdict::Kind::partial:
        Logger::model().error(
            "🤖 LLMEngine.process() Clean Up changed the wording ({}) in {} of {} sentences — keeping those as "
            "spoken (#654)",
            priv(verdict.reason), verdict.rawSentences, verdict.total);
        throw LLMError::fidelityPartial(verdict.text, verdict.rawSentences, verdict.total);
    }
}

}  // namespace mb
