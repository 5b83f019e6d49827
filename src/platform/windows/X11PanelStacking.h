#pragma once

#include "platform/windows/PanelStacking.h"

namespace mb {

// Stacks X11 windows through the window manager (the _NET_WM_STATE_ABOVE state and
// _NET_RESTACK_WINDOW requests); where no window manager runs, by plain stacking requests
// (floating is then a raise to the top). Does nothing without an X display. Main thread only.
class X11PanelStacking : public PanelStacking {
public:
    void setFloating(quint32 window, bool floating) override;
    void orderBelow(quint32 window, quint32 sibling) override;
};

}  // namespace mb
