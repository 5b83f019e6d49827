#pragma once

#include "core/DictionaryTerm.h"
#include "core/LLMMode.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace mb {

// One dictation as a command-line tool is to clean it.
struct CLIDictationRequest {
    QString text;
    LLMMode mode = LLMMode::cleanup;
    QString customPrompt;  // empty for plain clean-up
    std::optional<QString> outputLanguage;
    QList<DictionaryTerm> dictionaryTerms;
    std::optional<QString> inputLanguage;

    // 20 s + 0.08 s a word (0.096 s when translating), held to 20–60 s.
    std::chrono::milliseconds timeout() const;
    // The answer as it may be delivered. Throws LLMError emptyResult, fidelityRejected or
    // fidelityPartial, or CLIDictationRejection overlong (more than 4 × n + 400 characters).
    QString validateAnswer(const QString& answer) const;
};

}  // namespace mb
