/*
 * Places test folders under the llm folder of the test home and writes a snapshot only if its
 * config.json is absent, so one name must stand for one shape.
 */
#include "LlmTestSupport.h"

#include "support/TestSupport.h"

namespace mb::test {

std::filesystem::path llmTestPath(const std::string& name) {
    return std::filesystem::path(testHome().toStdString()) / "llm" / name;
}

std::filesystem::path tinyLlmSnapshot(const std::string& name, const llm::LlmSnapshotShape& shape) {
    const auto folder = llmTestPath(name);
    if (!std::filesystem::exists(folder / "config.json")) llm::writeLlmSnapshot(folder, shape);
    return folder;
}

}  // namespace mb::test
