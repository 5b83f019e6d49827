#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mb::llm {

// A small JSON tree for the sections of snapshot files read whole. Keys keep file order.
struct JsonValue {
    enum Type { null, boolean, number, string, array, object };
    Type type = null;
    bool flag = false;
    double num = 0;
    std::string text;
    std::vector<JsonValue> items;  // array elements, or object values
    std::vector<std::string> keys;  // object keys, parallel to items

    bool isNull() const { return type == null; }
    bool isString() const { return type == string; }
    bool isNumber() const { return type == number; }
    bool isArray() const { return type == array; }
    bool isObject() const { return type == object; }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const JsonValue* find(std::string_view key) const
    {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
    // The member, or a null value when absent (and for non-objects).
    const JsonValue& operator[](std::string_view key) const
    {
        static const JsonValue none;
        const JsonValue* v = find(key);
        return v ? *v : none;
    }
    std::string stringOr(std::string fallback = {}) const { return type == string ? text : fallback; }
    bool boolOr(bool fallback) const { return type == boolean ? flag : fallback; }
};

}  // namespace mb::llm
