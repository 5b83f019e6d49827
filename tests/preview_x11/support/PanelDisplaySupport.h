#pragma once

#include "PrivateDisplay.h"
#include "preview/PreviewTestSupport.h"
#include "preview/ResultPreviewController.h"
#include "preview/ResultPreviewView.h"

#include <QLineEdit>

#include <memory>
#include <optional>
#include <vector>

namespace mb::test {

// A field that has the keyboard before the panel opens (the window dictated into), and the
// controller as the program sets it up, on the real display: its windows, focus, stacking
// and clipboard. Only the format library and the screen reader are the test's.
struct PanelOnDisplay {
    PanelOnDisplay();
    ~PanelOnDisplay();

    using Outcome = ResultPreviewController::Outcome;
    // Opens a preview; its answer lands in the returned slot.
    std::shared_ptr<std::optional<Outcome>> open(const QString& text);
    // Until the open panel has the keyboard and stands still after its fade-in.
    bool panelReady();
    ResultPreviewView* view() const;
    // Where a widget's centre is on the screen.
    static QPoint centreOf(const QWidget* widget);
    // Whether the field's window has the keyboard, as the window system says.
    bool fieldIsInFront() const;
    // What a title-bar close button does: WM_DELETE_WINDOW to the window.
    static void askToClose(QWidget* window);

    // The windows from the bottom up, as the window manager stacks its clients
    // (_NET_CLIENT_LIST_STACKING), or without one as the root's children stand.
    static std::vector<quint32> stackingOrder();
    // How many places above `lower` the window `upper` stands; negative when below it,
    // nothing when either is not in the order.
    static std::optional<int> placesAbove(const QWidget* upper, const QWidget* lower);
    // Whether the window manager keeps the window above others (_NET_WM_STATE_ABOVE).
    static bool keptAbove(const QWidget* window);

    PreviewWorld world;
    QLineEdit field;
    ResultPreviewController controller;
    std::vector<QCoro::Task<>> tasks;
};

// The panel and a real Settings window: Settings requested and opened puts the panel behind
// it (directly, without a window manager); a click on the panel floats it again; Settings
// activated again after a new request puts the panel behind it without raising it; Settings
// closing floats the panel.
// `managed`: a window manager runs and must keep the floating panel above (and only then).
void checkSettingsOrdering(bool managed);

}  // namespace mb::test
