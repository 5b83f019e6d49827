#include "platform/files/Files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace mb::Files {

std::optional<QString> createDirectories(const QString& path) {
    const QByteArray p = QFile::encodeName(QDir::cleanPath(path));
    const auto failure = [](int err) { return QString::fromLocal8Bit(std::strerror(err)); };
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p.at(i) != '/') continue;
        if (::mkdir(p.left(i).constData(), 0700) != 0 && errno != EEXIST) return failure(errno);
    }
    // Something other than a folder may stand at the path.
    struct stat st {};
    if (::stat(p.constData(), &st) != 0) return failure(errno);
    if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
    return std::nullopt;
}

qint64 regularFileSize(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return qint64(st.st_size);
}

}  // namespace mb::Files
