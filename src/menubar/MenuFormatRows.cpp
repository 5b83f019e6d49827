/*
 * Puts the factories of three menu rows into the table that MenuDropdownView::rowFactories() hands
 * out by reference. Each factory holds its own copy of the services, so it can run long after
 * install has returned, and it asks for the controller's parts only when a row is built. The
 * last-session factory also ties the dropdown to the recordings, so that a change there asks for a
 * rebuild.
 */
#include "menubar/MenuFormatRows.h"

#include "history/RecordingLibrary.h"
#include "menubar/CaptureModeToggle.h"
#include "menubar/LastSessionMenuItem.h"
#include "menubar/MenuDropdownView.h"

namespace mb {

namespace {

constexpr char kLibraryWatch[] = "recordingLibraryWatch";

// The row comes and goes with the library's sessions: the dropdown is rebuilt when they
// change, through one watcher per dropdown.
void watchLibrary(RecordingLibrary* library, QWidget* dropdown, const std::function<void()>& rebuildSoon) {
    // The last-session factory comes here each time it runs, and the named child shows that this
    // dropdown is already connected. Without the test, connections would pile up and one change
    // would call rebuildSoon several times.
    if (!library || !dropdown || dropdown->findChild<QObject*>(QLatin1String(kLibraryWatch), Qt::FindDirectChildrenOnly))
        return;
    // Child of the dropdown and context of the connection, so the connection ends with the
    // dropdown.
    auto* watch = new QObject(dropdown);
    watch->setObjectName(QLatin1String(kLibraryWatch));
    QObject::connect(library, &RecordingLibrary::recordingsChanged, watch, rebuildSoon);
}

}  // namespace

void MenuFormatRows::install(Services services) {
    auto& factories = MenuDropdownView::rowFactories();
    factories[MenuRow::captureModeToggle] = [services](const MenuRowContext& c, QWidget* parent) -> QWidget* {
        if (!services.library) return nullptr;
        StatusManager* controllerStatus = services.controllerStatus ? services.controllerStatus() : nullptr;
        return new CaptureModeToggle(c.settings, c.status, controllerStatus, *services.library, parent);
    };
    factories[MenuRow::formatGrid] = [services](const MenuRowContext& c, QWidget* parent) -> QWidget* {
        if (!services.library) return nullptr;
        auto* grid = new MenuFormatGrid(c.settings, c.status, *services.library, services.selectFormat,
                                        [open = c.openSettings](SettingsTabType tab) {
                                            if (open) open(tab);
                                        },
                                        parent);
        // The popover takes the section's new height.
        if (auto* dropdown = qobject_cast<MenuDropdownView*>(parent))
            QObject::connect(grid, &MenuFormatGrid::contentChanged, dropdown, &MenuDropdownView::contentChanged);
        return grid;
    };
    factories[MenuRow::lastSession] = [services](const MenuRowContext& c, QWidget* parent) -> QWidget* {
        RecordingLibrary* library = services.recordingLibrary ? services.recordingLibrary() : nullptr;
        // Set up whatever make returns: a menu without the row must still hear of the first
        // recording.
        watchLibrary(library, parent, c.rebuildSoon);
        return LastSessionMenuItem::make(library, [open = c.openSettings](SettingsTabType tab) {
            if (open) open(tab);
        }, parent);
    };
}

// Takes out just the three keys that install sets; a row added there has to be added here too.
void MenuFormatRows::uninstall() {
    auto& factories = MenuDropdownView::rowFactories();
    for (MenuRow row : {MenuRow::captureModeToggle, MenuRow::formatGrid, MenuRow::lastSession}) factories.remove(row);
}

}  // namespace mb
