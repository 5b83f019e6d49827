// Times the notes clean-up chain and the marker parse for a two-hour transcript (about
// 20,000 words) and a notes answer of about 3,000 words. Single-threaded; prints milliseconds.

#include "notes/MeetingSummarizer.h"
#include "platform/names/WordListNameTagger.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace mb;

namespace {

using Clock = std::chrono::steady_clock;

// Returns the mean time of one round, so a slow first round is spread over the rest. rounds must
// be above zero, as it is the divisor.
template <class F> double milliseconds(F&& work, int rounds) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

// Repeats the four lines until the word count is reached, finishing the line it is on. Speaker
// tags count as words, so one cycle is 12 + 10 + 13 + 10 = 45. For 20,000 words, 444 cycles give
// 19,980 and two more lines end at 20,002.
QString transcript(int words) {
    const char* lines[] = {"S1: Wir müssen das Angebot bis Freitag schicken, weil der Kunde wartet.",
                           "S2: Das Budget liegt vermutlich bei 5.000 Euro, also fünftausend.",
                           "S1: Anna prüft die Zahlen und wir treffen uns am Montag um 14:30.",
                           "S3: Ich schreibe den Bericht, um die Freigabe zu erreichen."};
    QString t;
    int count = 0;
    for (int k = 0; count < words; ++k) {
        const QString line = QString::fromUtf8(lines[k % 4]);
        t += line + u'\n';
        count += int(line.split(u' ').size());
    }
    return t;
}

// Builds an answer with the section markers that parseMergedNotes works on. Only the note lines
// count towards words; the opening and the action items come on top. The leading dash counts as a
// word as well.
QString answer(int words) {
    QString a = QStringLiteral("## PROTOCOL\nThe team planned the offer (vermutlich Freitag).\n## NOTES\n");
    const char* notes[] = {"- Budget 5.000 Euro (not explicitly mentioned in the transcript).",
                           "- Anna: Angebot senden, weil der Kunde drängt.",
                           "- (S2) Lieferung von 700 Stück, Preis 90 Euro.",
                           "- Bericht prüfen (Grund: Audit) - Termin am 12.03. klären"};
    int count = 0;
    for (int k = 0; count < words; ++k) {
        // The running number makes every note line distinct and gives each one a further figure
        // for the figure check.
        const QString line = QString::fromUtf8(notes[k % 4]) + QStringLiteral(" %1").arg(k);
        a += line + u'\n';
        count += int(line.split(u' ').size());
    }
    return a + QStringLiteral("## ACTION ITEMS\n- Anna: Angebot bis Freitag\n");
}

// Resident memory of this process in kB.
long residentKb() {
    // The line looks like "VmRSS:", blanks, "5120 kB". substr(6) drops the label, and stol skips
    // the blanks and stops at the unit, giving 5120. Where /proc is missing the loop does not run
    // and the result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main() {
    {
        const QStringList english{QStringLiteral("/usr/share/dict/american-english")};
        const QStringList german{QStringLiteral("/usr/share/dict/ngerman")};
        const long before = residentKb();
        // The optional lets the constructor run inside the timed lambda while the tagger stays
        // alive for the name timing below. The enclosing block frees it before the other
        // measurements.
        std::optional<WordListNameTagger> tagger;
        const double load = milliseconds([&] { tagger.emplace(english, german); }, 1);
        std::printf("word lists load %.1f ms, %.1f MB resident\n", load, double(residentKb() - before) / 1024);
        const QString sentence = QStringLiteral("Heute schicken Anna Johnson und KPI das Angebot bis Freitag");
        // The mean is in milliseconds, so 1000 turns it into microseconds: 0.002 ms prints as 2.00
        // us.
        std::printf("names of a 10-word sentence %.2f us\n",
                    1000 * milliseconds([&] { (void)tagger->personalNames(sentence); }, 2000));
    }
    const QString t = transcript(20000);
    const QString a = answer(3000);
    // Wrapped once here so that the timed steps do not include building the optional.
    const std::optional<QString> given(t);
    // Each step works on the text the previous one returned, and every round starts again from the
    // untouched answer.
    const double chain = milliseconds([&] {
        int dropped = 0;
        QString x = MeetingSummarizer::rewriteSpeakerTags(a, t);
        x = MeetingSummarizer::stripBracketNotes(x, given);
        x = MeetingSummarizer::stripUnsupportedReasons(x, given);
        x = MeetingSummarizer::stripUnsupportedFigures(x, given, dropped);
    }, 3);
    const double parse = milliseconds([&] { MeetingSummarizer::parseMergedNotes(a, t); }, 3);
    PersonalNameTagger::platform();  // the word lists load once per process
    // The summary is built anew each round so that all rounds start alike. Joining the filler and
    // the transcript also happens inside the lambda and is part of the figure.
    const double gaps = milliseconds([&] {
        MeetingSummary s;
        s.summary = QStringLiteral("x");
        s.notes = {QStringLiteral("y")};
        MeetingSummarizer::checkSummaryGaps(s, QStringLiteral("Hallo zusammen.\n").repeated(4000) + t);
    }, 3);
    int d = 0;
    // Here each step gets the raw answer, not the output of the step before, so the four figures
    // need not add up to the chain time. C++ leaves the order of these arguments open, which is
    // fine because no timing uses another's result.
    std::printf("  speaker tags %.1f, brackets %.1f, reasons %.1f, figures %.1f ms\n",
                milliseconds([&] { MeetingSummarizer::rewriteSpeakerTags(a, t); }, 3),
                milliseconds([&] { MeetingSummarizer::stripBracketNotes(a, given); }, 3),
                milliseconds([&] { MeetingSummarizer::stripUnsupportedReasons(a, given); }, 3),
                milliseconds([&] { MeetingSummarizer::stripUnsupportedFigures(a, given, d); }, 3));
    // The pattern is compiled inside the lambda, so the first figure includes that cost in each
    // round.
    std::printf("  transcript figures %.1f, lowercased words %.1f ms\n",
                milliseconds([&] { MeetingSummarizer::transcriptFigures(t, *IcuRegex::compile(u"\\d+")); }, 3),
                milliseconds([&] { MeetingSummarizer::lowercasedWords(t); }, 3));
    std::printf("clean-up chain (20,000-word transcript, 3,000-word answer): %.1f ms\n", chain);
    std::printf("marker parse incl. chain and list sections:                 %.1f ms\n", parse);
    std::printf("gap check over 24,000 words, the task at the end:           %.1f ms\n", gaps);
    return 0;
}
