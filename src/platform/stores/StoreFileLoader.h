#pragma once

#include "platform/stores/StoreFileQuarantine.h"
#include "platform/stores/StoreLoadOutcome.h"
#include "platform/stores/StoreWriter.h"
#include "platform/log/Logger.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

namespace mb {

// Reads a whole-file JSON store. Header-only so that both stores (the dictation history and
// the session store) share it without their libraries depending on each other.
namespace StoreFileLoader {

// The top-level list of a store file, or none with the reason: not JSON, or not a list.
inline std::optional<QJsonArray> parseArray(const QByteArray& json, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset);
        return std::nullopt;
    }
    if (!document.isArray()) {
        error = QStringLiteral("the file does not hold a list");
        return std::nullopt;
    }
    return document.array();
}

template <class T> struct Result {
    std::optional<T> value;  // none: no file, or unreadable
    StoreLoadOutcome outcome = StoreLoadOutcome::loaded;
};

// Hands back stretches of a file's bytes that have been read: where the file is mapped,
// their pages leave the process's memory (the page cache keeps them, and reading them again
// brings them back), so a large file read in order never stands in memory whole beside
// what it decodes to. Elsewhere it is not called.
using ReadStretch = std::function<void(QByteArrayView read)>;

inline void releaseMappedPages(QByteArrayView read) {
    static const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (uintptr_t(read.data()) + page - 1) & ~(page - 1);
    const uintptr_t to = (uintptr_t(read.data()) + uintptr_t(read.size())) & ~(page - 1);
    // Only whole pages inside the stretch: a page shared with bytes still to be read stays.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

template <class T>
using DecodeReleasing = std::function<std::optional<T>(const QByteArray&, QString& error, const ReadStretch& read)>;
template <class T> using Decode = std::function<std::optional<T>(const QByteArray&, QString& error)>;

// A decoder that hands nothing back, for the stores that read their file whole.
template <class T> DecodeReleasing<T> releasingNothing(Decode<T> decode) {
    return [decode = std::move(decode)](const QByteArray& bytes, QString& error, const ReadStretch&) {
        return decode(bytes, error);
    };
}

// decode turns the file's bytes into the value, or answers none with the reason in error.
// No file (or a folder in its place): nothing, loaded. Unreadable: logged, set aside
// (stamped with loadTime) and nothing, with the quarantine's outcome. Main thread.
template <class T>
Result<T> loadEntries(const QString& storeFile, const DecodeReleasing<T>& decode, const QDateTime& loadTime) {
    const QFileInfo info(storeFile);
    if (!info.exists() || info.isDir()) return {};
    QString error;
    std::optional<T> value;
    QFile file(storeFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
    } else if (uchar* mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr) {
        // Decoded straight from the file's pages: a copy of a large file in fresh memory costs
        // more to come by than the decoding itself.
        value = decode(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(file.size())), error,
                       releaseMappedPages);
        file.unmap(mapped);
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            error = file.errorString();
        else
            value = decode(bytes, error, {});
    }
    if (value) return {std::move(value), StoreLoadOutcome::loaded};
    const QFileInfo backup(storeBackupPath(storeFile, loadTime));
    Logger::store().error("Store {} unreadable ({}) — moving it aside to {} in {} before any save",
                          pub(info.fileName()), pub(error), pub(backup.fileName()), backup.absolutePath());
    file.close();
    return {std::nullopt, quarantineUnreadableStore(storeFile, loadTime)};
}

template <class T> Result<T> loadEntries(const QString& storeFile, Decode<T> decode, const QDateTime& loadTime) {
    return loadEntries<T>(storeFile, releasingNothing<T>(std::move(decode)), loadTime);
}

// loadEntries in the writer's turn on its thread, done with the result back on this one; with
// no file to read (or a folder in its place), done runs at once.
template <class T>
void loadEntriesInTurn(StoreWriter& writer, const QString& storeFile, DecodeReleasing<T> decode,
                       const QDateTime& loadTime, std::function<void(Result<T>)> done) {
    const QFileInfo info(storeFile);
    if (!info.exists() || info.isDir()) {
        done({});
        return;
    }
    auto result = std::make_shared<Result<T>>();
    auto read = [result, storeFile, decode = std::move(decode), loadTime] {
        *result = loadEntries<T>(storeFile, decode, loadTime);
    };
    writer.run(std::move(read), [result, done = std::move(done)] { done(std::move(*result)); });
}

template <class T>
void loadEntriesInTurn(StoreWriter& writer, const QString& storeFile, Decode<T> decode, const QDateTime& loadTime,
                       std::function<void(Result<T>)> done) {
    loadEntriesInTurn<T>(writer, storeFile, releasingNothing<T>(std::move(decode)), loadTime, std::move(done));
}

}  // namespace StoreFileLoader
}  // namespace mb
