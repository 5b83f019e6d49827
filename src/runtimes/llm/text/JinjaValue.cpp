/*
 * Implements the values a Jinja template works with: making them, comparing them, and turning them
 * into text as Python or JSON would print them. Text carries an optional mark per byte saying
 * whether it is untrusted, and joining, cutting and escaping carry the marks along. The Value
 * factories build scalars and shared containers, and refuse containers nested too deeply as they
 * are built. The comparing and printing functions recurse through those containers and charge
 * their work to an optional RenderWork, whose budgets end a rendering by throwing
 * RenderBudgetExceeded.
 */
#include "runtimes/llm/text/JinjaValue.h"

#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace mb::llm::jinja {

void RenderWork::spend(uint64_t steps)
{
    // Comparing before subtracting keeps the unsigned counter from wrapping. The rest is zeroed
    // before the throw, so if the exception is caught, the next charge of even one step fails too.
    if (steps > stepsLeft) {
        stepsLeft = 0;
        throw RenderBudgetExceeded{"the rendering exceeds its budget of " + std::to_string(stepLimit) + " steps"};
    }
    stepsLeft -= steps;
}

void RenderWork::spendSearch(size_t haystack, size_t needle)
{
    // The cost is the product of both lengths, counted in blocks of kTextBytesPerStep. Adding 1
    // gives empty text a cost as well, and keeps columns from being zero in the division below.
    const uint64_t rows = 1 + haystack / kTextBytesPerStep, columns = 1 + needle / kTextBytesPerStep;
    // Dividing tests whether rows * columns would exceed the budget without computing a product
    // that could overflow. With 100 steps left and 8 columns, 13 rows exceed 100 / 8 = 12, so the
    // charge becomes the largest number and spend throws.
    spend(rows > stepsLeft / columns ? UINT64_MAX : rows * columns);
}

void RenderWork::spendMemory(uint64_t count, size_t each)
{
    // The same test by division as in spendSearch, with a zero count let through first because it
    // would divide by zero. Past this check, count * each fits in memoryLeft and can't overflow.
    if (count != 0 && each > memoryLeft / count) {
        memoryLeft = 0;
        throw RenderBudgetExceeded{"the rendering exceeds its budget of " + std::to_string(memoryLimit) + " bytes of values"};
    }
    memoryLeft -= count * each;
}

void RenderWork::checkText(size_t bytes) const
{
    // A limit on the size of one text, not a running total: nothing is deducted, so the same text
    // may be checked repeatedly as it grows.
    if (bytes > maxTextBytes)
        throw RenderBudgetExceeded{"a text of " + std::to_string(bytes) + " bytes exceeds its budget of "
                                   + std::to_string(maxTextBytes) + " bytes"};
}

MarkedText::MarkedText(std::string s, bool isUntrusted) : text(std::move(s))
{
    // The rule for marks: untrusted is either empty, meaning no byte is marked, or holds exactly
    // one entry per byte of text. Every change to text must keep the two lengths equal.
    if (isUntrusted && !text.empty()) untrusted.assign(text.size(), 1);
}

bool MarkedText::anyUntrusted() const
{
    return std::find(untrusted.begin(), untrusted.end(), 1) != untrusted.end();
}

void MarkedText::append(const MarkedText& other)
{
    // Without marks on the other side, marks are extended only if this text already has them, so
    // wholly unmarked text never allocates any.
    if (other.untrusted.empty()) {
        text += other.text;
        if (!untrusted.empty()) untrusted.resize(text.size(), 0);
        return;
    }
    // This must run before the text grows: it gives the existing bytes their zeros, and the other
    // text's marks then line up behind them. Unmarked "ab" plus marked "c" ends with marks 0, 0,
    // 1.
    untrusted.resize(text.size(), 0);
    text += other.text;
    untrusted.insert(untrusted.end(), other.untrusted.begin(), other.untrusted.end());
}

void MarkedText::append(std::string_view trusted)
{
    text += trusted;
    if (!untrusted.empty()) untrusted.resize(text.size(), 0);
}

MarkedText MarkedText::bytes(size_t begin, size_t count) const
{
    MarkedText out;
    // substr cuts count down to what is left and throws if begin lies past the end. The marks are
    // therefore copied by the length of the result, not by count.
    out.text = text.substr(begin, count);
    if (!untrusted.empty())
        out.untrusted.assign(untrusted.begin() + begin, untrusted.begin() + begin + out.text.size());
    return out;
}

// Once text is rewritten, its bytes no longer match the old marks one to one. A single marked byte
// therefore marks the whole result.
MarkedText MarkedText::transformed(std::string result) const { return MarkedText(std::move(result), anyUntrusted()); }

const Value* Dict::find(std::string_view key) const
{
    // A linear search, so a lookup costs up to one comparison per entry; equal charges its budget
    // accordingly.
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

Value* Dict::find(std::string_view key)
{
    for (auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

void Dict::set(const std::string& key, Value v)
{
    // Overwriting keeps the entry in its old place, and new keys go to the end, so printing
    // follows the order of first insertion. Going through find also keeps keys unique, which equal
    // relies on.
    if (Value* existing = find(key)) *existing = std::move(v);
    else entries.emplace_back(key, std::move(v));
}

Value Value::undefined(std::string name)
{
    // The kind isn't set here, so this depends on a fresh Value starting out as undefined.
    Value v;
    v.undefinedName = std::move(name);
    return v;
}
Value Value::none()
{
    Value v;
    v.kind = Kind::none;
    return v;
}
Value Value::boolean(bool x)
{
    Value v;
    v.kind = Kind::boolean;
    v.b = x;
    return v;
}
Value Value::integer(int64_t x)
{
    Value v;
    v.kind = Kind::integer;
    v.i = x;
    return v;
}
Value Value::real(double x)
{
    Value v;
    v.kind = Kind::real;
    v.d = x;
    return v;
}
Value Value::string(MarkedText x)
{
    Value v;
    v.kind = Kind::string;
    v.s = std::move(x);
    return v;
}
Value Value::string(std::string x) { return string(MarkedText(std::move(x))); }
namespace {

// A container's depth and whether it holds a namespace, from what it holds.
void measure(Value& container, const Value& element)
{
    // Containers start at depth 1, so an empty list has depth 1 and a list holding it has depth 2.
    // Since the elements were measured when they were made, one level of looking is enough here.
    // The limit also bounds the recursion of equal, json and toText over values built this way.
    container.depth = std::max(container.depth, element.depth + 1);
    // A namespace doesn't set the flag on itself, so its kind is tested besides the flag passed up
    // from deeper levels.
    container.holdsNamespace = container.holdsNamespace || element.holdsNamespace || element.kind == Value::Kind::nameSpace;
    if (container.depth > kMaxValueDepth)
        throw LlmTextError("values nested more than " + std::to_string(kMaxValueDepth) + " deep");
}

}  // namespace

Value Value::makeList(List items, bool isTuple)
{
    Value v;
    v.kind = Kind::list;
    v.depth = 1;
    // Measuring has to come before the move below, which empties items.
    for (const Value& x : items) measure(v, x);
    v.list = std::make_shared<List>(std::move(items));
    v.tuple = isTuple;
    return v;
}
Value Value::makeDict(Dict d)
{
    Value v;
    v.kind = Kind::dict;
    v.depth = 1;
    for (const auto& [_, x] : d.entries) measure(v, x);
    v.dict = std::make_shared<Dict>(std::move(d));
    return v;
}
Value Value::makeNamespace(Dict d)
{
    // Built as a dict to get the same depth check and storage; only the kind differs, which makes
    // equal compare it by identity.
    Value v = makeDict(std::move(d));
    v.kind = Kind::nameSpace;
    return v;
}
Value Value::function(std::string name, std::function<Value(CallArgs&)> call)
{
    Value v;
    v.kind = Kind::function;
    v.fn = std::make_shared<Function>(Function{std::move(name), std::move(call)});
    return v;
}

bool truthy(const Value& v)
{
    switch (v.kind) {
    case Value::Kind::undefined:
    case Value::Kind::none: return false;
    case Value::Kind::boolean: return v.b;
    case Value::Kind::integer: return v.i != 0;
    // NaN differs from zero and so counts as true.
    case Value::Kind::real: return v.d != 0;
    case Value::Kind::string: return !v.s.text.empty();
    case Value::Kind::list: return !v.list->empty();
    case Value::Kind::dict: return !v.dict->entries.empty();
    case Value::Kind::nameSpace:
    case Value::Kind::function: return true;
    }
    return false;
}

bool equal(const Value& a, const Value& b, RenderWork* work)
{
    if (work) work->spend(1);
    // Booleans take part as the numbers 0 and 1, so true equals both 1 and 1.0. Two non-real
    // values are compared as integers, which keeps large ones exact; otherwise both become
    // doubles.
    if (a.isNumber() && b.isNumber()) {
        if (a.kind != Value::Kind::real && b.kind != Value::Kind::real)
            return (a.kind == Value::Kind::integer ? a.i : a.b) == (b.kind == Value::Kind::integer ? b.i : b.b);
        return a.asDouble() == b.asDouble();
    }
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Value::Kind::undefined:
    case Value::Kind::none: return true;
    case Value::Kind::string:
        if (work) work->spendText(std::min(a.s.text.size(), b.s.text.size()));
        return a.s.text == b.s.text;
    case Value::Kind::list:
        // Copies of a value can share one list, and the same pointer settles the question without
        // walking it. A shared list holding NaN therefore equals itself, though NaN alone doesn't.
        if (a.list == b.list) return true;
        if (a.list->size() != b.list->size()) return false;
        for (size_t i = 0; i < a.list->size(); ++i)
            if (!equal((*a.list)[i], (*b.list)[i], work)) return false;
        return true;
    case Value::Kind::dict:
        if (a.dict == b.dict) return true;
        // With equal sizes and unique keys, finding each key of one dict in the other is enough,
        // whatever the order of the entries.
        if (a.dict->entries.size() != b.dict->entries.size()) return false;
        for (const auto& [k, v] : a.dict->entries) {
            // Pays for the linear lookup on the next line, which makes comparing two dicts
            // quadratic in their size.
            if (work) work->spend(a.dict->entries.size());
            const Value* o = b.dict->find(k);
            if (!o || !equal(v, *o, work)) return false;
        }
        return true;
    // Namespaces and functions are equal only if they share the same object; their contents aren't
    // looked at.
    default: return a.dict == b.dict && a.fn == b.fn;
    }
}

std::string floatRepr(double d)
{
    // NaN and the infinities must leave here, since their text has no exponent for the parsing
    // below to find.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    // Shortest round-trip digits, then Python's choice between fixed and exponent notation.
    char buf[64];
    // For 1234.5 this gives "1.2345e+03", which is split into the digits "12345" and the exponent
    // 3. The sign is taken off first and put back at the end.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    const size_t e = sci.find('e');
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string mantissa = sci.substr(0, e);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    std::string out;
    // Fixed notation covers exponents from -4 to 15, so 1e15 prints as "1000000000000000.0" and
    // 1e16 as "1e+16".
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ex[16];
        std::snprintf(ex, sizeof ex, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ex;
    } else if (exponent < 0) {
        // The zeros fill the gap after the point: 0.00012 has the digits "12" and exponent -4, so
        // three zeros go in between.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        // The exponent plus one is the number of digits before the point. 1234.5 has four, giving
        // "1234" and "5"; 100.0 has the single digit "1", which is padded to "100" and gets ".0"
        // so that it still reads as a float.
        const size_t intDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intDigits) out = digits + std::string(intDigits - digits.size(), '0') + ".0";
        else out = digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
    return negative ? "-" + out : out;
}

namespace {

// One more piece of a text being built: a step, and the text within its limit.
void built(RenderWork* work, const MarkedText& text)
{
    if (!work) return;
    work->spend(1);
    work->checkText(text.text.size());
}

MarkedText stringRepr(const MarkedText& s, RenderWork* work)
{
    if (work) work->spendText(s.text.size());
    // Single quotes are used unless the text holds a single quote and no double quote. With both
    // kinds present, single quotes stay and the inner ones are escaped.
    const bool single = s.text.find('\'') == std::string::npos || s.text.find('"') != std::string::npos;
    const char quote = single ? '\'' : '"';
    std::string out(1, quote);
    // Reading bytes as unsigned keeps those of multi-byte UTF-8 characters above 0x20, so they're
    // copied unchanged rather than escaped as control characters.
    for (unsigned char c : s.text) {
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(quote)) out += std::string("\\") + quote;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    out += quote;
    return s.transformed(out);
}

void jsonString(const MarkedText& s, MarkedText& out, RenderWork* work)
{
    if (work) work->spendText(s.text.size());
    std::string o = "\"";
    for (unsigned char c : s.text) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        default:
            if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else o += static_cast<char>(c);
        }
    }
    o += '"';
    // The literal is marked as a whole, so one untrusted byte marks its quotes and escapes too.
    out.append(s.transformed(o));
    built(work, out);
}

void json(const Value& v, int indent, bool sortKeys, const std::string& itemSep, const std::string& keySep,
          int level, MarkedText& out, RenderWork* work)
{
    built(work, out);
    auto newline = [&](int lv) {
        // A negative indent keeps everything on one line, while zero still breaks lines but adds
        // no spaces.
        if (indent < 0) return;
        const size_t spaces = static_cast<size_t>(indent) * static_cast<size_t>(lv);
        if (work) {
            // Checked before the padding is allocated, so a huge indent fails on the budget
            // instead of first using the memory.
            work->checkText(out.text.size() + spaces);
            work->spendText(spaces);
        }
        out.append("\n" + std::string(spaces, ' '));
    };
    switch (v.kind) {
    case Value::Kind::none: out.append("null"); break;
    case Value::Kind::boolean: out.append(v.b ? "true" : "false"); break;
    case Value::Kind::integer: out.append(std::to_string(v.i)); break;
    case Value::Kind::real:
        out.append(std::isnan(v.d) ? "NaN" : std::isinf(v.d) ? (v.d > 0 ? "Infinity" : "-Infinity") : floatRepr(v.d));
        break;
    case Value::Kind::string: jsonString(v.s, out, work); break;
    case Value::Kind::list:
        // Empty containers return early, so that no line break comes between their brackets.
        if (v.list->empty()) {
            out.append("[]");
            break;
        }
        out.append("[");
        for (size_t i = 0; i < v.list->size(); ++i) {
            if (i) out.append(itemSep);
            newline(level + 1);
            json((*v.list)[i], indent, sortKeys, itemSep, keySep, level + 1, out, work);
        }
        newline(level);
        out.append("]");
        break;
    case Value::Kind::dict:
    case Value::Kind::nameSpace: {
        if (v.kind == Value::Kind::nameSpace) throw LlmTextError("Object of type Namespace is not JSON serializable");
        if (v.dict->entries.empty()) {
            out.append("{}");
            break;
        }
        // Sorting pointers leaves the shared dict in its own order and avoids copying values. Keys
        // compare byte by byte.
        std::vector<const std::pair<std::string, Value>*> entries;
        for (const auto& e : v.dict->entries) entries.push_back(&e);
        if (sortKeys && work) work->spend(entries.size() * 16);
        if (sortKeys) std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
        out.append("{");
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i) out.append(itemSep);
            newline(level + 1);
            jsonString(MarkedText(entries[i]->first), out, work);
            out.append(keySep);
            json(entries[i]->second, indent, sortKeys, itemSep, keySep, level + 1, out, work);
        }
        newline(level);
        out.append("}");
        break;
    }
    // Undefined values and functions end up here, so one of them anywhere inside a container fails
    // the whole conversion.
    default: throw LlmTextError("Object of type " + typeName(v) + " is not JSON serializable");
    }
}

}  // namespace

MarkedText toJson(const Value& v, int indent, bool sortKeys, const std::string& itemSep, const std::string& keySep,
                  RenderWork* work)
{
    MarkedText out;
    json(v, indent, sortKeys, itemSep, keySep, 0, out, work);
    // The closing brackets were appended after the last check inside json, so the finished text is
    // checked once more.
    built(work, out);
    return out;
}

MarkedText toRepr(const Value& v, RenderWork* work)
{
    // Only strings differ from toText: they get quotes and escapes. Containers print their
    // elements through here, so the string a prints bare on its own but as ['a'] inside a list.
    if (v.isString()) return stringRepr(v.s, work);
    return toText(v, work);
}

MarkedText toText(const Value& v, RenderWork* work)
{
    switch (v.kind) {
    // Undefined prints as nothing, also inside a list, where one undefined element gives "[]".
    case Value::Kind::undefined: return {};
    case Value::Kind::none: return MarkedText("None");
    case Value::Kind::boolean: return MarkedText(v.b ? "True" : "False");
    case Value::Kind::integer: return MarkedText(std::to_string(v.i));
    case Value::Kind::real: return MarkedText(floatRepr(v.d));
    case Value::Kind::string: return v.s;
    case Value::Kind::list: {
        MarkedText out(v.tuple ? "(" : "[");
        for (size_t i = 0; i < v.list->size(); ++i) {
            if (i) out.append(", ");
            out.append(toRepr((*v.list)[i], work));
            // Checking after each element stops an oversized text while it is being built, not
            // after the whole list has been printed.
            built(work, out);
        }
        // A tuple of one needs the trailing comma, as in "(1,)", to differ from a number in
        // parentheses.
        if (v.tuple && v.list->size() == 1) out.append(",");
        out.append(v.tuple ? ")" : "]");
        return out;
    }
    case Value::Kind::dict:
    case Value::Kind::nameSpace: {
        MarkedText out(v.kind == Value::Kind::nameSpace ? "<Namespace {" : "{");
        bool first = true;
        for (const auto& [k, x] : v.dict->entries) {
            if (!first) out.append(", ");
            first = false;
            out.append(stringRepr(MarkedText(k), work));
            out.append(": ");
            out.append(toRepr(x, work));
            built(work, out);
        }
        out.append(v.kind == Value::Kind::nameSpace ? "}>" : "}");
        return out;
    }
    case Value::Kind::function: return MarkedText("<function " + v.fn->name + ">");
    }
    return {};
}

std::string typeName(const Value& v)
{
    switch (v.kind) {
    case Value::Kind::undefined: return "Undefined";
    case Value::Kind::none: return "NoneType";
    case Value::Kind::boolean: return "bool";
    case Value::Kind::integer: return "int";
    case Value::Kind::real: return "float";
    case Value::Kind::string: return "str";
    case Value::Kind::list: return v.tuple ? "tuple" : "list";
    case Value::Kind::dict: return "dict";
    case Value::Kind::nameSpace: return "Namespace";
    case Value::Kind::function: return "function";
    }
    return "object";
}

std::vector<size_t> codePointOffsets(std::string_view s)
{
    std::vector<size_t> offsets;
    size_t p = 0;
    while (p < s.size()) {
        offsets.push_back(p);
        utf8::next(s, p);
    }
    // The end is added as a last offset, so code point i spans offsets[i] to offsets[i + 1]
    // without a special case. "aé" gives 0, 1, 3, and empty text gives just 0; the number of code
    // points is one less than the size.
    offsets.push_back(s.size());
    return offsets;
}

}  // namespace mb::llm::jinja
