#pragma once

#include "formats/FormatLibrary.h"
#include "platform/async/AsyncClock.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings_window/FormatManagerTab.h"

#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <memory>

namespace mb::test {

// A formats tab in a window of its own over a library in a temporary folder, its saves on
// a manual clock; the input arrives through the X server as a user's would.
struct FormatTabFixture {
    FormatTabFixture();
    ~FormatTabFixture();

    QString formatsFile() const;
    // Builds the library (and its file) afresh over the same folder, as a relaunch does; a
    // tab must be gone first, since it holds the library.
    void relaunchLibrary();
    void openTab(FormatManagerTab::RouterProvider router = {});
    void closeTab();

    // The stored format with the id, as a new library over the file reads it.
    std::optional<OutputFormat> stored(const QString& id) const;
    std::optional<OutputFormat> inLibrary(const QString& id) const;

    void advance(std::chrono::milliseconds by);

    // Real input through xdotool, then the events are let through.
    void click(QWidget* widget, const QString& modifier = {});
    void rightClick(QWidget* widget);
    void clickMenuItem(QMenu* menu, const QString& text);
    void type(const QString& text);
    void key(const QString& keys);

    QTemporaryDir folder;
    InMemoryUserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<FormatLibrary> library;
    ManualAsyncClock clock;
    int newIDs = 0;
    QWidget window;
    FormatManagerTab* tab = nullptr;
};

}  // namespace mb::test
