#include "models/ModelStorageMigration.h"

#include "models/ModelStorage.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/Files.h"
#include "platform/log/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

namespace mb::ModelStorageMigration {

namespace {

const Logger& log() { return Logger::model(); }

bool isHidden(const QString& name) { return name.startsWith(QLatin1Char('.')); }

// Every name in the folder but "." and "..", in the order the file system gives them.
std::optional<QStringList> listDirectory(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return std::nullopt;
    QStringList names;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
    }
    ::closedir(dir);
    return names;
}

// The regular files below the folder as paths relative to it, hidden entries (and all
// below a hidden folder) left out, links never followed; nothing when the folder or a
// visible folder below it cannot be listed.
std::optional<QStringList> visibleRegularFiles(const QString& folder) {
    const auto top = listDirectory(folder);
    if (!top) return std::nullopt;
    QStringList files;
    bool listedAll = true;
    const std::function<void(const QString&, const QStringList&)> walk = [&](const QString& rel, const QStringList& names) {
        for (const QString& name : names) {
            if (isHidden(name)) continue;
            const QString childRel = rel.isEmpty() ? name : rel + QLatin1Char('/') + name;
            const QString path = folder + QLatin1Char('/') + childRel;
            if (ModelFileManager::isRegularFile(path)) {
                files << childRel;
            } else if (ModelFileManager::isDirectory(path)) {
                if (const auto below = listDirectory(path)) walk(childRel, *below);
                else listedAll = false;
            }
        }
    };
    walk(QString(), *top);
    if (!listedAll) return std::nullopt;
    return files;
}

// The copy at the destination holds every visible regular file of the legacy copy, at
// the same place and with the same size: the legacy copy adds nothing and may go.
bool destinationHoldsEverything(const QString& legacyFolder, const QString& destination) {
    const auto files = visibleRegularFiles(legacyFolder);
    if (!files) return false;
    for (const QString& rel : *files) {
        const qint64 size = Files::regularFileSize(destination + QLatin1Char('/') + rel);
        if (size < 0 || size != Files::regularFileSize(legacyFolder + QLatin1Char('/') + rel)) return false;
    }
    return true;
}

// Moves the legacy files that the destination lacks into it; files it has stay as they are.
std::optional<QString> fillDestination(const ModelFileManager& fm, const QString& legacyFolder,
                                       const QString& destination) {
    const auto files = visibleRegularFiles(legacyFolder);
    if (!files) return QStringLiteral("the legacy folder cannot be listed");
    for (const QString& rel : *files) {
        const QString target = destination + QLatin1Char('/') + rel;
        if (ModelFileManager::itemExists(target)) continue;
        if (auto e = fm.createDirectories(QFileInfo(target).path())) return e;
        if (auto e = fm.moveItem(legacyFolder + QLatin1Char('/') + rel, target)) return e;
    }
    return std::nullopt;
}

QString parentOf(const QString& path) { return QFileInfo(path).path(); }

}  // namespace

QString defaultLegacyRoot() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) documents = QDir::homePath() + QStringLiteral("/Documents");
    return documents + QStringLiteral("/huggingface/models");
}

QString resolvingSymlinks(const QString& folder) {
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(folder).constData(), buffer)) return QFile::decodeName(buffer);
    return folder;
}

QStringList visibleEntries(const QString& folder) {
    QStringList visible;
    for (const QString& name : listDirectory(folder).value_or(QStringList()))
        if (!isHidden(name)) visible << name;
    return visible;
}

QStringList modelFolders(const QString& folder) {
    const auto names = listDirectory(folder);
    if (!names) return {};
    QStringList subfolders;
    bool onlyFolders = true;
    for (const QString& name : *names) {
        if (isHidden(name)) continue;
        const QString path = folder + QLatin1Char('/') + name;
        if (ModelFileManager::isDirectory(path)) subfolders << path;
        else onlyFolders = false;  // a file, a link, or an entry that vanished
    }
    if (!onlyFolders || subfolders.isEmpty()) return {folder};
    QStringList found;
    for (const QString& sub : subfolders) found << modelFolders(sub);
    return found;
}

bool isBroken(const QString& folder) {
    // A file that cannot be opened or read (no permission, a device or network mount that
    // fails) may still be the user's only copy: it is moved with its folder like any other.
    // A folder that cannot be read through is no proof of anything either.
    const auto files = visibleRegularFiles(folder);
    return files && files->isEmpty();
}

void migrateOne(const ModelFileManager& fm, const QString& legacyFolder, const QString& relativePath,
                const QString& newModelsRoot, ModelStorageMigrationResult& result) {
    const QString destination = newModelsRoot + QLatin1Char('/') + relativePath;
    std::optional<QString> error;
    if (ModelFileManager::itemExists(destination)) {
        // Delete the legacy copy only once the destination holds all of it: an earlier
        // copy there may be a partial one, and the legacy files are what completes it.
        if (!destinationHoldsEverything(legacyFolder, destination)) error = fillDestination(fm, legacyFolder, destination);
        if (!error && !destinationHoldsEverything(legacyFolder, destination))
            error = QStringLiteral("the copy at the new location differs from the legacy copy, which is kept");
        if (!error) error = fm.removeItem(legacyFolder);
    } else {
        error = fm.createDirectories(parentOf(destination));
        if (!error) error = fm.moveItem(legacyFolder, destination);
    }
    if (error) {
        log().error("ModelStorageMigration: failed to migrate {}: {}", pub(relativePath), pubRedacted(*error));
        return;
    }
    result.migrated << relativePath;
    log().info("ModelStorageMigration: migrated {}", pub(relativePath));
}

void pruneEmptyParents(const ModelFileManager& fm, const QString& start, const QString& stop) {
    QString current = QDir::cleanPath(start);
    const QString stopPath = QDir::cleanPath(stop);
    while (current != stopPath && stopPath.size() < current.size() && visibleEntries(current).isEmpty()) {
        fm.removeItem(current);  // hidden leftovers go with it; a failure stops the walk above
        current = parentOf(current);
    }
}

ModelStorageMigrationResult runIfNeeded(const ModelFileManager& fm, const std::optional<QString>& legacyRoot,
                                        const std::optional<QString>& newModelsRoot, UserDefaults& defaults) {
    const QString legacy = resolvingSymlinks(QDir::cleanPath(legacyRoot.value_or(defaultLegacyRoot())));
    const QStringList entries = visibleEntries(legacy);
    const QString flag = QLatin1String(doneFlagKey);
    if (entries.isEmpty()) {
        if (!defaults.boolValue(flag).value_or(false)) defaults.setBool(flag, true);
        return {};
    }
    log().info("ModelStorageMigration: scanning {} legacy entr(y/ies) under {}", entries.size(), pub(legacy));

    const QString newRootGiven =
        QDir::cleanPath(newModelsRoot.value_or(ModelStorage::hubDownloadBase() + QStringLiteral("/models")));
    if (const auto error = fm.createDirectories(newRootGiven)) {
        log().error("ModelStorageMigration: failed to create new models dir at {}: {}", pub(newRootGiven), pubRedacted(*error));
        return {};
    }
    const QString newRoot = resolvingSymlinks(newRootGiven);

    QStringList folders = modelFolders(legacy);
    if (folders == QStringList{legacy}) {
        // Loose files lie directly in the legacy folder. It is no model folder of its own:
        // its subfolders are migrated and the loose files stay where they are.
        folders.clear();
        int loose = 0;
        for (const QString& name : entries) {
            const QString path = legacy + QLatin1Char('/') + name;
            if (ModelFileManager::isDirectory(path)) folders << modelFolders(path);
            else ++loose;
        }
        log().error("ModelStorageMigration: left {} item(s) outside any model folder under {}", loose, pub(legacy));
    }

    ModelStorageMigrationResult result;
    for (const QString& folder : folders) {
        const QString relative = folder.mid(legacy.size() + 1);
        if (!isBroken(folder)) {
            migrateOne(fm, folder, relative, newRoot, result);
            continue;
        }
        if (const auto error = fm.removeItem(folder)) {
            log().error("ModelStorageMigration: failed to delete broken legacy model {}: {}", pub(relative), pubRedacted(*error));
        } else if (ModelFileManager::itemExists(newRoot + QLatin1Char('/') + relative)) {
            log().error("ModelStorageMigration: deleted broken legacy model {} — valid copy already at new location, "
                        "no re-download needed",
                        pub(relative));
        } else {
            result.needsRedownload << relative;
            log().error("ModelStorageMigration: deleted broken (dataless/incomplete) legacy model {} — needs re-download",
                        pub(relative));
        }
    }

    pruneEmptyParents(fm, legacy, parentOf(parentOf(legacy)));
    defaults.setBool(flag, visibleEntries(legacy).isEmpty());
    log().info("ModelStorageMigration: done — migrated={}, needsRedownload={}", result.migrated.size(),
               result.needsRedownload.size());
    return result;
}

}  // namespace mb::ModelStorageMigration
