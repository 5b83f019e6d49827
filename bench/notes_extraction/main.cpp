// Times the text work of the part-by-part extraction for a two-hour transcript (about
// 20,000 words, 50 parts): the part cut, the evidence check of every part, the re-owning of
// all tasks and the two task-list merges. Single-threaded; prints milliseconds.

#include "notes/MeetingSummarizer.h"

#include <chrono>
#include <cstdio>

using namespace mb;

namespace {

using Clock = std::chrono::steady_clock;
using Item = MeetingSummarizer::ExtractedItem;

// Mean time per round; rounds must be above zero.
template <class F> double milliseconds(F&& work, int rounds) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

// Adds whole lines until the count is reached. The tag, "Punkt" and the number add three words to
// each line, so a cycle has 13 + 14 + 15 + 14 = 56. For 20,000 words, 357 cycles give 19,992 and
// one more line ends at 20,005.
QString transcript(int words) {
    const char* lines[] = {"Anna, kannst du das Angebot bis Freitag an Müller schicken?",
                           "Ja, das mache ich, und das Budget liegt bei 5.000 Euro.",
                           "Martin prüft die Zahlen und wir treffen uns am Montag um 14:30.",
                           "Ich schreibe den Bericht für das Audit bis Ende der Woche."};
    // Runs parallel to lines and shares the index k % 4, so both arrays must keep four entries.
    const char* speakers[] = {"S1", "S2", "S1", "S3"};
    QString t;
    int count = 0;
    for (int k = 0; count < words; ++k) {
        // Every line differs in its first words, as lines of a real session do.
        const QString line = QStringLiteral("%1: Punkt %2. ").arg(QString::fromLatin1(speakers[k % 4])).arg(k) +
                             QString::fromUtf8(lines[k % 4]);
        t += line + u'\n';
        count += int(line.split(u' ').size());
    }
    return t;
}

}  // namespace

int main() {
    const QString t = transcript(20000);
    const QStringList parts = MeetingSummarizer::chunkWords(t);
    QList<MeetingSummarizer::Extraction> extractions;
    // Part numbers start at 1 while the lists start at 0: the extraction for parts[k] carries the
    // number k + 1.
    for (int n = 1; n <= parts.size(); ++n) {
        MeetingSummarizer::Extraction e;
        // The first two quotes appear word for word in the transcript lines of S1 and S3. The
        // third task has an empty quote and a name instead of a speaker tag as its owner, so the
        // checks meet both kinds.
        e.actionItems << Item{QStringLiteral("S1"), QStringLiteral("Angebot bis Freitag an Müller schicken"),
                              QStringLiteral("kannst du das Angebot bis Freitag an Müller schicken"), n}
                      << Item{QStringLiteral("S3"), QStringLiteral("Bericht für das Audit schreiben"),
                              QStringLiteral("Ich schreibe den Bericht für das Audit"), n}
                      << Item{QStringLiteral("Martin"), QStringLiteral("Zahlen prüfen"), QString(), n};
        // Fits the transcript, where S1 asks Anna and S2 answers that request.
        e.speakers.insert(QStringLiteral("S2"), QStringLiteral("Anna"));
        extractions << e;
    }
    // Three tasks per part, alike in every part except for the part number, so the merges get a
    // list full of repeats: 50 parts give 150 tasks.
    QList<Item> all;
    for (const auto& e : extractions) all += e.actionItems;

    const double cut = milliseconds([&] { (void)MeetingSummarizer::chunkWords(t); }, 20);
    const double evidence = milliseconds(
        [&] {
            // Starts empty in each round because the first part has nothing before it.
            QString previous;
            for (int k = 0; k < parts.size(); ++k) {
                (void)MeetingSummarizer::checkEvidence(extractions[k].actionItems, parts[k], previous);
                // Set after the check, so part k is checked together with the last 80 words of
                // part k - 1. Cutting those words is included in the time.
                previous = MeetingSummarizer::lastWords(parts[k], 80);
            }
        },
        3);
    const double reowning =
        milliseconds([&] { (void)MeetingSummarizer::postProcessPart(extractions, t, parts, QStringLiteral("de")); }, 3);
    // Both merges are timed as one figure, the second working on what the first returns.
    const double merges = milliseconds(
        [&] { (void)MeetingSummarizer::mergeDuplicateTasks(MeetingSummarizer::dedupeCandidates(all)); }, 3);
    std::printf("parts: %lld, tasks: %lld\n", (long long)parts.size(), (long long)all.size());
    std::printf("part cut:        %8.2f ms\n", cut);
    std::printf("evidence checks: %8.2f ms (all parts)\n", evidence);
    std::printf("re-owning:       %8.2f ms\n", reowning);
    std::printf("task merges:     %8.2f ms\n", merges);
    return 0;
}
