/*
 * Checks a downloaded model folder against a map of relative paths to SHA-256 digests, and deletes
 * a folder that was rejected. verify first lists the folder to refuse unexpected files, then
 * hashes every pinned one; both kinds of failure are logged and thrown as the same
 * integrityMismatch. Deletion is a separate step that verify does not start itself.
 */
#include "runtimes/diarization/NemotronBundleIntegrity.h"

#include "platform/log/Logger.h"
#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/diarization/DiarizationError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace mb::NemotronBundleIntegrity {

QMap<QString, QString> pinnedFiles(const QString& sha256) { return {{CpuDiarizationToolkit::fileName(), sha256}}; }

// Bare file names, which verify matches at any depth of the folder, unlike the pinned keys, which
// are whole relative paths.
const QSet<QString>& ignoredNames() {
    static const QSet<QString> names{CpuDiarizationToolkit::recordFileName(),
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
        // Real directories are skipped because their contents are listed on their own. A link to a
        // directory is reported as an entry: the iterator does not follow it, so skipping it would
        // hide it from verify.
        if (info.isDir() && !info.isSymLink()) continue;
        out << root.relativeFilePath(info.filePath());
    }
    // Sorted so that the first unexpected file reported does not depend on the file system's
    // order.
    out.sort();
    return out;
}

QString sha256Hex(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Read in 1 MiB pieces, so memory use does not depend on the size of the file.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buffer.data(), buffer.size());
        // A negative count is a read error and must not pass for the end of the file, or the
        // digest of a partial read would be returned.
        if (n < 0) throw std::runtime_error(f.errorString().toStdString());
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

void verify(const QString& folder, const QMap<QString, QString>& pinned) {
    const Logger& log = Logger::model();
    for (const QString& path : filePaths(folder)) {
        if (pinned.contains(path) || ignoredNames().contains(QFileInfo(path).fileName())) continue;
        log.error("NemotronBundleIntegrity: {} is not in the pinned file list", pub(path));
        throw DiarizationError(DiarizationError::Kind::integrityMismatch);
    }
    // A missing pinned file is caught here, not by the listing above: it cannot be opened,
    // sha256Hex throws, and that becomes a mismatch. The same holds when the whole folder is
    // absent.
    for (auto it = pinned.begin(); it != pinned.end(); ++it) {
        QString digest;
        try {
            digest = sha256Hex(folder + QLatin1Char('/') + it.key());
        } catch (const std::exception& e) {
            log.error("NemotronBundleIntegrity: cannot read {}: {}", pub(it.key()), pub(std::string(e.what())));
            throw DiarizationError(DiarizationError::Kind::integrityMismatch);
        }
        // The comparison is case-sensitive and toHex gives lowercase, so pinned digests have to be
        // lowercase too.
        if (digest != it.value()) {
            log.error("NemotronBundleIntegrity: {} has SHA-256 {}, expected {}", pub(it.key()), pub(digest),
                      pub(it.value()));
            throw DiarizationError(DiarizationError::Kind::integrityMismatch);
        }
    }
}

// A folder that is already gone counts as removed. A failed removal is only logged, so the caller
// cannot tell it from success.
void removeRejectedDownload(const QString& folder) {
    // A link in the folder's place goes alone: removing "recursively" through it would empty
    // whatever it points at, outside the models folder.
    const QFileInfo info(folder);
    QDir dir(folder);
    const bool removed = info.isSymLink() ? QFile::remove(folder) : (!dir.exists() || dir.removeRecursively());
    if (removed) {
        Logger::model().error("NemotronBundleIntegrity: removed the rejected Nemotron 3 Diarization download");
    } else {
        Logger::model().error("NemotronBundleIntegrity: removing the rejected download failed: {}",
                              priv(QStringLiteral("could not delete %1").arg(folder)));
    }
}

}  // namespace mb::NemotronBundleIntegrity
