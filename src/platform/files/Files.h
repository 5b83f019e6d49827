#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace mb::Files {

// Creates the folder and every missing parent, new ones owner-only (0700). Nothing on
// success (also when the folder was there), else the failure's text.
std::optional<QString> createDirectories(const QString& path);

// The size of the regular file at the path (a link is not followed), or -1 when none is there.
qint64 regularFileSize(const QString& path);

// Writes the bytes as a file only the owner can read (0600), replacing what is at the path
// only once the new content is on disk: a temporary "<name>.XXXXXX" in the same folder is
// written, flushed and synced, renamed over the path, and the folder synced. Nothing on
// success, else the failure's text; on a failure the old file stays as it was and the
// temporary file is gone. Once the rename is done the write has succeeded, whatever the
// folder's sync says. Any thread.
std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes);

// A file's content handed over in pieces, in order, to put; it stops early (answering false)
// once put answers false. Content that large is written as it is made, never held whole.
using Put = std::function<bool(QByteArrayView piece)>;
using Content = std::function<bool(const Put& put)>;
// The same as above with the content in pieces; the disk starts on the first pieces while
// the later ones are made. Content that throws is a failed write (the temporary file goes)
// and the exception goes on to the caller.
std::optional<QString> writePrivateFile(const QString& path, const Content& content);
// The content in one piece (tests, small files).
QByteArray collect(const Content& content);

// Flushes the folder's entries (a new or renamed name in it) to disk, as far as the file
// system can: best effort, nothing to report. Any thread.
void syncFolder(const QString& folder);

// Whether fileName is the temporary file a write of storeFileName leaves behind when killed
// before its rename ("<name>." and six letters or digits, as here and in QSaveFile).
bool isInterruptedWriteOf(const QString& storeFileName, const QString& fileName);

}  // namespace mb::Files
