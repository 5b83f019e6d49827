#include "runtimes/ggml/HugePageAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace mb {
namespace {

// Large buffers start on a 2 MiB boundary (else the system backs none of them, or only part,
// with huge pages) and are usable to their last byte, whatever their size; small ones come
// from the heap.
TEST(HugePageAllocator, LargeBuffersStartOnHugePageBoundaries) {
    for (const size_t bytes : {size_t(1) << 20, (size_t(3) << 20) + 5, size_t(8) << 20}) {
        auto* p = static_cast<unsigned char*>(ggml::allocateHugePages(bytes));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t(2) << 20), 0u) << bytes << " bytes";
        std::memset(p, 0xA5, bytes);
        EXPECT_EQ(p[bytes - 1], 0xA5);
        ggml::releaseHugePages(p, bytes);
    }
    void* small = ggml::allocateHugePages(4096);
    ASSERT_NE(small, nullptr);
    ggml::releaseHugePages(small, 4096);

    ggml::HugeVector<float> v(size_t(1) << 20, 1.0f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % (size_t(2) << 20), 0u);
}

}  // namespace
}  // namespace mb
