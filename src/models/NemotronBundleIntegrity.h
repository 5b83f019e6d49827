#pragma once

#include "models/ModelFileManager.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace mb {

// Whether the diarization model's folder holds exactly the expected files, byte for byte:
// every file in it is either pinned (relative path -> lower-case SHA-256 hex) or carries an
// ignored name, and every pinned file is there with the pinned digest. Any thread (never the
// main one: it reads the whole model); the digests read in this run are kept (sha256Hex).
namespace NemotronBundleIntegrity {

// The pinned file list of a folder holding the model file with that digest.
QMap<QString, QString> pinnedFiles(const QString& sha256);
// Names that may appear anywhere without being pinned: the download record beside the
// model, the hub client's two transient files a killed download can leave, and ".DS_Store"
// (a folder copied from another computer may carry it).
const QSet<QString>& ignoredNames();

// Throws DiarizationError(integrityMismatch) on the first problem, logging it ("model"
// category); never changes the folder.
void verify(const QString& folder, const QMap<QString, QString>& pinned);
// Removes the folder with everything in it but the download record beside the model, which
// holds the next download to the same bytes; never throws, logs the outcome.
void removeRejectedDownload(const QString& folder, const ModelFileManager& files = ModelFileManager::standard());
// Relative paths of every entry under the folder that is not a directory (links and
// unreadable entries included), sorted.
QStringList filePaths(const QString& folder);
// SHA-256 of the file as 64 lower-case hex characters, read 1 MiB at a time into one
// buffer. A link at the path is not followed. Throws std::runtime_error with the file
// system's reason when the file cannot be opened or read. A file read once in this run is
// not read again while it is the same file (device, inode) with the same size, modification
// and status-change times; any write or replacement makes it read anew.
QString sha256Hex(const QString& path);
// How many files sha256Hex has read whole in this run.
int filesHashed();

}  // namespace NemotronBundleIntegrity

}  // namespace mb
