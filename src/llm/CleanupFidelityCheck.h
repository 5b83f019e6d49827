#pragma once

#include "core/DictionaryTerm.h"
#include "core/LLMMode.h"

#include <QList>
#include <QString>

#include <optional>

namespace mb {

// Holds a cleaned dictation against the spoken words, as every engine does before it hands
// a clean-up back: only a plain clean-up (no translation, and a format prompt that is empty
// or forbids synonyms) is checked. Throws LLMError fidelityRejected or fidelityPartial,
// after the engine's log line; returns quietly when the wording may stand.
void checkCleanupFidelity(const QString& spoken, const QString& cleaned, LLMMode mode, const QString& customPrompt,
                          const std::optional<QString>& outputLanguage, const std::optional<QString>& inputLanguage,
                          const QList<DictionaryTerm>& dictionaryTerms);

}  // namespace mb
