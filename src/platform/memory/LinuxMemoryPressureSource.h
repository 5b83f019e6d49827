#pragma once

#include "platform/memory/MemoryPressureSource.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace mb {

// Memory pressure read from MemAvailable of /proc/meminfo and the kernel's pressure-stall
// figures (/proc/pressure/memory): warning when little memory is available, critical when
// it is half that or all tasks stall on memory meanwhile. Without MemAvailable the stalls
// alone decide (a share of the time: warning; all tasks: critical). Where the kernel grants
// this user a pressure trigger, a stall wakes it at once; in any case it samples every
// interval, which is how a fall in MemAvailable is seen.
// Owns one watching thread, which runs the handler.
class LinuxMemoryPressureSource : public MemoryPressureSource {
public:
    // The constants of this layer, all in one place.
    struct Tuning {
        double stallPercent = 10.0;                              // of the last 10 s
        std::chrono::milliseconds sampleInterval{2000};
        // Trigger: this much stall (µs) within the window (µs); unprivileged users get a
        // trigger only with a window that is a multiple of 2 s.
        qint64 triggerStallMicros = 200000;
        qint64 triggerWindowMicros = 2000000;
    };
    struct Paths {
        QString pressure = QStringLiteral("/proc/pressure/memory");
        QString meminfo = QStringLiteral("/proc/meminfo");
    };
    // The MemAvailable level (MiB) at or below which memory counts as low, from MemTotal (MiB).
    using LowMemoryThreshold = std::function<quint64(quint64 totalMB)>;

    // Over the kernel's files with the constants above.
    explicit LinuxMemoryPressureSource(LowMemoryThreshold threshold);
    LinuxMemoryPressureSource(LowMemoryThreshold threshold, Paths paths, Tuning tuning);
    ~LinuxMemoryPressureSource() override;

    void start(Handler handler) override;
    void cancel() override;

    // The level that pressure figures and a meminfo text show; none while memory is fine.
    // A fired trigger has seen the stall share itself.
    static std::optional<MemoryPressureLevel> levelOf(const QByteArray& pressure, const QByteArray& meminfo,
                                                      const LowMemoryThreshold& threshold, const Tuning& tuning,
                                                      bool triggered = false);
    // Reads the files once; the level to report when it changed since the last sample.
    std::optional<MemoryPressureLevel> sample(bool triggered = false);
    // Whether the watching thread waits on a kernel trigger (false: it samples only).
    bool usesTrigger() const { return triggerFd_ >= 0; }

private:
    void run();
    int openTrigger() const;

    LowMemoryThreshold threshold_;
    Paths paths_;
    Tuning tuning_;
    Handler handler_;
    std::optional<MemoryPressureLevel> lastLevel_;
    std::thread thread_;
    int triggerFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
};

}  // namespace mb
