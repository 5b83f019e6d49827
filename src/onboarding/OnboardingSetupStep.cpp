/*
 * Builds the onboarding screen that asks for microphone and key access and lets the user record
 * the Talk key. Events update the state fields or the settings, and redraw() then derives the
 * cards, banner, key chip, record button and clash note from them. Permissions are read again on
 * show, on timer ticks, when the app becomes active while the step is visible, and after a
 * microphone request is answered. Showing the step starts the timer; stopOnLeaving() ends both the
 * timer and key recording, whether the step is left through Next, hidden or destroyed.
 */
#include "onboarding/OnboardingSetupStep.h"

#include "dictation/HotkeyRecorder.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/PermissionCard.h"
#include "platform/words/PlatformWords.h"
#include "settings/AppSettings.h"
#include "ui/KitDrawing.h"
#include "ui/OnboardingErrorBanner.h"
#include "ui/ThemeLabel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace mb {

namespace {

// Assumed as the Session key while the settings hold no code for it; applyRecordedHotkey() then
// refuses this key.
constexpr KeyCode defaultSessionKey = 98;  // F7

// The Talk key's name in a 120 × 40 box of the strong surface, radius 10 with a border.
class SetupKeyChip : public QWidget, public AccessibleView {
public:
    // The size is fixed, so a longer key name does not widen the row; paintEvent() centres the
    // text in the box.
    SetupKeyChip(QWidget* parent) : QWidget(parent) { setFixedSize(120, 40); }
    void setText(const QString& t) {
        text_ = t;
        update();
    }
    const QString& text() const { return text_; }
    // The class has no Q_OBJECT, so a plain tr() would look the text up under QWidget; the step's
    // own tr() keeps it in the step's translation context.
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::StaticText, OnboardingSetupStep::tr("Current hotkey: ") + text_);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeTokens::surfaceStrong().in(this));
        p.drawPath(KitDrawing::roundedRect(QRectF(rect()), 10));
        KitDrawing::strokeOutline(p, QRectF(rect()), 10, ThemeTokens::border().in(this));
        p.setPen(ThemeTokens::textPrimary().in(this));
        p.setFont(ThemeTokens::systemFont(15, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

QString openSettingsLabel() { return OnboardingSetupStep::tr("Open %1").arg(PlatformWords::desktopSettings()); }

}  // namespace

OnboardingSetupStep::OnboardingSetupStep(AppSettings& settings, std::function<void()> onContinue, QWidget* parent,
                                         PermissionSource permissions)
    : QWidget(parent), settings_(settings), onContinue_(std::move(onContinue)), permissions_(std::move(permissions)),
      keyRecorder_(std::make_unique<HotkeyRecorder>()) {
    // Both cards with their buttons and a banner are taller than the window: the step then
    // scrolls rather than squeezing the cards' texts and buttons.
    auto* page = new QVBoxLayout(this);
    // The outer layout holds nothing but the scroll area; the visible 32 pt margins belong to the
    // content's column, so they scroll along with it.
    page->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent: scroll->setWidget() below takes ownership.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new ThemeLabel(tr("Quick Setup"), ThemeTokens::textPrimary(), ThemeTokens::systemFont(22, QFont::Bold), this));
    heading->addWidget(new ThemeLabel(tr("Two permissions and your hotkey."), ThemeTokens::textSecondary(),
                                      ThemeTokens::systemFont(13, QFont::Normal), this));
    // The labels were given the step as parent, but adding their layout to the column moves them
    // under the content widget, so they scroll with it. The same holds for the cards and the key
    // section.
    column->addLayout(heading);

    auto* cards = new QVBoxLayout;
    cards->setSpacing(12);
    micCard_ = new PermissionCard(QStringLiteral("mic.fill"), tr("Microphone"),
                                  tr("Audio is transcribed on this computer and never leaves it."), this);
    accessibilityCard_ = new PermissionCard(QStringLiteral("hand.tap"), tr("Accessibility"),
                                            tr("Lets your key work in any app and types the text for you."), this);
    cards->addWidget(micCard_);
    cards->addWidget(accessibilityCard_);
    column->addLayout(cards);
    // Stays empty until redraw() has an error to show; its place in the column puts the banner
    // between the cards and the key section.
    bannerSlot_ = new QVBoxLayout;
    bannerSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bannerSlot_);

    auto* keySection = new QVBoxLayout;
    keySection->setSpacing(8);
    // This title, the chip and the record button start without text; the redraw() at the end of
    // the constructor fills them.
    keyTitle_ = new ThemeLabel(QString(), ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::DemiBold), this);
    keySection->addWidget(keyTitle_);
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(12);
    chip_ = new SetupKeyChip(this);
    keyRow->addWidget(chip_);
    auto* record = OnboardingButton::link(QString(), ThemeTokens::accent(), [this] { startRecordingHotkey(); }, this);
    record->setFont(ThemeTokens::systemFont(12, QFont::Normal));
    recordButton_ = record;
    keyRow->addWidget(record);
    keyRow->addStretch(1);
    keySection->addLayout(keyRow);
    clashNote_ = new ThemeLabel(QString(), ThemeTokens::errorText(), ThemeTokens::systemFont(11, QFont::Normal), this);
    clashNote_->hide();
    keySection->addWidget(clashNote_);
    column->addLayout(keySection);

    column->addStretch(1);
    // Next does not depend on the permissions: the user may go on with either one missing. Polling
    // and recording stop before the callback because OnboardingView keeps this step visible while
    // it slides out, so its hide event comes too late for that.
    next_ = OnboardingButton::large(tr("Next"), 200, ThemeTokens::accent(), [this] {
        stopOnLeaving();
        if (onContinue_) onContinue_();
    }, this);
    next_->setHint(tr("Proceed to final step"));
    column->addWidget(next_, 0, Qt::AlignHCenter);
    scroll->setWidget(content);
    // setWidget turns the fill on; the step shows the window's background.
    content->setAutoFillBackground(false);
    page->addWidget(scroll);

    // The interval is set here, but the timer first runs when the step is shown.
    pollTimer_.setInterval(pollIntervalMs);
    // The tick only posts the refresh, which then runs from the event loop after the timer's
    // handler has returned. With the step as context, a posted call is dropped if the step is
    // destroyed first.
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        QMetaObject::invokeMethod(this, [this] { refreshPermissions(); }, Qt::QueuedConnection);
    });
    // Catches the user coming back from the system settings, so the cards change at once and not
    // up to a second later at the next tick.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) refreshPermissions();
    });
    // The chip shows the key's name and the title depends on the toggle mode, so a change made
    // elsewhere in the app shows here too.
    connect(&settings_, &AppSettings::hotkeyNameChanged, this, [this] { redraw(); });
    connect(&settings_, &AppSettings::hotkeyToggleModeChanged, this, [this] { redraw(); });
    connect(keyRecorder_.get(), &HotkeyRecorder::isRecordingChanged, this, [this] { redraw(); });
    redraw();
}

// Stops the recorder in the destructor body, while the child widgets still exist: a change of the
// recording state would still call redraw(), and the recorder's callback holds this step's
// pointer.
OnboardingSetupStep::~OnboardingSetupStep() { stopOnLeaving(); }

// Reads all permissions, picks the one error to show and redraws. With a denied microphone and no
// key access the banner is about the microphone; once that is granted, the next refresh moves on
// to the key access.
void OnboardingSetupStep::refreshPermissions() {
    const MicrophonePermissionStatus mic = permissions_.microphoneStatus();
    micGranted_ = mic == MicrophonePermissionStatus::authorized;
    // Key access counts as granted only if an event tap can be created. The trust flag merely
    // chooses the error: trusted without a working tap gives the stale error, untrusted gives the
    // not-granted one.
    accessibilityGranted_ = permissions_.canCreateEventTap();
    // A microphone problem hides a key problem; a microphone never asked is none.
    if (mic == MicrophonePermissionStatus::restricted) permissionError_ = OnboardingError::microphoneRestricted();
    else if (mic == MicrophonePermissionStatus::denied) permissionError_ = OnboardingError::microphoneDenied();
    else if (accessibilityGranted_) permissionError_.reset();
    else if (permissions_.isProcessTrusted()) permissionError_ = OnboardingError::accessibilityStale();
    else permissionError_ = OnboardingError::accessibilityNotGranted();
    redraw();
}

// Works from the status at the moment of the click. A refused or restricted microphone leads to
// the settings pane, a granted one needs nothing, and the remaining states go on to the request.
void OnboardingSetupStep::microphoneAction() {
    switch (permissions_.microphoneStatus()) {
    case MicrophonePermissionStatus::restricted:
    case MicrophonePermissionStatus::denied: permissions_.openPane(microphonePrivacySettingsPane); return;
    case MicrophonePermissionStatus::authorized: return;
    case MicrophonePermissionStatus::notDetermined:
    case MicrophonePermissionStatus::unknown: break;
    }
    // The answer may come after the step is gone. The pointer is tested in the call queued to
    // qApp, on the thread where the step lives and is destroyed, so it cannot vanish between the
    // test and the refresh.
    QPointer<OnboardingSetupStep> self(this);
    permissions_.requestMicrophone([self] {
        // The answer may come on any thread; the refresh reads the new status itself.
        QMetaObject::invokeMethod(qApp, [self] {
            if (self) self->refreshPermissions();
        }, Qt::QueuedConnection);
    });
}

// Reports no result: a permission granted in the pane is noticed by the polling or when the app
// becomes active again.
void OnboardingSetupStep::openAccessibilitySettings() { permissions_.openPane(accessibilityPrivacySettingsPane); }

// Clears an old clash first, so its note is not on screen while a new key is awaited. The button's
// text follows through isRecordingChanged.
void OnboardingSetupStep::startRecordingHotkey() {
    clashMessage_.reset();
    redraw();
    keyRecorder_->start([this](KeyCode code, const QString& name) { applyRecordedHotkey(code, name); });
}

// Stores the recorded key unless the Session hotkey uses it. With no Session code stored, 98 is
// compared: recording 98 sets the clash message and leaves the previous Talk key in the settings,
// while any other code is saved.
void OnboardingSetupStep::applyRecordedHotkey(KeyCode keyCode, const QString& name) {
    const KeyCode sessionKey =
        AppSettings::storedKeyCode(settings_.defaults(), QStringLiteral("meetingHotkeyKeyCode")).value_or(defaultSessionKey);
    if (keyCode == sessionKey) {
        clashMessage_ = tr("This key is already your Session hotkey. Choose another one.");
        redraw();
        return;
    }
    clashMessage_.reset();
    // No one is told: the start sequence arms the keys from the settings.
    settings_.setHotkeyCode(keyCode);
    // Written after the code, so whoever reacts to the name's signal already finds the matching
    // code.
    settings_.setHotkeyName(name);
    // Hides the clash note even if no name signal comes.
    redraw();
}

// Starting a running QTimer would restart its interval, so an active one is left alone.
void OnboardingSetupStep::startPolling() {
    if (!pollTimer_.isActive()) pollTimer_.start();
}

// Can run more than once for one visit, as Next and the later hide both call it. A new show event
// restarts the polling but not the recording.
void OnboardingSetupStep::stopOnLeaving() {
    pollTimer_.stop();
    if (keyRecorder_) keyRecorder_->stop();
}

void OnboardingSetupStep::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The first tick comes only after a full interval, so the cards are brought up to date here.
    refreshPermissions();
    startPolling();
}

void OnboardingSetupStep::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    stopOnLeaving();
}

// Safe to call repeatedly with unchanged state: it sets texts and colours anew and replaces the
// banner only if the kind of error differs.
void OnboardingSetupStep::redraw() {
    // The microphone card's texts come from the status read now, not from the last refresh.
    const MicrophonePermissionStatus mic = permissions_.microphoneStatus();
    // These defaults stand for a microphone not yet asked and for an unknown status; a granted one
    // passes no button label.
    QString micStatus = tr("Not Asked Yet");
    std::optional<QString> micLabel = tr("Continue");
    if (mic == MicrophonePermissionStatus::restricted) micStatus = tr("Restricted"), micLabel = openSettingsLabel();
    else if (mic == MicrophonePermissionStatus::denied) micStatus = tr("Denied"), micLabel = openSettingsLabel();
    else if (mic == MicrophonePermissionStatus::authorized) micStatus = tr("Granted"), micLabel.reset();
    micCard_->setState(micGranted_, micStatus, micLabel, [this] { microphoneAction(); });
    accessibilityCard_->setState(accessibilityGranted_, accessibilityGranted_ ? tr("Granted") : tr("Required"),
                                 accessibilityGranted_ ? std::nullopt : std::optional<QString>(openSettingsLabel()),
                                 [this] { openAccessibilitySettings(); });

    const bool bannerWanted = permissionError_.has_value();
    // The banner stays while the error's kind is the same, so the polling does not rebuild it
    // every second. Going from denied to restricted deletes it, which also takes it out of the
    // slot, and the block below creates the new one.
    if (banner_ && (!bannerWanted || banner_->error().kind() != permissionError_->kind())) {
        delete banner_;
        banner_ = nullptr;
    }
    if (bannerWanted && !banner_) {
        banner_ = new OnboardingErrorBanner(*permissionError_, {}, this);
        bannerSlot_->addWidget(banner_);
    }

    keyTitle_->setText(settings_.hotkeyToggleMode() ? tr("Press this key to start and stop") : tr("Hold this key to talk"));
    // The constructor creates chip_ as a SetupKeyChip, which makes the cast valid; the header
    // knows only QWidget because the class is local to this file.
    static_cast<SetupKeyChip*>(chip_)->setText(settings_.hotkeyName());
    auto* record = static_cast<OnboardingButton*>(recordButton_);
    const bool recording = keyRecorder_->isRecording();
    record->setText(recording ? tr("Press any key...") : tr("Click to change"));
    record->setColor(recording ? ThemeTokens::caution() : ThemeTokens::accent());
    record->setAccessibleLabel(recording ? tr("Listening for key press") : tr("Change hotkey"));
    record->setHint(recording ? tr("Press any key to set as your hotkey, or Escape to cancel")
                              : tr("Click to record a new hotkey"));
    clashNote_->setVisible(clashMessage_.has_value());
    clashNote_->setText(clashMessage_.value_or(QString()));
}

// The step number is fixed text, unlike the indicator's count from the flow; a change in the
// number or order of steps must be made here too.
AccessibleFacts OnboardingSetupStep::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Pane, tr("Step 2 of 3: Setup"));
}

}  // namespace mb
