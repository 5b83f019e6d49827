#include "runtimes/ggml/HugePageAllocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace mb::ggml {

namespace {
// Below this a buffer is not worth a mapping of its own.
constexpr size_t kMapped = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

// A mapping covers whole huge pages: the system backs only the aligned 2 MiB runs of a
// mapping with huge pages, so a mapping of 1 MiB, or one that starts mid-page, would still
// fault in 4 KiB at a time.
size_t mappedBytes(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void* allocateHugePages(size_t bytes) {
    if (bytes < kMapped) {
        void* p = std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const size_t size = mappedBytes(bytes);
    // One huge page more than asked, then the ends trimmed to an aligned start.
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    if (const size_t tail = start + size + kHugePage - (aligned + size); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the buffer still works on small ones.
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

void releaseHugePages(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kMapped) std::free(p);
    else munmap(p, mappedBytes(bytes));
}

}  // namespace mb::ggml
