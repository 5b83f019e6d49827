#pragma once

#include "platform/async/CancellationToken.h"

#include <QCoroTask>
#include <QString>

namespace mb {

// One generation: a system message, a user message and a budget of new tokens.
struct LLMGeneration {
    QString systemPrompt;
    QString userText;
    int maxTokens = 0;
    CancellationToken cancellation;
};

// A loaded model. perform runs each generation with exclusive use of the model's context,
// so generations never overlap; CancellationError when the token was cancelled while it
// ran (the partial answer is dropped). Thread-safe.
class LLMModelHandle {
public:
    virtual ~LLMModelHandle() = default;
    virtual QCoro::Task<QString> perform(LLMGeneration generation) = 0;
};

}  // namespace mb
