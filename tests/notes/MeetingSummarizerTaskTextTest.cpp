/*
 * Pins the text rules MeetingSummarizer uses to take guesses, remarks and reasons out of notes
 * when the transcript doesn't back them. The two strip functions are tested on whole strings
 * first. The tests after them cover the pieces: word splitting, loose matching, the words around a
 * cause, and the ranges and clause checks that decide how much may be cut. Ranges are pairs of
 * start and length, counted in UTF-16 units of the QString.
 */
#include "notes/MeetingSummarizer.h"

#include "NotesTestText.h"

#include <gtest/gtest.h>

#include <optional>

namespace mb {
namespace {

using MS = MeetingSummarizer;

using notestest::u8;

// Shared by both strip tests. A row where the notes equal the expected text states that nothing
// may be removed.
struct StripCase {
    const char* notes;
    const char* transcript;  // nullptr: no transcript
    const char* expected;
};

// Keeps an absent transcript apart from an empty one: nullptr becomes nullopt, while "" becomes a
// present but empty string.
std::optional<QString> transcriptOf(const StripCase& c) {
    return c.transcript ? std::optional<QString>(u8(c.transcript)) : std::nullopt;
}

// A guess stays only if the transcript hedges in the same way. Remarks about the transcript or the
// instructions go even without a transcript to compare with.
TEST(MeetingSummarizerBracketNotes, RemovesGuessesAndRemarksTheTranscriptDoesNotBack) {
    // "vermutlich" and "freitags" stand close together, so that bracket stays; with "freitag"
    // eleven words later it goes. "sans doute" must occur in that order. Matching is narrow on
    // purpose of meaning: "(Wohl)" with a capital, "(angenommen: 50 Stück)" and "(per instructions
    // given)" are left alone. The space before a removed bracket goes too, and a bullet with
    // nothing else in it loses its whole line.
    const StripCase cases[] = {
        {"Termin am Freitag (vermutlich)", "wir treffen uns am Freitag", "Termin am Freitag"},
        {"Termin am Freitag (vermutlich)", "das ist vermutlich gut", "Termin am Freitag (vermutlich)"},
        {"Termin (vermutlich Freitag)", "vermutlich am freitags dann", "Termin (vermutlich Freitag)"},
        {"Termin (vermutlich Freitag)", "vermutlich ja eins zwei drei vier fünf sechs sieben acht neun freitag", "Termin"},
        {"Termin (vermutlich Freitag)", nullptr, "Termin"},
        {"Termin (vermutlich)", "", "Termin"},
        {"Es klappt (wohl).", "nein", "Es klappt."},
        {"Es klappt (Wohl).", "nein", "Es klappt (Wohl)."},
        {"Es klappt (wohl).", "das geht wohl", "Es klappt (wohl)."},
        {"C'est vrai (sans doute)", "c'est sans doute vrai", "C'est vrai (sans doute)"},
        {"C'est vrai (sans doute)", "doute sans", "C'est vrai"},
        {"Lieferung (angenommen)", "nein", "Lieferung"},
        {"Lieferung (angenommen)", "ja angenommen", "Lieferung (angenommen)"},
        {"Lieferung (angenommen: 50 Stück)", nullptr, "Lieferung (angenommen: 50 Stück)"},
        {"Price [guess]", nullptr, "Price"},
        {"Budget: 5000 € (not explicitly mentioned in the transcript).", "Budget", "Budget: 5000 €."},
        {"Ort (als B2 formatted in the transcript) Raum", nullptr, "Ort Raum"},
        {"Liste (per instructions)", nullptr, "Liste"},
        {"Liste (per instructions given)", nullptr, "Liste (per instructions given)"},
        {"Summe 30 [laut Transkript steht hier 40]", nullptr, "Summe 30"},
        {"Summe 30 [laut Transkript]", nullptr, "Summe 30 [laut Transkript]"},
        {"a\n- (date not specified)\n\nb", nullptr, "a\n\nb"},
        {"Frist (date not specified): Freitag", nullptr, "Frist Freitag"},
        {"Nota (non esplicitamente menzionata).", nullptr, "Nota."},
        // UTF-16 ranges: an emoji sequence and a combining accent before the bracket.
        {"👩‍💻 Cafe\xCC\x81 (vielleicht) 🇩🇪 ok", nullptr, "👩‍💻 Cafe\xCC\x81 🇩🇪 ok"},
    };
    for (const StripCase& c : cases)
        EXPECT_EQ(MS::stripBracketNotes(u8(c.notes), transcriptOf(c)), u8(c.expected)) << c.notes;
}

// Without a usable transcript, be it absent, empty or only whitespace, reasons stay. Brackets
// behave differently: there a guess is removed in the same situation.
TEST(MeetingSummarizerReasons, RemovesReasonsTheTranscriptDoesNotBack) {
    // "Angebot" in the transcript does not help, as no cause word stands near it, whereas "Kunde"
    // after "weil" or "drängte" after "denn" backs the reason. A cut ends at a second comma, a
    // semicolon or a closing bracket, so the text behind it survives. A leading "und" goes with
    // its clause. "um acht Uhr" is a time and no purpose, and a line that is nothing but a reason
    // is not emptied.
    const StripCase cases[] = {
        {"Anna: Angebot senden, weil der Kunde drängt.", "Wir reden über das Angebot.", "Anna: Angebot senden."},
        {"Anna: Angebot senden, weil der Kunde drängt.", "Das muss raus, weil der Kunde wartet.",
         "Anna: Angebot senden, weil der Kunde drängt."},
        {"Anna: Angebot senden, weil der Kunde drängt.", "Es eilt, denn er drängte.",
         "Anna: Angebot senden, weil der Kunde drängt."},
        // Two words before the cut and no second comma: the clause would be left incomplete.
        {"Angebot senden, weil der Kunde drängt.", "nichts", "Angebot senden, weil der Kunde drängt."},
        {"Bericht prüfen (Grund: Audit)", "Der Bericht ist fertig", "Bericht prüfen"},
        {"Bericht prüfen (Grund: Audit)", "Wir prüfen wegen dem Audit", "Bericht prüfen (Grund: Audit)"},
        {"Die Freigabe ist, weil X fehlt, verschoben", "nichts", "Die Freigabe ist verschoben"},
        {"Die Freigabe ist, weil X fehlt", "nichts", "Die Freigabe ist, weil X fehlt"},
        {"Anna: Angebot senden und weil der Kunde drängt.", "nichts", "Anna: Angebot senden."},
        {"Anna prüft (Angebot, weil X fehlt) morgen", "nichts", "Anna prüft (Angebot) morgen"},
        {"Anna: Raum buchen, um die Gäste unterzubringen", "Hallo", "Anna: Raum buchen"},
        {"Anna: Raum buchen, um acht Uhr", "Hallo", "Anna: Raum buchen, um acht Uhr"},
        {"Tom: send the report because the client asked; then close.", "We close today.",
         "Tom: send the report; then close."},
        {"Tom: send the report, but check the figures.", "nothing", "Tom: send the report, but check the figures."},
        {"Piet: zaal boeken om de gasten te ontvangen.", "hallo", "Piet: zaal boeken."},
        {"(Grund: Audit)", "nichts", "(Grund: Audit)"},
        {"Anna: Angebot senden, weil der Kunde drängt.", "", "Anna: Angebot senden, weil der Kunde drängt."},
        {"Anna: Angebot senden, weil der Kunde drängt.", " \n\t", "Anna: Angebot senden, weil der Kunde drängt."},
        {"Anna: Angebot senden, weil der Kunde drängt.", nullptr, "Anna: Angebot senden, weil der Kunde drängt."},
        {"a\n\nAnna: Angebot senden, weil der Kunde drängt.\n", "nichts", "a\n\nAnna: Angebot senden.\n"},
        {"🎉 Anna: Café\xCC\x81 buchen, weil es regnet.", "nichts", "🎉 Anna: Café\xCC\x81 buchen."},
    };
    for (const StripCase& c : cases)
        EXPECT_EQ(MS::stripUnsupportedReasons(u8(c.notes), transcriptOf(c)), u8(c.expected)) << c.notes;
}

TEST(MeetingSummarizerReasons, ContextHoldsWordsNearCausesAndPurposes) {
    struct Case { const char* transcript; const char* near; bool expected; };
    // "weil" is the eleventh word, so "drei" lies eight words before it and is included, while
    // "zwei" at nine is not. "um" opens a purpose only with a later "zu", which may sit inside the
    // verb as in "abzuschließen"; "om" with "te" is the Dutch counterpart.
    const Case cases[] = {
        {"wir kommen heute um das ziel zu erreichen", "ziel", true},
        {"wir planen alles um es abzuschließen", "planen", true},
        {"wir treffen uns um acht uhr", "acht", false},
        {"we meet om half te doen", "half", true},
        {"eins zwei drei vier fünf sechs sieben acht neun zehn weil", "eins", false},
        {"eins zwei drei vier fünf sechs sieben acht neun zehn weil", "zwei", false},
        {"eins zwei drei vier fünf sechs sieben acht neun zehn weil", "drei", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MS::reasonContext(MS::lowercasedWords(u8(c.transcript))).contains(u8(c.near)), c.expected)
            << c.transcript << " / " << c.near;
}

TEST(MeetingSummarizerWords, LowercasedWordsAndLooseMatch) {
    // Hyphens and punctuation separate words, but "2x" stays whole. A combining accent remains
    // with its letter and is not composed into one character.
    EXPECT_EQ(MS::lowercasedWords(u8("Straße-ÄRGER, 2x! ÉTÉ")),
              (QStringList{u8("straße"), u8("ärger"), u8("2x"), u8("été")}));
    EXPECT_EQ(MS::lowercasedWords(u8("Cafe\xCC\x81 ok")), (QStringList{u8("cafe\xCC\x81"), u8("ok")}));
    EXPECT_TRUE(MS::lowercasedWords(u8(" -- ")).isEmpty());

    struct Case { const char* a; const char* b; bool expected; };
    // A short ending may differ in either direction, as in "kunde" and "kund". "berichterstattung"
    // adds too much, and "abc" is too short for any tolerance. Words with digits must be equal,
    // otherwise 2024 would back 2025.
    const Case cases[] = {
        {"zahlung", "zahlungen", true}, {"bericht", "berichterstattung", false}, {"abc", "abcd", false},
        {"2024", "2024", true},         {"2024", "2025", false},                 {"q3plan", "q3plans", false},
        {"freitag", "freitags", true},  {"drängt", "drängte", true},             {"kunde", "kund", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MS::looseWordMatch(u8(c.a), u8(c.b)), c.expected) << c.a << " / " << c.b;
}

TEST(MeetingSummarizerRanges, NonOverlappingAndBracketBound) {
    using R = MS::TextRange;
    // Ranges are sorted by start, and one that begins inside an accepted range is dropped. {5, 3}
    // ends at 8, so {6, 4} falls away and {8, 1} fits right behind it. The empty range at 2
    // touches {0, 2} without overlapping.
    EXPECT_EQ(MS::nonOverlappingRanges({R{5, 3}, R{0, 2}, R{6, 4}, R{8, 1}, R{2, 0}}),
              (QList<R>{R{0, 2}, R{2, 0}, R{5, 3}, R{8, 1}}));
    // The closing ")" is at offset 13. Starting at 4, the "[d]" pair is passed over and the range
    // ends before 13, which gives length 9. Starting on the ")" itself leaves length 0.
    const QString line = u8("a (b, c [d] e) f");
    EXPECT_EQ(MS::closingBracketOffset(line, 4, 12), (R{4, 9}));    // stops before the unmatched ")"
    EXPECT_EQ(MS::closingBracketOffset(line, 0, 16), (R{0, 16}));   // all brackets matched
    EXPECT_EQ(MS::closingBracketOffset(line, 13, 3), (R{13, 0}));
}

TEST(MeetingSummarizerReasons, ClauseRules) {
    struct Clause { const char* before; bool incomplete; };
    // Only the last sentence counts, and two words are too few to stand alone. The full stop in
    // "Stand 2." ends no sentence, or "Anna sendet" would be judged incomplete. A closing "ist"
    // needs a participle, which "wird" has in "geprüft".
    for (const Clause& c : {Clause{"Die Freigabe ist", true}, Clause{"Angebot senden", true}, Clause{"", true},
                            Clause{"Anna: Angebot senden", false}, Clause{"Der Bericht wurde gestern geprüft worden", false},
                            Clause{"Es ist fertig. Die Freigabe ist", true}, Clause{"Es ist fertig. Anna sendet es", false},
                            Clause{"Der Plan wurde geprüft wird", false}, Clause{"Stand 2. Anna sendet", false}})
        EXPECT_EQ(MS::isIncompleteClause(u8(c.before)), c.incomplete) << c.before;

    struct Participle { const char* word; bool expected; };
    // The check goes by spelling alone, so "geht" passes like "gemacht". A capital letter rules a
    // word out.
    for (const Participle& c : {Participle{"geprüft", true}, Participle{"finished", true}, Participle{"geht", true},
                                Participle{"gemacht", true}, Participle{"gesagt", true}, Participle{"Geprüft", false},
                                Participle{"do", false}, Participle{"gebucht", true}, Participle{"tomorrow", false},
                                Participle{"terminado", true}, Participle{"", false}})
        EXPECT_EQ(MS::looksLikeParticiple(u8(c.word)), c.expected) << c.word;

    using R = MS::TextRange;
    const QString line = u8("Die Freigabe ist, weil X fehlt, verschoben");
    // The first comma is at 16 and the second at 30. Length 15 takes both, so the rest joins up as
    // "Die Freigabe ist verschoben". With length 14 the second comma lies outside the range and
    // there is no result.
    EXPECT_EQ(MS::commaBoundedRange(16, 26, line), (std::optional<R>(R{16, 15})));
    EXPECT_EQ(MS::commaBoundedRange(16, 14, line), std::nullopt);  // no second comma
    EXPECT_EQ(MS::commaBoundedRange(15, 27, line), std::nullopt);  // does not start at a comma
    // Eleven words follow the second comma, too many for the short remainder this rule accepts.
    const QString longTail = u8("A ist, weil X, eins zwei drei vier fünf sechs sieben acht neun zehn elf");
    EXPECT_EQ(MS::commaBoundedRange(5, longTail.size() - 5, longTail), std::nullopt);
    // The remainder "12" has no letter, so it does not count as the rest of the sentence.
    const QString noLetter = u8("A ist, weil X, 12");
    EXPECT_EQ(MS::commaBoundedRange(5, noLetter.size() - 5, noLetter), std::nullopt);
}

}  // namespace
}  // namespace mb
