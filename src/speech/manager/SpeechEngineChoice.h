#pragma once

#include "core/STTEngineType.h"

#include <QString>

#include <optional>

namespace mb {

class AppSettings;

// The speech engine the settings ask for: the override when set, else Parakeet for its
// languages, else Whisper. Observers re-read it when the language or the override changes.
STTEngineType effectiveSTTEngine(const AppSettings& settings);

// The hint shown under the speech-language picker for that engine.
QString sessionLanguageHintText(STTEngineType engine);

// When the active Whisper model only knows English and the speech language is not English:
// with changeLanguage the language becomes English, otherwise the model becomes Whisper V3
// Turbo; gives the notice to show, or none when nothing changed.
std::optional<QString> reconcileLanguageWithWhisperModel(AppSettings& settings, bool changeLanguage);

}  // namespace mb
