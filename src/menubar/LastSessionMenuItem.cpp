/*
 * Offers a menu row that requests the newest session and then opens the settings on the History
 * tab. The library is consulted twice, when the row is made and again at the click, as its
 * recordings may change in between.
 */
#include "menubar/LastSessionMenuItem.h"

#include "history/RecordingLibrary.h"
#include "menubar/HistoryOpenRequest.h"

#include <QPointer>

namespace mb {

LastSessionMenuItem* LastSessionMenuItem::make(RecordingLibrary* library, OpenSettings openSettings, QWidget* parent) {
    if (!library || !HistoryOpenRequest::latestSessionID(library->recordings())) return nullptr;
    return new LastSessionMenuItem(*library, std::move(openSettings), parent);
}

// The click handler holds the library through a QPointer, so a click after the library's
// destruction does nothing.
LastSessionMenuItem::LastSessionMenuItem(RecordingLibrary& library, OpenSettings openSettings, QWidget* parent)
    : MenuItemRow(QStringLiteral("rectangle.portrait.and.arrow.forward"), tr("Open Last Session"), QString(),
                  [library = QPointer<RecordingLibrary>(&library), open = std::move(openSettings)] {
                      if (library) openLastSession(*library, open);
                  },
                  parent) {
    setObjectName(QStringLiteral("openLastSession"));
}

AccessibleFacts LastSessionMenuItem::accessibleFacts() const {
    AccessibleFacts f = MenuItemRow::accessibleFacts();
    f.description = tr("Opens the most recent session in History");
    return f;
}

void LastSessionMenuItem::openLastSession(const RecordingLibrary& library, const OpenSettings& openSettings) {
    // The request is set before the settings open, so a list built by that opening can already
    // find it.
    if (!HistoryOpenRequest::shared().requestLatestSession(library.recordings())) return;
    // The tab is written, the popover closes, result panels step aside, the window opens.
    if (openSettings) openSettings(SettingsTabType::history);
}

}  // namespace mb
