#include "models/ModelFileManager.h"

#include "platform/files/Files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace fs = std::filesystem;

namespace {

fs::path native(const QString& path) { return fs::path(QFile::encodeName(QDir::cleanPath(path)).toStdString()); }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString errorText(const std::error_code& ec) { return QString::fromLocal8Bit(ec.message().c_str()); }

std::optional<QString> removeItem(const QString& path) {
    std::error_code ec;
    // remove_all never follows links: a link below the folder goes, its target stays.
    fs::remove_all(native(path), ec);
    if (ec) return errorText(ec);
    return std::nullopt;
}

std::optional<QString> moveItem(const QString& from, const QString& to) {
    const fs::path src = native(from), dst = native(to);
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot refuse to replace: check first, then rename.
        if (ModelFileManager::itemExists(to)) return errnoText(EEXIST);
        if (::rename(src.c_str(), dst.c_str()) == 0) return std::nullopt;
        err = errno;
    }
    if (err != EXDEV) return errnoText(err);

    // Another file system: copy (links as links), then remove the source.
    std::error_code ec;
    if (fs::symlink_status(dst, ec).type() != fs::file_type::not_found) return errnoText(EEXIST);
    fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(dst, ignored);
        return errorText(ec);
    }
    fs::remove_all(src, ec);
    if (ec) return errorText(ec);
    return std::nullopt;
}

std::optional<QString> listDirectory(const QString& path, QStringList& names) {
    names.clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errnoText(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return errnoText(err);
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names << QFile::decodeName(n);
    }
    ::closedir(dir);
    if (err != 0) return errnoText(err);
    return std::nullopt;
}

}  // namespace

ModelFileManager ModelFileManager::standard() {
    ModelFileManager m;
    m.createDirectories = &Files::createDirectories;
    m.removeItem = &mb::removeItem;
    m.moveItem = &mb::moveItem;
    m.listDirectory = &mb::listDirectory;
    return m;
}

bool ModelFileManager::itemExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool ModelFileManager::isDirectory(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ModelFileManager::isRegularFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace mb
