#pragma once

#include "ui/AccessibleView.h"

#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace mb {

// The format editor's "Saved" mark: a check mark and "Saved", read as "Changes Saved".
// It fades in and out over 0.15 s, at once when the desktop asks for reduced motion.
// Main thread only.
class FormatSavedMark : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    static constexpr int fadeMilliseconds = 150;

    explicit FormatSavedMark(bool shown, QWidget* parent = nullptr);

    // Fades to the state; shown() answers the target at once.
    void setShown(bool shown);
    bool shown() const { return shown_; }

    AccessibleFacts accessibleFacts() const override;

private:
    bool shown_ = false;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* fade_;
};

}  // namespace mb
