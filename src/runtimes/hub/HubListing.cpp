/*
 * Turns a model hub's JSON answers into checked values and throws HubError when an answer cannot
 * be used. readPage passes each file entry to readEntry, which checks the path, takes the size
 * through byteCount and keeps a well-formed hash; one bad path or size fails the whole page.
 * readCommit works separately and relies on isCommitId.
 */
#include "runtimes/hub/HubListing.h"

#include "platform/paths/Paths.h"
#include "runtimes/hub/HubError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace mb::HubListing {

namespace {

HubFile readEntry(const QJsonObject& o) {
    HubFile f;
    f.path = o.value(QLatin1String("path")).toString();
    if (!Paths::isSafeRelativePath(f.path)) throw HubError(HubError::Kind::unsafePath, f.path);
    // Without an lfs object this is empty and the plain size is used. An lfs size wins whenever
    // its key is present, even as null, and f.size then stays -1.
    const QJsonObject lfs = o.value(QLatin1String("lfs")).toObject();
    const QJsonValue size = lfs.contains(QLatin1String("size")) ? lfs.value(QLatin1String("size"))
                                                                : o.value(QLatin1String("size"));
    if (!size.isUndefined() && !size.isNull()) {
        const std::optional<qint64> bytes = byteCount(size);
        if (!bytes)
            throw HubError(HubError::Kind::invalidListing, f.path + QStringLiteral(" is listed with a size that is no byte count"));
        f.size = *bytes;
    }
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString oid = lfs.value(QLatin1String("oid")).toString();
    // Any other text leaves the hash empty instead of failing the entry.
    if (hex64.match(oid).hasMatch()) f.sha256 = oid.toLower();
    return f;
}

}  // namespace

std::optional<qint64> byteCount(const QJsonValue& value) {
    // A number in quotes is refused, not parsed.
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // Tested before any conversion: a double out of range has no integer to become.
    if (!(d >= 0 && d <= 9007199254740992.0) || std::trunc(d) != d) return std::nullopt;
    return qint64(d);
}

QList<HubFile> readPage(const QByteArray& page) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(page, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        throw HubError(HubError::Kind::invalidListing, parseError.errorString());
    QList<HubFile> files;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        // Elements that are not objects are skipped here too: toObject() makes them empty, so
        // their type reads as an empty string.
        if (o.value(QLatin1String("type")).toString() != QLatin1String("file")) continue;
        files << readEntry(o);
    }
    return files;
}

// Upper-case digits do not match, which is why readCommit lowers the case first.
bool isCommitId(const QString& revision) {
    static const QRegularExpression hex40(QStringLiteral("^[0-9a-f]{40}$"));
    return hex40.match(revision).hasMatch();
}

QString readCommit(const QByteArray& info) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(info, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw HubError(HubError::Kind::invalidListing, parseError.errorString());
    const QString sha = doc.object().value(QLatin1String("sha")).toString().toLower();
    if (!isCommitId(sha))
        throw HubError(HubError::Kind::invalidListing, QStringLiteral("the model information names no commit"));
    return sha;
}

}  // namespace mb::HubListing
