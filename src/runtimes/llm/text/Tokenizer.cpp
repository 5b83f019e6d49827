/*
 * Loads tokenizer.json once into lookup tables, then turns text into ids and ids back into bytes.
 * Encoding cuts out raw added tokens, normalises the text between them, cuts out the normalised
 * added tokens, pre-tokenises what remains and runs BPE on each piece. Decoding looks up bytes
 * that load prepared per id, joins them and repairs the UTF-8. Load must have the vocabulary
 * before it can resolve merges, and the added tokens before it fills the decoded bytes. After that
 * the tables do not change; the word cache, behind its mutex, is the one thing encoding writes.
 */
#include "runtimes/llm/text/Tokenizer.h"

#include "runtimes/llm/text/JsonText.h"
#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/SnapshotJson.h"
#include "runtimes/llm/text/Utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <array>
#include <mutex>
#include <queue>
#include <unordered_map>

namespace mb::llm {

namespace {

// Serves both as the name opened in the snapshot folder and as the prefix of the messages from
// fail.
constexpr const char* kFile = "tokenizer.json";

[[noreturn]] void fail(const std::string& problem)
{
    throw LlmTextError(std::string(kFile) + ": " + problem);
}

std::string str(const JsonValue& v) { return v.stringOr(); }

// The GPT-2 byte alphabet: every byte as one printable code point.
std::array<char32_t, 256> byteToChar()
{
    std::array<char32_t, 256> map{};
    // Bytes without a printable form take code points from U+0100 up, in byte order: 0x00 becomes
    // U+0100 and the space 0x20 becomes U+0120, while 'A' stays U+0041. Since kept bytes lie below
    // U+0100, no two bytes share a code point and the map can be inverted.
    char32_t extra = 0x100;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        map[b] = printable ? static_cast<char32_t>(b) : extra++;
    }
    return map;
}

// A token's bytes from its byte-alphabet spelling; its own UTF-8 when it is not spelt in it.
std::string byteLevelBytes(const std::string& token)
{
    static const auto table = [] {
        std::unordered_map<char32_t, char> back;
        const auto fwd = byteToChar();
        for (int b = 0; b < 256; ++b) back[fwd[b]] = static_cast<char>(b);
        return back;
    }();
    std::string out;
    size_t p = 0;
    while (p < token.size()) {
        const auto it = table.find(utf8::next(token, p));
        // One character outside the alphabet makes the whole token count as plain text, so nothing
        // half converted is returned. "Ġhi" gives " hi", but a token holding a real space comes
        // back unchanged, because the alphabet spells the space as U+0120.
        if (it == table.end()) return token;
        out += it->second;
    }
    return out;
}

std::string replaceAll(const std::string& s, const std::string& from, const std::string& to)
{
    // An empty needle is found at every position without moving p, so the loop below would not
    // end.
    if (from.empty()) return s;
    std::string out;
    size_t p = 0;
    // The search goes on behind each replaced part and does not look at inserted text again: "aaa"
    // with "aa" replaced by "b" gives "ba".
    for (size_t q; (q = s.find(from, p)) != std::string::npos; p = q + from.size()) out.append(s, p, q - p).append(to);
    return out.append(s, p);
}

// Text as the reference reads it: each invalid UTF-8 sequence (the text comes as bytes, and a
// normaliser's from the file) is U+FFFD, so that the pattern's matches map back onto its bytes.
std::string validUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    utf8::appendValid(s, true, out);
    return out;
}

icu::UnicodeString toUnicode(std::string_view s)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string fromUnicode(const icu::UnicodeString& u)
{
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ICU's \s lacks some of the Unicode white space the reference regex engines treat as space.
std::string icuPattern(const std::string& pattern)
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // An escape is consumed as a pair, so an escaped backslash followed by a plain s is not
        // mistaken for \s. The property form also works inside a bracket: [^\s\p{L}] becomes
        // [^\p{White_Space}\p{L}].
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char c = pattern[i + 1];
            if (c == 's') out += "\\p{White_Space}";
            else if (c == 'S') out += "\\P{White_Space}";
            else { out += '\\'; out += c; }
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// A pattern from the file runs on ICU's backtracking matcher, where a pattern such as
// (\w+\s?)+$ takes time exponential in the text. ICU counts a match's work in units of some
// thousands of its steps (well under a millisecond each): a text may spend a hundred, and
// one more for every 32 UTF-16 units of it. The snapshots' own patterns spend about one per
// thousand, on any text.
constexpr int32_t kRegexTimeFloor = 100;
constexpr int32_t kRegexUnitsPerTime = 32;

// Where the pattern matches the text, as byte ranges; the matcher's error when it gives up
// (U_REGEX_TIME_OUT past its time, U_REGEX_STACK_OVERFLOW past its backtracking memory).
UErrorCode findMatches(const icu::RegexPattern& regex, const std::string& text, std::vector<std::pair<size_t, size_t>>& matches)
{
    // The text must be valid UTF-8. ICU puts U+FFFD in place of a bad sequence, which counts as
    // three bytes below and would shift each later offset; encode therefore runs validUtf8 before
    // pre-tokenising.
    const icu::UnicodeString u = toUnicode(text);
    // UTF-16 index → byte offset.
    std::vector<size_t> byteAt(u.length() + 1);
    // For "aé😀" the UTF-16 units start at bytes 0, 1, 3 and 3 and the end is 7: one byte for a,
    // two for é, and four for the surrogate pair, added at its second half.
    size_t b = 0;
    for (int32_t i = 0; i < u.length(); ++i) {
        byteAt[i] = b;
        const char16_t c = u.charAt(i);
        if (c >= 0xD800 && c <= 0xDBFF) b += 0;  // the pair's bytes are counted at its second half
        else if (c >= 0xDC00 && c <= 0xDFFF) b += 4;
        else b += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    byteAt[u.length()] = b;
    UErrorCode status = U_ZERO_ERROR;
    // The compiled pattern is shared between calls, while the matcher holds the state of one
    // search and so is made anew. It refers to u without copying it, so u has to outlive it.
    std::unique_ptr<icu::RegexMatcher> m(regex.matcher(u, status));
    if (U_FAILURE(status)) return status;
    // A text of 6400 units may spend 100 + 200 = 300, so the allowance grows in step with the
    // length while a short text still gets the floor.
    m->setTimeLimit(kRegexTimeFloor + u.length() / kRegexUnitsPerTime, status);
    while (U_SUCCESS(status) && m->find(status) && U_SUCCESS(status)) {
        const int32_t st = m->start(status), en = m->end(status);
        // Empty matches are dropped, as they would cut nothing out; ICU moves on by itself after
        // one, so the loop still ends.
        if (en > st) matches.emplace_back(byteAt[st], byteAt[en]);
    }
    return status;
}

// "the pre-tokeniser's regular expression "…" takes too long", naming the pattern as the file
// spells it (a long one cut short).
std::string regexProblem(const std::string& pattern, UErrorCode status)
{
    std::string shown;
    for (size_t p = 0; p < pattern.size();) {
        // Copies whole characters so that the cut cannot leave half of one in the message. The min
        // keeps a truncated last sequence inside the string.
        const size_t n = std::min(utf8::sequenceLength(static_cast<unsigned char>(pattern[p])), pattern.size() - p);
        if (shown.size() + n > 200) {
            shown += "…";
            break;
        }
        shown.append(pattern, p, n);
        p += n;
    }
    const std::string problem = status == U_REGEX_TIME_OUT ? "takes too long"
        : status == U_REGEX_STACK_OVERFLOW                ? "backtracks too deep"
                                                          : std::string("fails (") + u_errorName(status) + ")";
    return "the pre-tokeniser's regular expression \"" + shown + "\" " + problem;
}

// One step of normalisation, applied in list order. The Unicode forms use neither string, replace
// uses both, and prepend uses content alone.
struct Normalizer {
    enum Kind { nfc, nfd, nfkc, nfkd, replace, prepend } kind;
    std::string pattern, content;
};

// One splitting step, working on each piece the step before it left. A regex takes precedence over
// the literal; a byteLevel step without a regex does not split at all. The behavior says what
// becomes of the matched part.
struct PreTokenizer {
    enum Kind { split, byteLevel } kind;
    enum Behavior { isolated, removed, mergedWithPrevious, mergedWithNext } behavior = isolated;
    std::string literal;  // a String pattern
    std::string pattern;  // a Regex pattern as the file spells it, for messages
    std::shared_ptr<icu::RegexPattern> regex;  // the pattern compiled (shared read-only; each call makes its matcher)
    bool addPrefixSpace = false;
};

// The normalized flag decides which matcher load puts the token in, and so whether it is looked
// for before or after normalisation. lstrip and rstrip let a match swallow the white space beside
// it; singleWord refuses a match that touches a word byte.
struct AddedToken {
    int32_t id;
    std::string content;
    bool special, normalized, lstrip, rstrip, singleWord;
};

// Added tokens by their text: a byte trie for leftmost-longest matching.
class AddedTokenMatcher {
public:
    // Stores the index into Impl::added, not the token's id. When two tokens have the same text,
    // the one added later replaces the earlier index.
    void add(const AddedToken& t, int index)
    {
        int node = 0;
        for (unsigned char c : t.content) {
            auto& next = nodes_[node].next;
            auto it = next.find(c);
            if (it == next.end()) {
                nodes_.push_back({});
                // The push_back above may have moved the nodes, which leaves the reference `next`
                // dangling, so the child is inserted through nodes_[node] again.
                it = nodes_[node].next.emplace(c, static_cast<int>(nodes_.size() - 1)).first;
            }
            node = it->second;
        }
        // An empty token would end at the root and match everywhere without advancing, so it is
        // left out of the trie.
        if (!t.content.empty()) nodes_[node].token = index;
    }
    bool empty() const { return nodes_.size() == 1; }
    // Indices of the tokens that start at `pos`, longest first.
    void matchesAt(std::string_view text, size_t pos, std::vector<int>& out) const
    {
        out.clear();
        int node = 0;
        for (size_t i = pos; i < text.size(); ++i) {
            const auto it = nodes_[node].next.find(static_cast<unsigned char>(text[i]));
            if (it == nodes_[node].next.end()) break;
            node = it->second;
            if (nodes_[node].token >= 0) out.push_back(nodes_[node].token);
        }
        // The walk meets shorter tokens first. With "<a" and "<a>" both added, the text "<a>x"
        // collects "<a" and then "<a>", and the reversal puts "<a>" in front for the caller to try
        // first.
        std::reverse(out.begin(), out.end());
    }

private:
    // A token of -1 marks a node that longer tokens pass through but where none ends.
    struct Node {
        std::unordered_map<unsigned char, int> next;
        int token = -1;
    };
    std::vector<Node> nodes_{Node{}};
};

// Merge ranks by token pair, in one flat table: hundreds of thousands of entries load and
// look up without a node each.
class MergeTable {
public:
    // One slot of the table: the packed pair, its place in the merge list and the id of the joined
    // token.
    struct Entry {
        uint64_t key = kEmpty;
        int32_t rank = 0, merged = 0;
    };
    void reserve(size_t n)
    {
        size_t capacity = 16;
        while (capacity < n * 2) capacity *= 2;
        // Replaces the whole table, so entries must be moved out beforehand, as grow does. The
        // capacity is a power of two, which mask_ relies on, and at least twice n: reserve(256)
        // gives 512 slots.
        slots_.assign(capacity, Entry{});
        mask_ = capacity - 1;
    }
    // A pair listed twice keeps its last rank, as the reference implementations do.
    void add(int32_t left, int32_t right, int32_t rank, int32_t merged)
    {
        // Growing before more than half the slots are taken keeps an empty slot in the table, and
        // the probing loops here and in find need one to stop at. It also allocates the first
        // slots when nothing was reserved.
        if (count_ * 2 >= slots_.size()) grow();
        const uint64_t key = pack(left, right);
        for (size_t i = slot(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) {
                slots_[i] = {key, rank, merged};
                return;
            }
            if (slots_[i].key == kEmpty) {
                slots_[i] = {key, rank, merged};
                ++count_;
                return;
            }
        }
    }
    const Entry* find(int32_t left, int32_t right) const
    {
        // Without slots there is nothing to probe: mask_ is 0 and the loop would read slots_[0] of
        // an empty vector.
        if (slots_.empty()) return nullptr;
        const uint64_t key = pack(left, right);
        for (size_t i = slot(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i];
            if (slots_[i].key == kEmpty) return nullptr;
        }
    }

private:
    // Equals pack(-1, -1). Load refuses negative ids, so no real pair takes this value.
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    // The casts to uint32_t keep a negative id's sign bits from spilling into the other half. The
    // pair (1, 2) packs to 0x100000002.
    static uint64_t pack(int32_t a, int32_t b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }
    // The low bits of the product depend on the right id alone, so the index is taken from higher
    // bits, where the left id can have an influence.
    size_t slot(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> 17) & mask_; }
    void grow()
    {
        std::vector<Entry> old = std::move(slots_);
        reserve(std::max<size_t>(count_ * 2, 16));
        // Each add below counts its entry again, so the count has to restart. The new table has
        // room for four times the entries, so these adds cannot set off another grow: 256 entries
        // in 512 slots move to 1024.
        count_ = 0;
        for (const auto& e : old)
            if (e.key != kEmpty) add(int32_t(e.key >> 32), int32_t(uint32_t(e.key)), e.rank, e.merged);
    }
    std::vector<Entry> slots_;
    size_t mask_ = 0, count_ = 0;
};

struct Piece {
    std::string text;
    int32_t addedId = -1;  // an added token, not tokenised further
};

// Works on single bytes, so each byte of a non-ASCII character counts as part of a word: a
// singleWord token right after "é" is refused.
bool isWordByte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_'; }

}  // namespace

// The tables behind a Tokenizer. Load fills them and they are then read through const methods, so
// threads can encode at the same time; state written later needs a lock, as the cache has. idText
// and idBytes each hold vocabSize entries, which the bounds checks of the accessors rely on.
struct Tokenizer::Impl {
    std::vector<Normalizer> normalizers;
    std::vector<PreTokenizer> preTokenizers;
    bool byteLevel = false;
    bool byteFallback = false;
    bool fuseUnk = false;
    bool ignoreMerges = false;
    std::optional<int32_t> unkId;

    std::unordered_map<std::string, int32_t> byteVocab;  // with the byte alphabet: by the bytes BPE builds
    std::unordered_map<std::string, int32_t> byText;  // the model's vocabulary by its stored spelling
    std::unordered_map<std::string, int32_t> addedByText;

    // The vocabulary as BPE looks symbols up.
    const std::unordered_map<std::string, int32_t>& vocab() const { return byteLevel ? byteVocab : byText; }
    MergeTable merges;
    std::array<int32_t, 256> byteIds{};  // byte-alphabet ids, or byte-fallback ids; -1 when absent

    std::vector<AddedToken> added;
    std::unordered_map<int32_t, int> addedById;
    AddedTokenMatcher rawMatcher, normalizedMatcher;

    std::vector<std::string> idText;  // stored spelling
    std::vector<std::string> idBytes;  // what decoding gives
    // The highest id plus one, counting ids that no token uses.
    size_t vocabSize = 0;

    mutable std::mutex cacheMutex;
    mutable std::unordered_map<std::string, std::vector<int32_t>> cache;

    using SpecialFilter = std::function<bool(size_t begin, size_t end)>;

    void splitAdded(std::string_view text, const AddedTokenMatcher& matcher, const SpecialFilter& allowSpecial,
                    size_t offset, std::vector<Piece>& out) const;
    std::string normalize(std::string s) const;
    std::vector<std::string> preTokenize(std::string s) const;
    void bpe(const std::string& word, std::vector<int32_t>& ids) const;
    void bpeUncached(const std::string& word, std::vector<int32_t>& ids) const;
    std::vector<int32_t> encode(std::string_view text, const SpecialFilter& allowSpecial) const;
};

void Tokenizer::Impl::splitAdded(std::string_view text, const AddedTokenMatcher& matcher,
                                 const SpecialFilter& allowSpecial, size_t offset, std::vector<Piece>& out) const
{
    if (matcher.empty()) {
        out.push_back({std::string(text)});
        return;
    }
    std::vector<int> candidates;
    // Text from segmentStart to pos has been scanned but not yet handed out. For "hi <x> yo" with
    // an lstrip token "<x>", the match at 3 reaches back to 2, and the pieces are "hi", the token
    // and " yo".
    size_t segmentStart = 0, pos = 0;
    while (pos < text.size()) {
        matcher.matchesAt(text, pos, candidates);
        const AddedToken* hit = nullptr;
        // A longer candidate that is refused does not end the search: the next shorter token
        // starting here gets its turn, and if none is accepted the scan moves on by one byte.
        for (int c : candidates) {
            const AddedToken& t = added[c];
            const size_t end = pos + t.content.size();
            if (t.special && !allowSpecial(offset + pos, offset + end)) continue;
            if (t.singleWord && ((pos > 0 && isWordByte(text[pos - 1])) || (end < text.size() && isWordByte(text[end]))))
                continue;
            hit = &t;
            break;
        }
        if (!hit) {
            ++pos;
            continue;
        }
        size_t begin = pos, end = pos + hit->content.size();
        // Reaches back no further than segmentStart, so it cannot take white space that the
        // previous token already swallowed. The white space taken on either side ends up in no
        // piece and yields no ids.
        if (hit->lstrip)
            while (begin > segmentStart && std::isspace(static_cast<unsigned char>(text[begin - 1]))) --begin;
        if (hit->rstrip)
            while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (begin > segmentStart) out.push_back({std::string(text.substr(segmentStart, begin - segmentStart))});
        out.push_back({hit->content, hit->id});
        segmentStart = pos = end;
    }
    if (segmentStart < text.size()) out.push_back({std::string(text.substr(segmentStart))});
}

std::string Tokenizer::Impl::normalize(std::string s) const
{
    // Each step works on the output of the one before, so their order matters. Prepend "▁"
    // followed by Replace " " with "▁" turns "a b" into "▁a▁b".
    for (const auto& n : normalizers) {
        switch (n.kind) {
        case Normalizer::nfc:
        case Normalizer::nfd:
        case Normalizer::nfkc:
        case Normalizer::nfkd: {
            UErrorCode status = U_ZERO_ERROR;
            // ICU owns these instances and shares them, so the pointer must not be deleted.
            const icu::Normalizer2* norm = n.kind == Normalizer::nfc ? icu::Normalizer2::getNFCInstance(status)
                : n.kind == Normalizer::nfd                         ? icu::Normalizer2::getNFDInstance(status)
                : n.kind == Normalizer::nfkc                        ? icu::Normalizer2::getNFKCInstance(status)
                                                                    : icu::Normalizer2::getNFKDInstance(status);
            if (U_FAILURE(status)) throw LlmTextError("Unicode normalisation is not available");
            const icu::UnicodeString u = toUnicode(s);
            // Text already in the wanted form, the common case for NFC, skips the conversion back
            // to UTF-8. If the check itself fails, the text is normalised with a fresh status.
            if (norm->isNormalized(u, status) && U_SUCCESS(status)) break;
            status = U_ZERO_ERROR;
            s = fromUnicode(norm->normalize(u, status));
            break;
        }
        case Normalizer::replace: s = replaceAll(s, n.pattern, n.content); break;
        case Normalizer::prepend:
            // Empty text stays empty, so the prefix does not turn into a token of its own.
            if (!s.empty()) s = n.content + s;
            break;
        }
    }
    return s;
}

std::vector<std::string> Tokenizer::Impl::preTokenize(std::string s) const
{
    // Starts with the whole text as one piece; each step cuts the pieces further and does not join
    // any again.
    std::vector<std::string> pieces{std::move(s)};
    for (const auto& step : preTokenizers) {
        std::vector<std::string> next;
        for (auto& piece : pieces) {
            if (step.kind == PreTokenizer::byteLevel) {
                // The byte alphabet itself is applied by the vocabulary lookup.
                if (step.addPrefixSpace && (piece.empty() || piece[0] != ' ')) piece.insert(piece.begin(), ' ');
                if (!step.regex) {
                    next.push_back(std::move(piece));
                    continue;
                }
            }
            // Matches as byte ranges of the piece.
            std::vector<std::pair<size_t, size_t>> matches;
            if (step.regex) {
                // A matcher that gave up may have found some matches already. Throwing keeps a
                // half-split text from producing ids that differ from the model's.
                if (const UErrorCode status = findMatches(*step.regex, piece, matches); U_FAILURE(status))
                    fail(regexProblem(step.pattern, status) + " on a text of " + std::to_string(piece.size()) + " bytes");
            } else {
                for (size_t p = 0; !step.literal.empty() && (p = piece.find(step.literal, p)) != std::string::npos;
                     p += step.literal.size())
                    matches.emplace_back(p, p + step.literal.size());
            }
            // The start of the part not yet handed out. Matches come in ascending order without
            // overlap, so each substr below has a length of zero or more.
            size_t prev = 0;
            // Drops the empty strings that arise when a match starts the piece or follows directly
            // on another.
            auto emit = [&next](std::string s) {
                if (!s.empty()) next.push_back(std::move(s));
            };
            // With "-" as the pattern, "a-b" becomes "a", "-", "b" when isolated, "a", "b" when
            // removed, "a-", "b" when merged with the previous part and "a", "-b" when merged with
            // the next. In the last case prev stays at the start of the match, so the match leads
            // the following part.
            for (const auto& [st, en] : matches) {
                switch (step.behavior) {
                case PreTokenizer::isolated:
                    emit(piece.substr(prev, st - prev));
                    emit(piece.substr(st, en - st));
                    prev = en;
                    break;
                case PreTokenizer::removed:
                    emit(piece.substr(prev, st - prev));
                    prev = en;
                    break;
                case PreTokenizer::mergedWithPrevious:
                    emit(piece.substr(prev, en - prev));
                    prev = en;
                    break;
                case PreTokenizer::mergedWithNext:
                    emit(piece.substr(prev, st - prev));
                    prev = st;
                    break;
                }
            }
            // The text behind the last match, or the whole piece when nothing matched.
            emit(piece.substr(prev));
        }
        pieces = std::move(next);
    }
    return pieces;
}

void Tokenizer::Impl::bpe(const std::string& word, std::vector<int32_t>& ids) const
{
    // A word that is a vocabulary entry as a whole takes its id directly, even where the merges
    // would not have built it. Other words still go through the merges.
    if (ignoreMerges) {
        if (const auto it = vocab().find(word); it != vocab().end()) {
            ids.push_back(it->second);
            return;
        }
    }
    // Short words repeat; one long segment (SentencePiece-style text) rarely does.
    const bool cacheable = word.size() <= 64;
    if (cacheable) {
        // The lock is released before the merging, so one slow word does not hold up other
        // threads. Two threads may then work out the same word; both get the same ids, and emplace
        // keeps the first.
        std::lock_guard lock(cacheMutex);
        if (const auto it = cache.find(word); it != cache.end()) {
            ids.insert(ids.end(), it->second.begin(), it->second.end());
            return;
        }
    }
    std::vector<int32_t> out;
    bpeUncached(word, out);
    ids.insert(ids.end(), out.begin(), out.end());
    if (cacheable) {
        std::lock_guard lock(cacheMutex);
        // Bounds the memory by dropping everything at once, which needs no record of use. The
        // words seen next simply fill the cache again.
        if (cache.size() > 100000) cache.clear();
        cache.emplace(word, std::move(out));
    }
}

void Tokenizer::Impl::bpeUncached(const std::string& word, std::vector<int32_t>& ids) const
{
    // Symbols form a linked list through indices into syms, so a merge relinks neighbours without
    // moving elements. The value -1 means no neighbour.
    struct Symbol {
        int32_t id;
        int prev, next;
    };
    std::vector<Symbol> syms;
    auto push = [&syms](int32_t id) {
        const int i = static_cast<int>(syms.size());
        syms.push_back({id, i - 1, i + 1});
    };
    bool lastWasUnk = false;
    for (size_t p = 0; p < word.size();) {
        // With the byte alphabet each byte is a symbol; otherwise each UTF-8 character is, with
        // the min keeping a truncated last one inside the word.
        const size_t n = byteLevel ? 1 : std::min(utf8::sequenceLength(static_cast<unsigned char>(word[p])), word.size() - p);
        const std::string_view ch(word.data() + p, n);
        p += n;
        int32_t id = -1;
        if (byteLevel) id = byteIds[static_cast<unsigned char>(ch[0])];
        else if (const auto it = byText.find(std::string(ch)); it != byText.end()) id = it->second;
        if (id >= 0) {
            push(id);
            lastWasUnk = false;
            continue;
        }
        // All bytes of the character must have ids before the first is pushed, so a character is
        // not half spelt out. An "é" missing from the vocabulary becomes the ids of <0xC3> and
        // <0xA9>.
        if (byteFallback && std::all_of(ch.begin(), ch.end(), [this](char c) { return byteIds[static_cast<unsigned char>(c)] >= 0; })) {
            for (char c : ch) push(byteIds[static_cast<unsigned char>(c)]);
            lastWasUnk = false;
            continue;
        }
        // With fuseUnk, a run of unknown characters gives a single unknown id, and a known
        // character or byte fallback in between starts a new run. Without an unknown token such
        // characters add no id.
        if (unkId) {
            if (!(fuseUnk && lastWasUnk)) push(*unkId);
            lastWasUnk = true;
        }
    }
    if (syms.empty()) return;
    // push linked each symbol to the index after it, which for the last one does not exist.
    syms.back().next = -1;

    // A possible merge with both ids as they were when it was queued. Entries are not removed when
    // a neighbour changes; the ids let the loop notice that later.
    struct Candidate {
        int32_t rank;
        int pos;
        int32_t left, right, merged;
        // Together with std::greater this brings up the lowest rank first and, at equal rank, the
        // leftmost position.
        bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    // Queues the pair starting at i if the merge table has it. It accepts -1, so callers can pass
    // the prev of the first symbol unchecked.
    auto consider = [&](int i) {
        if (i < 0 || syms[i].next < 0) return;
        const int j = syms[i].next;
        if (const auto* m = merges.find(syms[i].id, syms[j].id)) queue.push({m->rank, i, syms[i].id, syms[j].id, m->merged});
    };
    for (int i = 0; i < static_cast<int>(syms.size()); ++i) consider(i);
    std::vector<bool> gone(syms.size(), false);
    while (!queue.empty()) {
        const Candidate c = queue.top();
        queue.pop();
        // Skips outdated entries. In "a b c" with (a, b) ranked 0 and (b, c) ranked 1, merging a
        // and b marks b as gone, and the queued (b, c) is dropped here. When both ids still match,
        // the entry is valid, as equal ids mean the same rank.
        if (gone[c.pos] || syms[c.pos].id != c.left) continue;
        const int j = syms[c.pos].next;
        if (j < 0 || syms[j].id != c.right) continue;
        syms[c.pos].id = c.merged;
        syms[c.pos].next = syms[j].next;
        // Without this back link, a later merge at the following symbol would offer the pair to
        // the absorbed symbol.
        if (syms[j].next >= 0) syms[syms[j].next].prev = c.pos;
        gone[j] = true;
        // The merged symbol has a new id, so the pairs on both its sides are new and may rank
        // lower than anything still queued.
        consider(syms[c.pos].prev);
        consider(c.pos);
    }
    // Symbol 0 is the head throughout, because a merge keeps the left symbol and absorbs the right
    // one.
    for (int i = 0; i >= 0; i = syms[i].next) ids.push_back(syms[i].id);
}

std::vector<int32_t> Tokenizer::Impl::encode(std::string_view text, const SpecialFilter& allowSpecial) const
{
    std::vector<Piece> raw;
    // Runs on the caller's own bytes, so the positions given to allowSpecial are offsets into the
    // original text, which encodePrompt compares with its ranges.
    splitAdded(text, rawMatcher, allowSpecial, 0, raw);
    std::vector<int32_t> ids;
    // Normalised added tokens are matched after normalisation, where special-token checks
    // no longer know the original offsets: those never count as trusted.
    const SpecialFilter never = [](size_t, size_t) { return false; };
    for (const auto& piece : raw) {
        if (piece.addedId >= 0) {
            ids.push_back(piece.addedId);
            continue;
        }
        std::vector<Piece> normalized;
        splitAdded(validUtf8(normalize(piece.text)), normalizedMatcher, never, 0, normalized);
        for (const auto& n : normalized) {
            if (n.addedId >= 0) {
                ids.push_back(n.addedId);
                continue;
            }
            // Ids are appended in text order, and no merge crosses from one word or added token to
            // the next.
            for (const auto& word : preTokenize(n.text)) bpe(word, ids);
        }
    }
    return ids;
}

namespace {

std::vector<Normalizer> parseNormalizer(const JsonValue& o)
{
    std::vector<Normalizer> out;
    if (o.isNull()) return out;
    const std::string type = str(o["type"]);
    if (type == "Sequence") {
        // Nested sequences are flattened in file order, so normalize needs a single plain list.
        for (const auto& n : o["normalizers"].items) {
            auto inner = parseNormalizer(n);
            out.insert(out.end(), inner.begin(), inner.end());
        }
    } else if (type == "NFC") out.push_back({Normalizer::nfc, {}, {}});
    else if (type == "NFD") out.push_back({Normalizer::nfd, {}, {}});
    else if (type == "NFKC") out.push_back({Normalizer::nfkc, {}, {}});
    else if (type == "NFKD") out.push_back({Normalizer::nfkd, {}, {}});
    else if (type == "Replace") {
        const JsonValue& pattern = o["pattern"];
        if (!pattern.contains("String")) fail("unsupported normalizer Replace with a regular expression");
        out.push_back({Normalizer::replace, str(pattern["String"]), str(o["content"])});
        // Also catches a "String" that is not a string, since str turns that into an empty one.
        if (out.back().pattern.empty()) fail("normalizer Replace with an empty pattern");
    } else if (type == "Prepend") out.push_back({Normalizer::prepend, {}, str(o["prepend"])});
    else fail("unsupported normalizer '" + type + "'");
    return out;
}

std::shared_ptr<icu::RegexPattern> compileRegex(const std::string& pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // The pattern is translated for ICU first. The shared_ptr owns the result, so every exit path
    // frees it.
    std::shared_ptr<icu::RegexPattern> regex(icu::RegexPattern::compile(toUnicode(icuPattern(pattern)), 0, where, status));
    if (U_FAILURE(status)) fail("the pre-tokeniser's regular expression does not compile (" + std::string(u_errorName(status)) + ")");
    return regex;
}

// Text as dictations bring it (sentences, numbers, other scripts) and long runs of one kind
// of character, on which a pattern that backtracks without bound shows it.
const std::string& sampleText()
{
    static const std::string text = [] {
        std::string s;
        for (int i = 0; i < 8; ++i)
            s += "So, um, I think we should move the meeting to Thursday at 10:30 — if that's OK with everyone? "
                 "Let's say 3 items: budget, hiring and the Q3 roadmap.\n\n";
        s += "Café naïve, Zürich und São Paulo. Ελληνικά, Русский. 我们今天去北京。 مرحبا 😀👍🏽\n";
        // Each run of 64 equal strings is followed by "x" and a line break, so a pattern that
        // needs something else behind the run has to back up through it.
        for (const char* run : {"a", " ", "1", ".", "\n", "\t", "é"}) {
            for (int i = 0; i < 64; ++i) s += run;
            s += "x\n";
        }
        return s;
    }();
    return text;
}

void parsePreTokenizer(const JsonValue& o, std::vector<PreTokenizer>& out)
{
    if (o.isNull()) return;
    const std::string type = str(o["type"]);
    if (type == "Sequence") {
        // Nested steps go to the same list, so their order in the file is the order in which they
        // run.
        for (const auto& p : o["pretokenizers"].items) parsePreTokenizer(p, out);
    } else if (type == "Split") {
        PreTokenizer p{PreTokenizer::split, PreTokenizer::isolated, {}, {}, {}, false};
        const JsonValue& pattern = o["pattern"];
        if (pattern.contains("Regex")) {
            p.pattern = str(pattern["Regex"]);
            p.regex = compileRegex(p.pattern);
            // One that outruns its limit on dictated text would fail request after request.
            std::vector<std::pair<size_t, size_t>> matches;
            if (const UErrorCode status = findMatches(*p.regex, sampleText(), matches); U_FAILURE(status))
                fail(regexProblem(p.pattern, status) + " on a sample of dictated text");
        } else if (pattern.contains("String")) p.literal = str(pattern["String"]);
        else fail("pre-tokeniser Split without a pattern");
        if (o["invert"].boolOr(false)) fail("unsupported pre-tokeniser Split with invert");
        const std::string b = str(o["behavior"]);
        if (b == "Isolated") p.behavior = PreTokenizer::isolated;
        else if (b == "Removed") p.behavior = PreTokenizer::removed;
        else if (b == "MergedWithPrevious") p.behavior = PreTokenizer::mergedWithPrevious;
        else if (b == "MergedWithNext") p.behavior = PreTokenizer::mergedWithNext;
        else fail("unsupported pre-tokeniser Split behaviour '" + b + "'");
        out.push_back(std::move(p));
    } else if (type == "ByteLevel") {
        PreTokenizer p{PreTokenizer::byteLevel, PreTokenizer::isolated, {}, {}, {}, false};
        p.addPrefixSpace = o["add_prefix_space"].boolOr(false);
        // The split is on unless the file turns it off. Without it the step leaves p.regex null,
        // and preTokenize passes its pieces on whole.
        if (o["use_regex"].boolOr(true)) {
            // "it's 42 ok" splits into "it", "'s", " 42" and " ok". In "a  b" the \s+(?!\S) branch
            // backs off to the first space, so the second stays with the word: "a", " ", " b".
            p.pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
            p.regex = compileRegex(p.pattern);
        }
        out.push_back(std::move(p));
    } else {
        fail("unsupported pre_tokenizer '" + type + "'");
    }
}

// The decoder as a per-token rewrite: the kinds real tokenizers use act on each token alone.
struct Decoder {
    // Collected from all nested decoders. Load applies them in a fixed order: a byte token first,
    // then the replacements as listed, then the byte alphabet.
    bool byteLevel = false, byteFallback = false;
    std::vector<std::pair<std::string, std::string>> replacements;
};

void parseDecoder(const JsonValue& o, Decoder& d)
{
    if (o.isNull()) return;
    // Fuse is accepted without setting anything, because decode joins the bytes of all tokens
    // anyway.
    const std::string type = str(o["type"]);
    if (type == "Sequence") {
        for (const auto& x : o["decoders"].items) parseDecoder(x, d);
    } else if (type == "ByteLevel") d.byteLevel = true;
    else if (type == "ByteFallback") d.byteFallback = true;
    else if (type == "Fuse") {
    } else if (type == "Replace") {
        const JsonValue& pattern = o["pattern"];
        if (!pattern.contains("String")) fail("unsupported decoder Replace with a regular expression");
        d.replacements.emplace_back(str(pattern["String"]), str(o["content"]));
    } else {
        fail("unsupported decoder '" + type + "'");
    }
}

std::optional<int> byteFallbackValue(const std::string& token)
{
    // Accepts the spelling that load looks for when it fills byteIds: six characters with
    // upper-case hex digits. "<0x0A>" gives 0 * 16 + 10 = 10, while "<0x0a>" is treated as
    // ordinary text.
    if (token.size() != 6 || token.compare(0, 3, "<0x") != 0 || token[5] != '>') return std::nullopt;
    int v = 0;
    for (int i = 3; i < 5; ++i) {
        const char c = token[i];
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined where Impl is complete, because deleting it through the unique_ptr needs the full type.
Tokenizer::~Tokenizer() = default;

std::shared_ptr<const Tokenizer> Tokenizer::load(const std::filesystem::path& snapshotDir)
{
    auto text = readTextFile(snapshotDir / kFile);
    if (!text) fail("missing from the model folder");
    auto impl = std::make_unique<Impl>();

    // The vocabulary and the merges are read entry by entry; the rest as a tree.
    JsonText json(std::move(*text), kFile);
    JsonValue root, model;
    std::vector<std::pair<int32_t, std::string>> entries;
    // Merges are resolved as they are read when the vocabulary came first (as written by the
    // tokenizers library); otherwise kept and resolved after it.
    std::vector<std::pair<std::string, std::string>> mergeList;
    // The number of merges met so far. It is both the rank of the next one, lower ranks being
    // merged first, and its number in error messages.
    size_t mergeCount = 0;
    std::string joined;
    // Grown as the merges come: a small tokenizer does not pay for a large table.
    impl->merges.reserve(1 << 8);
    auto resolveMerge = [&](std::string_view left, std::string_view right, size_t rank) {
        joined.assign(left).append(right);
        // Both sides and their joined text must be vocabulary entries: a merge of "h" and "e"
        // needs "he" as well. The lookup uses the stored spelling, which merges share with the
        // vocabulary.
        const auto a = impl->byText.find(std::string(left)), b = impl->byText.find(std::string(right)),
                   ab = impl->byText.find(joined);
        if (a == impl->byText.end() || b == impl->byText.end() || ab == impl->byText.end())
            fail("merge " + std::to_string(rank) + " names a token missing from the vocabulary");
        impl->merges.add(a->second, b->second, static_cast<int32_t>(rank), ab->second);
    };
    auto addMerge = [&](std::string_view left, std::string_view right) {
        // No entries yet means the vocabulary has not been read, so the texts are copied and wait
        // for it.
        if (entries.empty()) mergeList.emplace_back(left, right);
        else resolveMerge(left, right, mergeCount);
        ++mergeCount;
    };
    bool hasModel = false;
    using simdjson::ondemand::json_type;
    json.read([&](simdjson::ondemand::document& document) {
        if (document.type() != json_type::object) fail("not a JSON object");
        for (auto member : document.get_object()) {
            const std::string_view key = member.unescaped_key();
            simdjson::ondemand::value value = member.value();
            if (key != "model") {
                root.keys.emplace_back(key);
                root.items.push_back(readTree(value));
                continue;
            }
            hasModel = true;
            if (value.type() != json_type::object) fail("the model section is not an object");
            for (auto part : value.get_object()) {
                const std::string_view field = part.unescaped_key();
                simdjson::ondemand::value section = part.value();
                const json_type kind = section.type();
                if (field == "vocab" && kind == json_type::object) {
                    for (auto entry : section.get_object()) {
                        // Copied before the value is read, because both the map and the entries
                        // need a string of their own that outlives the parser.
                        std::string token(std::string_view(entry.unescaped_key()));
                        simdjson::ondemand::value id = entry.value();
                        if (id.type() != json_type::number) fail("vocabulary entry with an invalid id");
                        const double d = id.get_double();
                        // The range is tested first, since converting a double outside int32_t is
                        // undefined. The last test refuses fractions: 1.5 becomes 1 and differs.
                        if (d < 0 || d > 2e9 || d != static_cast<int32_t>(d)) fail("vocabulary entry with an invalid id");
                        // The map copies the token and the next line moves it away, so the two
                        // must stay in this order. A token listed twice keeps its first id in the
                        // map.
                        impl->byText.emplace(token, static_cast<int32_t>(d));
                        entries.emplace_back(static_cast<int32_t>(d), std::move(token));
                    }
                } else if (field == "merges" && kind == json_type::array) {
                    for (auto element : section.get_array()) {
                        auto at = [&mergeCount] { return "merge " + std::to_string(mergeCount) + " is not two tokens"; };
                        simdjson::ondemand::value merge = element.value();
                        const json_type shape = merge.type();
                        if (shape == json_type::string) {
                            const std::string_view m = merge.get_string();
                            // The search starts at 1 so that a left side beginning with a space is
                            // not taken as empty: "h e" gives "h" and "e", and two spaces followed
                            // by "a" give " " and "a".
                            const size_t space = m.find(' ', 1);
                            if (space == std::string_view::npos) fail(at());
                            addMerge(m.substr(0, space), m.substr(space + 1));
                        } else if (shape == json_type::array) {
                            std::string_view pair[2];
                            size_t n = 0;
                            for (auto side : merge.get_array()) {
                                simdjson::ondemand::value token = side.value();
                                // The test for n == 2 comes before the write and keeps a third
                                // element from landing outside pair.
                                if (token.type() != json_type::string || n == 2) fail(at());
                                pair[n++] = token.get_string();
                            }
                            if (n != 2) fail(at());
                            addMerge(pair[0], pair[1]);
                        } else {
                            fail(at());
                        }
                    }
                } else {
                    // Anything else in the section becomes part of the tree, including a vocab or
                    // merges of another JSON type.
                    model.keys.emplace_back(field);
                    model.items.push_back(readTree(section));
                }
            }
        }
    });
    root.type = model.type = JsonValue::object;
    if (!hasModel) fail("no model section");

    // A file that gives no type is read as BPE; a type that is not a string becomes empty and is
    // refused.
    const std::string type = model.contains("type") ? str(model["type"]) : "BPE";
    if (type != "BPE") fail("unsupported model type '" + type + "'");
    if (model["dropout"].isNumber() && model["dropout"].num != 0) fail("unsupported BPE dropout");
    if (!model["continuing_subword_prefix"].stringOr().empty() || !model["end_of_word_suffix"].stringOr().empty())
        fail("unsupported BPE subword prefix or suffix");
    impl->byteFallback = model["byte_fallback"].boolOr(false);
    impl->fuseUnk = model["fuse_unk"].boolOr(false);
    impl->ignoreMerges = model["ignore_merges"].boolOr(false);

    impl->normalizers = parseNormalizer(root["normalizer"]);
    parsePreTokenizer(root["pre_tokenizer"], impl->preTokenizers);
    // The pre-tokenisers decide how the vocabulary is keyed, so they have to be parsed before the
    // maps below are filled. The ByteLevel decoder is a separate setting that affects decoding
    // alone.
    impl->byteLevel = std::any_of(impl->preTokenizers.begin(), impl->preTokenizers.end(),
                                  [](const PreTokenizer& p) { return p.kind == PreTokenizer::byteLevel; });
    Decoder decoder;
    parseDecoder(root["decoder"], decoder);

    if (entries.empty()) fail("the model has no vocabulary");
    int32_t maxId = -1;
    for (const auto& o : root["added_tokens"].items) {
        const double d = o["id"].isNumber() ? o["id"].num : -1;
        if (d < 0 || d > 2e9 || d != static_cast<int32_t>(d) || !o["content"].isString())
            fail("added token without an id or content");
        const bool special = o["special"].boolOr(false);
        // Without a "normalized" entry, special tokens are matched in the raw text and the others
        // after normalisation.
        impl->added.push_back({static_cast<int32_t>(d), str(o["content"]), special, o["normalized"].boolOr(!special),
                               o["lstrip"].boolOr(false), o["rstrip"].boolOr(false), o["single_word"].boolOr(false)});
    }
    for (const auto& [id, _] : entries) maxId = std::max(maxId, id);
    for (const auto& t : impl->added) maxId = std::max(maxId, t.id);
    // Ids 0, 1 and 5 give a size of 6; ids 2 to 4 then have empty text and bytes. Added tokens
    // count too, as their ids often lie above the vocabulary.
    impl->vocabSize = static_cast<size_t>(maxId) + 1;
    impl->idText.resize(impl->vocabSize);
    impl->idBytes.resize(impl->vocabSize);
    impl->byteIds.fill(-1);
    // Without the byte alphabet the vocabulary's spelling is what BPE builds: one map serves both.
    if (impl->byteLevel) impl->byteVocab.reserve(entries.size());
    for (auto& [id, text] : entries) {
        // Keyed by real bytes, so bpe can look up a word without spelling it in the alphabet. It
        // has to come before the move below empties the text.
        if (impl->byteLevel) impl->byteVocab.emplace(byteLevelBytes(text), id);
        impl->idText[id] = std::move(text);
    }
    // Swapping with an empty vector gives the memory back now, where clear would keep it until
    // load returns.
    std::vector<std::pair<int32_t, std::string>>().swap(entries);
    if (impl->byteLevel) {
        for (int b = 0; b < 256; ++b)
            if (const auto it = impl->byteVocab.find(std::string(1, static_cast<char>(b))); it != impl->byteVocab.end())
                impl->byteIds[b] = it->second;
    } else if (impl->byteFallback) {
        for (int b = 0; b < 256; ++b) {
            char name[8];
            // Six characters and the terminator fit in the eight bytes. Bytes the vocabulary lacks
            // keep -1, which bpeUncached reads as no fallback.
            std::snprintf(name, sizeof name, "<0x%02X>", b);
            if (const auto it = impl->byText.find(name); it != impl->byText.end()) impl->byteIds[b] = it->second;
        }
    }
    if (model["unk_token"].isString()) {
        const auto it = impl->byText.find(str(model["unk_token"]));
        if (it == impl->byText.end()) fail("the unknown token is not in the vocabulary");
        impl->unkId = it->second;
    }

    // Position in the list equals the rank the merge would have had if resolved while reading. The
    // list is empty when the vocabulary came first.
    for (size_t rank = 0; rank < mergeList.size(); ++rank) resolveMerge(mergeList[rank].first, mergeList[rank].second, rank);

    for (size_t i = 0; i < impl->added.size(); ++i) {
        const AddedToken& t = impl->added[i];
        impl->addedById[t.id] = static_cast<int>(i);
        impl->addedByText[t.content] = t.id;
        // An added token's text replaces the vocabulary's for the same id, so this must follow the
        // loop over entries and precede the decoding table below.
        impl->idText[t.id] = t.content;
        (t.normalized ? impl->normalizedMatcher : impl->rawMatcher).add(t, static_cast<int>(i));
    }

    for (size_t id = 0; id < impl->vocabSize; ++id) {
        std::string text = impl->idText[id];
        if (decoder.byteFallback) {
            // A byte token decodes to its single byte and skips the rewrites below, which are
            // meant for text.
            if (const auto b = byteFallbackValue(text)) {
                impl->idBytes[id] = std::string(1, static_cast<char>(*b));
                continue;
            }
        }
        // Replacements see the stored spelling, before the byte alphabet is undone. Replacing "▁"
        // with a space makes "▁the" decode to " the".
        for (const auto& [from, to] : decoder.replacements) text = replaceAll(text, from, to);
        impl->idBytes[id] = decoder.byteLevel ? byteLevelBytes(text) : text;
    }
    return std::make_shared<const Tokenizer>(std::move(impl));
}

std::vector<int32_t> Tokenizer::encode(std::string_view text, bool matchSpecialTokens) const
{
    return impl_->encode(text, [matchSpecialTokens](size_t, size_t) { return matchSpecialTokens; });
}

std::vector<int32_t> Tokenizer::encodePrompt(const RenderedPrompt& prompt) const
{
    const auto& ranges = prompt.untrustedRanges;
    return impl_->encode(prompt.text, [&ranges](size_t begin, size_t end) {
        // Refuses a special token that shares even one byte with a range. With the range [10, 20),
        // a match at [5, 15) is refused, while one at [5, 10) only touches it and is allowed.
        return std::none_of(ranges.begin(), ranges.end(),
                            [&](const auto& r) { return begin < r.second && r.first < end; });
    });
}

std::string Tokenizer::decode(std::span<const int32_t> ids) const
{
    std::string bytes;
    // Bytes are joined before the repair, because a character split over two tokens is invalid in
    // each of them alone.
    for (int32_t id : ids) bytes += tokenBytes(id);
    std::string out;
    utf8::appendValid(bytes, true, out);
    return out;
}

std::optional<int32_t> Tokenizer::tokenId(std::string_view token) const
{
    const std::string key(token);
    // Added tokens win over the vocabulary. The latter is searched by stored spelling, so a
    // byte-alphabet token is found as "Ġthe", not " the".
    if (const auto it = impl_->addedByText.find(key); it != impl_->addedByText.end()) return it->second;
    if (const auto it = impl_->byText.find(key); it != impl_->byText.end()) return it->second;
    return std::nullopt;
}

size_t Tokenizer::vocabularySize() const { return impl_->vocabSize; }

std::string Tokenizer::tokenText(int32_t id) const
{
    return id >= 0 && static_cast<size_t>(id) < impl_->vocabSize ? impl_->idText[id] : std::string();
}

bool Tokenizer::isSpecial(int32_t id) const
{
    // Ids found in the vocabulary alone, and ids out of range, are not special.
    const auto it = impl_->addedById.find(id);
    return it != impl_->addedById.end() && impl_->added[it->second].special;
}

std::string Tokenizer::tokenBytes(int32_t id) const
{
    // An id that is negative or too large gives an empty string, as does one that no token uses,
    // so decode skips it silently.
    return id >= 0 && static_cast<size_t>(id) < impl_->vocabSize ? impl_->idBytes[id] : std::string();
}

}  // namespace mb::llm
