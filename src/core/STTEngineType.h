#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace mb {

// The stored choice of speech engine: the Whisper family or the Parakeet transducer.
enum class STTEngineType { whisper, parakeet };

const QList<STTEngineType>& allSTTEngineTypes();
// "whisper" or "parakeet"; stored settings hold these, so they never change.
QString sttEngineTypeRawValue(STTEngineType type);
std::optional<STTEngineType> sttEngineTypeFromRawValue(const QString& raw);

}  // namespace mb
