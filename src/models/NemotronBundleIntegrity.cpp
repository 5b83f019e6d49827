#include "models/NemotronBundleIntegrity.h"

#include "platform/log/Logger.h"
#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/diarization/DiarizationError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace mb::NemotronBundleIntegrity {

namespace {

[[noreturn]] void throwErrno(int err) { throw std::runtime_error(std::strerror(err)); }

// Closes on every way out; a close error changes nothing for a file only read.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

QMap<QString, QString> pinnedFiles(const QString& sha256) { return {{CpuDiarizationToolkit::fileName(), sha256}}; }

const QSet<QString>& ignoredNames() {
    static const QSet<QString> names{CpuDiarizationToolkit::recordFileName(),
                                     QLatin1Char('.') + CpuDiarizationToolkit::fileName() + QStringLiteral(".partial"),
                                     QLatin1Char('.') + CpuDiarizationToolkit::fileName() + QStringLiteral(".lock"),
                                     QStringLiteral(".DS_Store")};
    return names;
}

QStringList filePaths(const QString& folder) {
    QStringList out;
    const QDir root(folder);
    if (!root.exists()) return out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink()) continue;
        out << root.relativeFilePath(info.filePath());
    }
    out.sort();
    return out;
}

QString sha256Hex(const QString& path) {
    // Without O_NOFOLLOW a link placed at the pinned path would be read through to a file
    // elsewhere and could pass the check.
    const Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) throwErrno(errno);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    static constexpr size_t chunk = 1 << 20;
    std::vector<char> buffer(chunk);
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno);
        }
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.data(), qsizetype(n)));
    }
    return QString::fromLatin1(hash.result().toHex());
}

void verify(const QString& folder, const QMap<QString, QString>& pinned) {
    const Logger& log = Logger::model();
    // Unexpected entries are refused before anything is hashed.
    for (const QString& path : filePaths(folder)) {
        if (pinned.contains(path) || ignoredNames().contains(QFileInfo(path).fileName())) continue;
        log.error("NemotronBundleIntegrity: {} is not in the pinned file list", pub(path));
        throw DiarizationError(DiarizationError::Kind::integrityMismatch);
    }
    for (auto it = pinned.begin(); it != pinned.end(); ++it) {
        QString digest;
        try {
            digest = sha256Hex(folder + QLatin1Char('/') + it.key());
        } catch (const std::exception& e) {
            log.error("NemotronBundleIntegrity: cannot read {}: {}", pub(it.key()), pub(std::string(e.what())));
            throw DiarizationError(DiarizationError::Kind::integrityMismatch);
        }
        if (digest != it.value()) {
            log.error("NemotronBundleIntegrity: {} has SHA-256 {}, expected {}", pub(it.key()), pub(digest),
                      pub(it.value()));
            throw DiarizationError(DiarizationError::Kind::integrityMismatch);
        }
    }
}

void removeRejectedDownload(const QString& folder, const ModelFileManager& files) {
    // The file manager removes a link in the folder's place as itself, never what it points at.
    if (const std::optional<QString> error = files.removeItem(folder)) {
        Logger::model().error("NemotronBundleIntegrity: removing the rejected download failed: {}", pub(*error));
        return;
    }
    Logger::model().error("NemotronBundleIntegrity: removed the rejected Nemotron 3 Diarization download");
}

}  // namespace mb::NemotronBundleIntegrity
