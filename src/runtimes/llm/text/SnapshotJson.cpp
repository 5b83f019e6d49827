/*
 * Reads a snapshot's text files whole and, for JSON ones, hands the text to parseJson and insists
 * on an object at the top. readJsonObject builds on readTextFile, whose empty optional tells a
 * missing file from an unreadable one, which throws. The errors carry the bare file name, not its
 * path.
 */
#include "runtimes/llm/text/SnapshotJson.h"

#include "runtimes/llm/text/JsonText.h"
#include "runtimes/llm/text/LlmTextError.h"

#include <algorithm>
#include <fstream>

namespace mb::llm {

std::optional<std::string> readTextFile(const std::filesystem::path& file)
{
    // With an error_code, exists reports trouble through ec instead of throwing a filesystem_error
    // that callers of this code do not expect.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw LlmTextError(file.filename().string() + ": cannot be read");
    const std::streamoff size = in.tellg();
    std::string text;
    // Room for the JSON parser's padding, so that it needs no second copy of a large file.
    text.reserve(static_cast<size_t>(std::max<std::streamoff>(size, 0)) + simdjson::SIMDJSON_PADDING);
    text.resize(static_cast<size_t>(std::max<std::streamoff>(size, 0)));
    in.seekg(0);
    if (size < 0 || !in.read(text.data(), size)) throw LlmTextError(file.filename().string() + ": cannot be read");
    return text;
}

JsonValue readJsonObject(const std::filesystem::path& file, bool required)
{
    const std::string name = file.filename().string();
    auto text = readTextFile(file);
    if (!text) {
        if (required) throw LlmTextError(name + ": missing from the model folder");
        JsonValue empty;
        empty.type = JsonValue::object;
        return empty;
    }
    JsonValue v = parseJson(std::move(*text), name);
    if (!v.isObject()) throw LlmTextError(name + ": not a JSON object");
    return v;
}

std::string tokenContent(const JsonValue& value)
{
    if (value.isString()) return value.text;
    // An object without a string "content" gives an empty string too.
    if (value.isObject()) return value["content"].stringOr();
    return {};
}

}  // namespace mb::llm
