#include "settings_window/AutoStopOnSilenceSection.h"

#include "settings/AppSettings.h"
#include "settings_window/SectionHeading.h"
#include "settings_window/SwitchRowSection.h"
#include "ui/AccessibleView.h"
#include "ui/CustomToggle.h"
#include "ui/ThemeLabel.h"
#include "ui/UiKit.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace mb {

namespace {

constexpr double kQuickest = 1.0;
constexpr double kStep = 0.5;

// The timing slider, read out with its length rather than its position.
class TimingSlider : public QSlider, public AccessibleView {
public:
    explicit TimingSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) { UiKit::ensureInstalled(); }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::Slider,
                                                   AutoStopOnSilenceSection::tr("Auto-stop timing, Quick to Patient"));
        f.value = AutoStopOnSilenceSection::timeoutText(AutoStopOnSilenceSection::secondsAt(value()), QLocale()) +
                  AutoStopOnSilenceSection::tr(" seconds of silence before stopping");
        return f;
    }
};

}  // namespace

AutoStopOnSilenceSection::AutoStopOnSilenceSection(AppSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("autoStopOnSilenceSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    connect(&settings, &AppSettings::hotkeyToggleModeChanged, this, &AutoStopOnSilenceSection::rebuild);
    connect(&settings, &AppSettings::vadEnabledChanged, this, &AutoStopOnSilenceSection::refreshTiming);
    connect(&settings, &AppSettings::vadSilenceTimeoutChanged, this, &AutoStopOnSilenceSection::refreshTiming);
}

double AutoStopOnSilenceSection::secondsAt(int position) { return kQuickest + kStep * position; }

int AutoStopOnSilenceSection::positionOf(double seconds) {
    if (!std::isfinite(seconds)) return seconds > 0 ? sliderPositions - 1 : 0;
    const double position = std::round((seconds - kQuickest) / kStep);
    return int(std::clamp(position, 0.0, double(sliderPositions - 1)));
}

QString AutoStopOnSilenceSection::timeoutText(double seconds, const QLocale& locale) {
    return locale.toString(seconds, 'f', 1);
}

void AutoStopOnSilenceSection::rebuild() {
    delete content_;
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const bool toggleMode = settings_.hotkeyToggleMode();
    AppSettings& s = settings_;
    switchRow_ = new SwitchRowSection(
        tr("Auto-Stop on Silence"),
        tr("Automatically stop a dictation after a period of silence. Session recordings keep running."),
        [&s, toggleMode] { return toggleMode && s.vadEnabled(); },
        [&s, toggleMode](bool on) {
            if (toggleMode) s.setVadEnabled(on);
        },
        content_);
    column->addWidget(switchRow_);
    holdModeNote_ = nullptr;
    if (!toggleMode) {
        auto* note = new ThemeLabel(tr("Available in Toggle Mode — hold-to-talk already stops when you release the key."),
                                    ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), switchRow_);
        note->setObjectName(QStringLiteral("holdModeNote"));
        note->setWordWrap(true);
        switchRow_->textColumn()->addWidget(note);
        holdModeNote_ = note;
        CustomToggle* toggle = switchRow_->toggle();
        toggle->setEnabled(false);
        toggle->setAccessibleDescription(tr("Enable Toggle Mode to use auto-stop"));
        auto* dim = new QGraphicsOpacityEffect(toggle);
        dim->setOpacity(0.5);
        toggle->setGraphicsEffect(dim);
    }

    timingBlock_ = new QWidget(content_);
    timingBlock_->setObjectName(QStringLiteral("timingBlock"));
    auto* timing = new QVBoxLayout(timingBlock_);
    timing->setContentsMargins(0, 0, 0, 0);
    timing->setSpacing(8);
    timingText_ = new ThemeLabel(QString(), ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal),
                                 timingBlock_);
    timing->addWidget(timingText_);
    slider_ = new TimingSlider(timingBlock_);
    slider_->setObjectName(QStringLiteral("timingSlider"));
    slider_->setRange(0, sliderPositions - 1);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    QPalette tint = slider_->palette();
    tint.setColor(QPalette::Highlight, ThemeTokens::accent().in(this));
    slider_->setPalette(tint);
    timing->addWidget(slider_);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new ThemeLabel(tr("Quick"), ThemeTokens::textMuted(), ThemeTokens::systemFont(10, QFont::Normal), timingBlock_));
    ends->addStretch(1);
    ends->addWidget(new ThemeLabel(tr("Patient"), ThemeTokens::textMuted(), ThemeTokens::systemFont(10, QFont::Normal), timingBlock_));
    timing->addLayout(ends);
    auto* explanation = new ThemeLabel(tr("Quick stops recording sooner; Patient waits longer through pauses before stopping."),
                                       ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), timingBlock_);
    explanation->setWordWrap(true);
    timing->addWidget(explanation);
    column->addWidget(timingBlock_);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        settings_.setVadSilenceTimeout(secondsAt(position));
        refreshTiming();
    });
    refreshTiming();
    content_->show();  // at once, also when the section is on screen already
}

void AutoStopOnSilenceSection::refreshTiming() {
    switchRow_->refresh();
    timingBlock_->setVisible(settings_.hotkeyToggleMode() && settings_.vadEnabled());
    const double seconds = settings_.vadSilenceTimeout();
    timingText_->setText(tr("Stop timing: ") + timeoutText(seconds, QLocale()) + tr("s of silence"));
    const QSignalBlocker block(slider_);
    slider_->setValue(positionOf(seconds));
}

}  // namespace mb
