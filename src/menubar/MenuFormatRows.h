#pragma once

#include "menubar/MenuFormatGrid.h"

#include <functional>

namespace mb {

class FormatLibrary;
class RecordingLibrary;
class StatusManager;

// Puts the capture switch, the format section and "Open Last Session" into the menu.
// Main thread only.
struct MenuFormatRows {
    struct Services {
        FormatLibrary* library = nullptr;
        // The central controller's parts; each empty or null while there is no controller.
        std::function<StatusManager*()> controllerStatus;
        MenuFormatGrid::SelectFormat selectFormat;
        std::function<RecordingLibrary*()> recordingLibrary;
    };

    // Registers the three rows' factories with the dropdown.
    static void install(Services services);
    static void uninstall();
};

}  // namespace mb
