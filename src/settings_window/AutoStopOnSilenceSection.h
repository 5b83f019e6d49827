#pragma once

#include <QWidget>

class QSlider;

namespace mb {

class AppSettings;
class SwitchRowSection;
class ThemeLabel;

// "Auto-Stop on Silence": usable in toggle mode only, where the switch is the stored
// vadEnabled; in hold-to-talk mode it shows off, disabled and dimmed, with a note, and the
// setting is left as it is. While both settings are on, the timing block sets the pause
// length on a slider of nine positions from 1.0 to 5.0 seconds; every move is stored.
// Rebuilt when the toggle mode changes. Main thread only.
class AutoStopOnSilenceSection : public QWidget {
    Q_OBJECT
public:
    explicit AutoStopOnSilenceSection(AppSettings& settings, QWidget* parent = nullptr);

    static constexpr int sliderPositions = 9;
    // The seconds of a slider position, and the position nearest to a stored length.
    static double secondsAt(int position);
    static int positionOf(double seconds);
    // "2.0" in the locale, one fraction digit.
    static QString timeoutText(double seconds, const QLocale& locale);

    SwitchRowSection* switchRow() const { return switchRow_; }
    QWidget* holdModeNote() const { return holdModeNote_; }
    QWidget* timingBlock() const { return timingBlock_; }
    ThemeLabel* timingText() const { return timingText_; }
    QSlider* slider() const { return slider_; }

private:
    void rebuild();
    void refreshTiming();

    AppSettings& settings_;
    QWidget* content_ = nullptr;
    SwitchRowSection* switchRow_ = nullptr;
    QWidget* holdModeNote_ = nullptr;
    QWidget* timingBlock_ = nullptr;
    ThemeLabel* timingText_ = nullptr;
    QSlider* slider_ = nullptr;
};

}  // namespace mb
