#pragma once

#include "models/ModelFileManager.h"

#include <QStringList>

#include <optional>

namespace mb {

class UserDefaults;

// What one migration pass did: model folders given by their path below the legacy folder
// (for a language model its repository id), in the order they were handled.
struct ModelStorageMigrationResult {
    QStringList migrated;
    QStringList needsRedownload;
};

// Moves model folders that earlier releases kept in Documents/huggingface/models into
// the models folder below the storage base. Runs on the calling thread at start-up,
// before any download or model load uses the folders; never fails to its caller.
namespace ModelStorageMigration {

// Records only that a start found the legacy folder empty: the work runs at every
// start while the legacy folder holds anything visible.
inline constexpr const char* doneFlagKey = "modelStorageMigrationV1Done";

ModelStorageMigrationResult runIfNeeded(const ModelFileManager& files, const std::optional<QString>& legacyRoot,
                                        const std::optional<QString>& newModelsRoot, UserDefaults& defaults);

// The steps of a pass.
QString defaultLegacyRoot();
// The canonical path (links and relative parts resolved), or the path unchanged when it cannot be resolved.
QString resolvingSymlinks(const QString& folder);
// Direct entries not starting with "." in listing order; empty when the folder cannot be listed.
QStringList visibleEntries(const QString& folder);
// The folders below (or at) the folder that hold one model each.
QStringList modelFolders(const QString& folder);
// True when the folder, listed through to its end, holds no regular file (hidden entries
// aside): nothing of a model is there. Never for a folder or file that could not be read.
bool isBroken(const QString& folder);
void migrateOne(const ModelFileManager& files, const QString& legacyFolder, const QString& relativePath,
                const QString& newModelsRoot, ModelStorageMigrationResult& result);
void pruneEmptyParents(const ModelFileManager& files, const QString& start, const QString& stop);

}  // namespace ModelStorageMigration
}  // namespace mb
