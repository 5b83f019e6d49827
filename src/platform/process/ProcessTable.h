#pragma once

#include <QHash>
#include <QList>

#include <cstdint>
#include <optional>

namespace mb {

// What the kernel tells about one process in /proc/<pid>/stat.
struct ProcessStat {
    int32_t pid = 0;
    char state = '?';           // field 3: 'R', 'S', 'Z' (a zombie), …
    int32_t parent = 0;         // field 4
    int32_t processGroup = 0;   // field 5
    uint64_t startTicks = 0;    // field 22: start time in clock ticks since boot

    bool isZombie() const { return state == 'Z' || state == 'X'; }
    bool operator==(const ProcessStat&) const = default;
};

// The process table as /proc shows it.
namespace ProcessTable {
// The process's stat record, or nothing when it is gone or the record cannot be read.
std::optional<ProcessStat> stat(int32_t pid);
// Clock ticks per second (the unit of startTicks).
uint64_t ticksPerSecond();
}  // namespace ProcessTable

// One look at the process table for walking a tree. Children come from the kernel's
// per-thread "children" lists where it keeps them, else from one pass over /proc made
// when the view is built, so a walk costs one pass rather than one per process.
class ProcessTreeView {
public:
    ProcessTreeView();
    // Up to `limit` direct children of the process, in ascending pid order.
    QList<int32_t> children(int32_t pid, int limit) const;

private:
    bool fromKernelLists_ = false;
    QHash<int32_t, QList<int32_t>> byParent_;
};

}  // namespace mb
