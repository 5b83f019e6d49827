#pragma once

#include "runtimes/llm/text/JsonValue.h"

#include <filesystem>
#include <optional>
#include <string>

namespace mb::llm {

// A snapshot's JSON file as an object. A missing file is an LlmTextError when `required`,
// else an empty object; unreadable or malformed files always are.
JsonValue readJsonObject(const std::filesystem::path& file, bool required);

// The whole text of a file; nothing when it does not exist.
std::optional<std::string> readTextFile(const std::filesystem::path& file);

// A token named either as a string or as {"content": …}; empty when neither.
std::string tokenContent(const JsonValue& value);

}  // namespace mb::llm
