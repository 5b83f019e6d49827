#pragma once

#include "core/LLMMode.h"
#include "llm/LLMEngineProtocol.h"

#include <QList>
#include <QString>

#include <optional>

namespace mb {

// The input of one dictation's language-model job besides the text itself.
struct DictationRequest {
    LLMMode mode = LLMMode::cleanup;
    QString prompt;                         // the format's instructions
    std::optional<QString> outputLanguage;  // the target of a translating format
    QList<StyleExample> styleExamples;      // at most 3
    QList<DictionaryTerm> dictionaryTerms;

    friend bool operator==(const DictationRequest&, const DictationRequest&) = default;
};

}  // namespace mb
