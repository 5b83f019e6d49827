#pragma once

#include "core/SettingsTabType.h"
#include "ui/MenuItemRow.h"

#include <functional>

namespace mb {

class RecordingLibrary;

// "Open Last Session": asks the History list for the newest session and opens the
// settings on the History tab. Exists only while the library holds a session.
// Main thread only.
class LastSessionMenuItem : public MenuItemRow {
    Q_OBJECT
public:
    // The menu's one way into the settings on a tab (which closes the popover).
    using OpenSettings = std::function<void(SettingsTabType)>;

    // None without a library or without a session in it.
    static LastSessionMenuItem* make(RecordingLibrary* library, OpenSettings openSettings, QWidget* parent = nullptr);

    // The click: the newest session now, not when the row was drawn; nothing at all when
    // none is left.
    static void openLastSession(const RecordingLibrary& library, const OpenSettings& openSettings);

    AccessibleFacts accessibleFacts() const override;

private:
    LastSessionMenuItem(RecordingLibrary& library, OpenSettings openSettings, QWidget* parent);
};

}  // namespace mb
