#include "runtimes/parakeet/ParakeetText.h"

#include <QChar>
#include <QList>
#include <QString>

namespace mb {

namespace {

const std::string kMark = "\xE2\x96\x81";  // U+2581, the word-start mark

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "<0xHH>" gives the byte, anything else -1.
int bytePiece(const std::string& p) {
    if (p.size() != 6 || !startsWith(p, "<0x") || p[5] != '>') return -1;
    int v = 0;
    for (int i = 3; i < 5; ++i) {
        const char c = p[size_t(i)];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return -1;
        v = v * 16 + digit;
    }
    return v;
}

std::u32string codePoints(const std::string& utf8) {
    const QList<uint> ucs = QString::fromStdString(utf8).toUcs4();
    return std::u32string(ucs.begin(), ucs.end());
}

std::string utf8(const std::u32string& s) {
    return QString::fromUcs4(s.data(), qsizetype(s.size())).toStdString();
}

bool isSpace(char32_t c) { return c == U' ' || QChar::isSpace(c); }

}  // namespace

ParakeetDetokenizer::ParakeetDetokenizer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    // Punctuation is every P* character of the ordinary pieces that do not start a word.
    for (size_t id = 0; id < pieces_.size(); ++id) {
        const std::string& p = pieces_[id];
        if (p.empty() || isControl(int(id)) || bytePiece(p) >= 0 || (p.front() == '[' && p.back() == ']')) continue;
        if (startsWith(p, kMark) || startsWith(p, "##")) continue;
        const std::u32string cps = codePoints(p);
        bool blank = true;
        for (char32_t c : cps) blank = blank && isSpace(c);
        if (blank) continue;
        for (char32_t c : cps) {
            if (QChar::isPunct(c)) punctuation_.insert(c);
        }
    }
}

bool ParakeetDetokenizer::isControl(int id) const {
    if (id < 0 || id >= int(pieces_.size())) return true;
    const std::string& p = pieces_[size_t(id)];
    if (id == 0) return true;  // <unk>
    return p.size() >= 2 && p.front() == '<' && p.back() == '>' && bytePiece(p) < 0;
}

ParakeetTranscript ParakeetDetokenizer::transcript(const std::vector<TdtEmission>& emissions, double secondsPerFrame) const {
    ParakeetTranscript out;
    std::string raw;  // bytes, so byte pieces can spell multi-byte characters together
    for (const TdtEmission& e : emissions) {
        if (isControl(e.token)) continue;
        const std::string& p = pieces_[size_t(e.token)];
        const int byte = bytePiece(p);
        std::string text = byte >= 0 ? std::string(1, char(byte)) : p;
        ParakeetTimedToken t{e.token, text, e.frame * secondsPerFrame, (e.frame + e.duration) * secondsPerFrame};
        // Punctuation the model emits late (after a pause) belongs at the end of the token before it.
        const std::u32string cps = codePoints(text);
        if (!out.tokens.empty() && !cps.empty() && isPunctuation(cps.front())) {
            t.start = t.end = out.tokens.back().end;
        }
        out.tokens.push_back(std::move(t));
        raw += text;
    }

    std::u32string text;
    for (char32_t c : codePoints(raw)) {
        if (c == U'\u2581') c = U' ';
        // One space before supported punctuation goes.
        if (isPunctuation(c) && !text.empty() && isSpace(text.back())) text.pop_back();
        text.push_back(c);
    }
    if (!text.empty() && text.front() == U' ') text.erase(0, 1);
    out.text = utf8(text);

    // Words: a piece starting with the mark opens one, unless it is punctuation, which
    // extends the word before it.
    for (const ParakeetTimedToken& t : out.tokens) {
        std::u32string cps = codePoints(t.text);
        const bool marked = !cps.empty() && cps.front() == U'\u2581';
        if (marked) cps.erase(0, 1);
        bool punctuation = !cps.empty();
        for (char32_t c : cps) punctuation = punctuation && isPunctuation(c);
        const bool opens = out.words.empty() || (marked && !punctuation);
        // A bare mark opens a word with no text yet; the pieces after it fill it.
        if (opens) {
            out.words.push_back({utf8(cps), t.start, t.end});
        } else {
            out.words.back().text += utf8(cps);
            out.words.back().end = t.end;
        }
    }
    std::erase_if(out.words, [](const ParakeetTimedWord& w) { return w.text.empty(); });
    return out;
}

}  // namespace mb
