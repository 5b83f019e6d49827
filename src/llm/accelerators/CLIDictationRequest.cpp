/*
 * Sets the time limit for a dictation request and decides whether its answer can be used. An
 * answer that is empty or overlong is refused by throwing, and the rest goes through the fidelity
 * check before it is returned.
 */
#include "llm/accelerators/CLIDictationRequest.h"

#include "cleanup/PostProcessLLMOutput.h"
#include "llm/CleanupFidelityCheck.h"
#include "llm/LLMError.h"
#include "llm/accelerators/CLIDictationRejection.h"
#include "platform/log/Logger.h"
#include "platform/text/Graphemes.h"

#include <algorithm>
#include <cmath>

namespace mb {

std::chrono::milliseconds CLIDictationRequest::timeout() const {
    const qsizetype words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    // 100 words give 28 s, or 29.6 s with an output language; without one, the 60 s cap is reached
    // at 500 words.
    const double seconds = std::clamp(20.0 + double(words) * (outputLanguage ? 0.096 : 0.08), 20.0, 60.0);
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

QString CLIDictationRequest::validateAnswer(const QString& answer) const {
    const QString cleaned = stripControlCharacters(answer);
    // This pass gets no dictation text, so emptiness is judged on the answer alone.
    if (postProcessLLMOutput(cleaned, QString()).isEmpty()) throw LLMError::emptyResult();
    const QString out = postProcessLLMOutput(cleaned, text);
    const int answerLength = Graphemes::count(out);
    const int dictationLength = Graphemes::count(text);
    // A dictation of 10 characters allows 440; the fixed 400 keeps short dictations from being
    // held to a tiny limit.
    if (answerLength > 4 * dictationLength + 400) {
        Logger::api().error("CLI dictation answer is {} characters for {} — refused", answerLength, dictationLength);
        throw CLIDictationRejection::overlong();
    }
    checkCleanupFidelity(text, out, mode, customPrompt, outputLanguage, inputLanguage, dictionaryTerms);
    return out;
}

}  // namespace mb
