#pragma once

#include "core/DictionaryTerm.h"
#include "core/LLMMode.h"
#include "core/StyleExample.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace mb {

// Language code → English language name, naming the target of a translation (38 codes).
// Built once; any thread.
const QHash<QString, QString>& translateLanguageNames();

// The sentence asking the model to drop the filler words of that language (its first two
// letters, lower-cased); none for no language or one without a filler list.
std::optional<QString> fillerWordsSentence(const std::optional<QString>& language);

// The system prompt of one dictation pass: empty in raw mode; otherwise the format's
// prompt (or the Clean Up / translator base), the language lines, the relevant dictionary
// terms and up to three style examples. `text` is the dictation; without it every term is
// used and no language is guessed. Pure; any thread.
QString buildSystemPrompt(LLMMode mode, const QString& customPrompt, const std::optional<QString>& outputLanguage,
                          const QList<StyleExample>& styleExamples, const QList<DictionaryTerm>& dictionaryTerms,
                          const std::optional<QString>& text, const std::optional<QString>& inputLanguage);

}  // namespace mb
