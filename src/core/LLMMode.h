#pragma once

#include <QString>

#include <optional>

namespace mb {

// The text-processing mode of a dictation.
enum class LLMMode { cleanup, raw };

QString llmModeRawValue(LLMMode mode);
// "cleanup" and "raw" give their case; the retired "translate", "custom" and any
// "persona:…" text give cleanup; anything else (the empty text too) gives nothing.
// Exact, case-sensitive.
std::optional<LLMMode> llmModeFromRawValue(const QString& raw);

}  // namespace mb
