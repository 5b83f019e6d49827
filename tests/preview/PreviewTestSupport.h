#pragma once

#include "formats/FormatLibrary.h"
#include "platform/accessibility/RecordingAccessibilityAnnouncer.h"
#include "platform/clipboard/fakes/InMemoryPasteboard.h"
#include "platform/defaults/UserDefaults.h"
#include "preview/ResultPreviewController.h"
#include "settings/AppSettings.h"

#include <QTemporaryDir>

#include <memory>

namespace mb::test {

// The settings, a format library in a temporary folder, a clipboard and a screen reader
// that only record.
struct PreviewWorld {
    PreviewWorld() { rebuildLibrary(); }
    void rebuildLibrary() {
        library.reset();
        library = std::make_unique<FormatLibrary>(settings, folder.path());
    }
    ResultPreviewController::PanelServices services() {
        return {&settings, library.get(), &pasteboard, &announcer};
    }

    QTemporaryDir folder;
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    std::unique_ptr<FormatLibrary> library;
    InMemoryPasteboard pasteboard;
    RecordingAccessibilityAnnouncer announcer;
};

}  // namespace mb::test
