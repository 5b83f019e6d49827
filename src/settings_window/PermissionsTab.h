#pragma once

#include "onboarding/PermissionSource.h"

#include <QTimer>
#include <QWidget>

namespace mb {

class PermissionCard;

// The microphone state as the permissions section shows it.
enum class PermissionStatus { checking, granted, denied, restricted, notAsked, unknown };
QString permissionStatusLabel(PermissionStatus status);

// The permissions section of the General tab: the microphone and key-access cards, polled
// every 2 s while shown. Main thread only.
class PermissionsTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 2000;

    explicit PermissionsTab(QWidget* parent = nullptr, PermissionSource permissions = PermissionSource::system());

    void refreshPermissions();
    void microphoneAction();
    QString accessibilityDescription() const;

    PermissionStatus micPermission() const { return micPermission_; }
    bool accessibilityPermission() const { return accessibilityPermission_; }
    bool isPolling() const { return pollTimer_.isActive(); }
    PermissionCard* microphoneCard() const { return micCard_; }
    PermissionCard* accessibilityCard() const { return accessibilityCard_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void redraw();

    PermissionSource permissions_;
    PermissionStatus micPermission_ = PermissionStatus::checking;
    bool accessibilityPermission_ = false;
    QTimer pollTimer_;
    PermissionCard* micCard_;
    PermissionCard* accessibilityCard_;
};

}  // namespace mb
