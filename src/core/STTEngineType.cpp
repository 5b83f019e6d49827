/*
 * Maps speech engines to their stored names and back, with one list driving the reverse lookup.
 */
#include "core/STTEngineType.h"

namespace mb {

const QList<STTEngineType>& allSTTEngineTypes() {
    static const QList<STTEngineType> all{STTEngineType::whisper, STTEngineType::parakeet};
    return all;
}

QString sttEngineTypeRawValue(STTEngineType type) {
    return type == STTEngineType::parakeet ? QStringLiteral("parakeet") : QStringLiteral("whisper");
}

std::optional<STTEngineType> sttEngineTypeFromRawValue(const QString& raw) {
    // The match is case-sensitive, and an engine absent from the list could not be read back.
    for (STTEngineType t : allSTTEngineTypes())
        if (sttEngineTypeRawValue(t) == raw) return t;
    return std::nullopt;
}

}  // namespace mb
