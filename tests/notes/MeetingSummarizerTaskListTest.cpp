/*
 * Pins how MeetingSummarizer turns extracted tasks into a final list, mostly with tables of named
 * rows run through static calls that keep no state between them. Candidates are first thinned out,
 * then written into a prompt under zero-based numbers. The answer points back at those numbers, so
 * list order ties the prompt to the parser. An answer that can't be applied leaves the candidates
 * as they were, with a verdict giving the reason. The last tests cover the assembly, where similar
 * tasks merge and figures the transcript lacks are counted.
 */
#include "notes/MeetingSummarizer.h"

#include "NotesTestText.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace notestest;
using Item = MeetingSummarizer::ExtractedItem;
using Change = MeetingSummarizer::ExtractedChange;
using Verdict = MeetingSummarizer::ReconcileVerdict;

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into an unnamed
// namespace. That is why the surrounding one is closed before this function and reopened after it.
void PrintTo(const MeetingSummarizer::ExtractedItem& i, std::ostream* os) {
    *os << "{" << i.owner.toStdString() << " | " << i.task.toStdString() << " | " << i.evidenceQuote.toStdString()
        << " | " << i.part << "}";
}

namespace {

// Takes the part before the quote, while Item itself is filled with the quote first and the part
// last. The defaults let rows that care only about owner and task leave both out.
Item item(const char* owner, const char* task, int part = 1, const char* quote = "") {
    return Item{u8(owner), u8(task), u8(quote), part};
}

// A pair merges only if the wording overlaps enough, the owner is the same and the extra words
// don't change the meaning. Whole items are compared, so the part number in the expected list
// shows which of the two survived.
TEST(MeetingSummarizerTaskList, CloseDuplicateCandidatesAreMergedBeforeTheReconcile) {
    struct Case {
        const char* name;
        QList<Item> in;
        QList<Item> out;
    };
    // By plain word count, "Angebot schicken" shares 2 of 4 distinct words with its longer form,
    // 0.5, and both stay. "Send the offer" and "Send the offer to Miller" share 3 of 5, exactly
    // 0.6, so here the name keeps them apart and not the overlap. The budget pair also gives 3 of
    // 5 and is held apart by "not". With identical wording the first item stays, hence part 1.
    const std::vector<Case> cases = {
        {"nested word sets, the richer one takes the place",
         {item("Anna", "Angebot an Müller schicken", 1), item("Anna", "das Angebot an Müller schicken", 2)},
         {item("Anna", "das Angebot an Müller schicken", 2)}},
        {"overlap below 0.6", {item("Anna", "Angebot schicken"), item("Anna", "Angebot bis Freitag schicken")},
         {item("Anna", "Angebot schicken"), item("Anna", "Angebot bis Freitag schicken")}},
        {"a capitalised name in the difference", {item("A", "Send the offer"), item("A", "Send the offer to Miller")},
         {item("A", "Send the offer"), item("A", "Send the offer to Miller")}},
        {"a negation in the difference", {item("A", "Check the budget"), item("A", "Do not check the budget")},
         {item("A", "Check the budget"), item("A", "Do not check the budget")}},
        {"different owners", {item("S1", "send it"), item("Anna", "send it")}, {item("S1", "send it"), item("Anna", "send it")}},
        {"equal ranks keep the first", {item("A", "send it", 1), item("A", "send it", 2)}, {item("A", "send it", 1)}},
    };
    for (const Case& c : cases) {
        // The row name is added to a failure message, since every row fails on the same line
        // below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingSummarizer::dedupeCandidates(c.in), c.out);
    }
}

TEST(MeetingSummarizerTaskList, TheReconcileTextListsCandidatesChangesAndNames) {
    // An empty owner is written as "?", and an empty list as "(none)", so no heading is left
    // without content.
    const QString none = MeetingSummarizer::reconcilePrompt({item("", "Angebot schicken", 2, "ich schicke es")}, {}, {});
    EXPECT_EQ(none, u8("CANDIDATE ACTION ITEMS, in meeting order:\n[0] (part 2) ?: Angebot schicken - \"ich schicke "
                       "es\"\n\nCHANGES REPORTED LATER, in meeting order:\n(none)\n\nSPEAKER NAMES:\n(none)"));
    // An empty quote drops the dash and quotation marks as well. Names come out in the string
    // order of the QMap keys, which puts S10 before S2.
    const QString full = MeetingSummarizer::reconcilePrompt(
        {item("S1", "a"), item("Bo", "b", 3)}, {Change{u8("a is cancelled"), u8("forget a"), 4}, Change{u8("b moved"), QString(), 5}},
        {{u8("S2"), u8("Bo")}, {u8("S10"), u8("Al")}});
    EXPECT_EQ(full, u8("CANDIDATE ACTION ITEMS, in meeting order:\n[0] (part 1) S1: a\n[1] (part 3) Bo: b\n\nCHANGES "
                       "REPORTED LATER, in meeting order:\n- (part 4) a is cancelled - \"forget a\"\n- (part 5) b "
                       "moved\n\nSPEAKER NAMES:\nS10 = Al\nS2 = Bo"));
}

// An answer is taken as a whole or not at all: one row that can't be resolved gives back the full
// candidate list. A doubtful owner or wording is milder, as only that field falls back to the
// candidate's own value.
TEST(MeetingSummarizerTaskList, ReconcileAnswersAreAppliedOrRejectedWhole) {
    // Valid indexes are 0 to 4. Each task has its own wording, so an expected five[n] can't be
    // confused with another row.
    const QList<Item> five = {item("S1", "send the offer"), item("Anna", "book the room"), item("Bo", "call the client"),
                              item("Cy", "write the report"), item("Di", "check the budget")};
    struct Case {
        const char* name;
        const char* answer;
        Verdict verdict;
        QList<Item> out;
    };
    // A missing outer brace is tolerated once the array is closed, so rows 1 and 3 are still used.
    // A cut inside a row loses everything, even the complete row before it. Rows without a task
    // keep the candidate's text. "sing a song" shares no word with "call the client" and is
    // ignored, while "call the client by Monday" is accepted. Its owner Zed is not, because
    // neither the names, the changes nor the transcript mention him.
    const std::vector<Case> cases = {
        {"items as an object", R"({"items": {"index": 0}})", Verdict::noJSON, five},
        {"no JSON", "nothing to report", Verdict::noJSON, five},
        {"cut after the list", R"({"items": [{"index": 1, "task": "book the room"}, {"index": 3}])", Verdict::applied,
         {five[1], five[3]}},
        {"cut inside a row", R"({"items": [{"index": 1}, {"index": 3, "ta)", Verdict::noJSON, five},
        {"index too large", R"({"items": [{"index": 7}]})", Verdict::unresolvedRow, five},
        {"negative index", R"({"items": [{"index": -1}]})", Verdict::unresolvedRow, five},
        {"fractional index", R"({"items": [{"index": 2.5}]})", Verdict::unresolvedRow, five},
        {"Boolean index", R"({"items": [{"index": true}]})", Verdict::unresolvedRow, five},
        {"row as a string", R"({"items": ["0"]})", Verdict::unresolvedRow, five},
        {"index as a string", R"({"items": [{"index": " 3 "}]})", Verdict::applied, {five[3]}},
        {"a repeated index is ignored", R"({"items": [{"index": 1}, {"index": 1, "task": "book the big room"}]})",
         Verdict::applied, {five[1]}},
        {"empty list with candidates", R"({"items": []})", Verdict::emptiedList, five},
        {"a task rewritten beyond recognition", R"({"items": [{"index": 2, "task": "sing a song", "owner": "Bo"}]})",
         Verdict::applied, {five[2]}},
        {"a new deadline is applied",
         R"({"items": [{"index": 2, "task": "call the client by Monday", "owner": "Zed"}]})", Verdict::applied,
         {item("Bo", "call the client by Monday")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [list, verdict] =
            MeetingSummarizer::parseReconcileAnswer(u8(c.answer), five, {}, {}, u8("S1: we talk"));
        // The verdict has to be checked on its own, because all rejected answers return the same
        // five items and the list can't tell the reasons apart.
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(list, c.out);
    }
    // The same empty list that counts as emptiedList with five candidates is a valid answer when
    // there were none to begin with.
    const auto [empty, verdict] = MeetingSummarizer::parseReconcileAnswer(u8(R"({"items": []})"), {}, {}, {}, QString());
    EXPECT_EQ(verdict, Verdict::applied);
    EXPECT_TRUE(empty.isEmpty());
}

// Checks the owner rule directly first, then once more through the answer parser.
TEST(MeetingSummarizerTaskList, AnOwnerMovesOnlyWhenSomethingBacksIt) {
    const Item candidate = item("S1", "send the offer by Friday");
    const QList<Change> handover{Change{u8("Martin will send the offer instead"), QString(), 2}};
    // Martin is spoken of here, yet the last row expects false: a mention in the transcript is not
    // enough without a reported change that names him. For Anna the name map is enough, since it
    // gives S1, the candidate's present owner, that very name.
    const QString transcript = u8("S1: I send the offer.\nS2: No, Martin sends it.");
    struct Case {
        const char* name;
        const char* owner;
        QList<Change> changes;
        QMap<QString, QString> names;
        bool supported;
    };
    const std::vector<Case> cases = {
        {"the label's own speaker name", "Anna", {}, {{u8("S1"), u8("Anna")}}, true},
        {"a name nowhere in the transcript", "Zed", handover, {}, false},
        {"a reported change names the new owner", "Martin", handover, {}, true},
        {"named in the transcript but no change", "Martin", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingSummarizer::ownerChangeIsSupported(candidate, u8(c.owner), c.changes, c.names, transcript),
                  c.supported);
    }
    // The handover change backs Martin, so the owner moves from S1 to him while the task text
    // stays the same.
    const auto [list, verdict] = MeetingSummarizer::parseReconcileAnswer(
        u8(R"({"items": [{"index": 0, "owner": "Martin", "task": "send the offer by Friday"}]})"), {candidate},
        handover, {}, transcript);
    EXPECT_EQ(list, QList<Item>{item("Martin", "send the offer by Friday")});
}

// Only whole numbers count, given as a number or as text with an optional sign. Rounding 2.5 or
// reading true as 1 would silently pick a wrong candidate. The twenty-digit text exceeds 64 bits
// and yields no value. A negative number is still parsed here; turning it down as an index is left
// to parseReconcileAnswer.
TEST(MeetingSummarizerTaskList, IndexValues) {
    EXPECT_EQ(MeetingSummarizer::intValue(QJsonValue(3)), 3);
    EXPECT_EQ(MeetingSummarizer::intValue(QJsonValue(u8("+4"))), 4);
    EXPECT_EQ(MeetingSummarizer::intValue(QJsonValue(u8("-2"))), -2);
    EXPECT_FALSE(MeetingSummarizer::intValue(QJsonValue(2.5)));
    EXPECT_FALSE(MeetingSummarizer::intValue(QJsonValue(true)));
    EXPECT_FALSE(MeetingSummarizer::intValue(QJsonValue(u8("3a"))));
    EXPECT_FALSE(MeetingSummarizer::intValue(QJsonValue(u8("99999999999999999999"))));
    EXPECT_FALSE(MeetingSummarizer::intValue(QJsonValue()));
}

TEST(MeetingSummarizerTaskList, LinesRecapAndPolish) {
    // Lines are compared without regard to case, repeated spaces or the final full stop, and the
    // first spelling is kept. Lines without a word, such as " ... ", disappear.
    EXPECT_EQ(MeetingSummarizer::dedupeLines(list({"We ship.", "we  SHIP", "", " ... ", "Other."})), list({"We ship.", "Other."}));
    EXPECT_EQ(MeetingSummarizer::recapPrompt(list({"One.", "Two."}), {}),
              u8("PART SUMMARIES, in order:\n1. One.\n2. Two.\n\nDECISIONS:\n(none)"));
    EXPECT_EQ(MeetingSummarizer::recapPrompt({}, list({"Ship it"})),
              u8("PART SUMMARIES, in order:\n(none)\n\nDECISIONS:\n- Ship it"));
    // The line break inside the first entry becomes a space, so one entry remains one line.
    // Nothing is removed, and the count stays at 0.
    int dropped = 0;
    EXPECT_EQ(MeetingSummarizer::polishLines(list({"first\nline", "second"}), u8("first line second"), dropped),
              list({"first line", "second"}));
    EXPECT_EQ(dropped, 0);
}

// ---- Assembly ----

TEST(MeetingSummarizerAssembly, NearDuplicateTasksMergeToTheRicherWordingAndTheNamedOwner) {
    // Unlike dedupeCandidates, this merge can join tasks with different owners, provided the rest
    // of the row allows it.
    struct Case {
        const char* name;
        QList<Item> in;
        QList<Item> out;
    };
    // "call client today" and "call client tomorrow again" share 2 of 5 distinct words, 0.4, so
    // the limit itself still merges. The shared figure 12 lets a label or an empty owner join a
    // named one, and the name wins in either order. The longer wording is used, but part 1 of the
    // first item stays. "do it now" holds no key word, so even identical copies remain separate.
    const std::vector<Case> cases = {
        {"same task in fewer words", {item("Anna", "Send the offer by Friday"), item("Anna", "Send offer Friday")},
         {item("Anna", "Send the offer by Friday")}},
        {"a negation keeps both", {item("Anna", "Send the offer by Friday"), item("Anna", "Do not send the offer by Friday")},
         {item("Anna", "Send the offer by Friday"), item("Anna", "Do not send the offer by Friday")}},
        {"different owners, no figures", {item("Anna", "Send the offer"), item("Martin", "Send the offer")},
         {item("Anna", "Send the offer"), item("Martin", "Send the offer")}},
        {"label then name with the same figures", {item("S2", "Book room 12", 1, "q"), item("Anna", "Book room 12", 2, "q")},
         {item("Anna", "Book room 12", 1, "q")}},
        {"name then label keeps the name", {item("Anna", "Book room 12", 1, "q"), item("S2", "Book room 12", 2, "q")},
         {item("Anna", "Book room 12", 1, "q")}},
        {"no key words never merge", {item("A", "do it now"), item("A", "do it now")},
         {item("A", "do it now"), item("A", "do it now")}},
        {"ratio exactly 0.4", {item("A", "call client today"), item("A", "call client tomorrow again")},
         {item("A", "call client tomorrow again")}},
        {"an empty owner takes the other's", {item("", "Book room 12"), item("Bo", "Book room 12")},
         {item("Bo", "Book room 12")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingSummarizer::mergeDuplicateTasks(c.in), c.out);
    }
}

TEST(MeetingSummarizerAssembly, NotesAreCleanedAndRemovedFiguresCounted) {
    // The only digits in here are the 7, so each amount in the later calls is unsupported.
    const QString transcript = u8("We talked about the offer for the new customer and about the meeting room for the "
                                  "workshop. Anna sends the offer by Friday, and the 7 of us will see what happens next.");
    // Without figures nothing is lost and no gap is reported. The summary is trimmed, and a task
    // without an owner is printed without the "name: " prefix.
    const MeetingSummary plain = MeetingSummarizer::assembleExtractedNotes(
        u8("  They talked. \n"), list({"The offer was discussed."}),
        {item("Anna", "send the offer by Friday"), item("", "book the room")}, transcript);
    EXPECT_EQ(plain.summary, u8("They talked."));
    EXPECT_EQ(plain.notes, list({"The offer was discussed."}));
    EXPECT_EQ(plain.actionItems, list({"Anna: send the offer by Friday", "book the room"}));
    EXPECT_FALSE(plain.degradedReduce);
    EXPECT_FALSE(plain.reduceGapCause);

    // The count runs over notes and tasks together: 24,000 and 45 in the notes plus 17,500 in the
    // task make 3.
    const MeetingSummary three = MeetingSummarizer::assembleExtractedNotes(
        u8("They talked."), list({"The offer costs 24,000 euros.", "The room holds 45 people."}),
        {item("Anna", "pay 17,500 euros")}, transcript);
    EXPECT_TRUE(three.degradedReduce);
    EXPECT_EQ(three.reduceGapCause, ReduceGapCause::unsupportedFigures(3));
    // The text shown to the user comes from the same cause, so its number has to agree with the
    // count above.
    EXPECT_EQ(three.failureReason, ReduceGapCause::unsupportedFigures(3).userMessage());
    // 24,000 counts as one figure; the comma does not split it in two.
    const MeetingSummary one = MeetingSummarizer::assembleExtractedNotes(
        u8("They talked."), list({"The offer costs 24,000 euros."}), {}, transcript);
    EXPECT_EQ(one.reduceGapCause, ReduceGapCause::unsupportedFigures(1));
}

}  // namespace
}  // namespace mb
