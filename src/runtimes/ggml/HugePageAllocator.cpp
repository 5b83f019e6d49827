#include "runtimes/ggml/HugePageAllocator.h"

#include <sys/mman.h>

#include <cstdlib>

namespace mb::ggml {

namespace {
// Below this a buffer is not worth a mapping of its own.
constexpr size_t kMapped = size_t(1) << 20;
}  // namespace

void* allocateHugePages(size_t bytes) {
    if (bytes < kMapped) {
        void* p = std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Only advice: without huge pages the buffer still works on small ones.
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void releaseHugePages(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kMapped) std::free(p);
    else munmap(p, bytes);
}

}  // namespace mb::ggml
