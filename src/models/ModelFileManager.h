#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mb {

// The file operations of model storage that can fail, each answering nothing on
// success or the failure's text. Tests replace single members to make one step fail.
// No operation follows a symbolic link: a link is removed or moved as itself.
struct ModelFileManager {
    // Creates the folder and every missing parent (new folders owner-only).
    std::function<std::optional<QString>(const QString& path)> createDirectories;
    // Removes the item with everything below it.
    std::function<std::optional<QString>(const QString& path)> removeItem;
    // Moves an item to a path where nothing stands yet (across file systems too).
    std::function<std::optional<QString>(const QString& from, const QString& to)> moveItem;
    // The folder's own entries (not recursive, hidden ones included, "." and ".." left out)
    // in the order the file system gives them. A link is not listed through.
    std::function<std::optional<QString>(const QString& path, QStringList& names)> listDirectory;

    // The real file system.
    static ModelFileManager standard();

    static bool itemExists(const QString& path);       // anything at the path, a dangling link too
    static bool isDirectory(const QString& path);      // a real folder, not a link to one
    static bool isRegularFile(const QString& path);    // a real file, not a link to one
};

}  // namespace mb
