#pragma once

#include "core/SettingsTabType.h"
#include "menubar/MenuCommands.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <QDialog>
class QVBoxLayout;

namespace mb {

class AppSettings;
class AudioDeviceManager;
class KeyEventNSView;
class StatusManager;

// The rows of the menu, top to bottom.
enum class MenuRow {
    toastBanner,
    hotkeyInactiveBanner,
    actionBanner,
    statusRow,
    deliveryExplanation,
    transcriptionCard,
    promoteToMeeting,
    sessionStartButton,
    topDivider,
    iPhoneMicrophone,
    languagePicker,
    captureModeToggle,
    spillRecoveryCard,
    formatGrid,
    memoryRecommendation,
    llmLoadingIndicator,
    bottomDivider,
    lastSession,
    settings,
    checkForUpdates,
    quit,
};

// Everything a row is built from.
struct MenuRowContext {
    StatusManager& status;
    AppSettings& settings;
    AudioDeviceManager* audioDeviceManager;
    const MenuCommands& commands;
    std::function<void()> closePopover;
    // Opens the settings (on a tab when one is given) the one way every row uses.
    std::function<void(std::optional<SettingsTabType>)> openSettings;
    // Builds the rows again soon, for a row whose presence follows state of its own.
    std::function<void()> rebuildSoon;
};

// The content of the popover: banners, the status, where the result goes, the session
// controls, the rows of the other parts of the program and the three commands, in a fixed
// order, each present under its own condition. 300 px wide, as tall as its rows. It follows
// the shared state while shown and is built anew for every show. Ctrl+, opens the settings
// and Ctrl+Q quits while it is shown. Main thread only.
class MenuDropdownView : public QWidget {
    Q_OBJECT
public:
    static constexpr int menuWidth = 300;

    using RowFactory = std::function<QWidget*(const MenuRowContext&, QWidget* parent)>;
    // The rows other parts of the program contribute (the banners, the transcription card,
    // the format grid…), registered by them at start-up; a row without a factory is left out.
    static QHash<MenuRow, RowFactory>& rowFactories();
    // The recording notice, window-modal over the menu, while one is pending; none until
    // the session side provides it.
    using NoticeFactory = std::function<QDialog*(QWidget* parent, std::function<void()> onContinue,
                                                 std::function<void()> onCancel)>;
    static NoticeFactory& recordingNoticeFactory();

    // Whether a row's condition holds for this state.
    static bool isPresent(MenuRow row, const StatusManager& status, const AudioDeviceManager* devices);

    MenuDropdownView(StatusManager& status, AppSettings& settings, AudioDeviceManager* audioDeviceManager,
                     MenuCommands commands, std::function<void()> closePopover,
                     std::function<void()> checkForUpdates, QWidget* parent = nullptr);
    ~MenuDropdownView() override;

    // The rows shown now, in order.
    QList<MenuRow> rows() const { return shownRows_; }
    QWidget* rowWidget(MenuRow row) const { return rowWidgets_.value(row); }
    KeyEventNSView* keyMonitor() const { return keyMonitor_; }
    QDialog* recordingNotice() const { return notice_; }

    // The Settings row and Ctrl+,: close the popover, then open the settings.
    void openSettingsFromMenu();

Q_SIGNALS:
    // The rows changed; the popover takes the new height.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* makeRow(MenuRow row, const MenuRowContext& context);
    void followNotice();

    StatusManager& status_;
    AppSettings& settings_;
    QPointer<AudioDeviceManager> audioDeviceManager_;
    MenuCommands commands_;
    std::function<void()> closePopover_;
    std::function<void()> checkForUpdates_;
    QVBoxLayout* content_ = nullptr;
    KeyEventNSView* keyMonitor_ = nullptr;
    QList<MenuRow> shownRows_;
    QHash<MenuRow, QWidget*> rowWidgets_;
    QPointer<QDialog> notice_;
    bool rebuildScheduled_ = false;
};

}  // namespace mb
