#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace mb::ggml {

// Bytes from the system for a large buffer, asking for huge pages (2 MiB: one page fault
// where small pages take 512, and on some virtual machines each costs tens of microseconds);
// small buffers come from the ordinary heap. releaseHugePages takes the same size back.
void* allocateHugePages(size_t bytes);
void releaseHugePages(void* p, size_t bytes) noexcept;

// A standard allocator on those: for the runtimes' large work buffers and caches, whose
// pages are first touched on the hot path.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocateHugePages(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { releaseHugePages(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace mb::ggml
