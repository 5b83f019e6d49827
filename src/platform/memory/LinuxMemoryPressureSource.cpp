#include "platform/memory/LinuxMemoryPressureSource.h"

#include "platform/signals/ThreadSignalStack.h"
#include "platform/system/ProcessInfo.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mb {

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The avg10 share (percent) of the "some" or "full" line; none without such a line.
std::optional<double> stallShare(const QByteArray& pressure, const QByteArray& kind) {
    for (const QByteArray& line : pressure.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.value(0) != kind) continue;
        for (const QByteArray& field : fields) {
            if (!field.startsWith("avg10=")) continue;
            bool ok = false;
            const double share = field.mid(6).toDouble(&ok);
            return ok ? std::optional<double>(share) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

LinuxMemoryPressureSource::LinuxMemoryPressureSource(LowMemoryThreshold threshold)
    : LinuxMemoryPressureSource(std::move(threshold), Paths(), Tuning()) {}

LinuxMemoryPressureSource::LinuxMemoryPressureSource(LowMemoryThreshold threshold, Paths paths, Tuning tuning)
    : threshold_(std::move(threshold)), paths_(std::move(paths)), tuning_(tuning) {}

LinuxMemoryPressureSource::~LinuxMemoryPressureSource() { cancel(); }

std::optional<MemoryPressureLevel> LinuxMemoryPressureSource::levelOf(const QByteArray& pressure,
                                                                      const QByteArray& meminfo,
                                                                      const LowMemoryThreshold& threshold,
                                                                      const Tuning& tuning, bool triggered) {
    const std::optional<quint64> availableKB = ProcessInfo::meminfoKilobytes(meminfo, "MemAvailable:");
    const quint64 totalMB = ProcessInfo::meminfoKilobytes(meminfo, "MemTotal:").value_or(0) / 1024;
    const quint64 low = threshold ? threshold(totalMB) : 0;
    const auto stalled = [&](const QByteArray& kind) {
        const std::optional<double> share = stallShare(pressure, kind);
        return share && *share >= tuning.stallPercent;
    };
    const bool fullStall = stalled("full");
    const bool someStall = triggered || stalled("some");
    // The stall figures are the whole machine's: another program's reclaim, or a large file
    // read while the page cache refills, stalls tasks with gigabytes to spare. Where
    // MemAvailable is known, only a shortage is pressure; the stalls then tell how bad it is.
    if (availableKB) {
        const quint64 availableMB = *availableKB / 1024;
        if (availableMB > low) return std::nullopt;
        return availableMB <= low / 2 || fullStall ? MemoryPressureLevel::critical : MemoryPressureLevel::warning;
    }
    if (fullStall) return MemoryPressureLevel::critical;
    if (someStall) return MemoryPressureLevel::warning;
    return std::nullopt;
}

std::optional<MemoryPressureLevel> LinuxMemoryPressureSource::sample(bool triggered) {
    const std::optional<MemoryPressureLevel> level =
        levelOf(readAll(paths_.pressure), readAll(paths_.meminfo), threshold_, tuning_, triggered);
    const bool changed = level != lastLevel_;
    lastLevel_ = level;
    return changed ? level : std::nullopt;
}

int LinuxMemoryPressureSource::openTrigger() const {
    // Only the kernel's own file takes a trigger; writing one into a copy would change the copy.
    if (!paths_.pressure.startsWith(QLatin1String("/proc/"))) return -1;
    const int fd = ::open(QFile::encodeName(paths_.pressure).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const QByteArray trigger = "some " + QByteArray::number(tuning_.triggerStallMicros) + ' ' +
                               QByteArray::number(tuning_.triggerWindowMicros);
    if (::write(fd, trigger.constData(), size_t(trigger.size()) + 1) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void LinuxMemoryPressureSource::start(Handler handler) {
    if (thread_.joinable()) return;
    handler_ = std::move(handler);
    stopping_ = false;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    triggerFd_ = openTrigger();
    thread_ = std::thread([this] {
        ensureThreadSignalStack();
        run();
    });
}

void LinuxMemoryPressureSource::cancel() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    const quint64 one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    if (triggerFd_ >= 0) ::close(triggerFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    triggerFd_ = wakeFd_ = -1;
}

void LinuxMemoryPressureSource::run() {
    bool triggered = false;
    while (!stopping_) {
        if (const std::optional<MemoryPressureLevel> level = sample(triggered); level && !stopping_) handler_(*level);
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {triggerFd_, POLLPRI, 0}};
        const int count = triggerFd_ >= 0 ? 2 : 1;
        if (::poll(fds, nfds_t(count), int(tuning_.sampleInterval.count())) < 0 && errno != EINTR) {
            // Without a working wait the loop would spin; sleep the interval instead.
            std::this_thread::sleep_for(tuning_.sampleInterval);
        }
        if (fds[0].revents & POLLIN) break;
        triggered = count == 2 && (fds[1].revents & POLLPRI);
        if (count == 2 && (fds[1].revents & (POLLERR | POLLNVAL))) {
            // The trigger went away (the file was reset); go on by sampling alone.
            ::close(triggerFd_);
            triggerFd_ = -1;
        }
    }
}

}  // namespace mb
