/*
 * Walks a parsed template tree and builds the output text, keeping the marks on untrusted bytes as
 * pieces are cut and joined. renderTemplate makes one Renderer per render. Its run executes the
 * statements, these call eval for expressions, and eval hands on to the method, filter, test and
 * operator code. Names live in a chain of Scopes that ends at root_, while one RenderWork is
 * charged for steps, text and memory all along the way, as a rule before the work is done. Errors
 * travel as exceptions to run, which adds the file name and the template line.
 */
#include "runtimes/llm/text/JinjaProgram.h"

#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/Utf8.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace mb::llm::jinja {

namespace {

struct RenderError {
    // Holds only the problem itself; run puts the file name and the line in front.
    std::string message;
    // Fixed when the error is thrown, so it does not depend on where line_ stands when run catches
    // it.
    int line;
};

// raise_exception(): the template's own refusal, passed on as it stands with its line.
struct Refusal {
    // Carries no line of its own: run takes line_, which still names the line last evaluated,
    // since nothing resets it on the way out.
    std::string message;
};

// One level of names. Writing goes straight to the vars of one level, reading goes outward through
// the parents, so an inner set hides an outer name without changing it.
struct Scope {
    std::unordered_map<std::string, Value> vars;
    // Not owned. The parent has to outlive this scope, which holds for scopes on the call stack as
    // long as the inner one is left first.
    Scope* parent = nullptr;

    // Returns null for a name found nowhere, which differs from a name that holds an undefined
    // value. The pointer leads into the map, so it must not be used after that entry is erased or
    // the map is cleared.
    const Value* lookup(const std::string& name) const
    {
        // The nearest level wins: with x set in both a loop scope and root_, the loop's x is found
        // first.
        for (const Scope* s = this; s; s = s->parent)
            if (const auto it = s->vars.find(name); it != s->vars.end()) return &it->second;
        return nullptr;
    }
};

// How a body ended. A break or continue is passed up as a return value from one exec to the next
// until forLoop takes it.
enum class Flow { normal, breakLoop, continueLoop };

// ---- string helpers on marked text -------------------------------------------------------

bool isSpaceAt(const std::string& s, size_t p, size_t& len)
{
    // next() moves q past one character while p stays at its start, so q - p is the length in
    // bytes, for instance 2 for é.
    size_t q = p;
    const char32_t c = utf8::next(s, q);
    len = q - p;
    return utf8::isPythonSpace(c);
}

// str.strip/lstrip/rstrip: `chars` null strips white space.
MarkedText strip(const MarkedText& m, const Value* chars, bool left, bool right, RenderWork& work)
{
    const std::string& s = m.text;
    work.spendText(s.size());
    if (chars && chars->isString()) work.spendSearch(s.size(), chars->s.text.size());
    // One entry per character plus a last one for the end of the text: "aé" gives 0, 1, 3. Working
    // on these offsets keeps a cut from falling inside a multi-byte character.
    const auto offsets = codePointOffsets(s);
    // Decoded once into characters, because a comparison by bytes could match part of a longer
    // character.
    std::vector<char32_t> set;
    if (chars && chars->isString()) {
        size_t p = 0;
        while (p < chars->s.text.size()) set.push_back(utf8::next(chars->s.text, p));
    }
    auto strippable = [&](size_t idx) {
        size_t p = offsets[idx];
        const char32_t c = utf8::next(s, p);
        return chars && chars->isString() ? std::find(set.begin(), set.end(), c) != set.end() : utf8::isPythonSpace(c);
    };
    // a and b count characters, with b one past the last kept. For "  ab " they go from 0 and 5 to
    // 2 and 4, which leaves the two bytes "ab". The a < b guards make a text of nothing but
    // strippable characters end as an empty piece.
    size_t a = 0, b = offsets.size() - 1;
    if (left)
        while (a < b && strippable(a)) ++a;
    if (right)
        while (b > a && strippable(b - 1)) --b;
    return m.bytes(offsets[a], offsets[b] - offsets[a]);
}

// Without a separator, runs of white space divide the text and no part is empty. With one, each
// occurrence cuts, so "a,,b" gives "a", "" and "b". A negative maxSplit means no limit.
std::vector<MarkedText> split(const MarkedText& m, const Value* sep, int64_t maxSplit, RenderWork& work)
{
    std::vector<MarkedText> parts;
    const std::string& s = m.text;
    work.spendText(s.size());
    // Each part becomes a value of its own.
    auto spendPart = [&](size_t bytes) { work.spendMemory(1, sizeof(Value) + bytes * (m.untrusted.empty() ? 1 : 2)); };
    if (!sep || sep->isNone() || sep->isUndefined()) {
        size_t p = 0, len = 0;
        while (p < s.size()) {
            while (p < s.size() && isSpaceAt(s, p, len)) p += len;
            if (p >= s.size()) break;
            if (maxSplit >= 0 && static_cast<int64_t>(parts.size()) == maxSplit) {
                MarkedText rest = m.bytes(p, s.size() - p);
                parts.push_back(strip(rest, nullptr, false, true, work));
                return parts;
            }
            size_t q = p;
            while (q < s.size() && !isSpaceAt(s, q, len)) q += len;
            // Charged part by part, so a text of very many short parts meets the budget while the
            // list is growing and not after it is complete.
            work.spend(1);
            spendPart(q - p);
            parts.push_back(m.bytes(p, q - p));
            p = q;
        }
        return parts;
    }
    const std::string& d = sep->s.text;
    // An empty separator would be found at p again and again without p moving on, and the loop
    // below would not end.
    if (d.empty()) throw LlmTextError("empty separator");
    work.spendSearch(s.size(), d.size());
    size_t p = 0;
    // The limit is tested before the search. "a,b,c" with a limit of 1 gives "a", then the loop
    // stops and "b,c" is left whole for the last part.
    for (size_t q; (maxSplit < 0 || static_cast<int64_t>(parts.size()) < maxSplit) && (q = s.find(d, p)) != std::string::npos; p = q + d.size()) {
        work.spend(1);
        spendPart(q - p);
        parts.push_back(m.bytes(p, q - p));
    }
    // The remainder is added even when it is empty: "a," gives "a" and "", and an empty text gives
    // one empty part.
    spendPart(s.size() - p);
    parts.push_back(m.bytes(p, s.size() - p));
    return parts;
}

// Scans the source from left to right and goes on after each match, so inserted text is not
// searched again. A negative count replaces every match. The kept pieces are taken with bytes()
// from the marked text and not from the bare string, so their marks come along.
MarkedText replace(const MarkedText& m, const MarkedText& from, const MarkedText& to, int64_t count, RenderWork& work)
{
    MarkedText out;
    const std::string& s = m.text;
    work.spendText(s.size());
    // Each replacement may lengthen the text: it is held to its limit as it grows.
    auto add = [&](const MarkedText& piece) {
        work.checkText(out.text.size() + piece.text.size());
        work.spendText(piece.text.size());
        out.append(piece);
    };
    if (from.text.empty()) {
        // Python inserts the replacement between every character.
        const auto offsets = codePointOffsets(s);
        int64_t done = 0;
        // With "-" as the replacement, "ab" becomes "-a-b-". With a count of 2 both are used
        // before a and b, and the closing one below is left out: "-a-b".
        for (size_t i = 0; i + 1 < offsets.size(); ++i) {
            if (count < 0 || done < count) {
                add(to);
                ++done;
            }
            add(m.bytes(offsets[i], offsets[i + 1] - offsets[i]));
        }
        if (count < 0 || done < count) add(to);
        return out;
    }
    work.spendSearch(s.size(), from.text.size());
    size_t p = 0;
    int64_t done = 0;
    // Matches do not overlap: replacing "aa" by "b" in "aaa" takes the first two letters, then
    // finds nothing from the third on and gives "ba".
    for (size_t q; (count < 0 || done < count) && (q = s.find(from.text, p)) != std::string::npos; p = q + from.text.size(), ++done) {
        add(m.bytes(p, q - p));
        add(to);
    }
    add(m.bytes(p, s.size() - p));
    return out;
}

// Maps one character at a time. The result may have another length in bytes than the input, so
// offsets into the input do not hold for it.
std::string caseMap(const std::string& s, int mode)  // 0 lower, 1 upper, 2 title, 3 capitalize
{
    std::string out;
    size_t p = 0;
    bool previousCased = false, first = true;
    while (p < s.size()) {
        const char32_t c = utf8::next(s, p);
        UChar32 r = static_cast<UChar32>(c);
        if (mode == 0) r = u_tolower(r);
        else if (mode == 1) r = u_toupper(r);
        else if (mode == 2) r = previousCased ? u_tolower(r) : u_totitle(r);
        else r = first ? u_totitle(r) : u_tolower(r);
        // Looks at the character as it was read. In title mode a letter after an uncased character
        // starts a word, so "it's" becomes "It'S".
        previousCased = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
        first = false;
        utf8::append(out, static_cast<char32_t>(r));
    }
    // Full mappings that change length (ß → SS) are what Python's upper() does.
    if (mode == 1) {
        // A second pass is needed because u_toupper maps one character to one and leaves ß as it
        // is; here it can grow into two letters.
        std::string full;
        size_t q = 0;
        while (q < out.size()) {
            const char32_t c = utf8::next(out, q);
            if (c == U'ß') full += "SS";
            else utf8::append(full, c);
        }
        return full;
    }
    return out;
}

// Good for a single run: the budget is not refilled, and names set at the top level stay in root_.
// The functions it makes capture this, so they must not be called once the Renderer is gone.
class Renderer {
public:
    Renderer(const Dict& variables, const std::string& file, const RenderBudget& budget) : file_(file)
    {
        // The variables become names of the outermost scope. A set at the top level replaces the
        // name here and leaves the caller's Dict as it was.
        for (const auto& [k, v] : variables.entries) root_.vars[k] = v;
        // Limit and remainder start out equal, so the render has its full allowance; the same goes
        // for memory below.
        work_.stepLimit = work_.stepsLeft = budget.steps;
        work_.maxTextBytes = budget.outputBytes;
        work_.memoryLimit = work_.memoryLeft = budget.memoryBytes;
    }

    // The one place where exceptions from inside get their final form. If one is thrown, the text
    // collected so far is dropped, so a caller gets either the whole output or an error.
    MarkedText run(const Body& body)
    {
        MarkedText out;
        try {
            exec(body, root_, out);
        } catch (const RenderError& e) {
            // Uses the line stored in the error; the handlers below have no such line and take
            // line_.
            throw LlmTextError(file_ + ": chat template line " + std::to_string(e.line) + ": " + e.message);
        } catch (const RenderBudgetExceeded& e) {
            throw ChatTemplateBudgetError(file_ + ": chat template: " + e.problem + " (line " + std::to_string(line_) + ")");
        } catch (const Refusal& e) {
            throw LlmTextError(file_ + ": chat template line " + std::to_string(line_) + ": " + e.message);
        } catch (const LlmTextError& e) {
            // Helpers outside the class, such as split with its "empty separator", throw
            // LlmTextError without knowing a line. It is added here.
            throw LlmTextError(file_ + ": chat template line " + std::to_string(line_) + ": " + e.what());
        }
        return out;
    }

private:
    // Does not return, so a call may stand where a value would be needed, for instance at the end
    // of filter or in a switch default.
    [[noreturn]] void fail(const std::string& message) const { throw RenderError{message, line_}; }

    // Statements and expressions inside one another, macro calls included: a template cannot
    // nest them deeper than the stack holds.
    struct Nested {
        // Held as a local by exec and eval for as long as they run, so the depth falls again on
        // every way out, exceptions included.
        Renderer& r;
        explicit Nested(Renderer& renderer) : r(renderer)
        {
            // The level that takes nesting_ from 499 to 500 still opens; the one after it is
            // refused.
            if (r.nesting_ >= kMaxNesting) r.fail("statements and expressions nested more than " + std::to_string(kMaxNesting) + " deep");
            ++r.nesting_;
            r.work_.spend(1);
        }
        ~Nested() { --r.nesting_; }
    };

    // What a value takes in a list or a scope, and a text with its marks.
    static constexpr size_t kValueBytes = sizeof(Value);
    // A text without marks has an empty untrusted and costs its bytes alone.
    static size_t textBytes(const MarkedText& t) { return t.text.size() + t.untrusted.size(); }

    // Text added to the output (or to a block's text), held to the budget.
    void emit(MarkedText& out, const MarkedText& piece)
    {
        // Checked with the length the text would have, before the append, so out does not pass the
        // limit even for a moment. Callers also use this to grow strings that are not output yet,
        // as in binary and join.
        work_.checkText(out.text.size() + piece.text.size());
        work_.spendText(piece.text.size());
        work_.spendMemory(1, textBytes(piece));
        out.append(piece);
    }
    void emit(MarkedText& out, std::string_view trusted)
    {
        work_.checkText(out.text.size() + trusted.size());
        work_.spendText(trusted.size());
        // Once out carries marks, the added bytes need marks as well, even if they are trusted, so
        // they count twice.
        work_.spendMemory(1, trusted.size() * (out.untrusted.empty() ? 1 : 2));
        out.append(trusted);
    }

    // A string value made or copied costs its bytes; no string outgrows the budget.
    const Value& priced(const Value& v)
    {
        // Other kinds pass without charge here. Lists are paid for where their items are copied,
        // through spendCopies, spendCopy or spendHolding.
        if (v.isString()) {
            work_.checkText(v.s.text.size());
            work_.spendText(v.s.text.size());
            work_.spendMemory(1, textBytes(v.s));
        }
        return v;
    }

    // Copies of values into a new list, `times` over (a repetition is charged whole before
    // any of it is made): a step and kValueBytes each, and the bytes of their texts.
    void spendCopies(const List& items, uint64_t times = 1)
    {
        uint64_t steps = 0;
        size_t bytes = 0;
        for (const Value& x : items) {
            // An item costs one step for its slot, and a string costs one more plus its share by
            // length, so even an empty string counts as two.
            steps += 1 + (x.isString() ? 1 + x.s.text.size() / RenderWork::kTextBytesPerStep : 0);
            bytes += kValueBytes + (x.isString() ? textBytes(x.s) : 0);
        }
        // Stops at the largest value where the product would wrap: 4 steps taken 2^62 times would
        // come out as 0 and cost nothing. The test for zero keeps the division valid.
        work_.spend(times != 0 && steps > UINT64_MAX / times ? UINT64_MAX : steps * times);
        work_.spendMemory(times, bytes);
    }
    void spendCopy(const Value& v)
    {
        // The same price as one item in spendCopies, for callers that copy items one at a time.
        work_.spend(1 + (v.isString() ? 1 + v.s.text.size() / RenderWork::kTextBytesPerStep : 0));
        spendHolding(v);
    }
    // A value kept in a new list, its steps already spent.
    void spendHolding(const Value& v) { work_.spendMemory(1, kValueBytes + (v.isString() ? textBytes(v.s) : 0)); }

    // The string form of a value. Passing work_ along lets the conversion charge the same budget
    // as the rest of the render.
    MarkedText text(const Value& v) { return toText(v, &work_); }

    // ---- statements ----

    Flow exec(const Body& body, Scope& scope, MarkedText& out)
    {
        for (const auto& s : body) {
            // Set before the statement runs, so a failure that comes before any expression is
            // evaluated still names the right line.
            line_ = s->line;
            const Flow f = exec(*s, scope, out);
            // After a break or continue the rest of this body is skipped and the flow goes on to
            // the caller.
            if (f != Flow::normal) return f;
        }
        return Flow::normal;
    }

    Flow exec(const Stmt& s, Scope& scope, MarkedText& out)
    {
        // Counts this statement as open until it returns, which includes the bodies and macro
        // calls inside it.
        const Nested nested(*this);
        switch (s.kind) {
        case Stmt::Kind::output: emit(out, std::string_view(s.text)); return Flow::normal;
        case Stmt::Kind::print: emit(out, text(eval(*s.expr, scope))); return Flow::normal;
        case Stmt::Kind::ifs:
            // Only the first branch whose condition holds runs, and later conditions are not
            // evaluated. The body gets the same scope and not a new one, so a name set inside an
            // if is still there after it.
            for (const auto& [cond, body] : s.branches)
                if (truthy(eval(*cond, scope))) return exec(body, scope, out);
            return exec(s.elseBody, scope, out);
        case Stmt::Kind::fors: return forLoop(s, scope, out);
        case Stmt::Kind::set: {
            // The value is worked out before the target changes, so the old value can be used in
            // it, as in set n = n + 1.
            Value v = eval(*s.expr, scope);
            if (s.attrTarget) {
                // Looks outward through the scopes, while a plain set writes only to the current
                // one. That is how a counter in a namespace outlives a loop pass when a plain
                // variable does not.
                const Value* target = scope.lookup(s.attrTarget->args[0]->name);
                if (!target || target->kind != Value::Kind::nameSpace) fail("can only assign attributes of a namespace");
                // Namespaces are the only values that change after they are made: one inside
                // another could hold itself.
                if (v.kind == Value::Kind::nameSpace || v.holdsNamespace) fail("a namespace cannot hold a namespace");
                work_.spend(target->dict->entries.size());
                target->dict->set(s.attrTarget->name, std::move(v));
            } else {
                // Writes into the scope at hand. Inside a loop that is the loop's own scope, which
                // is cleared at the start of each pass.
                assign(s.targets, std::move(v), scope);
            }
            return Flow::normal;
        }
        case Stmt::Kind::setBlock: {
            // The body is rendered into a text of its own and then filtered. The name is written
            // last, so the body still sees the value it had before.
            MarkedText block;
            exec(s.body, scope, block);
            scope.vars[s.targets[0]] = applyFilters(s.filters, Value::string(block), scope);
            return Flow::normal;
        }
        // A null closure makes the macro read root_ when it is called, so it does not see the loop
        // or with variables around its definition.
        case Stmt::Kind::macro: scope.vars[s.targets[0]] = macro(s, nullptr); return Flow::normal;
        case Stmt::Kind::callBlock: {
            const Expr& call = *s.expr;
            // The callee and its arguments are evaluated before the caller function is made, in
            // the scope around the block.
            Value callee = eval(*call.args[0], scope);
            CallArgs args = arguments(call, scope);
            // The block's body and parameters are turned into a macro named caller. macro() copies
            // the definition, so this local one may go away.
            Stmt callerDef;
            callerDef.targets = {"caller"};
            callerDef.params = s.params;
            callerDef.body = s.body;
            // caller() reads this scope: once the call block is done it may not be called.
            struct Close {
                std::shared_ptr<bool> open = std::make_shared<bool>(true);
                ~Close() { *open = false; }
            } close;
            // Travels as a named argument. The called macro puts it into its frame even though its
            // parameter list does not mention it.
            args.named.emplace_back("caller", macro(callerDef, &scope, close.open));
            emit(out, text(invoke(callee, args)));
            return Flow::normal;
        }
        case Stmt::Kind::filterBlock: {
            // Works as a block set does, but the filtered text goes to the output and no name is
            // written.
            MarkedText block;
            exec(s.body, scope, block);
            emit(out, text(applyFilters(s.filters, Value::string(block), scope)));
            return Flow::normal;
        }
        case Stmt::Kind::breaks: return Flow::breakLoop;
        case Stmt::Kind::continues: return Flow::continueLoop;
        case Stmt::Kind::with: {
            Scope inner;
            inner.parent = &scope;
            // Evaluated in the outer scope, not in inner: in "with a = 1, b = a" the a on the
            // right is the one outside the block.
            for (const auto& [n, e] : s.params) inner.vars[n] = eval(*e, scope);
            return exec(s.body, inner, out);
        }
        }
        return Flow::normal;
    }

    // Writes a value to one or more names. It takes the value by copy so that callers may go on
    // using theirs.
    void assign(const std::vector<std::string>& targets, Value v, Scope& scope)
    {
        // A single name takes the value whole, even if it is a list; unpacking starts with two
        // names.
        if (targets.size() == 1) {
            scope.vars[targets[0]] = std::move(v);
            return;
        }
        const List items = iterate(v);
        // The count has to match exactly and is tested before the first name is written, so a
        // failed unpacking changes nothing. Unpacking [1, 2, 3] into two names fails.
        if (items.size() != targets.size()) fail("cannot unpack " + std::to_string(items.size()) + " values into " + std::to_string(targets.size()));
        for (size_t i = 0; i < targets.size(); ++i) scope.vars[targets[i]] = items[i];
    }

    // Gives a new list in every case, so callers may move items out of it or reverse it. An
    // undefined value counts as empty, a dict gives its keys, and a string gives its characters. A
    // namespace is among the kinds that fail.
    List iterate(const Value& v)
    {
        switch (v.kind) {
        case Value::Kind::undefined: return {};
        // Charged before the return copies the list.
        case Value::Kind::list: spendCopies(*v.list); return *v.list;
        case Value::Kind::dict: {
            List keys;
            for (const auto& [k, _] : v.dict->entries) {
                Value key = Value::string(k);
                spendCopy(key);
                keys.push_back(std::move(key));
            }
            return keys;
        }
        case Value::Kind::string: {
            List chars;
            work_.spendText(v.s.text.size());
            // One step per byte, which is at least one per character, and spent before the
            // characters are even counted.
            work_.spend(v.s.text.size());
            const auto offsets = codePointOffsets(v.s.text);
            work_.spendMemory(offsets.size() - 1, kValueBytes);
            // The characters together hold the bytes of the text exactly once, so these are
            // charged as one sum and only the slots are counted per item.
            work_.spendMemory(1, textBytes(v.s));
            for (size_t i = 0; i + 1 < offsets.size(); ++i)
                chars.push_back(Value::string(v.s.bytes(offsets[i], offsets[i + 1] - offsets[i])));
            return chars;
        }
        default: fail("'" + typeName(v) + "' object is not iterable");
        }
    }

    // Works on a copy of the items, so the number of passes is fixed before the first one starts.
    // The flow that the body returns ends here, except in the else branch.
    Flow forLoop(const Stmt& s, Scope& scope, MarkedText& out)
    {
        List items = iterate(eval(*s.expr, scope));
        Scope loopScope;
        loopScope.parent = &scope;
        if (s.condition) {
            List kept;
            // The condition is applied to all items before the first pass, so loop.index and
            // loop.length count only those kept. For [1, 2, 3, 4] filtered to the even ones, the
            // length is 2 and the item 2 has index 1.
            for (auto& item : items) {
                assign(s.targets, item, loopScope);
                // Moving the item is fine here, since assign was given its own copy.
                if (truthy(eval(*s.condition, loopScope))) kept.push_back(std::move(item));
            }
            items = std::move(kept);
            loopScope.vars.clear();
        }
        // Runs for an empty list as well as for one the condition emptied, and in the outer scope,
        // without a loop variable. A break in it belongs to an enclosing loop, because its flow is
        // returned.
        if (items.empty()) return exec(s.elseBody, scope, out);
        const auto n = static_cast<int64_t>(items.size());
        for (int64_t i = 0; i < n; ++i) {
            // The loop variable and its neighbours are copies.
            work_.spend(kLoopPassSteps);
            // Covers the item itself, previtem and nextitem, cut off at both ends of the list:
            // with a single item only that one is charged.
            for (int64_t k = std::max<int64_t>(0, i - 1); k <= std::min(n - 1, i + 1); ++k)
                if (items[k].isString()) work_.spendText(items[k].s.text.size());
            Dict loop;
            // For three items the first pass has index 1, index0 0, revindex 3 and revindex0 2;
            // the last has 3, 2, 1 and 0.
            loop.set("index", Value::integer(i + 1));
            loop.set("index0", Value::integer(i));
            loop.set("revindex", Value::integer(n - i));
            loop.set("revindex0", Value::integer(n - i - 1));
            loop.set("first", Value::boolean(i == 0));
            loop.set("last", Value::boolean(i == n - 1));
            loop.set("length", Value::integer(n));
            loop.set("depth", Value::integer(1));
            loop.set("depth0", Value::integer(0));
            // Undefined at the ends of the list, so a template can ask "is defined" before using a
            // neighbour.
            loop.set("previtem", i > 0 ? items[i - 1] : Value::undefined("previtem"));
            loop.set("nextitem", i + 1 < n ? items[i + 1] : Value::undefined("nextitem"));
            // i is captured by value and so stays that of this pass. With two items to choose
            // from, the passes give the first, the second, then the first again.
            loop.set("cycle", Value::function("cycle", [i, this](CallArgs& a) {
                if (a.positional.empty()) fail("no items for cycling given");
                return a.positional[static_cast<size_t>(i) % a.positional.size()];
            }));
            // Each pass starts from the names outside the loop.
            loopScope.vars.clear();
            loopScope.vars["loop"] = Value::makeDict(std::move(loop));
            // Comes after loop is stored, so a loop target that is itself named loop would replace
            // it.
            assign(s.targets, items[i], loopScope);
            const Flow f = exec(s.body, loopScope, out);
            // A continue needs no case of its own: the body has already ended early and the next
            // pass begins.
            if (f == Flow::breakLoop) break;
        }
        // Normal even after a break, so that a loop around this one keeps running.
        return Flow::normal;
    }

    // Builds the function value for a macro or a call block. closure is the scope its free names
    // are read from, with null standing for root_, and open, if given, tells whether that scope
    // may still be used.
    Value macro(const Stmt& def, Scope* closure, std::shared_ptr<bool> open = nullptr)
    {
        // A copy shared by all copies of the function, so the value does not depend on how long
        // def lives. The closure is only a pointer, which is why open exists.
        auto shared = std::make_shared<Stmt>(def);
        return Value::function(def.targets[0], [this, shared, closure, open](CallArgs& a) {
            // Has to come first: past this point the frame is linked to closure, which may be gone
            // after the block has ended. A template can bring that about by storing caller in a
            // namespace.
            if (open && !*open) fail("caller() called after its call block ended");
            // A template that recurses without end is refused before the stack runs out.
            if (macroDepth_ >= kMaxMacroDepth) fail("macros nested more than " + std::to_string(kMaxMacroDepth) + " deep");
            // Raised only after the limit test. Leave follows at once, so the count also falls
            // when a default or the body throws.
            ++macroDepth_;
            struct Leave {
                int& depth;
                ~Leave() { --depth; }
            } leave{macroDepth_};
            Scope frame;
            // The parent is not the scope of the caller, so a macro cannot read the loop variables
            // at the place where it is called.
            frame.parent = closure ? closure : &root_;
            const auto& params = shared->params;
            // Too many positional arguments are an error; missing ones are filled from named
            // arguments or defaults below.
            if (a.positional.size() > params.size()) fail("macro '" + shared->targets[0] + "' takes " + std::to_string(params.size()) + " arguments");
            for (size_t k = 0; k < params.size(); ++k) {
                const auto& [name, def] = params[k];
                const auto named = std::find_if(a.named.begin(), a.named.end(), [&](const auto& p) { return p.first == name; });
                // A positional argument goes before a named one for the same parameter. The
                // default comes last and is evaluated at each call.
                if (k < a.positional.size()) frame.vars[name] = a.positional[k];
                else if (named != a.named.end()) frame.vars[name] = named->second;
                else frame.vars[name] = def ? eval(*def, frame) : Value::undefined(name);
            }
            for (const auto& [n, v] : a.named)
                if (n == "caller") frame.vars["caller"] = v;
            MarkedText body;
            // Kept so that an error after the call names the calling line. If the body throws, the
            // line is not put back, and the error names the line inside the macro.
            const int line = line_;
            exec(shared->body, frame, body);
            line_ = line;
            // A macro gives back its output as a string and does not write it, so the result can
            // be filtered or stored before it is printed.
            return Value::string(body);
        });
    }

    // ---- expressions ----

    CallArgs arguments(const Expr& e, Scope& scope, size_t first = 1)
    {
        // By default starts after args[0], which holds the callee of a call or the operand of a
        // filter or test. Positional arguments are evaluated first, then the named ones.
        CallArgs a;
        for (size_t k = first; k < e.args.size(); ++k) a.positional.push_back(eval(*e.args[k], scope));
        for (const auto& [n, x] : e.kwargs) a.named.emplace_back(n, eval(*x, scope));
        return a;
    }

    Value invoke(const Value& callee, CallArgs& args)
    {
        // An undefined callee is reported by its name, which tells more than its type would.
        if (callee.kind != Value::Kind::function) {
            if (callee.isUndefined()) fail("'" + callee.undefinedName + "' is undefined");
            fail("'" + typeName(callee) + "' object is not callable");
        }
        return callee.fn->call(args);
    }

    // The entry for every expression. evalExpr picks the rule for the kind, and this wrapper adds
    // the depth count and the charge for the result.
    Value eval(const Expr& e, Scope& scope)
    {
        const Nested nested(*this);
        Value v = evalExpr(e, scope);
        // Applies to results read from a variable too: naming a long string costs its bytes each
        // time, as the string is copied out of the scope.
        priced(v);
        return v;
    }

    Value evalExpr(const Expr& e, Scope& scope)
    {
        // Expressions carry lines of their own, so an error in a tag that spans several lines
        // points to the part that failed.
        line_ = e.line;
        switch (e.kind) {
        case Expr::Kind::constant: return e.value;
        case Expr::Kind::name: {
            // The template's variables come before the built-in functions, so a variable named
            // range hides the built-in one.
            if (const Value* v = scope.lookup(e.name)) return *v;
            if (const Value g = global(e.name); !g.isUndefined()) return g;
            // An unknown name is not an error by itself. It keeps its name, so whatever later
            // needs a real value can report it.
            return Value::undefined(e.name);
        }
        case Expr::Kind::attr: return attribute(eval(*e.args[0], scope), e.name);
        case Expr::Kind::item: return item(eval(*e.args[0], scope), eval(*e.args[1], scope));
        case Expr::Kind::slice: {
            const Value obj = eval(*e.args[0], scope);
            // A bound that was left out becomes none, which slice() reads as "use the default for
            // this direction".
            auto opt = [&](size_t k) { return e.args[k] ? eval(*e.args[k], scope) : Value::none(); };
            return slice(obj, opt(1), opt(2), opt(3));
        }
        case Expr::Kind::call: {
            const Expr& callee = *e.args[0];
            if (callee.kind == Expr::Kind::attr) {
                // Methods such as strip are not values an attribute lookup could find, so a call
                // on an attribute is first tried as a method of its object.
                const Value obj = eval(*callee.args[0], scope);
                const Value* member = obj.isDict() ? obj.dict->find(callee.name) : nullptr;
                // A function stored in a dict under that name goes before the built-in method.
                // Namespaces have no built-in methods here, and an undefined object is left to the
                // lookup below, which reports its name.
                if (obj.kind != Value::Kind::nameSpace && obj.kind != Value::Kind::undefined
                    && !(member && member->kind == Value::Kind::function)) {
                    CallArgs a = arguments(e, scope);
                    return method(obj, callee.name, a);
                }
            }
            const Value f = eval(callee, scope);
            CallArgs a = arguments(e, scope);
            return invoke(f, a);
        }
        case Expr::Kind::filter: {
            const Value operand = eval(*e.args[0], scope);
            CallArgs a = arguments(e, scope, 1);
            return filter(e.name, operand, a);
        }
        case Expr::Kind::test: {
            const Value operand = eval(*e.args[0], scope);
            CallArgs a = arguments(e, scope, 1);
            // "is not" flips the result: a test that holds, with negated set, gives false.
            return Value::boolean(test(e.name, operand, a) != e.negated);
        }
        case Expr::Kind::unary: {
            const Value v = eval(*e.args[0], scope);
            if (!v.isNumber()) fail("bad operand type for unary " + e.name + ": '" + typeName(v) + "'");
            // Arithmetic turns a boolean into an integer, so +true is 1.
            if (e.name == "+") return v.kind == Value::Kind::boolean ? Value::integer(v.b) : v;
            if (v.kind == Value::Kind::real) return Value::real(-v.d);
            int64_t negated = 0;
            // Computed as 0 - v with a check, because the smallest 64-bit integer has no positive
            // counterpart.
            if (__builtin_sub_overflow(int64_t(0), v.kind == Value::Kind::integer ? v.i : int64_t(v.b), &negated))
                fail("integer too large");
            return Value::integer(negated);
        }
        case Expr::Kind::binary: return binary(e.name, eval(*e.args[0], scope), eval(*e.args[1], scope));
        case Expr::Kind::compare: {
            // A chain evaluates each operand at most once and stops at the first comparison that
            // fails. In 1 < 3 < 2 the 3 is compared with 1, becomes the left side, and fails
            // against 2.
            Value left = eval(*e.args[0], scope);
            for (size_t k = 0; k < e.ops.size(); ++k) {
                Value right = eval(*e.args[k + 1], scope);
                if (!compare(e.ops[k], left, right)) return Value::boolean(false);
                left = std::move(right);
            }
            return Value::boolean(true);
        }
        case Expr::Kind::andOp: {
            // The result is one of the operands and not a boolean: "" and x gives "". The right
            // side is evaluated only if the left one does not decide.
            Value l = eval(*e.args[0], scope);
            return truthy(l) ? eval(*e.args[1], scope) : l;
        }
        case Expr::Kind::orOp: {
            Value l = eval(*e.args[0], scope);
            // The usual way to give a fallback: "" or "x" gives "x", while a truthy left side is
            // returned as it is.
            return truthy(l) ? l : eval(*e.args[1], scope);
        }
        case Expr::Kind::notOp: return Value::boolean(!truthy(eval(*e.args[0], scope)));
        case Expr::Kind::cond:
            // Operand 0 is the value, 1 the condition and 2 the else part. The condition comes
            // first, and only the chosen side is evaluated.
            if (truthy(eval(*e.args[1], scope))) return eval(*e.args[0], scope);
            return e.args[2] ? eval(*e.args[2], scope) : Value::undefined();
        case Expr::Kind::list:
        case Expr::Kind::tuple: {
            List items;
            // The slots for all items are charged before the first is evaluated; the texts of the
            // items are charged by eval.
            work_.spendMemory(e.args.size(), kValueBytes);
            for (const auto& a : e.args) items.push_back(eval(*a, scope));
            return Value::makeList(std::move(items), e.kind == Expr::Kind::tuple);
        }
        case Expr::Kind::dict: {
            Dict d;
            // Keys and values take turns in args, hence the step of two.
            for (size_t k = 0; k + 1 < e.args.size(); k += 2) {
                // Keys are stored as text, so the literal {1: "a"} has the key "1".
                const std::string key = text(eval(*e.args[k], scope)).text;
                work_.spend(d.entries.size());
                work_.spendMemory(1, kValueBytes + key.size());
                d.set(key, eval(*e.args[k + 1], scope));
            }
            return Value::makeDict(std::move(d));
        }
        }
        return Value::undefined();
    }

    // Makes the function anew at each lookup. An undefined result tells evalExpr that there is no
    // such built-in.
    Value global(const std::string& name)
    {
        if (name == "raise_exception")
            return Value::function(name, [this](CallArgs& a) -> Value {
                // Thrown when the function is called, not when it is named, so a template may
                // mention it in a branch that is not taken.
                throw Refusal{"the chat template refused the messages: "
                              + (a.positional.empty() ? std::string() : text(a.positional[0]).text)};
            });
        if (name == "namespace")
            return Value::function(name, [this](CallArgs& a) {
                Dict d;
                for (const auto& p : a.positional)
                    if (p.isDict()) {
                        // The copies are charged before the insert below makes them.
                        for (const auto& [_, v] : p.dict->entries) spendCopy(v);
                        d.entries.insert(d.entries.end(), p.dict->entries.begin(), p.dict->entries.end());
                    }
                for (auto& [k, v] : a.named) {
                    work_.spend(d.entries.size());
                    d.set(k, v);
                }
                return Value::makeNamespace(std::move(d));
            });
        if (name == "dict")
            return Value::function(name, [this](CallArgs& a) {
                Dict d;
                for (auto& [k, v] : a.named) {
                    work_.spend(d.entries.size());
                    d.set(k, v);
                }
                return Value::makeDict(std::move(d));
            });
        if (name == "range")
            return Value::function(name, [this](CallArgs& a) {
                std::vector<int64_t> n;
                for (const auto& p : a.positional) {
                    if (p.kind != Value::Kind::integer) fail("range() takes integers");
                    n.push_back(p.i);
                }
                int64_t start = 0, stop = 0, step = 1;
                if (n.size() == 1) stop = n[0];
                else if (n.size() >= 2) {
                    start = n[0];
                    stop = n[1];
                    if (n.size() == 3) step = n[2];
                }
                // Tested once all arguments are read. A step of 0 would not reach the end and
                // would be divided by below.
                if (step == 0 || n.empty() || n.size() > 3) fail("bad range()");
                // Counted and charged before any of it is made.
                uint64_t count = 0;
                // Rounds up: range(0, 10, 3) gives (10 - 0 - 1) / 3 + 1 = 4 items, 0, 3, 6 and 9.
                // The subtraction is done unsigned because the distance between two 64-bit
                // integers may not fit a signed one.
                if (step > 0 && start < stop) count = (uint64_t(stop) - uint64_t(start) - 1) / uint64_t(step) + 1;
                // Adding 1 before the sign change and again after it gives the size of the step
                // without overflow, even for the smallest integer. For range(5, 0, -2) that is 2,
                // and 4 / 2 + 1 = 3 items: 5, 3 and 1.
                if (step < 0 && start > stop) count = (uint64_t(start) - uint64_t(stop) - 1) / (uint64_t(-(step + 1)) + 1) + 1;
                if (count > 1000000) fail("range() too long");
                work_.spend(count);
                work_.spendMemory(count, kValueBytes);
                List items;
                items.reserve(count);
                int64_t x = start;
                for (uint64_t k = 0; k < count; ++k) {
                    items.push_back(Value::integer(x));
                    if (k + 1 < count) x += step;  // inside the range: no overflow
                }
                return Value::makeList(std::move(items));
            });
        if (name == "strftime_now")
            return Value::function(name, [this](CallArgs& a) {
                const std::string format = a.positional.empty() ? std::string() : text(a.positional[0]).text;
                const std::time_t now = std::time(nullptr);
                // The time is in the local time zone of the machine, so the same template can give
                // different text on different hosts.
                std::tm local{};
                localtime_r(&now, &local);
                char buf[256];
                // strftime returns 0 when the result does not fit the buffer, and the string is
                // then empty.
                const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &local);
                return Value::string(std::string(buf, n));
            });
        return Value::undefined(name);
    }

    Value attribute(const Value& obj, const std::string& name)
    {
        // Only going further from an undefined value fails. With a.b missing, a.b alone is
        // undefined, while a.b.c stops here and names b.
        if (obj.isUndefined()) fail("'" + obj.undefinedName + "' is undefined");
        if (obj.isDict() || obj.kind == Value::Kind::nameSpace) {
            if (const Value* v = obj.dict->find(name)) return *v;
            // The missing name goes into the result for later messages.
            return Value::undefined(name);
        }
        return Value::undefined(name);
    }

    // Counts a negative index from the end: -1 of 3 becomes 2. A value too far below, such as -4
    // of 3, stays negative at -1, so callers still have to check the bounds.
    static int64_t normIndex(int64_t i, size_t size) { return i < 0 ? i + static_cast<int64_t>(size) : i; }

    Value item(const Value& obj, const Value& key)
    {
        if (obj.isUndefined()) fail("'" + obj.undefinedName + "' is undefined");
        if (obj.isDict() || obj.kind == Value::Kind::nameSpace) {
            if (!key.isString()) return Value::undefined();
            if (const Value* v = obj.dict->find(key.s.text)) return *v;
            return Value::undefined(key.s.text);
        }
        if (key.kind == Value::Kind::integer || key.kind == Value::Kind::boolean) {
            // A boolean indexes as 0 or 1.
            const int64_t raw = key.kind == Value::Kind::integer ? key.i : key.b;
            if (obj.isList()) {
                const int64_t i = normIndex(raw, obj.list->size());
                // Out of range gives undefined and not an error, so a template can test for it.
                if (i < 0 || i >= static_cast<int64_t>(obj.list->size())) return Value::undefined();
                return (*obj.list)[static_cast<size_t>(i)];
            }
            if (obj.isString()) {
                // Indexes count characters, so the whole text has to be scanned even for the first
                // one, and it is charged for that.
                work_.spendText(obj.s.text.size());
                const auto offsets = codePointOffsets(obj.s.text);
                const int64_t i = normIndex(raw, offsets.size() - 1);
                if (i < 0 || i >= static_cast<int64_t>(offsets.size() - 1)) return Value::undefined();
                return Value::string(obj.s.bytes(offsets[i], offsets[i + 1] - offsets[i]));
            }
        }
        if (key.isString()) return attribute(obj, key.s.text);
        return Value::undefined();
    }

    Value slice(const Value& obj, const Value& startV, const Value& stopV, const Value& stepV)
    {
        auto num = [this](const Value& v, int64_t fallback) {
            // none counts as a bound left out; a boolean is not accepted as an index.
            if (v.isNone() || v.isUndefined()) return fallback;
            if (v.kind != Value::Kind::integer) fail("slice indices must be integers");
            return v.i;
        };
        const int64_t step = num(stepV, 1);
        if (step == 0) fail("slice step cannot be zero");
        size_t size = 0;
        std::vector<size_t> offsets;
        if (obj.isList()) size = obj.list->size();
        else if (obj.isString()) {
            work_.spendText(obj.s.text.size());
            offsets = codePointOffsets(obj.s.text);
            size = offsets.size() - 1;
        } else fail("'" + typeName(obj) + "' object is not subscriptable");
        const auto n = static_cast<int64_t>(size);
        // Counts negative bounds from the end and then pulls them into range, so a slice cannot
        // fail for being too long. Going backwards the range is -1 to n - 1, where -1 means
        // "before the first item".
        auto clamp = [&](int64_t i) {
            if (i < 0) i += n;
            if (step > 0) return std::clamp<int64_t>(i, 0, n);
            return std::clamp<int64_t>(i, -1, n - 1);
        };
        int64_t start = 0, stop = 0;
        if (step > 0) {
            start = startV.isNone() || startV.isUndefined() ? 0 : clamp(num(startV, 0));
            // For five items, [-2:] starts at -2 + 5 = 3 and stops at 5, which picks 3 and 4.
            stop = stopV.isNone() || stopV.isUndefined() ? n : clamp(num(stopV, 0));
        } else {
            start = startV.isNone() || startV.isUndefined() ? n - 1 : clamp(num(startV, 0));
            // The default -1 must not pass through clamp, which would read it as the last index
            // and pick nothing. For five items, [::-2] goes from 4 down to -1 and picks 4, 2 and
            // 0.
            stop = stopV.isNone() || stopV.isUndefined() ? -1 : clamp(num(stopV, 0));
        }
        std::vector<int64_t> picks;
        for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
            picks.push_back(i);
            // Charged for each index, while the list of picks is growing.
            work_.spend(1);
            // A very large step can run past the integer range; by then the position is out of the
            // slice anyway, so the loop ends.
            if (__builtin_add_overflow(i, step, &i)) break;
        }
        if (obj.isList()) {
            List items;
            for (int64_t i : picks) {
                const Value& x = (*obj.list)[static_cast<size_t>(i)];
                spendCopy(x);
                items.push_back(x);
            }
            // A slice of a tuple stays a tuple.
            return Value::makeList(std::move(items), obj.tuple);
        }
        MarkedText out;
        // Appends character by character, since with a step other than 1 the picked characters are
        // not adjacent.
        for (int64_t i : picks) out.append(obj.s.bytes(offsets[i], offsets[i + 1] - offsets[i]));
        return Value::string(out);
    }

    // Undefined operands would otherwise end in the message about operand types, which does not
    // name the variable.
    void needDefined(const Value& v) const
    {
        if (v.isUndefined()) fail("'" + v.undefinedName + "' is undefined");
    }

    Value binary(const std::string& op, const Value& a, const Value& b)
    {
        // Joins the text of any two values, so it stands before the checks for defined operands
        // and for numbers.
        if (op == "~") {
            MarkedText t = text(a);
            emit(t, text(b));
            return Value::string(t);
        }
        needDefined(a);
        needDefined(b);
        if (op == "+") {
            if (a.isString() && b.isString()) {
                MarkedText t = a.s;
                emit(t, b.s);
                return Value::string(t);
            }
            if (a.isList() && b.isList()) {
                // Both sides are charged before either is copied. The result is a tuple if the
                // left side is one.
                spendCopies(*a.list);
                spendCopies(*b.list);
                List items = *a.list;
                items.insert(items.end(), b.list->begin(), b.list->end());
                return Value::makeList(std::move(items), a.tuple);
            }
        }
        if (op == "*" && ((a.isString() || a.isList()) && b.kind == Value::Kind::integer)) {
            // The limit counts bytes for a string and items for a list.
            const size_t unit = a.isString() ? a.s.text.size() : a.list->size();
            // Divides instead of multiplying, so a huge count cannot wrap around. For a text of 3
            // bytes the most is 16777216 / 3 = 5592405 times. A count of zero or less passes and
            // gives an empty result.
            if (b.i > 0 && unit > 0 && static_cast<uint64_t>(b.i) > kMaxRepeat / unit) fail("repetition too long");
            if (a.isString()) {
                MarkedText t;
                for (int64_t k = 0; k < b.i; ++k) emit(t, a.s);
                return Value::string(t);
            }
            List items;
            // An empty list repeated is empty however often: no pass to make, nor to count.
            if (b.i > 0 && !a.list->empty()) {
                spendCopies(*a.list, static_cast<uint64_t>(b.i));
                items.reserve(a.list->size() * static_cast<size_t>(b.i));
                for (int64_t k = 0; k < b.i; ++k) items.insert(items.end(), a.list->begin(), a.list->end());
            }
            return Value::makeList(std::move(items));
        }
        if (!a.isNumber() || !b.isNumber())
            fail("unsupported operand types for " + op + ": '" + typeName(a) + "' and '" + typeName(b) + "'");
        // Booleans count as integers, so true + 1 is 2. One real operand makes the whole operation
        // real.
        const bool ints = a.kind != Value::Kind::real && b.kind != Value::Kind::real;
        // These two are used only when ints holds; a real operand is read through fx and fy.
        const int64_t x = a.kind == Value::Kind::integer ? a.i : a.b, y = b.kind == Value::Kind::integer ? b.i : b.b;
        const double fx = a.asDouble(), fy = b.asDouble();
        if (op == "+" || op == "-" || op == "*") {
            if (!ints) return Value::real(op == "+" ? fx + fy : op == "-" ? fx - fy : fx * fy);
            int64_t r = 0;
            const bool overflow = op == "+" ? __builtin_add_overflow(x, y, &r)
                : op == "-"                 ? __builtin_sub_overflow(x, y, &r)
                                            : __builtin_mul_overflow(x, y, &r);
            // Integers here are 64 bits wide, so a result that does not fit is an error and does
            // not wrap.
            if (overflow) fail("integer too large");
            return Value::integer(r);
        }
        if (op == "/") {
            if (fy == 0) fail("division by zero");
            // Division gives a real even for two integers: 4 / 2 is 2.0.
            return Value::real(fx / fy);
        }
        if (op == "//" || op == "%") {
            if (fy == 0) fail("integer division or modulo by zero");
            // The quotient would be 2^63, one more than fits, and the division itself is undefined
            // in C++.
            if (ints && x == std::numeric_limits<int64_t>::min() && y == -1) fail("integer too large");
            if (ints) {
                int64_t q = x / y, r = x % y;
                // C++ rounds towards zero, the template language downwards. For -7 and 2, C++
                // gives -3 and -1; the signs of remainder and divisor differ, so they become -4
                // and 1.
                if (r != 0 && ((r < 0) != (y < 0))) {
                    --q;
                    r += y;
                }
                return Value::integer(op == "//" ? q : r);
            }
            // The same rule for reals: -7.5 % 2 has the quotient floor(-3.75) = -4 and leaves -7.5
            // + 8 = 0.5.
            const double q = std::floor(fx / fy);
            return Value::real(op == "//" ? q : fx - q * fy);
        }
        if (op == "**") {
            if (ints && y >= 0) {
                // By squaring: 1 ** (10 ** 18) is one step per bit, not a step per unit.
                int64_t r = 1, base = x;
                for (int64_t e = y; e > 0; e >>= 1) {
                    // For 3 ** 5 the bits of 5 are 101: r becomes 3, base goes to 9 and then 81,
                    // and the last bit gives 3 * 81 = 243.
                    if ((e & 1) && __builtin_mul_overflow(r, base, &r)) fail("integer too large");
                    // Skipped at the last bit, where the square is no longer used and could
                    // overflow although the result fits. For 2 ** 62 it would be 2^64.
                    if (e > 1 && __builtin_mul_overflow(base, base, &base)) fail("integer too large");
                }
                return Value::integer(r);
            }
            // A negative exponent gives a real even for integers: 2 ** -1 is 0.5.
            return Value::real(std::pow(fx, fy));
        }
        fail("unknown operator " + op);
    }

    // Takes the container first, the reverse of how "x in y" reads. An undefined container holds
    // nothing; a number or none as the container is an error.
    bool contains(const Value& container, const Value& v)
    {
        switch (container.kind) {
        case Value::Kind::undefined: return false;
        case Value::Kind::string:
            if (!v.isString()) fail("'in <string>' requires string as left operand");
            work_.spendSearch(container.s.text.size(), v.s.text.size());
            return container.s.text.find(v.s.text) != std::string::npos;
        case Value::Kind::list:
            return std::any_of(container.list->begin(), container.list->end(), [&](const Value& x) { return equal(x, v, &work_); });
        case Value::Kind::dict:
        case Value::Kind::nameSpace:
            work_.spend(container.dict->entries.size());
            // Looks at the keys only, and since these are text, a value of another kind is simply
            // not in there.
            return v.isString() && container.dict->find(v.s.text) != nullptr;
        default: fail("argument of type '" + typeName(container) + "' is not iterable");
        }
    }

    bool compare(const std::string& op, const Value& a, const Value& b)
    {
        if (op == "==") return equal(a, b, &work_);
        if (op == "!=") return !equal(a, b, &work_);
        // The operands change places, as b is the container.
        if (op == "in") return contains(b, a);
        if (op == "notin") return !contains(b, a);
        // Ordering is reduced to -1, 0 or 1 first, so each operator below needs only a comparison
        // with zero. Numbers compare with numbers and strings with strings; a mixed pair fails.
        int c = 0;
        if (a.isNumber() && b.isNumber()) c = a.asDouble() < b.asDouble() ? -1 : a.asDouble() > b.asDouble() ? 1 : 0;
        else if (a.isString() && b.isString()) {
            work_.spendText(std::min(a.s.text.size(), b.s.text.size()));
            // Comparing UTF-8 by bytes gives the same order as comparing by code points, so
            // nothing has to be decoded.
            c = a.s.text.compare(b.s.text) < 0 ? -1 : a.s.text == b.s.text ? 0 : 1;
        }
        else fail("'" + op + "' not supported between '" + typeName(a) + "' and '" + typeName(b) + "'");
        if (op == "<") return c < 0;
        if (op == "<=") return c <= 0;
        if (op == ">") return c > 0;
        return c >= 0;
    }

    // Finds an argument by name first and then by position; null means it was not given. The
    // pointer leads into a and is valid only as long as a is left unchanged.
    static const Value* arg(const CallArgs& a, size_t index, const char* name)
    {
        for (const auto& [n, v] : a.named)
            if (n == name) return &v;
        return index < a.positional.size() ? &a.positional[index] : nullptr;
    }

    int64_t intArg(const CallArgs& a, size_t index, const char* name, int64_t fallback)
    {
        const Value* v = arg(a, index, name);
        // none counts as not given. A boolean is refused, although arithmetic would take it as a
        // number.
        if (!v || v->isNone()) return fallback;
        if (v->kind != Value::Kind::integer) fail(std::string("argument '") + name + "' must be an integer");
        return v->i;
    }

    MarkedText stringArg(const CallArgs& a, size_t index, const char* name)
    {
        const Value* v = arg(a, index, name);
        // No conversion takes place here: the string methods refuse a number where the filters of
        // the same name turn it into text.
        if (!v || !v->isString()) fail(std::string("argument '") + name + "' must be a string");
        return v->s;
    }

    // Tries the methods of strings, then those of dicts. Whatever falls through both ends in the
    // error at the bottom, lists included, as they have no methods here.
    Value method(const Value& obj, const std::string& name, CallArgs& a)
    {
        if (obj.isString()) {
            const MarkedText& s = obj.s;
            if (name == "startswith" || name == "endswith") {
                const Value* p = arg(a, 0, "prefix");
                if (!p) fail(name + "() needs an argument");
                std::vector<std::string> options;
                if (p->isList())
                    for (const auto& x : *p->list) options.push_back(text(x).text);
                else if (p->isString()) options.push_back(p->s.text);
                else fail(name + "() takes a string or a tuple");
                // True as soon as one option fits. A list without items gives false.
                for (const auto& o : options) {
                    work_.spendText(o.size());
                    if (name == "startswith" ? s.text.compare(0, o.size(), o) == 0
                                             : s.text.size() >= o.size() && s.text.compare(s.text.size() - o.size(), o.size(), o) == 0)
                        return Value::boolean(true);
                }
                return Value::boolean(false);
            }
            if (name == "strip" || name == "lstrip" || name == "rstrip") {
                const Value* chars = arg(a, 0, "chars");
                // none as the argument means white space, like no argument at all.
                if (chars && chars->isNone()) chars = nullptr;
                // The two flags say which ends to strip: lstrip turns off the right one, rstrip
                // the left one.
                return Value::string(strip(s, chars, name != "rstrip", name != "lstrip", work_));
            }
            if (name == "split" || name == "rsplit") {
                const Value* sep = arg(a, 0, "sep");
                const int64_t maxSplit = intArg(a, 1, "maxsplit", -1);
                // Without a limit, cutting from the right gives the same parts as from the left.
                // With one, the parts would differ, so it is refused and not answered wrongly.
                if (name == "rsplit" && maxSplit >= 0) fail("rsplit() with maxsplit is not supported");
                List parts;
                for (auto& p : split(s, sep, maxSplit, work_)) parts.push_back(Value::string(std::move(p)));
                return Value::makeList(std::move(parts));
            }
            if (name == "replace")
                return Value::string(replace(s, stringArg(a, 0, "old"), stringArg(a, 1, "new"), intArg(a, 2, "count", -1), work_));
            if (name == "upper" || name == "lower" || name == "title" || name == "capitalize") {
                work_.spendText(s.text.size());
                const int mode = name == "lower" ? 0 : name == "upper" ? 1 : name == "title" ? 2 : 3;
                return Value::string(s.transformed(caseMap(s.text, mode)));
            }
            if (name == "find" || name == "count") {
                const std::string needle = stringArg(a, 0, "sub").text;
                work_.spendSearch(s.text.size(), needle.size());
                if (name == "find") {
                    const size_t at = s.text.find(needle);
                    if (at == std::string::npos) return Value::integer(-1);
                    // find() gives a byte position, and the characters before it are counted to
                    // get the index: "b" in "éb" is at byte 2 and index 1.
                    return Value::integer(static_cast<int64_t>(codePointOffsets(s.text.substr(0, at)).size() - 1));
                }
                // An empty text fits before each character and at the end, so "ab" gives 3, which
                // is just the number of offsets.
                if (needle.empty()) return Value::integer(static_cast<int64_t>(codePointOffsets(s.text).size()));
                int64_t n = 0;
                // Goes on after the whole match, so "aa" is counted once in "aaa".
                for (size_t p = 0; (p = s.text.find(needle, p)) != std::string::npos; p += needle.size()) ++n;
                return Value::integer(n);
            }
            if (name == "join") {
                const Value* items = arg(a, 0, "iterable");
                if (!items) fail("join() needs an argument");
                MarkedText out;
                bool first = true;
                for (const auto& x : iterate(*items)) {
                    // Stricter than the join filter, which turns each item into text.
                    if (!x.isString()) fail("join() takes strings");
                    // The separator goes before each item but the first, so an empty first item
                    // still gets one after it.
                    if (!first) emit(out, s);
                    first = false;
                    emit(out, x.s);
                }
                return Value::string(out);
            }
        }
        if (obj.isDict()) {
            if (name == "get") {
                const Value* key = arg(a, 0, "key");
                const Value* fallback = arg(a, 1, "default");
                work_.spend(obj.dict->entries.size());
                if (key && key->isString())
                    if (const Value* v = obj.dict->find(key->s.text)) return *v;
                // A key that is missing or is not a string gives the default, or none if there is
                // no default.
                return fallback ? *fallback : Value::none();
            }
            if (name == "items" || name == "keys" || name == "values") {
                // A pass of its own that charges for everything before out starts to grow.
                for (const auto& [k, v] : obj.dict->entries) {
                    spendCopy(v);
                    if (name != "values") work_.spendMemory(name == "items" ? 2 : 1, kValueBytes + k.size());
                }
                List out;
                for (const auto& [k, v] : obj.dict->entries) {
                    // Each pair is made as a tuple, which "for k, v in" then unpacks through
                    // assign.
                    if (name == "items") out.push_back(Value::makeList({Value::string(k), v}, true));
                    else out.push_back(name == "keys" ? Value::string(k) : v);
                }
                return Value::makeList(std::move(out));
            }
        }
        if (obj.isUndefined()) fail("'" + obj.undefinedName + "' is undefined");
        fail("'" + typeName(obj) + "' object has no method '" + name + "'");
    }

    Value applyFilters(const std::vector<ExprPtr>& filters, Value v, Scope& scope)
    {
        for (const auto& f : filters) {
            // Each filter's arguments are evaluated just before it runs, and its result is the
            // operand of the next one.
            CallArgs a = arguments(*f, scope, 1);
            v = filter(f->name, v, a);
        }
        return v;
    }

    // An attribute path "a.b" of an item, as selectattr and map look it up.
    Value path(const Value& obj, const std::string& attr)
    {
        Value v = obj;
        size_t p = 0;
        // The last part has no dot after it, so dot is the end of the text and p then goes one
        // past it, which ends the loop. An empty path still makes one round, looking up an empty
        // name.
        while (p <= attr.size()) {
            const size_t dot = std::min(attr.find('.', p), attr.size());
            const std::string part = attr.substr(p, dot - p);
            // Ends at the first missing part and gives back that undefined value, where item()
            // would fail on it.
            if (v.isUndefined()) return v;
            const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), ::isdigit);
            int64_t index = 0;
            const bool number = digits && std::from_chars(part.data(), part.data() + part.size(), index).ec == std::errc();
            // A part of digits is an index only for a list; for a dict "0" remains a key. Digits
            // too large for an integer are used as a name.
            v = number && v.isList() ? item(v, Value::integer(index)) : item(v, Value::string(part));
            p = dot + 1;
        }
        return v;
    }

    // Runs one filter by name, for filter expressions, filter chains and map alike. a holds the
    // arguments without the operand.
    Value filter(const std::string& name, const Value& v, CallArgs& a)
    {
        if (name == "default" || name == "d") {
            const Value* fallback = arg(a, 0, "default_value");
            const Value* boolean = arg(a, 1, "boolean");
            const bool useFalsy = boolean && truthy(*boolean);
            // Without the flag only undefined is replaced, so "" stays "". With it, any falsy
            // value gives way to the fallback.
            if (v.isUndefined() || (useFalsy && !truthy(v))) return fallback ? *fallback : Value::string("");
            return v;
        }
        if (name == "safe") return v;
        if (name == "string") return Value::string(text(v));
        if (name == "trim") {
            const Value* chars = arg(a, 0, "chars");
            if (chars && chars->isNone()) chars = nullptr;
            return Value::string(strip(text(v), chars, true, true, work_));
        }
        if (name == "lower" || name == "upper" || name == "title" || name == "capitalize") {
            const MarkedText t = text(v);
            work_.spendText(t.text.size());
            const int mode = name == "lower" ? 0 : name == "upper" ? 1 : name == "title" ? 2 : 3;
            return Value::string(t.transformed(caseMap(t.text, mode)));
        }
        if (name == "replace") {
            const MarkedText t = text(v);
            // Converts both arguments to text, so a number can be replaced or put in, and
            // require() reports a missing one by name.
            return Value::string(replace(t, text(*require(a, 0, "old")), text(*require(a, 1, "new")), intArg(a, 2, "count", -1), work_));
        }
        if (name == "tojson") {
            const Value* indent = arg(a, 0, "indent");
            const Value* sortKeys = arg(a, 3, "sort_keys");
            const Value* separators = arg(a, 2, "separators");
            // -1 stands for no indentation and stays if indent is missing, negative or not an
            // integer.
            int ind = -1;
            if (indent && indent->kind == Value::Kind::integer && indent->i >= 0) {
                // Each level indents by this many spaces: one line of more than the budget cannot be output.
                if (static_cast<uint64_t>(indent->i) > work_.maxTextBytes) work_.checkText(static_cast<size_t>(indent->i));
                ind = static_cast<int>(std::min<int64_t>(indent->i, std::numeric_limits<int>::max()));
            }
            // With indentation the comma ends its line and needs no space after it. Explicit
            // separators replace both, if there are exactly two.
            std::string itemSep = ind >= 0 ? "," : ", ", keySep = ": ";
            if (separators && separators->isList() && separators->list->size() == 2) {
                itemSep = text((*separators->list)[0]).text;
                keySep = text((*separators->list)[1]).text;
            }
            try {
                return Value::string(toJson(v, ind, sortKeys && truthy(*sortKeys), itemSep, keySep, &work_));
            } catch (const LlmTextError& e) {
                // Turned into an error with the line as it is now.
                fail(e.what());
            }
        }
        if (name == "length" || name == "count") {
            switch (v.kind) {
            case Value::Kind::undefined: return Value::integer(0);
            case Value::Kind::string:
                work_.spendText(v.s.text.size());
                // Counts characters and not bytes, so "é" has length 1.
                return Value::integer(static_cast<int64_t>(codePointOffsets(v.s.text).size() - 1));
            case Value::Kind::list: return Value::integer(static_cast<int64_t>(v.list->size()));
            case Value::Kind::dict:
            case Value::Kind::nameSpace: return Value::integer(static_cast<int64_t>(v.dict->entries.size()));
            default: fail("object of type '" + typeName(v) + "' has no len()");
            }
        }
        if (name == "first" || name == "last") {
            const List items = iterate(v);
            // An empty operand gives undefined and not an error. For a dict the items are its
            // keys.
            if (items.empty()) return Value::undefined(name);
            return name == "first" ? items.front() : items.back();
        }
        if (name == "list") return Value::makeList(iterate(v));
        if (name == "reverse") {
            if (v.isString()) {
                // Turned around by characters, since reversing the bytes would break any character
                // longer than one. A string gives a string, anything else a list.
                List chars = iterate(v);
                MarkedText out;
                for (auto it = chars.rbegin(); it != chars.rend(); ++it) out.append(it->s);
                return Value::string(out);
            }
            List items = iterate(v);
            std::reverse(items.begin(), items.end());
            return Value::makeList(std::move(items));
        }
        if (name == "join") {
            const Value* sepV = arg(a, 0, "d");
            const Value* attr = arg(a, 1, "attribute");
            const MarkedText sep = sepV ? text(*sepV) : MarkedText();
            MarkedText out;
            bool first = true;
            for (const auto& x : iterate(v)) {
                if (!first) emit(out, sep);
                first = false;
                // With an attribute, each item is replaced by what its path leads to before it
                // becomes text.
                emit(out, text(attr ? path(x, text(*attr).text) : x));
            }
            return Value::string(out);
        }
        if (name == "items") {
            if (v.isUndefined()) return Value::makeList({});
            if (!v.isDict()) fail("can only get items from a mapping");
            CallArgs none;
            return method(v, "items", none);
        }
        if (name == "int" || name == "float") {
            const bool toInt = name == "int";
            const Value* fallback = arg(a, 0, "default");
            // Shared by numbers and parsed strings, so both follow the same rules for values that
            // are not a number or do not fit.
            auto result = [&](double d) {
                if (!toInt) return Value::real(d);
                if (std::isnan(d)) return fallback ? *fallback : Value::integer(0);
                // The doubles in [-2^63, 2^63) are the ones an integer holds.
                if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) fail("cannot convert " + floatRepr(d) + " to an integer");
                // Cuts off towards zero: -2.7 becomes -2.
                return Value::integer(static_cast<int64_t>(d));
            };
            // Integers do not go through a double on the way to int, as that would lose digits
            // above 2^53.
            if (v.kind == Value::Kind::integer) return toInt ? v : Value::real(static_cast<double>(v.i));
            if (v.isNumber()) return result(v.asDouble());
            if (v.isString()) {
                const std::string t = strip(v.s, nullptr, true, true, work_).text;
                try {
                    size_t used = 0;
                    const double d = std::stod(t, &used);
                    // The whole text has to be a number: "12ab" reads as 12 with two characters
                    // used, and takes the fallback. stod throws if there is no number or it is out
                    // of range, which leads there too.
                    if (used == t.size() && !t.empty()) return result(d);
                } catch (const std::exception&) {
                }
            }
            return fallback ? *fallback : (toInt ? Value::integer(0) : Value::real(0));
        }
        if (name == "abs") {
            if (v.kind == Value::Kind::real) return Value::real(std::fabs(v.d));
            // The magnitude of the smallest integer does not fit an integer.
            if (v.kind == Value::Kind::integer && v.i == std::numeric_limits<int64_t>::min()) fail("integer too large");
            if (v.isNumber()) return Value::integer(std::llabs(v.kind == Value::Kind::integer ? v.i : v.b));
            fail("bad operand type for abs()");
        }
        if (name == "selectattr" || name == "rejectattr" || name == "select" || name == "reject") {
            const bool byAttr = name == "selectattr" || name == "rejectattr";
            const bool keep = name == "selectattr" || name == "select";
            std::string attr;
            size_t next = 0;
            // Only the attr forms begin with an attribute, and next then steps over it. For
            // selectattr("role", "equalto", "user") the attribute is role, the test equalto, and
            // user is left for the test.
            if (byAttr) attr = text(*require(a, next++, "attribute")).text;
            const Value* testName = next < a.positional.size() ? &a.positional[next++] : nullptr;
            CallArgs testArgs;
            // The limit on next matters when the attribute came by name: next is 1 while there may
            // be no positional argument at all.
            testArgs.positional.assign(a.positional.begin() + static_cast<long>(std::min(next, a.positional.size())), a.positional.end());
            List out;
            for (const auto& x : iterate(v)) {
                const Value subject = byAttr ? path(x, attr) : x;
                // Without a test the subject's own truth decides. The item itself is kept and not
                // the attribute that was looked at.
                const bool passed = testName ? test(text(*testName).text, subject, testArgs) : truthy(subject);
                if (passed == keep) {
                    spendHolding(x);
                    out.push_back(x);
                }
            }
            return Value::makeList(std::move(out));
        }
        if (name == "map") {
            List out;
            // No call has a hundred positional arguments in practice, so the index 99 makes
            // attribute and default work by name only.
            if (const Value* attr = arg(a, 99, "attribute")) {
                const Value* fallback = arg(a, 99, "default");
                for (const auto& x : iterate(v)) {
                    Value r = path(x, text(*attr).text);
                    // Only a missing attribute is replaced; an empty or false one stays.
                    if (r.isUndefined() && fallback) r = *fallback;
                    spendHolding(r);
                    out.push_back(std::move(r));
                }
            } else {
                if (a.positional.empty()) fail("map() needs a filter or an attribute");
                const std::string f = text(a.positional[0]).text;
                // Only the filters listed in kMapFilters may be applied by name, so a new filter
                // has to be added there before map can use it.
                if (f == "map" || !std::count(kMapFilters.begin(), kMapFilters.end(), f)) fail("unsupported construct: map('" + f + "')");
                CallArgs rest;
                // What follows the filter's name is passed to it for each item, so map("replace",
                // "a", "b") works.
                rest.positional.assign(a.positional.begin() + 1, a.positional.end());
                for (const auto& x : iterate(v)) {
                    Value r = filter(f, x, rest);
                    spendHolding(r);
                    out.push_back(std::move(r));
                }
            }
            return Value::makeList(std::move(out));
        }
        fail("unsupported construct: filter '" + name + "'");
    }

    const Value* require(const CallArgs& a, size_t index, const char* name)
    {
        // Unlike arg(), does not return null, so callers can use the result directly.
        const Value* v = arg(a, index, name);
        if (!v) fail(std::string("missing argument '") + name + "'");
        return v;
    }

    // Answers one named test, for "is" expressions and the select filters. Undefined values are
    // let through to it, as defined and undefined have to see them.
    bool test(const std::string& name, const Value& v, const CallArgs& a)
    {
        // Asks for the argument only when a test uses it, so tests such as defined need none.
        auto other = [&]() -> const Value& {
            if (a.positional.empty()) fail("test '" + name + "' needs an argument");
            return a.positional[0];
        };
        if (name == "defined") return !v.isUndefined();
        if (name == "undefined") return v.isUndefined();
        if (name == "none") return v.isNone();
        if (name == "string") return v.isString();
        if (name == "mapping") return v.isDict();
        // Holds for the kinds that iterate() accepts, undefined included, so a value that passes
        // can be looped over.
        if (name == "iterable") return v.isString() || v.isList() || v.isDict() || v.isUndefined();
        if (name == "sequence") return v.isString() || v.isList() || v.isDict();
        if (name == "number") return v.isNumber();
        // A boolean is not an integer here, although arithmetic treats it as one.
        if (name == "integer") return v.kind == Value::Kind::integer;
        if (name == "float") return v.kind == Value::Kind::real;
        if (name == "boolean") return v.kind == Value::Kind::boolean;
        if (name == "true") return v.kind == Value::Kind::boolean && v.b;
        if (name == "false") return v.kind == Value::Kind::boolean && !v.b;
        if (name == "callable") return v.kind == Value::Kind::function;
        // The tested value is the one searched for and the argument is the container.
        if (name == "in") return contains(other(), v);
        if (name == "equalto" || name == "eq" || name == "==") return equal(v, other(), &work_);
        if (name == "ne" || name == "!=") return !equal(v, other(), &work_);
        if (name == "lt" || name == "<") return compare("<", v, other());
        if (name == "le" || name == "<=") return compare("<=", v, other());
        if (name == "gt" || name == ">") return compare(">", v, other());
        if (name == "ge" || name == ">=") return compare(">=", v, other());
        if (name == "sameas") return equal(v, other(), &work_) && v.kind == other().kind;
        if (name == "odd" || name == "even" || name == "divisibleby") {
            if (v.kind != Value::Kind::integer) fail("test '" + name + "' needs an integer");
            if (name == "divisibleby") {
                const Value& d = other();
                if (d.kind != Value::Kind::integer || d.i == 0) fail("divisibleby needs a non-zero integer");
                return v.i % d.i == 0;
            }
            // Compared with 0 and not with 1, because in C++ -3 % 2 is -1.
            return (v.i % 2 != 0) == (name == "odd");
        }
        if (name == "lower" || name == "upper") {
            if (!v.isString()) return false;
            work_.spendText(v.s.text.size());
            const std::string mapped = caseMap(v.s.text, name == "lower" ? 0 : 1);
            // The second part asks for at least one letter with case. "ab" is lower because its
            // upper form differs, while "123" is the same in both and so neither lower nor upper.
            return mapped == v.s.text && caseMap(v.s.text, name == "lower" ? 1 : 0) != v.s.text;
        }
        fail("unsupported construct: test '" + name + "'");
    }

    // These run with the remaining arguments of map as they are. map itself and the select filters
    // are not in the list.
    static inline const std::vector<std::string> kMapFilters = {
        "trim", "tojson", "length", "count", "first", "last", "lower", "upper", "string", "int", "float", "list",
        "capitalize", "title", "abs", "reverse", "safe", "default", "d", "replace", "join", "items"};

    // Counts calls of macros and of caller() that are still running, not calls in total.
    static constexpr int kMaxMacroDepth = 200;
    // Counts open statements and expressions together, so a macro body adds to the depth of the
    // place that calls it.
    static constexpr int kMaxNesting = 500;
    // 16777216, in bytes for a string and in items for a list. It stops an excessive repetition at
    // once, apart from what the budget allows.
    static constexpr uint64_t kMaxRepeat = 1 << 24;
    // A pass of a loop makes its loop variable, with a dozen entries and a function.
    static constexpr uint64_t kLoopPassSteps = 16;
    std::string file_;
    // Holds the render's variables and whatever is set at the top level. Macros read it through a
    // pointer, so it has to stay in place for the whole render.
    Scope root_;
    RenderWork work_;
    // The line last reached, whether by a statement or an expression. fail() and the handlers in
    // run read it.
    int line_ = 0;
    int macroDepth_ = 0;
    // Changed only by Nested.
    int nesting_ = 0;
};

}  // namespace

MarkedText renderTemplate(const Body& program, const Dict& variables, const std::string& fileName, const RenderBudget& budget)
{
    // A new Renderer each time, so no names and no used-up budget carry over from one render to
    // the next.
    return Renderer(variables, fileName, budget).run(program);
}

}  // namespace mb::llm::jinja
