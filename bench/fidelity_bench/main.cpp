// Times the clean-up fidelity guard: the check and the sentence verdict for a dictation of
// 100 words and for 1500 tokens on each side, and the first lexicon build of each language.
// Single-threaded; prints milliseconds.

#include "cleanup/CleanupFidelityGuard.h"
#include "cleanup/CleanupSentenceVerdict.h"

#include <chrono>
#include <cstdio>

using namespace mb;
using namespace mb::CleanupFidelityGuard;

namespace {

using Clock = std::chrono::steady_clock;

template <class F> double milliseconds(F&& work, int rounds) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

// A dictation of about `words` raw words with hesitations, and its clean-up with one
// unfaithful word in the last sentence, so that the verdict takes the sentence path.
std::pair<QString, QString> dictation(int words) {
    const char* raw[] = {"um so we should meet on Tuesday at the office", "and uh I think the plan is good",
                         "we need two chairs for the guests", "well, the report is almost done"};
    const char* clean[] = {"We should meet on Tuesday at the office.", "And I think the plan is good.",
                           "We need two chairs for the guests.", "The report is almost done."};
    QString r, c;
    int count = 0, k = 0;
    while (true) {
        const int i = k % 4;
        const int next = int(tokenize(QString::fromLatin1(raw[i])).size()) + 1;
        if (count + next > words) break;
        ++k;
        r += QString::fromLatin1(raw[i]) + QStringLiteral(" %1. ").arg(k);
        c += QString::fromLatin1(clean[i]).chopped(1) + QStringLiteral(" %1. ").arg(k);
        count += next;
    }
    c.replace(c.lastIndexOf(QStringLiteral("two")), 3, QStringLiteral("six"));
    return {r, c};
}

}  // namespace

int main() {
    const std::optional<QString> en = QStringLiteral("en");
    for (const QString& code : languageCodes()) {
        const double ms = milliseconds([&] { (void)buildLexicon(code); }, 1);
        std::printf("first lexicon build %s: %.2f ms\n", qPrintable(code), ms);
    }
    std::printf("language-independent lexicon: %.2f ms\n", milliseconds([] { (void)buildLexicon(std::nullopt); }, 1));
    (void)lexicon(en);

    for (int words : {100, 1500}) {
        auto [raw, cleaned] = dictation(words);
        // The long case compares 1500 tokens with about as many: the clean-up keeps the
        // hesitations and changes one word.
        if (words > 100) cleaned = QString(raw).replace(raw.lastIndexOf(QStringLiteral("two")), 3, QStringLiteral("six"));
        const int rawTokens = int(tokenize(raw).size()), cleanTokens = int(tokenize(cleaned).size());
        const int rounds = words <= 100 ? 200 : 20;
        const double check = milliseconds([&] { (void)CleanupFidelityGuard::check(raw, cleaned, en, {}); }, rounds);
        const double verdict = milliseconds([&] { (void)sentenceVerdict(raw, cleaned, en, {}); }, rounds);
        std::printf("%d raw / %d cleaned tokens: check %.3f ms, sentence verdict %.3f ms\n", rawTokens, cleanTokens,
                    check, verdict);
    }
    return 0;
}
