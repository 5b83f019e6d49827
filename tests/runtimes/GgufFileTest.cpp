#include "WhisperTestModels.h"
#include "support/AllocationCounter.h"

#include "runtimes/ggml/GgmlError.h"
#include "runtimes/ggml/GgufFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace mb {
namespace {

// A GGUF file built field by field, so that counts and names can say what no writer would.
struct GgufBytes {
    std::string bytes = "GGUF";

    template <class T> GgufBytes& scalar(T v) {
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    GgufBytes& text(const std::string& s) {
        scalar<uint64_t>(s.size());
        bytes += s;
        return *this;
    }
    // Header: version 3 and the two counts.
    GgufBytes& header(uint64_t tensors, uint64_t keys) { return scalar<uint32_t>(3).scalar(tensors).scalar(keys); }
    GgufBytes& u32Key(const std::string& key, uint32_t v) { return text(key).scalar<uint32_t>(4).scalar(v); }
    GgufBytes& u8Array(const std::string& key, uint64_t n) {
        text(key).scalar<uint32_t>(9).scalar<uint32_t>(0).scalar(n);
        bytes.append(n, '\1');
        return *this;
    }
    // One f32 tensor of one value at data offset `offset` (a multiple of 32).
    GgufBytes& tensor(const std::string& name, uint64_t offset) {
        return text(name).scalar<uint32_t>(1).scalar<uint64_t>(1).scalar<uint32_t>(0).scalar(offset);
    }
    // Pads to the data section and adds `n` bytes of it.
    std::string write(const std::string& name, size_t n) {
        bytes.append((32 - bytes.size() % 32) % 32, '\0');
        bytes.append(n, '\0');
        const std::string path = test::testFile(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
};

std::string openError(const std::string& path) {
    try {
        const ggml::GgufFile file(path);
    } catch (const ggml::GgmlError& e) {
        return e.what();
    }
    return {};
}

std::string tensors(int n, const std::string& duplicateOf = {}) {
    GgufBytes f;
    f.header(uint64_t(n) + (duplicateOf.empty() ? 0 : 1), 0);
    for (int i = 0; i < n; ++i) f.tensor("t." + std::to_string(i), uint64_t(i) * 32);
    if (!duplicateOf.empty()) f.tensor(duplicateOf, uint64_t(n) * 32);
    return f.write("tensors-" + std::to_string(n) + duplicateOf + ".gguf", size_t(n + 1) * 32);
}

// A header may claim more tensors, keys or array elements than any file of our models holds:
// each count is refused before it is allocated for, and a repeated tensor name is found
// among many.
TEST(GgufFile, CountsAreCappedAtWhatOurModelsHold) {
    EXPECT_EQ(openError(tensors(16384)), "");
    EXPECT_NE(openError(tensors(16385)).find("the tensor count is 16385, more than the 16384 allowed"), std::string::npos)
        << openError(tensors(16385));
    EXPECT_NE(openError(tensors(16000, "t.15999")).find("tensor 't.15999' appears twice"), std::string::npos);

    GgufBytes keys;
    keys.header(0, 4097);
    for (int i = 0; i < 4097; ++i) keys.u32Key("k." + std::to_string(i), uint32_t(i));
    const std::string tooManyKeys = openError(keys.write("keys.gguf", 0));
    EXPECT_NE(tooManyKeys.find("the key/value count is 4097, more than the 4096 allowed"), std::string::npos) << tooManyKeys;

    GgufBytes arrays;
    arrays.header(0, 2).u8Array("a", 3u << 20).u8Array("b", 3u << 20);
    const std::string tooManyElements = openError(arrays.write("arrays.gguf", 0));
    EXPECT_NE(tooManyElements.find("the element count of 'b' is 3145728: the arrays would hold more than the 4194304 "
                                   "elements allowed"),
              std::string::npos)
        << tooManyElements;
    GgufBytes vocabulary;
    vocabulary.header(0, 2).u8Array("a", 2u << 20).u8Array("b", 2u << 20);
    EXPECT_EQ(openError(vocabulary.write("vocabulary.gguf", 0)), "");
}

// A fault in an element names the array's key, as one in a single value does.
TEST(GgufFile, AFaultyElementNamesItsKey) {
    const struct {
        const char* what;
        GgufBytes file;
        const char* problem;
    } cases[] = {
        {"a boolean of 2",
         GgufBytes().header(0, 1).text("flags").scalar<uint32_t>(9).scalar<uint32_t>(7).scalar<uint64_t>(3).scalar<uint8_t>(1)
             .scalar<uint8_t>(2).scalar<uint8_t>(0),
         "the value of 'flags' is a boolean of 2, not 0 or 1"},
        {"a u64 past int64",
         GgufBytes().header(0, 1).text("sizes").scalar<uint32_t>(9).scalar<uint32_t>(10).scalar<uint64_t>(2).scalar<uint64_t>(1)
             .scalar<uint64_t>(~uint64_t(0)),
         "the value of 'sizes' is too large"},
        {"a string longer than the file",
         GgufBytes().header(0, 1).text("names").scalar<uint32_t>(9).scalar<uint32_t>(8).scalar<uint64_t>(2).text("a")
             .scalar<uint64_t>(100000),
         "the length of the value of 'names' is 100000, more than the"},
        {"an unknown element type",
         GgufBytes().header(0, 1).text("odd").scalar<uint32_t>(9).scalar<uint32_t>(13).scalar<uint64_t>(1),
         "the element type of 'odd' is the unknown value type 13"},
    };
    int n = 0;
    for (auto c : cases) {
        const std::string error = openError(c.file.write("element-" + std::to_string(n++) + ".gguf", 0));
        EXPECT_NE(error.find(c.problem), std::string::npos) << c.what << ": " << error;
    }
}

// Reading a file costs in proportion to its size: a long key over a long array is not named
// afresh for each element (a 64 KiB key over 4 million elements took a minute).
TEST(GgufFile, ALongKeyOverALongArrayCostsItsSize) {
    if (!test::AllocationCounter::available()) GTEST_SKIP() << "needs the address sanitizer's allocator hooks";
    GgufBytes f;
    f.header(0, 1).u8Array(std::string(4096, 'k'), 65536);
    const std::string path = f.write("long-key.gguf", 0);
    const test::AllocationCounter allocated;
    EXPECT_EQ(openError(path), "");
    EXPECT_LT(allocated.bytes(), 64 * f.bytes.size()) << "bytes allocated to read a file of " << f.bytes.size();
}

}  // namespace
}  // namespace mb
