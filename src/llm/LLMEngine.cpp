#include "llm/LLMEngine.h"

#include "llm/LLMError.h"

namespace mb {

QCoro::Task<bool> LLMEngine::isLoaded() { co_return false; }

QCoro::Task<void> LLMEngine::load(QString modelID, LLMLoadProgressCallback, CancellationToken) {
    throw LLMError::modelNotFound(modelID);
    co_return;
}

QCoro::Task<QString> LLMEngine::process(QString, LLMMode, QString, std::optional<QString>, QList<StyleExample>,
                                        QList<DictionaryTerm>, CancellationToken) {
    throw LLMError::notLoaded();
    co_return QString();
}

QCoro::Task<QString> LLMEngine::summarize(QString, QString, int, CancellationToken) {
    throw LLMError::notLoaded();
    co_return QString();
}

QCoro::Task<QString> LLMEngine::summarizeSessionNotes(QString, QString, int, LLMJob, CancellationToken) {
    throw LLMError::notLoaded();
    co_return QString();
}

QCoro::Task<void> LLMEngine::unload() { co_return; }

}  // namespace mb
