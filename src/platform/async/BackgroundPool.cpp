#include "platform/async/BackgroundPool.h"

namespace mb {

QThreadPool& backgroundPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // lives as long as the process
        p->setMaxThreadCount(16);
        return p;
    }();
    return *pool;
}

}  // namespace mb
