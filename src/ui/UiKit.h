#pragma once

namespace mb {

// What every kit component needs installed once in the running application: the
// accessibility of the kit's own widgets, the fallback icon theme and, where Qt
// reports the desktop's colour scheme, a repaint when it changes. Main thread only.
struct UiKit {
    static void ensureInstalled();
};

}  // namespace mb
