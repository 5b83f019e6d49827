/*
 * Checks how a meeting summary becomes an e-mail: the draft's subject and body, the language of
 * its texts, the mailto: link built from it and the opening of that link. Most tests fill a
 * MeetingSummary, pass it with a fixed context through makeDraft and compare the text or cut out
 * one section. Translations come from loaders made here, so no shipped language file plays a part.
 * Lengths are counted in graphemes, not in code units, both for the draft and for the link. The
 * opening tests replace the mail client with a scripted one and read the captured log.
 */
#include "notes/MeetingEmail.h"

#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"
#include "platform/text/Graphemes.h"

#include <QHash>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mb {
namespace {

namespace ME = MeetingEmail;

// A translation that knows a few texts; the others fall through to the built-in ones.
class TableTranslator : public QTranslator {
public:
    explicit TableTranslator(QHash<QString, QString> table) : table_(std::move(table)) {}
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Texts asked for under another context get a null string, which Qt takes as "no
        // translation".
        if (QByteArray(context) != "MeetingEmail") return {};
        // A text missing from the table also gives a null string, so the caller falls back to the
        // built-in English. That makes partly translated drafts possible.
        return table_.value(QString::fromUtf8(source));
    }
    bool isEmpty() const override { return table_.isEmpty(); }

private:
    QHash<QString, QString> table_;
};

// Ships translations for exactly these codes.
ME::BundleLoader shipping(QHash<QString, QHash<QString, QString>> bundles) {
    // The table is captured by value, so the loader stays valid after the argument is gone. A null
    // translator means that this code does not ship; the lookup is exact, so "pt" does not find
    // "pt-BR" by itself.
    return [bundles](const QString& code) -> std::shared_ptr<const QTranslator> {
        if (!bundles.contains(code)) return nullptr;
        return std::make_shared<TableTranslator>(bundles.value(code));
    };
}

// With this loader each text comes from the built-in English, which lets the draft tests compare
// whole bodies.
const ME::BundleLoader nothingShipped = [](const QString&) { return std::shared_ptr<const QTranslator>(); };

// The defaults match the greeting further down: 09:05 UTC on 14 January is 10:05 in Berlin, one
// hour ahead in winter, and 1500 seconds are 25 minutes.
ME::Context context(QString notesLanguage = QStringLiteral("en"), double duration = 1500) {
    ME::Context c;
    c.recordedAt = QDateTime(QDate(2026, 1, 14), QTime(9, 5), QTimeZone::utc());
    c.durationSeconds = duration;
    c.notesLanguage = std::move(notesLanguage);
    c.timeZone = QTimeZone("Europe/Berlin");
    c.uiLanguage = QStringLiteral("en");
    return c;
}

ME::Draft draft(const MeetingSummary& s, const ME::Context& c = context()) { return ME::makeDraft(s, c, nothingShipped); }

QString repeated(const QString& piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The section of the body that starts with this heading, up to the next blank line.
QString sectionOf(const QString& body, const QString& heading) {
    // The blank line before the heading is part of the search, so the same word inside a paragraph
    // is not taken for a heading. A section that is missing gives an empty string.
    const qsizetype start = body.indexOf(QStringLiteral("\n\n") + heading + u'\n');
    if (start < 0) return {};
    // The two line feeds are skipped, so the result starts with the heading itself. If no blank
    // line follows, the length -1 takes the rest of the body. A blank line inside a section would
    // end it early, so the tests use texts without one.
    const qsizetype from = start + 2;
    const qsizetype end = body.indexOf(QStringLiteral("\n\n"), from);
    return body.mid(from, end < 0 ? -1 : end - from);
}

// The time carries a narrow no-break space (U+202F) before AM; an ordinary space in its place
// would make each comparison of a whole body fail.
const QString greeting = QStringLiteral(
    "Hello everyone,\n\nHere are the notes from our session on January 14, 2026 at 10:05\u202FAM (25 minutes).");

TEST(MeetingEmailDraft, SectionsInOrderWithCleanedLines) {
    MeetingSummary s;
    s.summary = QStringLiteral("  We agreed on the plan.\nBudget next.  \n");
    // A note of white space is dropped, while one with text keeps its leading spaces: "  indented"
    // becomes "-   indented", the dash and its space followed by the two of the note.
    s.notes = {QStringLiteral("First"), QStringLiteral("   "), QStringLiteral("  indented")};
    s.keyTerms = QStringList{QStringLiteral("**Runway**: cash left"), QStringLiteral("KPI"), QString()};
    // Numbers are given after the blank items are left out, so the second and fourth entries
    // become 1 and 2.
    s.actionItems = {QString(), QStringLiteral("Ana sends the draft"), QStringLiteral("\n"), QStringLiteral("Bo books")};
    const ME::Draft d = draft(s);
    EXPECT_EQ(d.subject, QStringLiteral("Session Notes – January 14, 2026"));
    EXPECT_EQ(d.body, greeting + QStringLiteral("\n\n"
                                                "Summary\nWe agreed on the plan.\nBudget next.\n\n"
                                                "Notes\n- First\n-   indented\n\n"
                                                "Key Terms\n- Runway: cash left\n- KPI\n\n"
                                                "Action Items\n1. Ana sends the draft\n2. Bo books\n\n"
                                                "Best regards"));
}

TEST(MeetingEmailDraft, RawTranscriptAndEmptyNotes) {
    MeetingSummary raw;
    raw.summary = QStringLiteral("\nS1: hello there\n");
    // The flag replaces the Summary heading with the transcript heading and a sentence saying that
    // the text is unprocessed.
    raw.degradedToRaw = true;
    EXPECT_EQ(draft(raw).body,
              greeting + QStringLiteral("\n\nTranscript (not summarized)\n"
                                        "No summary was created — the text below is the unprocessed transcript.\n"
                                        "S1: hello there\n\nBest regards"));
    // A raw fallback without text still says what it is; plain notes of white space say nothing.
    raw.summary = QStringLiteral("  ");
    EXPECT_EQ(draft(raw).body,
              greeting + QStringLiteral("\n\nTranscript (not summarized)\n"
                                        "No summary was created — the text below is the unprocessed transcript.\n\n"
                                        "Best regards"));
    // Without the flag, a summary of white space leaves out its heading too, and the closing
    // follows the greeting directly.
    MeetingSummary blank;
    blank.summary = QStringLiteral(" \n\t ");
    EXPECT_EQ(draft(blank).body, greeting + QStringLiteral("\n\nBest regards"));
}

TEST(MeetingEmailDraft, DurationsInFullWords) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding comes before the choice of unit: 59.5 rounds to 60 seconds and so reads as 1
    // minute. From there whole minutes are rounded: 89 s is 1.48 and gives 1, 90 s is 1.5 and
    // gives 2, and 3690 s is one hour and 1.5 minutes, so 1 hour, 2 minutes. Negative and
    // non-finite values count as 0 seconds, and an unusable locale gives English.
    const std::tuple<double, const char*, const char*> cases[] = {
        {45, "en", "45 seconds"},      {59.4, "en", "59 seconds"},     {59.5, "en", "1 minute"},
        {89, "en", "1 minute"},        {90, "en", "2 minutes"},        {3600, "en", "1 hour"},
        {3690, "en", "1 hour, 2 minutes"}, {0, "en", "0 seconds"},     {-12, "en", "0 seconds"},
        {nan, "en", "0 seconds"},      {inf, "en", "0 seconds"},       {90, "pt-BR", "2 minutos"},
        {7200, "de", "2 Stunden"},     {7200, "de_AT", "2 Stunden"},  {45, "not a language!", "45 seconds"},
    };
    for (const auto& [seconds, locale, expected] : cases)
        EXPECT_EQ(ME::durationText(seconds, QString::fromLatin1(locale)), QString::fromUtf8(expected))
            << seconds << " " << locale;
    // Far beyond any recording it still says something.
    EXPECT_FALSE(ME::durationText(1e300, QStringLiteral("en")).isEmpty());
}

TEST(MeetingEmailLocalization, Candidates) {
    // The code itself comes first, as it was written. The second candidate is the language part in
    // lower case for a code with a region, or the preferred variant for plain "pt" and "zh". Plain
    // "de" is listed twice, so callers must cope with a repeated candidate; an empty code has
    // none.
    const std::pair<const char*, QStringList> cases[] = {
        {"pt", {"pt", "pt-BR"}},       {"zh", {"zh", "zh-Hans"}}, {"pt-PT", {"pt-PT", "pt"}},
        {"de", {"de", "de"}},          {"de_AT", {"de_AT", "de"}}, {"EN-us", {"EN-us", "en"}},
        {"zh-Hant", {"zh-Hant", "zh"}}, {"", {}},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(ME::bundleCandidates(QString::fromLatin1(code)), expected) << code;
}

TEST(MeetingEmailLocalization, ChoosesAmongTheShippedTranslations) {
    const ME::BundleLoader load = shipping({{"pt-BR", {{"Summary", "Resumo"}}}, {"de", {{"Summary", "Zusammenfassung"}}}});
    const std::tuple<const char*, const char*, const char*, bool> cases[] = {
        {"pt", "en", "pt-BR", true},   // the Brazilian translation stands for plain Portuguese
        {"pt-PT", "de", "de", true},   // neither pt-PT nor pt ships: the interface language
        {"fr", "de-CH", "de", true},
        {"fr", "en", "en", false},     // nothing fits: the built-in texts
        {"", "", "en", false},
    };
    // The candidates of the notes language are tried first, then those of the interface language.
    // For "fr" with "de-CH", neither "fr" nor "de-CH" ships, so "de" is taken. When nothing fits,
    // the code is "en" and the translator is null, which stands for the built-in texts.
    for (const auto& [notes, ui, code, translated] : cases) {
        const ME::Bundle b = ME::localizedBundle(QString::fromLatin1(notes), QString::fromLatin1(ui), load);
        EXPECT_EQ(b.code, QString::fromLatin1(code)) << notes << "/" << ui;
        EXPECT_EQ(b.translator != nullptr, translated) << notes << "/" << ui;
    }
    // An English translation, when one ships, is a translation like any other.
    EXPECT_TRUE(ME::localizedBundle(QStringLiteral("fr"), QStringLiteral("it"), shipping({{"en", {{"x", "y"}}}}))
                    .translator);
}

TEST(MeetingEmailLocalization, ABrazilianDraftHasItsTextsAndDates) {
    // The keys are the English source texts with their placeholders, and they must match to the
    // character, dash included. "Notes" is left out on purpose, for the last check of this test.
    const ME::BundleLoader load = shipping({{"pt-BR",
                                             {{"Summary", "Resumo"},
                                              {"Hello everyone,", "Olá a todos,"},
                                              {"Here are the notes from our session on %1 (%2).",
                                               "Aqui estão as notas da nossa sessão de %1 (%2)."},
                                              {"Best regards", "Atenciosamente"},
                                              {"Session Notes – %1", "Notas da sessão – %1"}}}});
    MeetingSummary s;
    s.summary = QStringLiteral("Plano aprovado.");
    s.notes = {QStringLiteral("Uma nota")};
    // Plain "pt" reaches the pt-BR table through its second candidate. The month name and "2
    // minutos" are not in the table: they come from the locale, the latter from 90 seconds rounded
    // up.
    const ME::Draft d = ME::makeDraft(s, context(QStringLiteral("pt"), 90), load);
    EXPECT_EQ(d.subject, QStringLiteral("Notas da sessão – 14 de janeiro de 2026"));
    EXPECT_TRUE(d.body.startsWith(QStringLiteral("Olá a todos,\n\nAqui estão as notas da nossa sessão de "
                                                 "14 de janeiro de 2026")))
        << d.body.toStdString();
    EXPECT_TRUE(d.body.contains(QStringLiteral("(2 minutos).\n\nResumo\nPlano aprovado.\n\n")));
    // A text the translation lacks comes out in English.
    EXPECT_TRUE(d.body.contains(QStringLiteral("\n\nNotes\n- Uma nota\n\nAtenciosamente")));
}

// --- Shortening ---------------------------------------------------------------------------

TEST(MeetingEmailDraft, ABodyWithinTheLimitIsNotCut) {
    MeetingSummary s;
    s.summary = QStringLiteral("x");
    // The room is measured on a real draft with a summary of one character, so the test holds
    // whatever the greeting and the closing take up. Each added "e" with a combining accent counts
    // as one character but two code units; counting units would cut this body.
    const int room = ME::bodyCharacterLimit - Graphemes::count(draft(s).body);
    // Filled up to exactly the limit with characters of two code units and several marks.
    s.summary = QStringLiteral("x") + repeated(QStringLiteral("e\u0301"), room);
    const ME::Draft d = draft(s);
    EXPECT_EQ(Graphemes::count(d.body), ME::bodyCharacterLimit);
    EXPECT_FALSE(d.body.contains(QStringLiteral("(truncated)")));
    // The link applies the same limit again, so a draft that exactly fills it has to pass through
    // uncut.
    const std::optional<QString> link = ME::mailtoURL(d.subject, d.body, {});
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->contains(QStringLiteral("truncated")));
}

TEST(MeetingEmailDraft, CutsKeyTermsThenNotesAndKeepsTheSummary) {
    MeetingSummary s;
    s.summary = repeated(QStringLiteral("Summary words. "), 40).trimmed();  // 599 characters
    // 2000 characters of key terms, 8000 of notes: the key terms alone cannot make up the excess.
    for (int i = 0; i < 80; ++i) s.notes << QStringLiteral("Note %1 ").arg(i, 2, 10, QChar(u'0')) + repeated(QStringLiteral("n"), 90);
    QStringList terms;
    for (int i = 0; i < 20; ++i) terms << QStringLiteral("Term%1: ").arg(i, 2, 10, QChar(u'0')) + repeated(QStringLiteral("k"), 90);
    s.keyTerms = terms;
    s.actionItems = {QStringLiteral("Ship it")};
    const ME::Draft d = draft(s);
    EXPECT_LE(Graphemes::count(d.body), ME::bodyCharacterLimit);
    // The key terms are gone line by line, their heading and the marker stay.
    EXPECT_EQ(sectionOf(d.body, QStringLiteral("Key Terms")), QStringLiteral("Key Terms\n…(truncated)"));
    const QString notes = sectionOf(d.body, QStringLiteral("Notes"));
    EXPECT_TRUE(notes.startsWith(QStringLiteral("Notes\n- Note 00 "))) << notes.left(40).toStdString();
    EXPECT_TRUE(notes.endsWith(QStringLiteral("\n…(truncated)")));
    // Uncut, this section has 80 line feeds, one before each note. Cut, it has one for each kept
    // note and one for the marker, so fewer than 81 means that at least one note is gone.
    EXPECT_LT(notes.count(u'\n'), 81);
    EXPECT_EQ(sectionOf(d.body, QStringLiteral("Summary")), QStringLiteral("Summary\n") + s.summary);
    EXPECT_EQ(sectionOf(d.body, QStringLiteral("Action Items")), QStringLiteral("Action Items\n1. Ship it"));
    // Just as many lines go as needed: one more note line (100 characters and its line feed)
    // would pass the limit.
    EXPECT_GT(Graphemes::count(d.body) + 101, ME::bodyCharacterLimit);
    // The bound from the other side: more than 60 notes have to survive, so the cut may not empty
    // the section.
    EXPECT_GT(notes.count(QStringLiteral("\n- ")), 60);
}

TEST(MeetingEmailDraft, ALongSummaryIsCutToTheLimitWithoutTrailingSpace) {
    MeetingSummary s;
    s.summary = repeated(QStringLiteral("abcd "), 2000);  // 10000 characters, a space every fifth
    const ME::Draft d = draft(s);
    const QString summary = sectionOf(d.body, QStringLiteral("Summary"));
    ASSERT_TRUE(summary.endsWith(QStringLiteral("\n…(truncated)")));
    // The first 8 characters are "Summary" and its line feed; the last 13 are the line feed, the
    // ellipsis and the 11 characters of "(truncated)". What is left is the kept text alone.
    const QString kept = summary.mid(8).chopped(13);
    EXPECT_FALSE(kept.back().isSpace());
    // The cut lands exactly on the limit unless it had to drop white space at its end.
    EXPECT_GE(Graphemes::count(d.body), ME::bodyCharacterLimit - 1);
    EXPECT_LE(Graphemes::count(d.body), ME::bodyCharacterLimit);
    EXPECT_TRUE(d.body.endsWith(QStringLiteral("…(truncated)\n\nBest regards")));
}

TEST(MeetingEmailDraft, TheSummaryKeepsItsFirst200CharactersAndActionItemsGoLast) {
    MeetingSummary s;
    s.summary = repeated(QStringLiteral("s"), 500);
    for (int i = 0; i < 100; ++i) s.actionItems << repeated(QStringLiteral("a"), 100);
    const ME::Draft d = draft(s);
    EXPECT_LE(Graphemes::count(d.body), ME::bodyCharacterLimit);
    // The action items are far too long, yet the summary gives way first, down to 200 characters.
    // Only the rest of the excess is taken from the items.
    EXPECT_EQ(sectionOf(d.body, QStringLiteral("Summary")),
              QStringLiteral("Summary\n") + repeated(QStringLiteral("s"), 200) + QStringLiteral("\n…(truncated)"));
    const QString items = sectionOf(d.body, QStringLiteral("Action Items"));
    EXPECT_TRUE(items.endsWith(QStringLiteral("\n…(truncated)")));
    // At least 70 of the 100 items stay, so the items too are shortened from the end and not
    // dropped as a block.
    EXPECT_TRUE(items.contains(QStringLiteral("\n70. ")));
    // A summary shorter than 200 characters stays whole.
    s.summary = repeated(QStringLiteral("s"), 150);
    EXPECT_EQ(sectionOf(draft(s).body, QStringLiteral("Summary")), QStringLiteral("Summary\n") + s.summary);
}

// --- The link ---------------------------------------------------------------------------------

TEST(MeetingEmailLink, Encoding) {
    struct Case {
        const char* name;
        QString subject;
        QString body;
        QStringList recipients;
        QString link;
    };
    const Case cases[] = {
        {"no recipients", QStringLiteral("Hi"), QStringLiteral("x"), {}, QStringLiteral("mailto:?subject=Hi&body=x")},
        {"trimmed, empty ones left out", QStringLiteral("s"), QString(),
         {QStringLiteral("  ana@example.org "), QStringLiteral(" \n"), QStringLiteral("bo@example.org")},
         QStringLiteral("mailto:ana@example.org,bo@example.org?subject=s&body=")},
        {"a comma inside one attendee stays in it", QStringLiteral("s"), QStringLiteral("b"),
         {QStringLiteral("Smith, Ann"), QStringLiteral("Bo")}, QStringLiteral("mailto:Smith%2C%20Ann,Bo?subject=s&body=b")},
        {"the field characters, space and line breaks", QStringLiteral("R&D + ops = ?"), QStringLiteral("a\nb\r\n#1 100%"),
         {}, QStringLiteral("mailto:?subject=R%26D%20%2B%20ops%20%3D%20%3F&body=a%0Ab%0D%0A%231%20100%25")},
        {"left as they are", QStringLiteral("Az09!$'()*,-./:;@_~"), QString(), {},
         QStringLiteral("mailto:?subject=Az09!$'()*,-./:;@_~&body=")},
        {"UTF-8 bytes in upper-case hex", QStringLiteral("Café – 🎙"), QStringLiteral("\"<>[]{}|\\^`"), {},
         QStringLiteral("mailto:?subject=Caf%C3%A9%20%E2%80%93%20%F0%9F%8E%99&body=%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60")},
    };
    // Each case compares the whole link. The subject and body fields are present even when empty,
    // and the comma between recipients stays bare while one inside a recipient becomes %2C, which
    // keeps the two apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ME::mailtoURL(c.subject, c.body, c.recipients), std::optional<QString>(c.link));
    }
    // Text that is not well-formed UTF-16 cannot be encoded.
    EXPECT_FALSE(ME::mailtoURL(QString(QChar(0xD800)), QString(), {}));
    // The first check puts a lone surrogate in the subject, this one in the body: either makes the
    // whole link fail, and no replacement character is put in.
    EXPECT_FALSE(ME::mailtoURL(QString(), QStringLiteral("a") + QChar(0xDC00), {}));
}

TEST(MeetingEmailLink, ABodyOverTheLimitIsCutHard) {
    const QString body = repeated(QStringLiteral("e\u0301"), ME::bodyCharacterLimit) + QStringLiteral("xyz");
    const std::optional<QString> link = ME::mailtoURL(QStringLiteral("s"), body, {});
    ASSERT_TRUE(link);
    // An ampersand in the text is encoded as %26, so the first "&body=" is the real field and the
    // part after it is the whole encoded body.
    const QString encodedBody = link->section(QStringLiteral("&body="), 1);
    // Here the marker is added after a full limit's worth of characters, so the result is longer
    // than the limit by the marker. A draft differs: there the marker counts towards the limit.
    EXPECT_EQ(QUrl::fromPercentEncoding(encodedBody.toLatin1()),
              repeated(QStringLiteral("e\u0301"), ME::bodyCharacterLimit) + QStringLiteral("\n…(truncated)"));
}

// --- Opening ------------------------------------------------------------------------------------

class ScriptedOpener : public MailLinkOpening {
public:
    explicit ScriptedOpener(bool accepts) : accepts_(accepts) {}
    QCoro::Task<bool> open(QString link) override {
        // The link is noted before the answer is given, so a refused link shows up in the list as
        // well.
        links << link;
        co_return bool(accepts_);
    }
    QStringList links;

private:
    bool accepts_;
};

TEST(MeetingEmailOpen, AnswersAndLogs) {
    const QString noLink = QStringLiteral("Mail draft not opened: no mailto: URL could be built");
    const QString refused = QStringLiteral("Mail draft not opened: no mail client accepted the mailto: URL");
    {
        test::LogCapture log;
        auto opener = std::make_shared<ScriptedOpener>(true);
        EXPECT_FALSE(test::runTask(ME::open(std::nullopt, opener)));
        EXPECT_TRUE(opener->links.isEmpty());
        // Each block has its own LogCapture, so this count covers a single call. Without a link
        // the opener is not asked at all, and exactly one line says why.
        ASSERT_EQ(log.entries(QStringLiteral("general")).size(), 1);
        EXPECT_EQ(log.entries(QStringLiteral("general")).first().message, noLink);
    }
    {
        test::LogCapture log;
        auto opener = std::make_shared<ScriptedOpener>(false);
        EXPECT_FALSE(test::runTask(ME::open(QStringLiteral("mailto:?subject=a&body=b"), opener)));
        EXPECT_EQ(opener->links, QStringList{QStringLiteral("mailto:?subject=a&body=b")});
        EXPECT_TRUE(log.contains(refused));
    }
    {
        test::LogCapture log;
        auto opener = std::make_shared<ScriptedOpener>(true);
        EXPECT_TRUE(test::runTask(ME::open(QStringLiteral("mailto:x"), opener)));
        // Both failure messages start with these words, so one check rules out either of them.
        EXPECT_FALSE(log.contains(QStringLiteral("Mail draft not opened")));
    }
}

}  // namespace
}  // namespace mb
