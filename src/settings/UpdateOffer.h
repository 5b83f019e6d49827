#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace mb {

// The build the update feed offers, kept only while it is newer than the running one.
// Main thread only.
class UpdateOffer : public QObject {
    Q_OBJECT
public:
    const std::optional<QString>& availableUpdateBuild() const { return availableUpdateBuild_; }
    void setAvailableUpdateBuild(std::optional<QString> build);
    // Keeps the offered build when it is newer than the running one, else clears the offer.
    void offerUpdateBuild(const std::optional<QString>& offered, const std::optional<QString>& running);

Q_SIGNALS:
    void availableUpdateBuildChanged();

private:
    std::optional<QString> availableUpdateBuild_;
};

}  // namespace mb
