#pragma once

#include "core/SettingsTabType.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>

namespace mb {

class AppSettings;

// The one way from the menu into the settings: every row that opens Settings goes through
// open(). Main thread only.
class SettingsOpener : public QObject {
    Q_OBJECT
public:
    static SettingsOpener& shared();

    // The settings window: opens it (on the stored tab) and brings it forward. Set by the
    // settings window's owner; until then the tab's page opens in a window of its own.
    std::function<void()> openWindow;
    // The page of one tab in a window of its own, for a tab whose page exists before the
    // settings window does; null where there is none.
    std::function<QWidget*(SettingsTabType)> makeTabPage;

    // Writes the tab (when one is wanted), closes the popover, tells open result panels to
    // step aside, then opens the settings and brings them forward.
    void open(AppSettings& settings, std::optional<SettingsTabType> tab, const std::function<void()>& closePopover);

Q_SIGNALS:
    // Just before the settings open: result panels step behind them.
    void settingsWindowRequested();

private:
    void openTabPage(SettingsTabType tab);
};

}  // namespace mb
