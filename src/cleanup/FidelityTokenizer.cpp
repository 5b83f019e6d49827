/*
 * Turns a text into tokens in one pass from left to right. Letters, digits and apostrophes gather
 * into a word; another character ends that word, unless it separates digit groups, and may then
 * add a symbol token or leave a punctuation flag. What a token follows waits in the pending fields
 * until the next token takes it, while what it precedes is written onto the last token already
 * stored. The gathered word must therefore be flushed before the punctuation after it is looked
 * at.
 */
#include "cleanup/FidelityTokenizer.h"

#include "cleanup/FidelityWordLists.h"

namespace mb::CleanupFidelityGuard {

namespace {

bool isApostropheShape(const Character& c) {
    return c.text.size() == 1 && (c.scalar == 0x2019 || c.scalar == 0x2018 || c.scalar == 0x02BC);
}

// The tokenizer's running state over one text.
class Tokenizer {
public:
    explicit Tokenizer(QStringView text) : characters_(characters(text)) {}

    // Moves the tokens out, so an object serves one call. The last flush is needed because a word
    // at the end of the text has no later character to end it.
    Tokens run() {
        const int n = int(characters_.size());
        for (int i = 0; i < n; ++i) step(i);
        flushWord();
        return std::move(tokens_);
    }

private:
    void step(int i) {
        const Character& c = characters_[size_t(i)];
        const bool apostrophe = c.is(u'\'') || isApostropheShape(c);
        if (apostrophe || c.isLetter || c.isNumber) {
            if (word_.empty()) {
                capital_ = c.isUppercase;
                start_ = i;
            }
            end_ = i + 1;
            // The curly and modifier apostrophes become the plain one, the only form the trimming
            // and the contraction rules look for.
            word_.push_back(apostrophe ? QStringLiteral("'") : lowercased(c.text));
            written_.push_back(i);
            return;
        }
        // Returning without a flush drops the separator and lets the digits run on: "1,000"
        // gathers as "1000", and its comma sets no comma flag.
        if (!word_.empty() && isThousandsSeparator(characters_, i, joinedWord())) return;
        flushWord();

        const auto symbol = symbolTokens().constFind(c.text);
        // A symbol takes the flags left by earlier characters; this character's own punctuation is
        // recorded only below.
        if (symbol != symbolTokens().constEnd()) {
            appendSymbol(*symbol);
        } else if (const auto sign = signToken(characters_, i)) {
            appendSymbol(*sign);
        }
        if (c.is(u'.') || c.is(u'!') || c.is(u'?') || c.isLineBreak()) pendingSentence_ = true;
        if (c.is(u'?') && !tokens_.isEmpty()) tokens_.last().precedesQuestionMark = true;
        if (c.is(u',')) {
            if (!tokens_.isEmpty()) tokens_.last().precedesComma = true;
            pendingComma_ = true;
        }
        // Only a hyphen directly after a letter counts: "e-mail" flags "e", while "5-3" flags
        // nothing.
        if (c.is(u'-') && i > 0 && characters_[size_t(i - 1)].isLetter && !tokens_.isEmpty())
            tokens_.last().precedesHyphen = true;
    }

    QString joinedWord() const {
        QString w;
        for (const QString& piece : word_) w += piece;
        return w;
    }

    void appendSymbol(const QString& text) {
        Token t;
        t.text = text;
        t.opensSentence = pendingSentence_;
        t.followsComma = pendingComma_;
        tokens_.push_back(std::move(t));
        pendingSentence_ = pendingComma_ = false;
    }

    void flushWord() {
        if (word_.empty()) return;
        QString word = joinedWord();
        std::optional<QString> mixed;
        // Looks for a lower-case character directly followed by an upper-case one, so "iPhone"
        // qualifies but "Hello" and "USA" do not.
        for (size_t k = 0; k + 1 < written_.size(); ++k)
            if (characters_[size_t(written_[k])].isLowercase && characters_[size_t(written_[k + 1])].isUppercase) {
                QString asWritten;
                for (int index : written_) asWritten += characters_[size_t(index)].text;
                mixed = asWritten;
                break;
            }
        // Cleared before the early return below, so that a word of apostrophes alone leaves
        // nothing behind for the next one.
        word_.clear();
        written_.clear();

        qsizetype first = 0, last = word.size();
        while (first < last && word.at(first) == QLatin1Char('\'')) ++first;
        while (last > first && word.at(last - 1) == QLatin1Char('\'')) --last;
        word = word.mid(first, last - first);
        // Nothing is stored, and the pending flags stay for the next real token.
        if (word.isEmpty()) return;

        const Characters wordCharacters = characters(word);
        // "007" becomes "7" and "000" becomes "0", so differently padded numbers compare equal;
        // the "05" of "3.05" stays.
        if (wordCharacters.size() > 1 &&
            std::all_of(wordCharacters.begin(), wordCharacters.end(), [](const Character& ch) { return ch.isNumber; }) &&
            !keepsLeadingZeros(characters_, start_, end_)) {
            qsizetype zeros = 0;
            while (zeros < word.size() && word.at(zeros) == QLatin1Char('0')) ++zeros;
            word = zeros == word.size() ? QStringLiteral("0") : word.mid(zeros);
        }

        const QStringList pieces = normalizeContractions(word);
        for (qsizetype p = 0; p < pieces.size(); ++p) {
            Token t;
            const QString& piece = pieces.at(p);
            if (const auto currency = currencyWords().constFind(piece); currency != currencyWords().constEnd())
                t.text = *currency;
            else if (const auto sign = signWords().constFind(piece); sign != signWords().constEnd())
                t.text = *sign;
            else
                t.text = piece;
            // Only the first piece stood next to the earlier punctuation: in "Don't", "do" takes
            // the flags and "not" keeps the defaults.
            if (p == 0) {
                t.opensSentence = pendingSentence_;
                t.followsComma = pendingComma_;
                t.isCapitalized = capital_;
            }
            // A split word has no single token that its written form would fit.
            if (pieces.size() == 1) t.mixedCase = mixed;
            tokens_.push_back(std::move(t));
        }
        pendingSentence_ = pendingComma_ = false;
    }

    const Characters characters_;
    Tokens tokens_;
    std::vector<QString> word_;  // lower-cased characters of the current word
    std::vector<int> written_;   // their positions, for the word as written
    int start_ = 0;
    int end_ = 0;
    bool capital_ = false;
    // Starts true, so the first token of a text opens a sentence.
    bool pendingSentence_ = true;
    bool pendingComma_ = false;
};

}  // namespace

Tokens tokenize(QStringView text) {
    return Tokenizer(text).run();
}

QStringList tokenTexts(const Tokens& tokens) {
    QStringList out;
    out.reserve(tokens.size());
    for (const Token& t : tokens) out.push_back(t.text);
    return out;
}

// Needs a digit right after the sign, then judges by what stands before it. In "5 -3" the walk
// back over the space meets 5, so there is no sign; in "x = -3" it meets "=", so there is one. A
// bracket directly before the sign also allows it.
std::optional<QString> signToken(const Characters& characters, int i) {
    const int n = int(characters.size());
    if (i < 0 || i >= n) return std::nullopt;
    const Character& c = characters[size_t(i)];
    const bool plus = c.is(u'+');
    if (!(plus || c.is(u'-') || c.is(u'\u2212'))) return std::nullopt;
    if (i + 1 >= n || !characters[size_t(i + 1)].isNumber) return std::nullopt;
    const QString sign = plus ? QStringLiteral("+") : QStringLiteral("-");
    if (i == 0) return sign;
    const Character& before = characters[size_t(i - 1)];
    if (before.isLetter || before.isNumber) return std::nullopt;
    if (before.isWhitespace) {
        for (int p = i - 1; p >= 0; --p) {
            const Character& b = characters[size_t(p)];
            // Tested before the whitespace skip, so a number on the previous line does not turn
            // the sign into a subtraction.
            if (b.isLineBreak()) return sign;
            if (b.isWhitespace) continue;
            return b.isNumber ? std::nullopt : std::optional<QString>(sign);
        }
        return sign;
    }
    return sign;
}

}  // namespace mb::CleanupFidelityGuard
