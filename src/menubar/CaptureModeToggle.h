#pragma once

#include "core/AppStatus.h"
#include "core/RecordingMode.h"
#include "ui/AccessibleView.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QVariantAnimation;

namespace mb {

class AppSettings;
class FormatLibrary;
class StatusManager;
class ThemeLabel;

// The switch between "Dictate" and "Record": what the next capture is. A press writes the
// mode (on the controller's status when there is one, else on the view's own) and makes
// the mode's last format active. Locked, with a caption, while the application starts,
// records or processes. Main thread only.
class CaptureModeToggle : public QWidget {
    Q_OBJECT
public:
    // controllerStatus: the central controller's status, none without a controller.
    CaptureModeToggle(AppSettings& settings, StatusManager& status, StatusManager* controllerStatus,
                      FormatLibrary& library, QWidget* parent = nullptr);

    // The one lock rule of the switch and the format section.
    static bool isLocked(const AppStatus& status);
    static QString title(RecordingMode mode);
    static QString tooltip(RecordingMode mode);

    // A segment's press; does nothing while locked.
    void selectMode(RecordingMode mode);

    QAbstractButton* segment(RecordingMode mode) const;
    bool showsLockCaption() const;
    // Where the highlight is drawn: 0 on "Dictate", 1 on "Record", between while it moves.
    qreal highlightPosition() const { return highlight_; }

private:
    class Track;
    void refresh();
    void moveHighlight(qreal from, qreal to);

    AppSettings& settings_;
    StatusManager& status_;
    QPointer<StatusManager> controllerStatus_;
    FormatLibrary& library_;
    Track* track_;
    QAbstractButton* segments_[2];
    ThemeLabel* lockCaption_;
    qreal highlight_ = 0;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace mb
