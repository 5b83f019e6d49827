/*
 * Writes minimal files with one F32 tensor and checks whether the reader accepts the shape against
 * the data range. The table pairs shapes with either no problem or the text that must follow the
 * tensor's name in the error.
 */
#include "LlmTestSupport.h"

#include "runtimes/llm/LlmError.h"
#include "runtimes/llm/SafetensorsFile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace mb {
namespace {

// A safetensors file of this header and `dataBytes` zero bytes of data.
std::string writeShard(const std::string& name, const std::string& header, size_t dataBytes) {
    const std::string path = (test::llmTestPath("safetensors") / name).string();
    std::filesystem::create_directories(test::llmTestPath("safetensors"));
    std::string bytes(8, '\0');
    // The header length goes in front as 8 bytes, lowest first.
    for (int i = 0; i < 8; ++i) bytes[size_t(i)] = char((uint64_t(header.size()) >> (8 * i)) & 0xFF);
    bytes += header + std::string(dataBytes, '\0');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// Every shape is checked before its product is made: extents whose product passes 2^64 do
// not wrap round to a size the data matches.
TEST(SafetensorsFile, ShapesWhoseProductOverflowsAreRefused) {
    // An F32 takes 4 bytes: [2, 3] needs 24, and the empty shape is a single value. 2^40 times
    // 2^40, 2^40 times 2^24 and 2^32 cubed all become 0 in 64 bits, which would match the empty
    // data. 2^40 + 1 is refused by itself, though 2^40 passes beside a zero. 2^20 times 2^20 fits,
    // so it fails on size: 2^42 bytes against 4.
    const struct {
        const char* shape;
        const char* offsets;
        size_t dataBytes;
        const char* problem;  // none: accepted
    } cases[] = {
        {"[2, 3]", "[0, 24]", 24, nullptr},
        {"[]", "[0, 4]", 4, nullptr},
        {"[0, 1099511627776]", "[0, 0]", 0, nullptr},
        {"[1099511627776, 1099511627776]", "[0, 0]", 0, "has a bad shape"},
        {"[1099511627776, 16777216]", "[0, 0]", 0, "has a bad shape"},
        {"[4294967296, 4294967296, 4294967296]", "[0, 0]", 0, "has a bad shape"},
        {"[1099511627777]", "[0, 0]", 0, "has a bad shape"},
        {"[1048576, 1048576]", "[0, 4]", 4, "holds 4 bytes, its dtype and shape need 4398046511104"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string header =
            std::string("{\"t\":{\"dtype\":\"F32\",\"shape\":") + c.shape + ",\"data_offsets\":" + c.offsets + "}}";
        const std::string path = writeShard("case" + std::to_string(n++) + ".safetensors", header, c.dataBytes);
        try {
            // The second argument is the name that errors carry, in place of the path.
            const llm::SafetensorsFile file(path, "model.safetensors");
            EXPECT_EQ(c.problem, nullptr) << c.shape << ": accepted";
            if (!c.problem) EXPECT_EQ(file.tensors().at("t").bytes, int64_t(c.dataBytes)) << c.shape;
        } catch (const llm::LlmError& e) {
            ASSERT_NE(c.problem, nullptr) << c.shape << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(std::string("model.safetensors: tensor t ") + c.problem), std::string::npos)
                << c.shape << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace mb
