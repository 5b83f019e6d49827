#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace mb {

// One file of a hub repository as its listing describes it.
struct HubFile {
    QString path;    // relative to the repository root; only safe paths get here
    qint64 size = -1;  // bytes; -1 when the listing gives none
    QString sha256;  // lower-case hex, empty when the listing gives none

    bool operator==(const HubFile&) const = default;
};

// The readers of what the hub's file API answers, apart from the network so that anything a
// server may send can be tried on them. They throw HubError: invalidListing for what no honest
// hub sends, unsafePath for a listed name that is no safe relative path.
namespace HubListing {

// The file entries of one page of a repository's listing, in order.
QList<HubFile> readPage(const QByteArray& page);
// The commit a revision's model information names, as 40 lower-case hex digits.
QString readCommit(const QByteArray& info);
// True for a full commit id as readCommit gives it.
bool isCommitId(const QString& revision);
// A byte count as JSON holds it: a whole number from 0 to 2^53 (past that a double no longer
// holds every whole number); nothing for any other value.
std::optional<qint64> byteCount(const QJsonValue& value);

}  // namespace HubListing

}  // namespace mb
