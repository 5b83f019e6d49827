#pragma once

#include <QString>

#include <optional>

namespace mb {

// The stored language-model back end; only the on-device one remains.
enum class LLMBackend { onDevice };

// "on-device".
QString llmBackendRawValue(LLMBackend backend);
std::optional<LLMBackend> llmBackendFromRawValue(const QString& raw);

}  // namespace mb
