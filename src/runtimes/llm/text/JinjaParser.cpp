/*
 * Turns the source of a Jinja chat template into a tree of statements and expressions. The lexer
 * first reads the whole source into tokens and settles all whitespace control, so the text the
 * parser sees is final. A recursive-descent parser then builds the tree and records the names the
 * template defines, and a last walk over the tree checks called names against them. Tags, filters,
 * tests, methods and functions outside the supported sets are refused here with their line, before
 * anything is rendered.
 */
#include "runtimes/llm/text/JinjaProgram.h"

#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/Utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <set>

namespace mb::llm::jinja {

namespace {

// `text` holds a name, an operator, the digits of a number, a decoded string or plain data. `i`
// and `d` are meaningful only for integer and real tokens. Keywords such as `if` and `not` are
// ordinary name tokens, told apart by the parser.
struct Token {
    enum Type { data, varBegin, varEnd, blockBegin, blockEnd, name, integer, real, string, op, eof };
    Type type = eof;
    std::string text;
    int64_t i = 0;
    double d = 0;
    int line = 1;
};

// Python's str.splitlines() line boundaries, joined again with "\n": the template source as
// Jinja sees it (one trailing newline dropped, every line break a plain "\n").
std::string normalizeLines(const std::string& s)
{
    std::string out;
    size_t p = 0;
    while (p < s.size()) {
        const unsigned char c = s[p];
        size_t breakLen = 0;
        // "\r\n" is one break, not two; otherwise line numbers would run ahead and blank lines
        // would appear in the output.
        if (c == '\r') breakLen = (p + 1 < s.size() && s[p + 1] == '\n') ? 2 : 1;
        else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) breakLen = 1;
        else if (c == 0xC2 && p + 1 < s.size() && static_cast<unsigned char>(s[p + 1]) == 0x85) breakLen = 2;
        else if (c == 0xE2 && p + 2 < s.size() && static_cast<unsigned char>(s[p + 1]) == 0x80
                 && (static_cast<unsigned char>(s[p + 2]) == 0xA8 || static_cast<unsigned char>(s[p + 2]) == 0xA9))
            breakLen = 3;
        if (breakLen) {
            p += breakLen;
            // A break that ends the source is dropped, but just that one: "a\n\n" becomes "a\n".
            if (p < s.size()) out += '\n';
        } else {
            out += static_cast<char>(c);
            ++p;
        }
    }
    return out;
}

// Splits the source into tokens in a single pass. `run` moves the token list out of the object, so
// a Lexer serves for one call.
class Lexer {
public:
    Lexer(const std::string& source, const std::string& file) : src_(normalizeLines(source)), file_(file)
    {
        for (size_t p = src_.find('\n'); p != std::string::npos; p = src_.find('\n', p + 1)) newlines_.push_back(p);
    }

    // Each turn takes the text up to the next tag, trims it as the tags on either side ask, emits
    // it as data and then reads the tag. `pos` stands just past the previous tag. The list ends
    // with an eof token, which the parser relies on to stop.
    std::vector<Token> run()
    {
        size_t pos = 0;
        bool stripNext = false;  // "-" closed the previous tag
        while (pos <= src_.size()) {
            size_t start = pos;
            size_t tag = std::string::npos;
            for (size_t p = pos; p + 1 < src_.size(); ++p) {
                if (src_[p] == '{' && (src_[p + 1] == '{' || src_[p + 1] == '%' || src_[p + 1] == '#')) {
                    tag = p;
                    break;
                }
            }
            std::string text = src_.substr(start, (tag == std::string::npos ? src_.size() : tag) - start);
            // Takes away the leading whitespace, newlines included, after a tag closed with "-".
            if (stripNext) {
                size_t k = 0;
                while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
                text.erase(0, k);
            }
            stripNext = false;
            if (tag == std::string::npos) {
                emitData(text, start);
                break;
            }
            const char kind = src_[tag + 1];
            size_t inner = tag + 2;
            const char modifier = inner < src_.size() ? src_[inner] : 0;
            // A "-" right after the opener is the strip sign, not a minus: "{{-1}}" prints 1,
            // while "{{ -1 }}" prints -1. It removes the whitespace before the tag across line
            // breaks.
            if (modifier == '-') {
                size_t k = text.size();
                while (k > 0 && std::isspace(static_cast<unsigned char>(text[k - 1]))) --k;
                text.erase(k);
                ++inner;
            } else if (modifier == '+' && kind != '{') {
                // "+" keeps the spaces before the tag, simply by not reaching the branch below.
                // After "{{" it is left in place as part of the expression.
                ++inner;
            } else if (kind != '{') {
                // lstrip_blocks: spaces before a block or comment tag alone on its line go.
                const size_t nl = text.rfind('\n');
                const size_t lineStart = nl == std::string::npos ? 0 : nl + 1;
                // The text may hold no newline and still begin a line. In "{% if a %}\n  {% if b
                // %}" the newline was consumed along with the first tag, so the text is just two
                // spaces, and the character before it shows that they start the line.
                const bool atLineStart = nl != std::string::npos || start == 0 || src_[start - 1] == '\n';
                if (atLineStart && lineStart < text.size()
                    && std::all_of(text.begin() + lineStart, text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
                    text.erase(lineStart);
            }
            emitData(text, start);
            // Set anew from the offset for every tag, because line breaks in data, comments and
            // raw blocks are not counted as they are passed.
            line_ = lineAt(tag);
            if (kind == '#') {
                // The first "#}" ends the comment, so comments do not nest.
                const size_t end = src_.find("#}", inner);
                if (end == std::string::npos) fail("unclosed comment");
                // The `end > inner` test keeps "{#-#}" from using its one "-" twice: `inner` is
                // already past it, so it counts for the opening side only.
                pos = closeTag(end, end > inner && src_[end - 1] == '-', 2, stripNext);
                continue;
            }
            tokens_.push_back({kind == '{' ? Token::varBegin : Token::blockBegin, {}, 0, 0, line_});
            // Index of the first token inside the tag. A raw tag adds exactly two from here on,
            // the name and the block end.
            const size_t first = tokens_.size();
            pos = expression(inner, kind == '{' ? '}' : '%', stripNext);
            // {% raw %}: the text up to {% endraw %} is data.
            if (kind == '%' && tokens_.size() == first + 2 && tokens_[first].type == Token::name && tokens_[first].text == "raw") {
                // Drops the block begin, the name and the block end, so the parser never meets a
                // raw tag and sees only its text.
                tokens_.resize(first - 1);
                size_t search = pos;
                for (;;) {
                    const size_t open = src_.find("{%", search);
                    if (open == std::string::npos) fail("unclosed raw block");
                    size_t q = open + 2;
                    const bool minus = q < src_.size() && src_[q] == '-';
                    if (minus || (q < src_.size() && src_[q] == '+')) ++q;
                    while (q < src_.size() && std::isspace(static_cast<unsigned char>(src_[q]))) ++q;
                    if (src_.compare(q, 6, "endraw") != 0) {
                        // Some other tag inside the raw block; it stays literal text and the
                        // search goes on behind its opener.
                        search = open + 2;
                        continue;
                    }
                    std::string raw = src_.substr(pos, open - pos);
                    // `stripNext` still belongs to the opening raw tag here. A text of whitespace
                    // alone is removed whole.
                    if (stripNext) raw.erase(0, raw.find_first_not_of(" \t\n\r\f\v") == std::string::npos ? raw.size() : raw.find_first_not_of(" \t\n\r\f\v"));
                    // For a text of whitespace alone the search returns npos, and npos + 1 wraps
                    // to 0, which erases everything as intended.
                    if (minus) raw.erase(raw.find_last_not_of(" \t\n\r\f\v") + 1);
                    emitData(raw, pos);
                    q += 6;
                    while (q < src_.size() && std::isspace(static_cast<unsigned char>(src_[q]))) ++q;
                    const bool closeMinus = q < src_.size() && src_[q] == '-';
                    if (src_.compare(q + (closeMinus || (q < src_.size() && src_[q] == '+') ? 1 : 0), 2, "%}") != 0) fail("bad endraw tag");
                    const size_t end = q + (closeMinus || src_[q] == '+' ? 1 : 0);
                    // The opening tag's sign has been used up above; from here only a "-" closing
                    // the endraw tag may strip the text that follows.
                    stripNext = false;
                    pos = closeTag(end, closeMinus, 2, stripNext, src_[q] == '+');
                    break;
                }
            }
        }
        // Carries the line that the last tag left behind, so a missing end tag is reported there
        // and not at the end of the file.
        tokens_.push_back({Token::eof, {}, 0, 0, line_});
        return std::move(tokens_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw LlmTextError(file_ + ": chat template line " + std::to_string(line_) + ": " + what);
    }

    // Looked up, not counted: a template of many tags is not read once per tag.
    int lineAt(size_t pos) const
    {
        return 1 + static_cast<int>(std::lower_bound(newlines_.begin(), newlines_.end(), pos) - newlines_.begin());
    }

    // `at` is where the text began before trimming, so its line may lie above the first character
    // that is left. Empty text makes no token.
    void emitData(const std::string& text, size_t at)
    {
        if (!text.empty()) tokens_.push_back({Token::data, text, 0, 0, lineAt(at)});
    }

    // Past the closing delimiter at `end` (its length `len`), with trim_blocks for blocks and comments.
    size_t closeTag(size_t end, bool minus, size_t len, bool& stripNext, bool plus = false)
    {
        size_t after = end + len;
        // With "-" the newline is left for `stripNext` to remove along with other whitespace.
        // Without a sign a single newline goes: "%}\n\nx" leaves "\nx".
        if (minus) stripNext = true;
        else if (!plus && after < src_.size() && src_[after] == '\n') ++after;
        return after;
    }

    // Reads tokens from `p` up to and including the closing delimiter and returns the position
    // behind it. It serves both "{{" and "{%" tags and keeps `line_` current while it crosses line
    // breaks.
    size_t expression(size_t p, char closer, bool& stripNext)
    {
        // Open brackets. The closer is looked for only at depth 0, since in "{{ {'a': {'b': 1}}
        // }}" the first "}}" closes two dicts and not the tag.
        int depth = 0;
        for (;;) {
            while (p < src_.size() && std::isspace(static_cast<unsigned char>(src_[p]))) {
                if (src_[p] == '\n') ++line_;
                ++p;
            }
            if (p >= src_.size()) fail(closer == '}' ? "unclosed {{" : "unclosed {%");
            if (depth == 0) {
                // Tested before operators are read, or the "-" of "-}}" would become a minus
                // without an operand.
                const bool minus = src_[p] == '-' && src_.compare(p + 1, 2, std::string(1, closer) + "}") == 0;
                const bool plus = closer == '%' && src_[p] == '+' && src_.compare(p + 1, 2, "%}") == 0;
                if (minus || plus || src_.compare(p, 2, std::string(1, closer) + "}") == 0) {
                    const size_t end = p + (minus || plus ? 1 : 0);
                    tokens_.push_back({closer == '}' ? Token::varEnd : Token::blockEnd, {}, 0, 0, line_});
                    // A newline after "}}" is kept, unlike after a block tag; only "-" removes it.
                    if (closer == '}') {
                        if (minus) stripNext = true;
                        return end + 2;
                    }
                    return closeTag(end, minus, 2, stripNext, plus);
                }
            }
            const char c = src_[p];
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                size_t q = p;
                while (q < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[q])) || src_[q] == '_')) ++q;
                tokens_.push_back({Token::name, src_.substr(p, q - p), 0, 0, line_});
                p = q;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                size_t q = p;
                bool isReal = false;
                while (q < src_.size() && (std::isdigit(static_cast<unsigned char>(src_[q])) || src_[q] == '_')) ++q;
                // The point belongs to the number only when a digit follows; otherwise it becomes
                // an operator token of its own.
                if (q + 1 < src_.size() && src_[q] == '.' && std::isdigit(static_cast<unsigned char>(src_[q + 1]))) {
                    isReal = true;
                    ++q;
                    while (q < src_.size() && (std::isdigit(static_cast<unsigned char>(src_[q])) || src_[q] == '_')) ++q;
                }
                if (q < src_.size() && (src_[q] == 'e' || src_[q] == 'E')) {
                    // The exponent is looked at ahead of `q` and taken only if it has a digit.
                    // "2e" therefore gives the integer 2 followed by the name e.
                    size_t r = q + 1;
                    if (r < src_.size() && (src_[r] == '+' || src_[r] == '-')) ++r;
                    if (r < src_.size() && std::isdigit(static_cast<unsigned char>(src_[r]))) {
                        isReal = true;
                        q = r;
                        while (q < src_.size() && std::isdigit(static_cast<unsigned char>(src_[q]))) ++q;
                    }
                }
                // Underscores only group digits and are left out before conversion: 1_000 is read
                // as 1000.
                std::string digits;
                for (size_t k = p; k < q; ++k)
                    if (src_[k] != '_') digits += src_[k];
                Token t{isReal ? Token::real : Token::integer, digits, 0, 0, line_};
                if (isReal) std::from_chars(digits.data(), digits.data() + digits.size(), t.d);
                else if (std::from_chars(digits.data(), digits.data() + digits.size(), t.i).ec != std::errc()) fail("integer too large");
                tokens_.push_back(t);
                p = q;
            } else if (c == '\'' || c == '"') {
                p = stringLiteral(p);
            } else {
                // Tried in order, so the two-character operators must come before the
                // one-character ones; otherwise "//" would be read as two divisions.
                static const char* ops[] = {"//", "**", "==", "!=", "<=", ">=", "+", "-", "*", "/", "%", "~", "<", ">",
                                            "=", "(", ")", "[", "]", "{", "}", ",", ".", ":", "|", ";"};
                const char* found = nullptr;
                for (const char* o : ops)
                    if (src_.compare(p, std::strlen(o), o) == 0) {
                        found = o;
                        break;
                    }
                if (!found) fail(std::string("unexpected character '") + c + "'");
                const std::string o = found;
                if (o == "(" || o == "[" || o == "{") ++depth;
                // A closing bracket without an opening one leaves the depth at 0 and is passed on
                // as a token, for the parser to reject.
                if ((o == ")" || o == "]" || o == "}") && depth > 0) --depth;
                tokens_.push_back({Token::op, o, 0, 0, line_});
                p += o.size();
            }
        }
    }

    // Python string literal escapes, as Jinja decodes them.
    size_t stringLiteral(size_t p)
    {
        // Starts at the opening quote and returns the position behind the closing one. The token
        // holds the decoded text, and its line is the one reached at the end of the string.
        const char quote = src_[p++];
        std::string out;
        for (;;) {
            if (p >= src_.size()) fail("unclosed string");
            const char c = src_[p++];
            if (c == quote) break;
            if (c == '\n') ++line_;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p >= src_.size()) fail("unclosed string");
            const char e = src_[p++];
            // Reads exactly `n` hex digits; stopping early, as at the g of "\x4g", is an error.
            // The result is a code point and not a byte, so "\xe9" adds the two UTF-8 bytes of
            // U+00E9.
            auto hex = [&](int n) {
                if (p + static_cast<size_t>(n) > src_.size()) fail("bad escape in a string");
                uint32_t v = 0;
                const auto r = std::from_chars(src_.data() + p, src_.data() + p + n, v, 16);
                if (r.ptr != src_.data() + p + n) fail("bad escape in a string");
                p += static_cast<size_t>(n);
                return v;
            };
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            // A backslash at the end of a line joins it to the next, adding nothing to the string.
            case '\n': break;
            case 'x': utf8::append(out, hex(2)); break;
            case 'u': utf8::append(out, hex(4)); break;
            case 'U': utf8::append(out, hex(8)); break;
            default:
                if (e >= '0' && e <= '7') {
                    uint32_t v = static_cast<uint32_t>(e - '0');
                    // At most two more octal digits: "\101" goes 1, then 1 * 8 + 0 = 8, then 8 * 8
                    // + 1 = 65, the letter A.
                    for (int k = 0; k < 2 && p < src_.size() && src_[p] >= '0' && src_[p] <= '7'; ++k) v = v * 8 + static_cast<uint32_t>(src_[p++] - '0');
                    utf8::append(out, v);
                } else {
                    // An unknown escape keeps its backslash, so "\d" stays two characters.
                    out += '\\';
                    out += e;
                }
            }
        }
        tokens_.push_back({Token::string, out, 0, 0, line_});
        return p;
    }

    std::string src_;
    std::string file_;
    // Offsets into the normalized source in ascending order, as the binary search in `lineAt`
    // needs.
    std::vector<size_t> newlines_;
    std::vector<Token> tokens_;
    int line_ = 1;
};

// Adding a name here only lets it past the parser. Names of tests given as string arguments, as in
// selectattr, are not compared with these sets while parsing.
const std::set<std::string> kFilters = {
    "trim", "tojson", "length", "count", "first", "last", "join", "default", "d", "lower", "upper", "replace",
    "string", "int", "float", "list", "items", "selectattr", "rejectattr", "select", "reject", "map", "capitalize",
    "title", "abs", "reverse", "safe"};
// Operator spellings are listed because a test name may also be an operator token.
const std::set<std::string> kTests = {
    "defined", "undefined", "none", "string", "mapping", "iterable", "sequence", "number", "integer", "float",
    "boolean", "true", "false", "in", "equalto", "eq", "==", "ne", "!=", "lt", "<", "le", "<=", "gt", ">", "ge",
    ">=", "odd", "even", "divisibleby", "callable", "sameas", "lower", "upper"};
const std::set<std::string> kGlobals = {"raise_exception", "namespace", "range", "dict", "strftime_now"};
// Looked up only when an attribute is called. Reading an attribute without calling it may use any
// name.
const std::set<std::string> kMethods = {
    "startswith", "endswith", "split", "rsplit", "strip", "lstrip", "rstrip", "replace", "upper", "lower", "title",
    "capitalize", "find", "count", "join", "get", "items", "keys", "values", "cycle"};

// Has one method per level of precedence, from the loosest to the tightest: conditional, or, and,
// not, comparison, plus and minus, "~", multiplication, power, then sign with postfix and filters.
// Each level parses its operands with the next one down and leaves `pos_` on the first token it
// cannot use.
class Parser {
public:
    Parser(std::vector<Token> tokens, const std::string& file) : t_(std::move(tokens)), file_(file) {}

    Body parse()
    {
        std::string endTag;
        Body body = parseBody({}, endTag);
        // Must wait until everything is parsed, because a macro's body may call a macro that is
        // defined further down.
        checkCalls(body);
        return body;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw LlmTextError(file_ + ": chat template line " + std::to_string(peek().line) + ": " + what);
    }
    [[noreturn]] void unsupported(const std::string& what) const
    {
        fail("unsupported construct: " + what);
    }

    // Past the end this keeps returning the eof token, so lookahead needs no bounds check.
    // References stay valid because the token list does not change after construction.
    const Token& peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
    const Token& next() { return t_[std::min(pos_++, t_.size() - 1)]; }
    bool isOp(const char* o, size_t ahead = 0) const { return peek(ahead).type == Token::op && peek(ahead).text == o; }
    bool isName(const char* n, size_t ahead = 0) const { return peek(ahead).type == Token::name && peek(ahead).text == n; }
    void expectOp(const char* o)
    {
        if (!isOp(o)) fail(std::string("expected '") + o + "'");
        ++pos_;
    }
    void expectName(const char* n)
    {
        if (!isName(n)) fail(std::string("expected '") + n + "'");
        ++pos_;
    }
    std::string nameToken()
    {
        if (peek().type != Token::name) fail("expected a name");
        return next().text;
    }
    void expectBlockEnd()
    {
        if (peek().type != Token::blockEnd) fail("expected the end of the tag");
        ++pos_;
    }

    // Blocks and expressions inside one another, as deep as parsing, checking and rendering
    // them may recurse.
    struct Nested {
        Parser& p;
        explicit Nested(Parser& parser) : p(parser)
        {
            // Checked before counting up. If it throws, the destructor does not run, and the
            // counter still matches the levels that are open.
            if (p.nesting_ >= kMaxNesting) p.fail("nested more than " + std::to_string(kMaxNesting) + " deep");
            ++p.nesting_;
        }
        ~Nested() { --p.nesting_; }
    };

    // A chain such as a ~ b ~ c … is built without recursion but is as deep as it is long: the
    // nodes of one tag are counted.
    std::shared_ptr<Expr> node(Expr::Kind k, int line)
    {
        // The count is set back to 0 at the start of each tag. The chain a ~ b ~ c costs five
        // nodes, three names and two operators.
        if (++nodes_ > kMaxNodesPerTag) fail("a tag of more than " + std::to_string(kMaxNodesPerTag) + " expressions");
        auto e = std::make_shared<Expr>();
        e->kind = k;
        e->line = line;
        return e;
    }

    // Statements up to one of `ends` (the tag name is consumed, its arguments are not).
    Body parseBody(const std::set<std::string>& ends, std::string& endTag)
    {
        Body body;
        for (;;) {
            const Token& tok = peek();
            if (tok.type == Token::eof) {
                // Only the outermost body is parsed without end tags, and there the end of the
                // template is its normal end.
                if (!ends.empty()) fail("missing end tag (" + *ends.begin() + ")");
                return body;
            }
            if (tok.type == Token::data) {
                auto s = std::make_shared<Stmt>();
                s->kind = Stmt::Kind::output;
                s->text = tok.text;
                s->line = tok.line;
                body.push_back(s);
                ++pos_;
            } else if (tok.type == Token::varBegin) {
                ++pos_;
                nodes_ = 0;
                auto s = std::make_shared<Stmt>();
                s->kind = Stmt::Kind::print;
                s->line = tok.line;
                s->expr = parseTuple(true);
                if (peek().type != Token::varEnd) fail("expected '}}'");
                ++pos_;
                body.push_back(s);
            } else if (tok.type == Token::blockBegin) {
                ++pos_;
                nodes_ = 0;
                const std::string tag = nameToken();
                // End tags are compared before the name is taken for a statement, so `else` closes
                // the innermost open body that accepts it. Where it is not expected it goes on to
                // `statement` and is refused as an unsupported tag.
                if (ends.count(tag)) {
                    endTag = tag;
                    return body;
                }
                body.push_back(statement(tag, tok.line));
            } else {
                fail("unexpected token");
            }
        }
    }

    StmtPtr statement(const std::string& tag, int line)
    {
        // Blocks and expressions share one nesting counter, so an expression deep inside blocks
        // has fewer levels left.
        const Nested nested(*this);
        auto s = std::make_shared<Stmt>();
        s->line = line;
        std::string endTag;
        if (tag == "if") {
            s->kind = Stmt::Kind::ifs;
            ExprPtr cond = parseExpression();
            expectBlockEnd();
            // `cond` always belongs to the body about to be parsed. For "if a, elif b, else" this
            // gives the branches (a, first body) and (b, second body), in source order, and the
            // third body goes to `elseBody`.
            for (;;) {
                Body b = parseBody({"elif", "else", "endif"}, endTag);
                s->branches.emplace_back(cond, std::move(b));
                if (endTag == "elif") {
                    cond = parseExpression();
                    expectBlockEnd();
                    continue;
                }
                expectBlockEnd();
                if (endTag == "else") {
                    s->elseBody = parseBody({"endif"}, endTag);
                    expectBlockEnd();
                }
                break;
            }
        } else if (tag == "for") {
            s->kind = Stmt::Kind::fors;
            s->targets = targetNames();
            expectName("in");
            // Parsed without inline conditionals; otherwise the `if` of "for x in xs if x.ok"
            // would be swallowed as part of the sequence instead of becoming the loop's filter.
            s->expr = parseTuple(false);
            if (isName("if")) {
                ++pos_;
                s->condition = parseExpression();
            }
            if (isName("recursive")) unsupported("recursive loops");
            expectBlockEnd();
            s->body = parseBody({"else", "endfor"}, endTag);
            expectBlockEnd();
            if (endTag == "else") {
                s->elseBody = parseBody({"endfor"}, endTag);
                expectBlockEnd();
            }
        } else if (tag == "set") {
            // Assigning to an attribute, as in "set ns.count = 1". Only a single name before the
            // dot is accepted, and it is not recorded as assigned, since nothing new is defined.
            if (peek().type == Token::name && isOp(".", 1)) {
                s->kind = Stmt::Kind::set;
                auto target = node(Expr::Kind::attr, line);
                auto base = node(Expr::Kind::name, line);
                base->name = nameToken();
                ++pos_;
                target->name = nameToken();
                target->args.push_back(base);
                s->attrTarget = target;
                expectOp("=");
                s->expr = parseTuple(true);
                expectBlockEnd();
            } else {
                s->targets = targetNames();
                if (isOp("=")) {
                    ++pos_;
                    s->kind = Stmt::Kind::set;
                    s->expr = parseTuple(true);
                    expectBlockEnd();
                } else {
                    s->kind = Stmt::Kind::setBlock;
                    if (s->targets.size() != 1) fail("a block set assigns one name");
                    while (isOp("|")) {
                        ++pos_;
                        // The operand is null because the filter's input is the block's body and
                        // not an expression. The code that walks `args` has to allow for that.
                        s->filters.push_back(filterNode(nullptr));
                    }
                    expectBlockEnd();
                    s->body = parseBody({"endset"}, endTag);
                    expectBlockEnd();
                }
            }
        } else if (tag == "macro") {
            s->kind = Stmt::Kind::macro;
            s->targets = {nameToken()};
            // Remembered for `checkCalls`, which then accepts calls of the macro from anywhere in
            // the template.
            macros_.insert(s->targets[0]);
            s->params = parameters();
            expectBlockEnd();
            s->body = parseBody({"endmacro"}, endTag);
            // The end tag may repeat the macro's name; it is skipped without being compared.
            if (peek().type == Token::name) ++pos_;
            expectBlockEnd();
        } else if (tag == "call") {
            s->kind = Stmt::Kind::callBlock;
            // Parameters the called macro can pass back to the block, as in "call(user) list()".
            if (isOp("(")) s->params = parameters();
            s->expr = parseExpression();
            // The outermost node has to be the call itself, so a call followed by a filter is
            // refused.
            if (s->expr->kind != Expr::Kind::call) fail("call block without a call");
            expectBlockEnd();
            s->body = parseBody({"endcall"}, endTag);
            expectBlockEnd();
        } else if (tag == "filter") {
            s->kind = Stmt::Kind::filterBlock;
            s->filters.push_back(filterNode(nullptr));
            while (isOp("|")) {
                ++pos_;
                s->filters.push_back(filterNode(nullptr));
            }
            expectBlockEnd();
            s->body = parseBody({"endfilter"}, endTag);
            expectBlockEnd();
        } else if (tag == "break" || tag == "continue") {
            s->kind = tag == "break" ? Stmt::Kind::breaks : Stmt::Kind::continues;
            expectBlockEnd();
        } else if (tag == "with") {
            s->kind = Stmt::Kind::with;
            // The tag may also have no assignments at all. `params` holds names with their values
            // here, and names with their defaults for a macro.
            while (peek().type == Token::name) {
                const std::string n = nameToken();
                expectOp("=");
                s->params.emplace_back(n, parseExpression());
                assigned_.insert(n);
                if (!isOp(",")) break;
                ++pos_;
            }
            expectBlockEnd();
            s->body = parseBody({"endwith"}, endTag);
            expectBlockEnd();
        } else if (tag == "generation") {
            // Marks the assistant's part for training masks; renders its body as it is.
            s->kind = Stmt::Kind::with;
            expectBlockEnd();
            s->body = parseBody({"endgeneration"}, endTag);
            expectBlockEnd();
        } else {
            unsupported("tag '" + tag + "'");
        }
        return s;
    }

    // Reads "k, v" or "(k, v)". The names are recorded as assigned, so that calling one of them
    // later passes `checkCalls`.
    std::vector<std::string> targetNames()
    {
        std::vector<std::string> names;
        const bool paren = isOp("(");
        if (paren) ++pos_;
        for (;;) {
            names.push_back(nameToken());
            assigned_.insert(names.back());
            if (!isOp(",")) break;
            ++pos_;
        }
        if (paren) expectOp(")");
        return names;
    }

    std::vector<std::pair<std::string, ExprPtr>> parameters()
    {
        std::vector<std::pair<std::string, ExprPtr>> params;
        expectOp("(");
        while (!isOp(")")) {
            const std::string n = nameToken();
            assigned_.insert(n);
            // Stays null when the parameter has no default.
            ExprPtr def;
            if (isOp("=")) {
                ++pos_;
                def = parseExpression();
            }
            params.emplace_back(n, def);
            if (!isOp(",")) break;
            ++pos_;
        }
        expectOp(")");
        return params;
    }

    // A single expression comes back as it is and only a comma makes a tuple, so "a," is a tuple
    // of one. The flag decides whether elements may be inline conditionals.
    ExprPtr parseTuple(bool allowCondExpr)
    {
        const int line = peek().line;
        ExprPtr first = allowCondExpr ? parseExpression() : parseOr();
        if (!isOp(",")) return first;
        auto t = node(Expr::Kind::tuple, line);
        t->args.push_back(first);
        while (isOp(",")) {
            ++pos_;
            if (peek().type == Token::varEnd || peek().type == Token::blockEnd || isOp(")")) break;
            t->args.push_back(allowCondExpr ? parseExpression() : parseOr());
        }
        return t;
    }

    ExprPtr parseExpression()
    {
        const Nested nested(*this);
        ExprPtr e = parseOr();
        while (isName("if")) {
            const int line = peek().line;
            ++pos_;
            // The arguments are the value, the condition and the alternative, in source order;
            // without an `else` the last is null.
            auto c = node(Expr::Kind::cond, line);
            c->args.push_back(e);
            c->args.push_back(parseOr());
            if (isName("else")) {
                ++pos_;
                // The alternative is a full expression, so "1 if a else 2 if b else 3" reads as 1
                // if a, else (2 if b else 3).
                c->args.push_back(parseExpression());
            } else {
                c->args.push_back(nullptr);
            }
            e = c;
        }
        return e;
    }

    ExprPtr parseOr()
    {
        ExprPtr e = parseAnd();
        while (isName("or")) {
            auto n = node(Expr::Kind::orOp, next().line);
            n->args = {e, parseAnd()};
            e = n;
        }
        return e;
    }

    ExprPtr parseAnd()
    {
        ExprPtr e = parseNot();
        while (isName("and")) {
            auto n = node(Expr::Kind::andOp, next().line);
            n->args = {e, parseNot()};
            e = n;
        }
        return e;
    }

    // Binds more loosely than comparisons: "not a == b" negates the whole comparison. Repeated
    // `not` recurses, which is why the nesting is counted here.
    ExprPtr parseNot()
    {
        const Nested nested(*this);
        if (isName("not")) {
            auto n = node(Expr::Kind::notOp, next().line);
            n->args = {parseNot()};
            return n;
        }
        return parseCompare();
    }

    // A chain becomes one node: "a < b < c" has three arguments and two operators, always one
    // argument more than operators. Without an operator the operand is returned unwrapped.
    ExprPtr parseCompare()
    {
        const int line = peek().line;
        ExprPtr first = parseMath1();
        std::shared_ptr<Expr> cmp;
        for (;;) {
            std::string op;
            if (peek().type == Token::op
                && (peek().text == "==" || peek().text == "!=" || peek().text == "<" || peek().text == "<="
                    || peek().text == ">" || peek().text == ">=")) {
                op = next().text;
            } else if (isName("in")) {
                ++pos_;
                op = "in";
            } else if (isName("not") && isName("in", 1)) {
                // Two tokens form one operator. The lookahead makes sure that a `not` without `in`
                // behind it is left alone.
                pos_ += 2;
                op = "notin";
            } else {
                break;
            }
            if (!cmp) {
                cmp = node(Expr::Kind::compare, line);
                cmp->args.push_back(first);
            }
            cmp->ops.push_back(op);
            cmp->args.push_back(parseMath1());
        }
        return cmp ? cmp : first;
    }

    ExprPtr binary(const std::string& op, ExprPtr l, ExprPtr r, int line)
    {
        auto n = node(Expr::Kind::binary, line);
        n->name = op;
        n->args = {std::move(l), std::move(r)};
        return n;
    }

    // "~" sits one level below and so binds tighter than plus: "a + b ~ c" is a + (b ~ c).
    ExprPtr parseMath1()
    {
        ExprPtr e = parseConcat();
        while (isOp("+") || isOp("-")) {
            const Token& t = next();
            e = binary(t.text, e, parseConcat(), t.line);
        }
        return e;
    }

    ExprPtr parseConcat()
    {
        ExprPtr e = parseMath2();
        while (isOp("~")) {
            const Token& t = next();
            e = binary("~", e, parseMath2(), t.line);
        }
        return e;
    }

    // Operators of this level group from the left, so "8 / 4 * 2" is (8 / 4) * 2.
    ExprPtr parseMath2()
    {
        ExprPtr e = parsePow();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            const Token& t = next();
            e = binary(t.text, e, parsePow(), t.line);
        }
        return e;
    }

    // Groups from the left as well: "2 ** 3 ** 2" is (2 ** 3) ** 2 = 64, where Python gives 512.
    // The sign binds tighter, so "-2 ** 2" is (-2) ** 2.
    ExprPtr parsePow()
    {
        ExprPtr e = parseUnary(true);
        while (isOp("**")) {
            const Token& t = next();
            e = binary("**", e, parseUnary(true), t.line);
        }
        return e;
    }

    ExprPtr parseUnary(bool withFilter)
    {
        const Nested nested(*this);
        ExprPtr e;
        if (isOp("-") || isOp("+")) {
            const Token& t = next();
            auto n = node(Expr::Kind::unary, t.line);
            n->name = t.text;
            // The operand is parsed without its filters, which then apply to the signed value:
            // "-5|abs" takes the absolute value of -5. Dots, indexes and calls still bind tighter
            // than the sign.
            n->args = {parseUnary(false)};
            e = n;
        } else {
            e = parsePostfix(parsePrimary());
        }
        return withFilter ? parseFilterExpr(e) : e;
    }

    ExprPtr parsePrimary()
    {
        const Token& t = peek();
        switch (t.type) {
        case Token::name: {
            ++pos_;
            // Made as a constant and turned into a name if the word is not a literal. Both
            // spellings of the literals count, so they cannot serve as variable names.
            auto c = node(Expr::Kind::constant, t.line);
            if (t.text == "true" || t.text == "True") c->value = Value::boolean(true);
            else if (t.text == "false" || t.text == "False") c->value = Value::boolean(false);
            else if (t.text == "none" || t.text == "None") c->value = Value::none();
            else {
                c->kind = Expr::Kind::name;
                c->name = t.text;
            }
            return c;
        }
        case Token::string: {
            std::string s;
            while (peek().type == Token::string) s += next().text;
            auto c = node(Expr::Kind::constant, t.line);
            c->value = Value::string(s);
            return c;
        }
        case Token::integer: {
            ++pos_;
            auto c = node(Expr::Kind::constant, t.line);
            c->value = Value::integer(t.i);
            return c;
        }
        case Token::real: {
            ++pos_;
            auto c = node(Expr::Kind::constant, t.line);
            c->value = Value::real(t.d);
            return c;
        }
        case Token::op:
            if (t.text == "(") {
                ++pos_;
                if (isOp(")")) {
                    ++pos_;
                    return node(Expr::Kind::tuple, t.line);
                }
                ExprPtr inner = parseExpression();
                // The comma makes the tuple and not the brackets: "(a)" is just a, "(a,)" a tuple
                // of one.
                if (isOp(",")) {
                    auto tup = node(Expr::Kind::tuple, t.line);
                    tup->args.push_back(inner);
                    while (isOp(",")) {
                        ++pos_;
                        if (isOp(")")) break;
                        tup->args.push_back(parseExpression());
                    }
                    inner = tup;
                }
                expectOp(")");
                return inner;
            }
            if (t.text == "[") {
                ++pos_;
                auto l = node(Expr::Kind::list, t.line);
                while (!isOp("]")) {
                    l->args.push_back(parseExpression());
                    if (!isOp(",")) break;
                    ++pos_;
                }
                expectOp("]");
                return l;
            }
            if (t.text == "{") {
                ++pos_;
                // Keys and values alternate in `args`, so two entries give four arguments.
                auto d = node(Expr::Kind::dict, t.line);
                while (!isOp("}")) {
                    d->args.push_back(parseExpression());
                    expectOp(":");
                    d->args.push_back(parseExpression());
                    if (!isOp(",")) break;
                    ++pos_;
                }
                expectOp("}");
                return d;
            }
            break;
        default: break;
        }
        // Reached by a token that cannot begin an expression, such as the closing delimiter of an
        // empty tag.
        fail("unexpected '" + t.text + "'");
    }

    // Appends to a node whose first argument is already the callee or the filtered value, so
    // positional arguments start at index 1.
    void callArguments(const std::shared_ptr<Expr>& call)
    {
        expectOp("(");
        while (!isOp(")")) {
            if (isOp("*") || isOp("**")) unsupported("*args in a call");
            // "==" is a token of its own, so "f(a == b)" is still read as a positional argument.
            if (peek().type == Token::name && isOp("=", 1)) {
                const std::string n = next().text;
                ++pos_;
                call->kwargs.emplace_back(n, parseExpression());
            } else {
                call->args.push_back(parseExpression());
            }
            if (!isOp(",")) break;
            ++pos_;
        }
        expectOp(")");
    }

    // Wraps `e` once per step, from left to right: "a.b[0](x)" is a call of the item 0 of the
    // attribute b of a.
    ExprPtr parsePostfix(ExprPtr e)
    {
        for (;;) {
            if (isOp(".")) {
                const int line = next().line;
                if (peek().type == Token::integer) {
                    // "x.0" means the same as "x[0]" and yields the same kind of node.
                    auto n = node(Expr::Kind::item, line);
                    auto idx = node(Expr::Kind::constant, line);
                    idx->value = Value::integer(next().i);
                    n->args = {e, idx};
                    e = n;
                } else {
                    auto n = node(Expr::Kind::attr, line);
                    n->name = nameToken();
                    n->args = {e};
                    e = n;
                }
            } else if (isOp("[")) {
                const int line = next().line;
                // Parts left out of a slice stay null: "x[1:]" gives start 1 with no stop or step,
                // and "x[::2]" gives only a step. An empty "[]" fails in `parseExpression`.
                ExprPtr start, stop, step;
                bool slice = false;
                if (!isOp(":")) start = parseExpression();
                if (isOp(":")) {
                    slice = true;
                    ++pos_;
                    if (!isOp("]") && !isOp(":")) stop = parseExpression();
                    if (isOp(":")) {
                        ++pos_;
                        if (!isOp("]")) step = parseExpression();
                    }
                }
                expectOp("]");
                auto n = node(slice ? Expr::Kind::slice : Expr::Kind::item, line);
                n->args = slice ? std::vector<ExprPtr>{e, start, stop, step} : std::vector<ExprPtr>{e, start};
                e = n;
            } else if (isOp("(")) {
                auto n = node(Expr::Kind::call, peek().line);
                n->args.push_back(e);
                callArguments(n);
                if (e->kind == Expr::Kind::attr && !kMethods.count(e->name)) unsupported("method '" + e->name + "'");
                e = n;
            } else {
                return e;
            }
        }
    }

    std::shared_ptr<Expr> filterNode(ExprPtr operand)
    {
        auto f = node(Expr::Kind::filter, peek().line);
        f->name = nameToken();
        // Dotted names are joined so that the refusal shows the full name; none of the supported
        // filters has a dot.
        while (isOp(".")) {
            ++pos_;
            f->name += "." + nameToken();
        }
        if (!kFilters.count(f->name)) unsupported("filter '" + f->name + "'");
        f->args.push_back(operand);
        if (isOp("(")) callArguments(f);
        return f;
    }

    // Applies filters and tests in the order written: "x|trim|upper" trims first and then changes
    // case.
    ExprPtr parseFilterExpr(ExprPtr e)
    {
        for (;;) {
            if (isOp("|")) {
                ++pos_;
                e = filterNode(e);
            } else if (isName("is")) {
                auto t = node(Expr::Kind::test, next().line);
                if (isName("not")) {
                    ++pos_;
                    t->negated = true;
                }
                if (peek().type == Token::name) t->name = next().text;
                else if (peek().type == Token::op) t->name = next().text;
                else fail("expected a test name");
                while (isOp(".")) {
                    ++pos_;
                    t->name += "." + nameToken();
                }
                if (!kTests.count(t->name)) unsupported("test '" + t->name + "'");
                t->args.push_back(e);
                if (isOp("(")) {
                    callArguments(t);
                } else {
                    const Token& a = peek();
                    // A test may take one argument without brackets, as in "x is divisibleby 3".
                    // The words listed here carry on the surrounding expression instead, so the
                    // `and` in "x is defined and y" is not taken as an argument.
                    const bool arg = (a.type == Token::name && a.text != "else" && a.text != "or" && a.text != "and"
                                      && a.text != "if" && a.text != "in" && a.text != "not" && a.text != "is")
                        || a.type == Token::string || a.type == Token::integer || a.type == Token::real || isOp("[") || isOp("{");
                    if (arg) t->args.push_back(parsePostfix(parsePrimary()));
                }
                e = t;
            } else if (isOp("(")) {
                // A call of what a filter or test returned; calls directly behind a primary were
                // already taken by `parsePostfix`.
                auto n = node(Expr::Kind::call, peek().line);
                n->args.push_back(e);
                callArguments(n);
                e = n;
            } else {
                return e;
            }
        }
    }

    // Calls of plain names must be functions we have: a global, a macro, or a name the
    // template assigns (a caller, a macro parameter).
    void checkCalls(const Body& body) const
    {
        // Reaches nested bodies and every expression a statement may hold. Most kinds of statement
        // leave some of these null, which `checkExpr` lets through.
        for (const auto& s : body) {
            checkExpr(s->expr);
            checkExpr(s->condition);
            checkExpr(s->attrTarget);
            for (const auto& [cond, b] : s->branches) {
                checkExpr(cond);
                checkCalls(b);
            }
            for (const auto& [_, e] : s->params) checkExpr(e);
            for (const auto& f : s->filters) checkExpr(f);
            checkCalls(s->body);
            checkCalls(s->elseBody);
        }
    }

    void checkExpr(const ExprPtr& e) const
    {
        if (!e) return;
        if (e->kind == Expr::Kind::call && e->args[0]->kind == Expr::Kind::name) {
            const std::string& n = e->args[0]->name;
            // The names form one set for the whole template, without scopes, so this proves only
            // that a name is assigned somewhere and not that it holds something callable. The
            // error uses the node's own line, because `fail` would report that of the eof token
            // now that parsing is over.
            if (!kGlobals.count(n) && !macros_.count(n) && !assigned_.count(n) && n != "caller")
                throw LlmTextError(file_ + ": chat template line " + std::to_string(e->line)
                                   + ": unsupported construct: function '" + n + "'");
        }
        for (const auto& a : e->args) checkExpr(a);
        for (const auto& [_, a] : e->kwargs) checkExpr(a);
    }

    // A pair of brackets costs three levels, one each in `parseExpression`, `parseNot` and
    // `parseUnary`. In a "{{ }}" outside of blocks, 32 nested pairs still parse and the 33rd
    // fails.
    static constexpr int kMaxNesting = 100;
    static constexpr size_t kMaxNodesPerTag = 4096;
    std::vector<Token> t_;
    size_t pos_ = 0;
    std::string file_;
    // Filled during parsing and read only by the final check of calls.
    std::set<std::string> macros_, assigned_;
    int nesting_ = 0;
    size_t nodes_ = 0;
};

}  // namespace

// The whole source is split into tokens before parsing starts, so a lexical error near the end is
// reported ahead of a grammar error near the top.
Body parseTemplate(const std::string& source, const std::string& fileName)
{
    return Parser(Lexer(source, fileName).run(), fileName).parse();
}

}  // namespace mb::llm::jinja
