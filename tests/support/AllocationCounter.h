#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define MB_TEST_ALLOCATOR_HOOKS 1
#endif
#endif

namespace mb::test {

// What is allocated on any thread while one lives, counted through the address sanitizer's
// allocator hooks (the suites' build has them): what a reader or a renderer costs, by its
// allocations rather than by its time.
class AllocationCounter {
public:
    // False in a build without the hooks; nothing is counted there.
    static bool available()
    {
#ifdef MB_TEST_ALLOCATOR_HOOKS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
        return installed;
#else
        return false;
#endif
    }

    AllocationCounter()
    {
        total() = 0;
        live() = 0;
        highest() = 0;
        counting() = true;
    }
    ~AllocationCounter() { counting() = false; }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // All the bytes allocated, freed since or not.
    uint64_t bytes() const { return total(); }
    // The most that was allocated and not yet freed at one time (less what was freed of what
    // was there before).
    int64_t peak() const { return highest(); }

private:
    static std::atomic<bool>& counting()
    {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::atomic<uint64_t>& total()
    {
        static std::atomic<uint64_t> n{0};
        return n;
    }
    static std::atomic<int64_t>& live()
    {
        static std::atomic<int64_t> n{0};
        return n;
    }
    static std::atomic<int64_t>& highest()
    {
        static std::atomic<int64_t> n{0};
        return n;
    }
    static void onMalloc(const volatile void*, size_t size)
    {
        if (!counting()) return;
        total() += size;
        const int64_t now = live() += int64_t(size);
        for (int64_t was = highest(); now > was && !highest().compare_exchange_weak(was, now);) {
        }
    }
#ifdef MB_TEST_ALLOCATOR_HOOKS
    // Called before the block is freed: its size is still known.
    static void onFree(const volatile void* p)
    {
        if (counting() && p) live() -= int64_t(__sanitizer_get_allocated_size(p));
    }
#endif
};

}  // namespace mb::test
