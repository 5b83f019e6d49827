#pragma once

#include <QString>
#include <QStringList>

namespace mb {

// The model manager. So far only its type-level checks of the files on disk, which the
// speech engine needs before the manager itself exists.
class ModelManager {
public:
    // The hub repository the Whisper variants come from, and a variant's folder below a base.
    // A variant that is not a single plain name forms no path: the call throws
    // TranscriptionError::modelNotFound.
    static const QString& whisperRepository();
    static QString whisperVariantFolder(const QString& base, const QString& variant);
    // True for a variant that may name a folder: one plain name.
    static bool isSafeVariantName(const QString& variant);

    // True when the variant's folder below the base holds every file the Whisper runtime
    // needs for it (regular files, checked in the runtime's order); false at the first
    // missing one, and for a variant that is no safe name. A partial download lies under
    // another name and never counts.
    // No side effects; any thread.
    static bool isWhisperModelComplete(const QString& variant, const QString& base);
};

}  // namespace mb
