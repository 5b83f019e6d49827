#pragma once

#include "platform/memory/MemoryPressureSource.h"

namespace mb {

// A source that reports what a test sends, on the test's thread.
// Main thread only.
class FakeMemoryPressureSource : public MemoryPressureSource {
public:
    void start(Handler handler) override {
        ++starts;
        handler_ = std::move(handler);
    }
    void cancel() override {
        ++cancels;
        handler_ = nullptr;
    }
    // Delivers a report as the real source's thread would; nothing once cancelled.
    void send(MemoryPressureLevel level) {
        if (handler_) handler_(level);
    }
    int starts = 0;
    int cancels = 0;

private:
    Handler handler_;
};

}  // namespace mb
