#pragma once

#include "runtimes/llm/LlmSnapshotWriter.h"

#include <filesystem>
#include <string>

namespace mb::test {

// A folder in the test's home.
std::filesystem::path llmTestPath(const std::string& name);

// Writes a tiny random snapshot of that shape (once per name) and returns its folder.
std::filesystem::path tinyLlmSnapshot(const std::string& name, const llm::LlmSnapshotShape& shape);

}  // namespace mb::test
