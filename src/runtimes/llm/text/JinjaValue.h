#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mb::llm::jinja {

// Text that remembers which of its bytes came from untrusted input (message contents), so
// slicing, trimming and joining keep the mark and the prompt knows where it may not match
// special tokens.
struct MarkedText {
    std::string text;
    std::vector<uint8_t> untrusted;  // empty: all trusted; else one flag per byte

    MarkedText() = default;
    explicit MarkedText(std::string s, bool isUntrusted = false);

    bool anyUntrusted() const;
    void append(const MarkedText& other);
    void append(std::string_view trusted);
    MarkedText bytes(size_t begin, size_t count) const;
    // All bytes marked when any is (for transformations that do not keep byte positions).
    MarkedText transformed(std::string result) const;
};

struct Value;
using List = std::vector<Value>;

// Insertion-ordered string-keyed mapping.
struct Dict {
    std::vector<std::pair<std::string, Value>> entries;
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    void set(const std::string& key, Value v);
};

struct CallArgs {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> named;
};

struct Function {
    std::string name;
    std::function<Value(CallArgs&)> call;
};

// The work a render may still do, counted in steps: a statement or an expression, an element
// of a list made or copied, or kTextBytesPerStep bytes of text made, copied or searched. Every
// text the render builds, its output included, stays within maxTextBytes. The values it makes
// are charged their bytes before they are made, and all of them together stay within
// memoryLimit, whatever is freed on the way: steps bound the work, not what a step holds. Going
// past any of these throws RenderBudgetExceeded.
struct RenderWork {
    static constexpr size_t kTextBytesPerStep = 16;
    uint64_t stepLimit = UINT64_MAX;
    uint64_t stepsLeft = UINT64_MAX;
    size_t maxTextBytes = SIZE_MAX;
    size_t memoryLimit = SIZE_MAX;
    size_t memoryLeft = SIZE_MAX;

    void spend(uint64_t steps);
    void spendText(size_t bytes) { spend(1 + bytes / kTextBytesPerStep); }
    // Searching `haystack` bytes for a needle of `needle` bytes, at worst every pair.
    void spendSearch(size_t haystack, size_t needle);
    void checkText(size_t bytes) const;
    // `count` values of `each` bytes, about to be made.
    void spendMemory(uint64_t count, size_t each);
};

struct RenderBudgetExceeded {
    std::string problem;  // "… exceeds its budget of …"
};

// Containers nest at most this deep, so that printing, comparing and freeing them stays
// within the stack.
constexpr int kMaxValueDepth = 100;

// A template value with Python's semantics where the templates rely on them.
struct Value {
    enum class Kind { undefined, none, boolean, integer, real, string, list, dict, nameSpace, function };
    Kind kind = Kind::undefined;
    bool b = false;
    int64_t i = 0;
    double d = 0;
    MarkedText s;
    std::shared_ptr<List> list;  // list or tuple
    bool tuple = false;
    std::shared_ptr<Dict> dict;  // dict or namespace (mutable through set)
    std::shared_ptr<Function> fn;
    std::string undefinedName;  // what was looked up, for errors
    int depth = 0;  // containers: 1 + the deepest element
    bool holdsNamespace = false;  // containers: a namespace somewhere inside

    static Value undefined(std::string name = {});
    static Value none();
    static Value boolean(bool v);
    static Value integer(int64_t v);
    static Value real(double v);
    static Value string(MarkedText v);
    static Value string(std::string v);
    static Value makeList(List items, bool isTuple = false);
    static Value makeDict(Dict d = {});
    static Value makeNamespace(Dict d = {});
    static Value function(std::string name, std::function<Value(CallArgs&)> call);

    bool isUndefined() const { return kind == Kind::undefined; }
    bool isNone() const { return kind == Kind::none; }
    bool isString() const { return kind == Kind::string; }
    bool isNumber() const { return kind == Kind::integer || kind == Kind::real || kind == Kind::boolean; }
    bool isList() const { return kind == Kind::list; }
    bool isDict() const { return kind == Kind::dict; }
    double asDouble() const { return kind == Kind::real ? d : kind == Kind::integer ? double(i) : b ? 1.0 : 0.0; }
};

// Python truthiness.
bool truthy(const Value& v);
// Python ==. With `work`, each element compared is a step.
bool equal(const Value& a, const Value& b, RenderWork* work = nullptr);
// str(v) (an undefined value prints as nothing), keeping marks of the strings inside. With
// `work`, each element is a step and the text stays within its limit.
MarkedText toText(const Value& v, RenderWork* work = nullptr);
// repr(v).
MarkedText toRepr(const Value& v, RenderWork* work = nullptr);
// Python's float repr.
std::string floatRepr(double d);
// json.dumps(v, ensure_ascii=False, indent, separators, sort_keys) as chat templates get it.
MarkedText toJson(const Value& v, int indent, bool sortKeys, const std::string& itemSep, const std::string& keySep,
                  RenderWork* work = nullptr);
// The type as Python names it, for messages.
std::string typeName(const Value& v);

// Code points of a string and their byte offsets (offsets has one more entry: the end).
std::vector<size_t> codePointOffsets(std::string_view s);

}  // namespace mb::llm::jinja
