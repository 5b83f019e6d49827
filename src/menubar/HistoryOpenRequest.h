#pragma once

#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

namespace mb {

struct Recording;

// The session the History tab's recordings list is asked to open: set by the menu's
// "Open Last Session", taken (read and cleared) by the list. Main thread only.
class HistoryOpenRequest : public QObject {
    Q_OBJECT
public:
    static HistoryOpenRequest& shared();

    const std::optional<QUuid>& sessionID() const { return sessionID_; }
    // Tells observers only when the value really changes.
    void setSessionID(const std::optional<QUuid>& id);

    // The newest session of the list (the first listed of equal times); none without one.
    static std::optional<QUuid> latestSessionID(const QList<Recording>& recordings);
    // Asks for the newest session of the list; false, with nothing changed, when the list
    // holds no session.
    bool requestLatestSession(const QList<Recording>& recordings);
    // The requested recording of the list, clearing the request first; none when nothing
    // is requested or the list lacks it.
    std::optional<Recording> takeRequestedRecording(const QList<Recording>& recordings);

Q_SIGNALS:
    void sessionIDChanged();

private:
    std::optional<QUuid> sessionID_;
};

}  // namespace mb
