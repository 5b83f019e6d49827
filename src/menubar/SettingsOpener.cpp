/*
 * Leads requests for the settings to the settings window when openWindow is set, and otherwise to
 * a single page from makeTabPage. open() stores the tab, closes the popover and emits its signal
 * before either of them appears.
 */
#include "menubar/SettingsOpener.h"

#include "platform/log/Logger.h"
#include "settings/AppSettings.h"

#include <QPointer>
#include <QTimer>

namespace mb {

SettingsOpener& SettingsOpener::shared() {
    // Created at first use and not deleted, so no destructor runs at exit.
    static SettingsOpener* opener = new SettingsOpener();
    return *opener;
}

void SettingsOpener::open(AppSettings& settings, std::optional<SettingsTabType> tab,
                          const std::function<void()>& closePopover) {
    // Must come first: openWindow takes no tab, so the stored one carries the choice.
    if (tab) settings.setLastSettingsTab(*tab);
    if (closePopover) closePopover();
    Q_EMIT settingsWindowRequested();
    if (openWindow) {
        // The window comes forward once the popover has gone.
        QTimer::singleShot(0, this, [this] {
            if (openWindow) openWindow();
        });
        return;
    }
    openTabPage(tab.value_or(settings.lastSettingsTab()));
}

void SettingsOpener::openTabPage(SettingsTabType tab) {
    QWidget* page = makeTabPage ? makeTabPage(tab) : nullptr;
    if (!page) {
        Logger::general().info("Settings window not available yet");
        return;
    }
    page->setAttribute(Qt::WA_DeleteOnClose);
    // Closing this page as the last window must not end the program.
    page->setAttribute(Qt::WA_QuitOnClose, false);
    page->show();
    page->raise();
    page->activateWindow();
}

}  // namespace mb
