/*
 * Provides two General rows: a switch for toggle mode and a stepper for the longest quick
 * recording. The switch reuses the common switch row and adds a callback after the write. The
 * stepper works in whole minutes while the setting holds seconds, so values are converted in both
 * directions, and showing a stored value must not count as an edit.
 */
#include "settings_window/ToggleModeSection.h"

#include "settings/AppSettings.h"
#include "settings_window/SectionHeading.h"
#include "ui/AccessibleView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>

namespace mb {

namespace {

constexpr int kFewestMinutes = 1;
constexpr int kMostMinutes = 60;
constexpr int kDefaultMinutes = 10;

// The minutes stepper, read out as "10 minutes" rather than its "10 min" text.
class MinutesStepper : public QSpinBox, public AccessibleView {
public:
    explicit MinutesStepper(QWidget* parent) : QSpinBox(parent) { UiKit::ensureInstalled(); }
    AccessibleFacts accessibleFacts() const override {
        // The class has no Q_OBJECT and so no translation context of its own; it borrows the
        // section's.
        AccessibleFacts f = AccessibleFacts::named(QAccessible::SpinBox,
                                                   MaxQuickRecordingSection::tr("Maximum quick recording length in minutes"));
        f.value = MaxQuickRecordingSection::tr("%1 minutes").arg(value());
        return f;
    }
};

}  // namespace

ToggleModeSection::ToggleModeSection(AppSettings& settings, std::function<void()> onHotkeyChanged, QWidget* parent)
    : SwitchRowSection(tr("Toggle Mode"), tr("Press once to start, press again to stop. Good for longer dictations."),
                       [&settings] { return settings.hotkeyToggleMode(); },
                       [&settings, onHotkeyChanged = std::move(onHotkeyChanged)](bool on) {
                           // Stored before the callback runs, so that code which reads the setting
                           // there finds the new mode.
                           settings.setHotkeyToggleMode(on);
                           if (onHotkeyChanged) onHotkeyChanged();
                       },
                       parent) {
    setObjectName(QStringLiteral("toggleModeSection"));
    connect(&settings, &AppSettings::hotkeyToggleModeChanged, this, &SwitchRowSection::refresh);
}

MaxQuickRecordingSection::MaxQuickRecordingSection(AppSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("maxQuickRecordingSection"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* heading = new SectionHeading(tr("Max quick recording"),
                                       tr("Stops a quick dictation automatically after this long and transcribes what "
                                          "was recorded. Session recordings are not affected."),
                                       this);
    heading->description()->setWordWrap(true);
    row->addWidget(heading, 1, Qt::AlignVCenter);
    stepper_ = new MinutesStepper(this);
    stepper_->setObjectName(QStringLiteral("quickRecordingStepper"));
    stepper_->setRange(kFewestMinutes, kMostMinutes);
    stepper_->setSingleStep(1);
    stepper_->setSuffix(tr(" min"));
    stepper_->setFont(ThemeTokens::systemFont(13, QFont::Normal));
    // Typing is no step: only a whole value the user settles on is stored.
    stepper_->setKeyboardTracking(false);
    row->addWidget(stepper_, 0, Qt::AlignVCenter);
    // Runs before the connection below, so filling in the first value writes nothing.
    refresh();
    connect(stepper_, &QSpinBox::valueChanged, this,
            [this](int minutes) { settings_.setMaxQuickRecordingSeconds(double(minutes) * 60); });
    connect(&settings, &AppSettings::maxQuickRecordingSecondsChanged, this, &MaxQuickRecordingSection::refresh);
}

// NaN needs its own test because it fails both range comparisons and would reach the cast.
// Examples: 89 seconds round to 1 minute and 90 to 2; 0 is raised to 1, and 5000, about 83
// minutes, is lowered to 60.
int MaxQuickRecordingSection::quickRecordingMinutes(double seconds) {
    // Lengths written by other means than the stepper may be anything: shown clamped.
    if (std::isnan(seconds)) return kDefaultMinutes;
    const double minutes = std::round(seconds / 60);  // halves away from zero
    if (minutes < kFewestMinutes) return kFewestMinutes;
    if (minutes > kMostMinutes) return kMostMinutes;
    // Cast only after clamping, since converting a double outside int's range is undefined;
    // infinities have already returned above.
    return int(minutes);
}

void MaxQuickRecordingSection::refresh() {
    // Without the blocker, displaying would write: a stored 90 seconds shows as 2 minutes, and
    // valueChanged would replace it with 120. The stored value stays as it is until the user
    // changes the stepper.
    const QSignalBlocker block(stepper_);
    stepper_->setValue(quickRecordingMinutes(settings_.maxQuickRecordingSeconds()));
}

}  // namespace mb
