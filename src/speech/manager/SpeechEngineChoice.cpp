#include "speech/manager/SpeechEngineChoice.h"

#include "models/ModelInfo.h"
#include "settings/AppSettings.h"
#include "core/SpeechLanguage.h"

#include <QCoreApplication>

namespace mb {

STTEngineType effectiveSTTEngine(const AppSettings& settings) {
    if (const auto chosen = settings.sttEngineOverride()) return *chosen;
    return parakeetLanguageCodes().contains(settings.inputLanguage()) ? STTEngineType::parakeet : STTEngineType::whisper;
}

QString sessionLanguageHintText(STTEngineType engine) {
    if (engine == STTEngineType::parakeet)
        return QCoreApplication::translate("SpeechEngineChoice",
                                           "Parakeet uses this setting as the language hint for transcription.");
    return QCoreApplication::translate(
        "SpeechEngineChoice", "Whisper transcribes in exactly this language — make sure it matches the language you speak.");
}

std::optional<QString> reconcileLanguageWithWhisperModel(AppSettings& settings, bool changeLanguage) {
    if (!ModelInfo::isEnglishOnly(settings.activeWhisperModel())) return std::nullopt;
    if (settings.inputLanguage() == QLatin1String("en")) return std::nullopt;
    if (!changeLanguage) {
        settings.setActiveWhisperModel(QStringLiteral("openai_whisper-large-v3_turbo"));
        return QCoreApplication::translate("SpeechEngineChoice",
                                           "Switched to Whisper V3 Turbo — Distil-Whisper supports English only.");
    }
    settings.setInputLanguage(QStringLiteral("en"));
    return QCoreApplication::translate("SpeechEngineChoice",
                                       "Switched speech to English — Distil-Whisper supports English only.");
}

}  // namespace mb
