#pragma once

#include "runtimes/parakeet/ParakeetTdt.h"

#include <set>
#include <string>
#include <vector>

namespace mb {

// A recognised piece with its time in seconds.
struct ParakeetTimedToken {
    int id = 0;
    std::string text;  // the piece (word-start mark U+2581 kept), byte pieces as their byte
    double start = 0;
    double end = 0;
};

struct ParakeetTimedWord {
    std::string text;
    double start = 0;
    double end = 0;
};

struct ParakeetTranscript {
    std::string text;
    std::vector<ParakeetTimedToken> tokens;
    std::vector<ParakeetTimedWord> words;
};

// Turns emitted ids into text and times the way the model's toolkit does: control pieces
// dropped, "▁" as the word boundary, no space before the vocabulary's punctuation, times
// at `secondsPerFrame`, late punctuation pulled back onto the token before it.
// Immutable; any thread.
class ParakeetDetokenizer {
public:
    explicit ParakeetDetokenizer(std::vector<std::string> pieces);

    // Pieces the text never shows: <unk> and every <…> control piece except byte pieces.
    bool isControl(int id) const;
    // True for a code point the vocabulary uses as stand-alone punctuation.
    bool isPunctuation(char32_t c) const { return punctuation_.count(c) != 0; }

    ParakeetTranscript transcript(const std::vector<TdtEmission>& emissions, double secondsPerFrame) const;

private:
    std::vector<std::string> pieces_;
    std::set<char32_t> punctuation_;
};

}  // namespace mb
