#pragma once

#include "ui/AccessibleView.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QVariantAnimation;

namespace mb {

// The five-bar input-level meter, 16 high. Bars ease to a new level over 0.15 s
// unless the desktop asked for reduced motion when the meter was built. Hidden
// from assistive technology. Main thread only.
class WaveformView : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    static constexpr int barCount = 5;

    explicit WaveformView(float audioLevel = 0.0f, QWidget* parent = nullptr);

    // Bar i (0 to 4) at a level: between 3.65 and 16 high, taller to the right.
    static double barHeight(int index, float audioLevel);

    float audioLevel() const { return audioLevel_; }
    void setAudioLevel(float level);

    // The heights drawn now (mid-animation, between the old and the new level).
    const std::array<double, barCount>& shownHeights() const { return shown_; }
    bool reducesMotion() const { return reduceMotion_; }
    bool isAnimating() const;

    QSize sizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent* e) override;

private:
    static std::array<double, barCount> heightsAt(float level);

    float audioLevel_;
    bool reduceMotion_;
    std::array<double, barCount> shown_{};
    std::array<double, barCount> from_{};
    QPointer<QVariantAnimation> animation_;
};

}  // namespace mb
