#pragma once

#include <QtGlobal>

namespace mb {

// Where a panel of ours stands among the windows on screen: floating above the others, or
// at the normal level directly below one other window. Main thread only.
class PanelStacking {
public:
    virtual ~PanelStacking() = default;

    // Floating: above other windows, also after they are raised; otherwise the normal level.
    virtual void setFloating(quint32 window, bool floating) = 0;
    // At the normal level directly below `sibling`.
    virtual void orderBelow(quint32 window, quint32 sibling) = 0;
};

}  // namespace mb
