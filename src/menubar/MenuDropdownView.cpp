/*
 * Builds the popover menu as a column of row widgets and replaces the whole column when the state
 * it shows changes. Signals from the status and the audio devices lead to scheduleRebuild, which
 * gathers them into one rebuild on a later event loop turn and then emits contentChanged. rebuild
 * walks a fixed order, asks isPresent which rows apply and gets each widget from makeRow, where a
 * registered factory goes before the built-in row. The recording notice runs beside this:
 * followNotice opens or hides its dialog as the pending flag changes. A factory has to be
 * registered before the rebuild that is to show its row.
 */
#include "menubar/MenuDropdownView.h"

#include "audio/AudioDeviceManager.h"
#include "dictation/DetachedTask.h"
#include "dictation/KeyEventMonitor.h"
#include "menubar/ActionBannerView.h"
#include "menubar/DeliveryExplanationRow.h"
#include "menubar/IPhoneMicrophoneRow.h"
#include "menubar/MemoryRecommendationRow.h"
#include "menubar/MenuLanguagePickerRow.h"
#include "menubar/PromoteToMeetingRow.h"
#include "menubar/RowTransition.h"
#include "menubar/SessionStartButton.h"
#include "menubar/SettingsOpener.h"
#include "menubar/StatusBarSection.h"
#include "menubar/ToastBanner.h"
#include "menubar/TranscriptionCard.h"
#include "platform/desktopsettings/DesktopSettings.h"
#include "platform/log/Logger.h"
#include "settings/StatusManager.h"
#include "ui/MenuItemRow.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeTokens.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace mb {

namespace {


// This array, not the enum, drives rebuild: a MenuRow value missing here is not built, even with a
// factory registered for it.
constexpr MenuRow kOrder[] = {
    MenuRow::toastBanner,       MenuRow::hotkeyInactiveBanner, MenuRow::actionBanner,
    MenuRow::statusRow,         MenuRow::deliveryExplanation,  MenuRow::transcriptionCard,
    MenuRow::promoteToMeeting,  MenuRow::sessionStartButton,   MenuRow::topDivider,
    MenuRow::iPhoneMicrophone,  MenuRow::languagePicker,       MenuRow::captureModeToggle,
    MenuRow::spillRecoveryCard, MenuRow::formatGrid,           MenuRow::memoryRecommendation,
    MenuRow::llmLoadingIndicator, MenuRow::bottomDivider,      MenuRow::lastSession,
    MenuRow::settings,          MenuRow::checkForUpdates,      MenuRow::quit,
};

}  // namespace

// The static inside the function is created on first use, so a registration that runs during
// static initialisation already finds the table. Callers get the table itself; a later entry for
// the same row replaces the earlier one and shows from the next rebuild on.
QHash<MenuRow, MenuDropdownView::RowFactory>& MenuDropdownView::rowFactories() {
    static QHash<MenuRow, RowFactory> factories;
    return factories;
}

MenuDropdownView::NoticeFactory& MenuDropdownView::recordingNoticeFactory() {
    static NoticeFactory factory;
    return factory;
}

// Depends on nothing but its arguments, so a row's condition can be asked without a view.
// Promotion needs talk mode and the session button needs meeting mode, so the two cannot both be
// present for one state. rebuild adds conditions of its own, so true here does not yet mean that
// the row is shown.
bool MenuDropdownView::isPresent(MenuRow row, const StatusManager& status, const AudioDeviceManager* devices) {
    switch (row) {
    case MenuRow::toastBanner: return status.toastMessage().has_value();
    case MenuRow::hotkeyInactiveBanner: return status.hotkeyInactiveBanner().has_value();
    case MenuRow::actionBanner: return status.actionBanner().has_value();
    case MenuRow::promoteToMeeting:
        return status.status().is(AppStatus::Case::recording) && status.recordingMode() == RecordingMode::talk;
    case MenuRow::sessionStartButton: return status.recordingMode() == RecordingMode::meeting;
    case MenuRow::iPhoneMicrophone: return IPhoneMicrophoneRow::isPresent(devices);
    case MenuRow::memoryRecommendation:
        return status.memoryRecommendation().has_value() && !status.memoryRecommendationDismissed();
    case MenuRow::llmLoadingIndicator: return status.llmLoading();
    // Rows without a condition count as present; those that nobody can build drop out later, when
    // makeRow returns null.
    default: return true;
    }
}

MenuDropdownView::MenuDropdownView(StatusManager& status, AppSettings& settings, AudioDeviceManager* audioDeviceManager,
                                   MenuCommands commands, std::function<void()> closePopover,
                                   std::function<void()> checkForUpdates, QWidget* parent)
    : QWidget(parent), status_(status), settings_(settings), audioDeviceManager_(audioDeviceManager),
      commands_(std::move(commands)), closePopover_(std::move(closePopover)),
      checkForUpdates_(std::move(checkForUpdates)) {
    setFixedWidth(menuWidth);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(0);
    content_ = new QVBoxLayout();
    content_->setSpacing(8);
    root->addLayout(content_);
    // Height a wrapped label asks for beyond its lines stays below the rows, not between them.
    root->addStretch(1);

    // Both shortcuts end in the same calls as the Settings and Quit rows, so a change to what
    // either row does belongs in both places.
    KeyEventMonitor monitor{[this] { openSettingsFromMenu(); },
                            [this] {
                                if (commands_.quit) commands_.quit();
                            }};
    keyMonitor_ = monitor.makeView(this);
    // The monitor is a child of the view but not part of content_, so it takes no room and
    // survives each rebuild that empties the layout.
    keyMonitor_->setFixedSize(0, 0);

    // The braced list has one element type, so a signal with a different signature cannot join it
    // and needs a connect of its own.
    for (auto signal : {&StatusManager::statusChanged, &StatusManager::recordingModeChanged,
                        &StatusManager::toastMessageChanged, &StatusManager::actionBannerChanged,
                        &StatusManager::hotkeyInactiveChanged, &StatusManager::memoryRecommendationChanged,
                        &StatusManager::memoryRecommendationDismissedChanged, &StatusManager::llmLoadingChanged,
                        &StatusManager::llmUnavailableChanged, &StatusManager::processingActivityChanged})
        connect(&status_, signal, this, &MenuDropdownView::scheduleRebuild);
    if (audioDeviceManager_) {
        connect(audioDeviceManager_, &AudioDeviceManager::inputDevicesChanged, this, &MenuDropdownView::scheduleRebuild);
        connect(audioDeviceManager_, &AudioDeviceManager::selectedDeviceUIDChanged, this,
                &MenuDropdownView::scheduleRebuild);
    }
    // Kept apart from the rebuild signals: the notice is a dialog over the menu, and its coming
    // and going changes no row.
    connect(&status_, &StatusManager::pendingSessionNoticeChanged, this, &MenuDropdownView::followNotice);
    // Called directly so that the rows exist before the first show. The view is still hidden, so
    // nothing animates, and contentChanged is not emitted.
    rebuild();
    // The notice opens over the menu once the menu is on screen.
    QTimer::singleShot(0, this, &MenuDropdownView::followNotice);
}

// The notice's parent is the window, not this view, so destroying the view's children would not
// remove it. Its cancel closure holds a bare pointer to the view and must not outlive it. Deleting
// is harmless when no notice was opened or the dialog is already gone, as the QPointer is then
// null.
MenuDropdownView::~MenuDropdownView() { delete notice_; }

void MenuDropdownView::scheduleRebuild() {
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    // Several changes in one turn cost one rebuild.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change that arrives while the rows are being built
        // schedules another turn instead of being lost.
        rebuildScheduled_ = false;
        rebuild();
        Q_EMIT contentChanged();
    });
}

void MenuDropdownView::rebuild() {
    // Banners that come or go while the menu is open move in or out; the others just change.
    const auto movesInAndOut = [](MenuRow r) {
        return r == MenuRow::toastBanner || r == MenuRow::hotkeyInactiveBanner || r == MenuRow::actionBanner;
    };
    // The old list is needed twice: here to find banners that are leaving, while their widgets
    // still exist, and below to tell a new banner from one that was already there.
    const QList<MenuRow> before = shownRows_;
    for (MenuRow row : before)
        if (movesInAndOut(row) && isVisible() && !isPresent(row, status_, audioDeviceManager_.data()))
            RowTransition::leave(rowWidgets_.value(row));
    while (QLayoutItem* item = content_->takeAt(0)) {
        // Hidden now: until its deletion comes round a row of before would still be drawn,
        // at its old place, over the new rows.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // Deleting the layout item leaves its widget alone, which is why the widget gets its own
        // deleteLater above.
        delete item;
    }
    shownRows_.clear();
    rowWidgets_.clear();
    // The context lives only as long as this call, though its references point at things that
    // outlast it. A row that needs one of the closures later has to copy it. rebuildSoon guards
    // the view with a QPointer because such a copy may be called after the view is gone.
    const MenuRowContext context{status_, settings_, audioDeviceManager_.data(), commands_, closePopover_,
                                 [this](std::optional<SettingsTabType> tab) {
                                     SettingsOpener::shared().open(settings_, tab, closePopover_);
                                 },
                                 [self = QPointer<MenuDropdownView>(this)] {
                                     if (self) self->scheduleRebuild();
                                 }};
    for (MenuRow row : kOrder) {
        if (!isPresent(row, status_, audioDeviceManager_.data())) continue;
        // A build that records no sessions offers no promotion into one.
        if (row == MenuRow::promoteToMeeting && !(commands_.sessionCaptureAvailable && commands_.sessionCaptureAvailable()))
            continue;
        // While the rows between them are not built, the two dividers would stand as one double line.
        if (row == MenuRow::bottomDivider && !shownRows_.isEmpty() && shownRows_.last() == MenuRow::topDivider) continue;
        QWidget* w = makeRow(row, context);
        // Null means that nobody can build the row, or that its data has gone; it then enters
        // neither shownRows_ nor rowWidgets_, so rows() lists just what is on screen.
        if (!w) continue;
        content_->addWidget(w);
        // Shown now rather than at the next turn, so the popover's fit that follows counts it.
        if (isVisible() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
        // A banner that was already shown, say a toast whose text changed, is a new widget too but
        // does not move in again.
        if (movesInAndOut(row) && isVisible() && !before.contains(row)) RowTransition::enter(w);
        shownRows_ << row;
        rowWidgets_.insert(row, w);
    }
}

// Looks for a registered factory first, so another part of the program can replace a built-in row
// as well as add one. Without an entry, value() gives an empty function and the switch decides.
// Each widget gets this view as its parent.
QWidget* MenuDropdownView::makeRow(MenuRow row, const MenuRowContext& context) {
    if (const auto factory = rowFactories().value(row)) return factory(context, this);
    switch (row) {
    case MenuRow::toastBanner: return new ToastBanner(status_.toastMessage().value_or(QString()), this);
    case MenuRow::hotkeyInactiveBanner:
    case MenuRow::actionBanner: {
        const std::optional<ActionBanner> banner =
            row == MenuRow::actionBanner ? status_.actionBanner() : status_.hotkeyInactiveBanner();
        if (!banner) return nullptr;
        // The banner's ways to the fix leave the popover open.
        ActionBannerView::Openers openers{
            [settings = &settings_](SettingsTabType tab) { SettingsOpener::shared().open(*settings, tab, {}); },
            [] { DesktopSettings::open(DesktopSettingsPane::microphone); }};
        return new ActionBannerView(*banner, settings_, status_, std::move(openers), this);
    }
    case MenuRow::statusRow: return new StatusBarSection(status_, settings_, this);
    case MenuRow::transcriptionCard: return new TranscriptionCard(status_, settings_, {}, this);
    case MenuRow::llmLoadingIndicator: return new LLMLoadingIndicator(status_, this);
    // The profile is fixed when the row is built; recordingModeChanged triggers a rebuild, which
    // brings the row up to date.
    case MenuRow::deliveryExplanation:
        return new DeliveryExplanationRow(
            status_.recordingMode() == RecordingMode::meeting ? CaptureProfile::session : CaptureProfile::quick, this);
    case MenuRow::promoteToMeeting: return new PromoteToMeetingRow(commands_, this);
    case MenuRow::sessionStartButton: return new SessionStartButton(settings_, status_, commands_, this);
    case MenuRow::topDivider:
    case MenuRow::bottomDivider: return new ThemeDivider(this);
    case MenuRow::iPhoneMicrophone: return new IPhoneMicrophoneRow(this);
    case MenuRow::languagePicker: return new MenuLanguagePickerRow(settings_, status_, this);
    case MenuRow::memoryRecommendation:
        return status_.memoryRecommendation()
                   ? new MemoryRecommendationRow(*status_.memoryRecommendation(), settings_, status_, this)
                   : nullptr;
    case MenuRow::settings:
        return new MenuItemRow(QStringLiteral("gearshape"), tr("Settings..."), QStringLiteral("Ctrl+,"),
                               [this] { openSettingsFromMenu(); }, this);
    case MenuRow::checkForUpdates:
        return new MenuItemRow(QStringLiteral("arrow.triangle.2.circlepath"), tr("Check for Updates..."), QString(),
                               [this] {
                                   if (checkForUpdates_) checkForUpdates_();
                               },
                               this);
    case MenuRow::quit:
        return new MenuItemRow(QStringLiteral("xmark"), tr("Quit Murmurbridge"), QStringLiteral("Ctrl+Q"),
                               [this] {
                                   if (commands_.quit) commands_.quit();
                               },
                               this);
    default: return nullptr;  // a row another part of the program has not contributed yet
    }
}

void MenuDropdownView::openSettingsFromMenu() { SettingsOpener::shared().open(settings_, std::nullopt, closePopover_); }

// Brings the dialog in line with the pending flag, on each change of the flag and once after
// construction. While the view is hidden it opens nothing and leaves the flag set.
void MenuDropdownView::followNotice() {
    if (!status_.pendingSessionNotice()) {
        // An answered notice only goes away: closing it would reject it, and a rejection is
        // the user's Cancel, which gives back the capture mode of before the notice.
        if (notice_) notice_->hide();
        return;
    }
    // A dialog that still exists, even hidden, is not replaced, so a second signal cannot stack
    // two notices.
    if (notice_ || !isVisible()) return;
    const NoticeFactory& factory = recordingNoticeFactory();
    if (!factory) return;
    notice_ = factory(
        window(),
        [commands = commands_] {
            if (const auto accept = commands.recordingNoticeAccepted)
                startDetachedTask([accept](CancellationToken) { return accept(); });
        },
        [this] {
            if (!commands_.restoreModeBeforeNotice) return;
            // The flag is cleared before the mode is restored, so whatever reacts to the mode
            // change no longer sees a pending notice. Without a restore command nothing is
            // changed.
            status_.setPendingSessionNotice(false);
            commands_.restoreModeBeforeNotice();
        });
    if (!notice_) return;
    notice_->setWindowModality(Qt::WindowModal);
    notice_->show();
}

void MenuDropdownView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::background().in(this));
    // The popover's outline, so it stands apart from a window of the same colour below.
    p.setPen(ThemeTokens::border().in(this));
    // A one pixel pen draws the right and bottom edges at x + width and y + height. At 300 px wide
    // the unadjusted edge would fall on column 300, outside the widget; one less puts it on column
    // 299.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace mb
