#pragma once

#include "runtimes/llm/text/JinjaValue.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mb::llm::jinja {

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct Expr {
    enum class Kind {
        constant, name, attr, item, slice, call, filter, test, unary, binary, compare,
        andOp, orOp, notOp, cond, list, tuple, dict
    };
    Kind kind = Kind::constant;
    int line = 0;
    Value value;  // constant
    std::string name;  // name, attribute, filter, test; operator of unary/binary
    // Operands; see Parser for each kind's layout. A missing optional operand is null.
    std::vector<ExprPtr> args;
    std::vector<std::pair<std::string, ExprPtr>> kwargs;
    std::vector<std::string> ops;  // compare: one operator per operand after the first
    bool negated = false;  // test: "is not"
};

struct Stmt;
using StmtPtr = std::shared_ptr<const Stmt>;
using Body = std::vector<StmtPtr>;

struct Stmt {
    enum class Kind { output, print, ifs, fors, set, setBlock, macro, callBlock, filterBlock, breaks, continues, with };
    Kind kind = Kind::output;
    int line = 0;
    std::string text;  // output
    ExprPtr expr;  // print, set value, for iterable, call-block call
    std::vector<std::pair<ExprPtr, Body>> branches;  // if / elif
    Body body, elseBody;
    std::vector<std::string> targets;  // for / set / macro name (first)
    ExprPtr attrTarget;  // set ns.attr = …
    ExprPtr condition;  // for … if condition
    std::vector<std::pair<std::string, ExprPtr>> params;  // macro / caller parameters, with assignments
    std::vector<ExprPtr> filters;  // block set / filter block: filter nodes without an operand
};

// A parsed template. Throws LlmTextError "<file>: …" for syntax errors and for every construct
// the interpreter does not support, naming it.
Body parseTemplate(const std::string& source, const std::string& fileName);

// What one render may spend: steps (see RenderWork), the bytes of its output, which also
// bound every text it builds on the way, and the bytes of all the values it makes.
struct RenderBudget {
    uint64_t steps = 4'000'000;
    size_t outputBytes = 64 * 1024;
    size_t memoryBytes = 40 * 1024 * 1024;
};

// Renders the template with these variables. Errors, and raise_exception(), are LlmTextError
// "<file>: …"; a render past its budget is ChatTemplateBudgetError "<file>: chat template: …
// exceeds its budget of …".
MarkedText renderTemplate(const Body& program, const Dict& variables, const std::string& fileName,
                          const RenderBudget& budget = {});

}  // namespace mb::llm::jinja
