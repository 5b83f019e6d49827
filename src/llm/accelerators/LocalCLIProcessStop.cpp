#include "llm/accelerators/LocalCLIProcess.h"

#include "platform/clock/ContinuousClock.h"
#include "platform/log/Logger.h"

#include <csignal>
#include <thread>

namespace mb {

namespace LocalCLIProcess {

namespace {

using namespace std::chrono_literals;

ProcessNode nodeOf(int32_t pid, int32_t parent, uint64_t startTicks) {
    const uint64_t hz = ProcessTable::ticksPerSecond();
    ProcessNode node;
    node.pid = pid;
    node.parent = parent;
    node.startSeconds = startTicks / hz;
    node.startMicroseconds = (startTicks % hz) * 1000000 / hz;
    return node;
}

}  // namespace

ProcessTreeSource ProcessTreeSource::live() {
    // One view per source, so a snapshot walk reads the table once.
    auto view = std::make_shared<std::optional<ProcessTreeView>>();
    ProcessTreeSource source;
    source.children = [view](int32_t pid, int limit) {
        if (!*view) view->emplace();
        return (*view)->children(pid, limit);
    };
    source.stat = [](int32_t pid) { return ProcessTable::stat(pid); };
    return source;
}

bool waitForExit(ChildProcess& child, std::chrono::nanoseconds timeout) {
    const auto deadline = ContinuousClock::now() + timeout;
    while (ContinuousClock::now() < deadline) {
        if (!child.isRunning()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return !child.isRunning();
}

void stopProcess(ChildProcess& child, int32_t pid) {
    // Taken before any signal, while the children can still be found under their parent.
    const QList<ProcessNode> snapshot = pid >= 1 ? descendants(pid) : QList<ProcessNode>();
    child.terminate();
    if (!waitForExit(child, 200ms)) {
        child.interrupt();
        if (!waitForExit(child, 500ms)) {
            if (pid >= 1) {
                Logger::api().error("Local CLI ignored SIGTERM and SIGINT — sending SIGKILL");
                child.sendSignal(SIGKILL);
            }
            waitForExit(child, 500ms);
        }
    }
    // The child leads its own process group, so the group id is its pid.
    killLeftoverChildren(snapshot, pid);
}

QList<ProcessNode> descendants(int32_t pid, const ProcessTreeSource& source) {
    QList<int32_t> stack{pid};
    QList<ProcessNode> nodes;
    while (!stack.isEmpty()) {
        const int32_t parent = stack.takeLast();
        if (nodes.size() >= snapshotNodeLimit) break;
        for (const int32_t child : source.children(parent, childrenPerListing)) {
            if (child <= 0) continue;
            const auto st = source.stat(child);
            if (!st) continue;
            nodes.append(nodeOf(child, parent, st->startTicks));
            stack.append(child);
        }
    }
    return nodes;
}

void killLeftoverChildren(const QList<ProcessNode>& nodes, int32_t toolProcessGroup,
                          const ProcessTreeSource& source) {
    for (const ProcessNode& node : nodes) {
        const auto st = source.stat(node.pid);
        if (!st || st->isZombie()) continue;  // gone
        const ProcessNode now = nodeOf(node.pid, node.parent, st->startTicks);
        if (now.startSeconds != node.startSeconds || now.startMicroseconds != node.startMicroseconds) continue;
        // An orphan goes to the nearest subreaper (often the user's service manager), not
        // always to pid 1; the tool's process group still marks it as the tool's.
        const bool attached = st->parent == node.parent || st->parent == 1 ||
                              (toolProcessGroup > 1 && st->processGroup == toolProcessGroup);
        if (!attached) continue;
        Logger::api().error("Local CLI left a child process behind — sending SIGKILL");
        ::kill(node.pid, SIGKILL);
    }
}

}  // namespace LocalCLIProcess

}  // namespace mb
