#pragma once

#include <QString>

namespace mb {

// The current Whisper variant name for a stored model id: the ids of older versions
// (hub repository ids) map to the variants that replaced them; anything else stays.
QString normalizedWhisperVariant(const QString& modelID);

}  // namespace mb
