#pragma once

#include "platform/stores/StoreWriter.h"

#include <QObject>
#include <QSignalBlocker>

namespace mb {

// Whether a store's load, read on its writer's thread, has been handed back yet; whatever
// reads or changes the store before then waits for it, so nobody sees the store without its
// contents. Owner's thread only.
class StoreLoadGate {
public:
    explicit StoreLoadGate(StoreWriter& writer) : writer_(writer) {}

    bool isOpen() const { return open_; }
    // A load is on its way: reads wait again.
    void close() { open_ = false; }
    // Blocks until the load is back (the writes asked for before it land too).
    void wait() {
        if (open_) return;
        waiting_ = true;
        writer_.waitForWrites();
        waiting_ = false;
    }
    // The load is back. While the blocker lives the store stays quiet when a read waited for
    // it: that read sees the store as a load in the constructor left it, and no one has been
    // told of a change.
    [[nodiscard]] QSignalBlocker open(QObject* store) {
        open_ = true;
        return QSignalBlocker(waiting_ ? store : nullptr);
    }

private:
    StoreWriter& writer_;
    bool open_ = false;
    bool waiting_ = false;
};

}  // namespace mb
