#include "platform/process/ProcessTable.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <unistd.h>

namespace mb {

namespace {

QByteArray readSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool kernelListsChildren() {
    static const bool lists = QFile::exists(QStringLiteral("/proc/self/task/%1/children").arg(::gettid()));
    return lists;
}

}  // namespace

std::optional<ProcessStat> ProcessTable::stat(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const QByteArray s = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name in field 2 may hold spaces and parentheses, so fields are counted
    // from the last ")".
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> rest = s.mid(close + 2).split(' ');
    if (rest.size() < 20) return std::nullopt;
    ProcessStat st;
    st.pid = pid;
    st.state = rest[0].isEmpty() ? '?' : rest[0][0];
    bool okParent = false, okGroup = false, okStart = false;
    st.parent = rest[1].toInt(&okParent);
    st.processGroup = rest[2].toInt(&okGroup);
    st.startTicks = rest[19].toULongLong(&okStart);
    if (!okParent || !okGroup || !okStart) return std::nullopt;
    return st;
}

ProcessTreeView::ProcessTreeView() : fromKernelLists_(kernelListsChildren()) {
    if (fromKernelLists_) return;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int32_t pid = name.toInt(&ok);
        if (!ok || pid <= 0) continue;
        if (const auto st = ProcessTable::stat(pid)) byParent_[st->parent].append(pid);
    }
}

QList<int32_t> ProcessTreeView::children(int32_t pid, int limit) const {
    QList<int32_t> found;
    if (pid <= 0 || limit <= 0) return found;
    if (fromKernelLists_) {
        const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QByteArray& word :
                 readSmallFile(taskDir + QLatin1Char('/') + tid + QStringLiteral("/children")).simplified().split(' ')) {
                bool ok = false;
                const int32_t child = word.toInt(&ok);
                if (ok && child > 0) found.append(child);
            }
        }
    } else {
        found = byParent_.value(pid);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (found.size() > limit) found.resize(limit);
    return found;
}

uint64_t ProcessTable::ticksPerSecond() {
    static const uint64_t hz = [] {
        const long v = ::sysconf(_SC_CLK_TCK);
        return v > 0 ? uint64_t(v) : uint64_t(100);
    }();
    return hz;
}

}  // namespace mb
