#pragma once

#include "dictation/HotkeyManager.h"
#include "platform/keys/GlobalKeyTap.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace mb::test {

// A key tap that tests switch on and off and feed events into.
class FakeKeyTap : public GlobalKeyTap {
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override {
        enabled = on;
        ++enableCalls;
    }

    bool enabled = false;
    int enableCalls = 0;
    KeySwallowRule rule;
    EventHandler onEvent;
    DisabledHandler onDisabled;
};

// Makes FakeKeyTaps while access is "granted"; remembers the last one.
struct FakeTapFactory {
    bool available = true;
    int created = 0;
    FakeKeyTap* last = nullptr;

    GlobalKeyTapFactory factory() {
        return [this](const KeySwallowRule& rule, GlobalKeyTap::EventHandler onEvent,
                      GlobalKeyTap::DisabledHandler onDisabled) -> std::unique_ptr<GlobalKeyTap> {
            if (!available) return nullptr;
            auto tap = std::make_unique<FakeKeyTap>();
            tap->rule = rule;
            tap->onEvent = std::move(onEvent);
            tap->onDisabled = std::move(onDisabled);
            ++created;
            last = tap.get();
            return tap;
        };
    }
};

// Delayed steps held until the test runs them.
struct FakeScheduler {
    struct Step {
        std::chrono::milliseconds delay;
        std::function<void()> run;
    };
    std::vector<Step> steps;

    std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduler() {
        return [this](std::chrono::milliseconds d, std::function<void()> f) { steps.push_back({d, std::move(f)}); };
    }
    // Runs and forgets the steps scheduled with this delay, oldest first.
    int runAll(std::chrono::milliseconds delay) {
        int ran = 0;
        for (std::size_t i = 0; i < steps.size();) {
            if (steps[i].delay == delay) {
                auto step = std::move(steps[i].run);
                steps.erase(steps.begin() + std::ptrdiff_t(i));
                step();
                ++ran;
            } else {
                ++i;
            }
        }
        return ran;
    }
    int count(std::chrono::milliseconds delay) const {
        int n = 0;
        for (const Step& s : steps) n += s.delay == delay;
        return n;
    }
};

// A wall clock the test moves.
struct FakeClock {
    QDateTime time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    std::function<QDateTime()> clock() {
        return [this] { return time; };
    }
    void advance(qint64 ms) { time = time.addMSecs(ms); }
};

// A manager on a fake tap and fake delayed steps, not started yet.
struct ManagerOnFakes {
    FakeTapFactory taps;
    FakeScheduler scheduler;
    HotkeyManager m;
    explicit ManagerOnFakes(bool tapAvailable = true) {
        taps.available = tapAvailable;
        m.tapFactory = taps.factory();
        m.after = scheduler.scheduler();
    }
};

}  // namespace mb::test
