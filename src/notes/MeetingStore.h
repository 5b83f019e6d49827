#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace mb {

// The store of finished sessions, "meetings.json" in the application-support folder. The
// failure texts of its saves are observed by the persistence-error observer; the sessions
// themselves arrive with the session side. Main thread only.
class MeetingStore : public QObject {
    Q_OBJECT
public:
    static QString defaultFileURL();

    explicit MeetingStore(QString fileURL = defaultFileURL(), QObject* parent = nullptr);

    const QString& fileURL() const { return fileURL_; }
    // The user-facing text of the last failed save, empty after a success.
    const std::optional<QString>& lastPersistenceError() const { return lastPersistenceError_; }
    void setLastPersistenceError(std::optional<QString> error);
    // The same for the last Markdown auto-save.
    const std::optional<QString>& lastAutoSaveError() const { return lastAutoSaveError_; }
    void setLastAutoSaveError(std::optional<QString> error);

Q_SIGNALS:
    void lastPersistenceErrorChanged();
    void lastAutoSaveErrorChanged();

private:
    QString fileURL_;
    std::optional<QString> lastPersistenceError_;
    std::optional<QString> lastAutoSaveError_;
};

}  // namespace mb
