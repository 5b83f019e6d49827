#include "llm/LLMEngineProtocol.h"

namespace mb {

const QJsonObject& disableThinkingContext() {
    static const QJsonObject context{{QStringLiteral("enable_thinking"), false}};
    return context;
}

}  // namespace mb
