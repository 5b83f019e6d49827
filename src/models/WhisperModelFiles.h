#pragma once

#include <QStringList>

namespace mb {

// The files a complete Whisper variant folder holds, in the order they are checked and
// fetched, each under the same name in the variant repository; empty for an unknown variant.
QStringList whisperVariantFiles(const QString& variant);

}  // namespace mb
