#include "models/NemotronBundleIntegrity.h"

#include "platform/log/Logger.h"
#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/diarization/DiarizationError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <QHash>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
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

// What a file's bytes are known by: any write to it, a replacement or a rename into its place
// changes one of these (the status-change time cannot be set back by the file's owner).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

std::optional<FileIdentity> identityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The digests worked out in this run, by path, with the identity of the file they were read
// from: the model is checked before and after every preparation, and reading 100 MB twice
// per run told nothing new.
struct DigestMemo {
    std::mutex mutex;
    QHash<QString, std::pair<FileIdentity, QString>> digests;
    std::atomic<int> filesRead{0};
};

DigestMemo& memo() {
    static DigestMemo m;
    return m;
}

std::optional<QString> removeAllBut(const QString& folder, const QString& kept, const ModelFileManager& files) {
    QStringList names;
    if (std::optional<QString> error = files.listDirectory(folder, names)) return error;
    for (const QString& name : names) {
        if (name == kept) continue;
        if (std::optional<QString> error = files.removeItem(folder + QLatin1Char('/') + name)) return error;
    }
    return std::nullopt;
}

}  // namespace

int filesHashed() { return memo().filesRead.load(); }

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
    const std::optional<FileIdentity> identity = identityOf(file.fd);
    DigestMemo& known = memo();
    if (identity) {
        const std::lock_guard lock(known.mutex);
        const auto it = known.digests.constFind(path);
        if (it != known.digests.constEnd() && it->first == *identity) return it->second;
    }
    ++known.filesRead;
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
    const QString digest = QString::fromLatin1(hash.result().toHex());
    // Kept only when the file stayed the same while it was read.
    if (identity && identityOf(file.fd) == identity) {
        const std::lock_guard lock(known.mutex);
        known.digests.insert(path, {*identity, digest});
    }
    return digest;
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
    // The download record stays: without it the next download would take the hub's word for
    // the model's bytes again. The file manager removes a link (in the folder's place, or in
    // the record's) as itself, never what it points at.
    const QString record = CpuDiarizationToolkit::recordFileName();
    const bool keepsRecord =
        ModelFileManager::isDirectory(folder) && ModelFileManager::isRegularFile(folder + QLatin1Char('/') + record);
    if (const std::optional<QString> error = keepsRecord ? removeAllBut(folder, record, files) : files.removeItem(folder)) {
        Logger::model().error("NemotronBundleIntegrity: removing the rejected download failed: {}", pub(*error));
        return;
    }
    Logger::model().error("NemotronBundleIntegrity: removed the rejected Nemotron 3 Diarization download");
}

}  // namespace mb::NemotronBundleIntegrity
