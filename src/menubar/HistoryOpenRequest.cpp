/*
 * Holds one pending session id for the whole process, passed from whoever requests a session to
 * whoever takes it. Every write goes through setSessionID, so observers hear of both the request
 * and its clearing.
 */
#include "menubar/HistoryOpenRequest.h"

#include "history/Recording.h"

namespace mb {

HistoryOpenRequest& HistoryOpenRequest::shared() {
    static HistoryOpenRequest* request = new HistoryOpenRequest;  // lives as long as the process
    return *request;
}

void HistoryOpenRequest::setSessionID(const std::optional<QUuid>& id) {
    // Asking again for a session that is still pending therefore emits nothing.
    if (sessionID_ == id) return;
    sessionID_ = id;
    Q_EMIT sessionIDChanged();
}

std::optional<QUuid> HistoryOpenRequest::latestSessionID(const QList<Recording>& recordings) {
    const Recording* latest = nullptr;
    for (const Recording& r : recordings)
        if (r.source == Recording::Source::meeting && (!latest || r.timestamp > latest->timestamp)) latest = &r;
    if (!latest) return std::nullopt;
    return latest->id;
}

bool HistoryOpenRequest::requestLatestSession(const QList<Recording>& recordings) {
    const std::optional<QUuid> id = latestSessionID(recordings);
    if (!id) return false;
    setSessionID(id);
    return true;
}

std::optional<Recording> HistoryOpenRequest::takeRequestedRecording(const QList<Recording>& recordings) {
    if (!sessionID_) return std::nullopt;
    // Copied first, because the next line empties sessionID_; observers told of the clearing
    // already see no request.
    const QUuid id = *sessionID_;
    setSessionID(std::nullopt);
    for (const Recording& r : recordings)
        if (r.id == id) return r;
    return std::nullopt;
}

}  // namespace mb
