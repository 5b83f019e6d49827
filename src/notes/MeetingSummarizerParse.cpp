// The model's notes read into sections: by marker lines, by their translations, or by the
// prompt's own headings; the whole text as summary rather than lose anything.
#include "notes/MeetingSummarizer.h"

#include "core/SummaryHeadingAliases.h"
#include "notes/NotesText.h"
#include "platform/log/Logger.h"

#include <algorithm>

namespace mb {

namespace {

// Turns the model's text back into a MeetingSummary. Both parsers run the cleanup chain first and
// look for headings in its result, so the ranges they find index the cleaned text and not the raw
// answer. The ranges are sorted by position, and a body is cut from the end of one marker to the
// start of the next. With too few headings the whole cleaned text becomes the summary. Figures
// taken out by the cleanup are counted and mark the summary as degraded at the end.
const QSet<QString>& coreSectionMarkers() {
    static const QSet<QString> markers{QStringLiteral("protocol"), QStringLiteral("notes"), QStringLiteral("action items")};
    return markers;
}

struct Found {
    QString key;
    MeetingSummarizer::TextRange range;
};

struct Cleaned {
    QString text;
    int figuresRemoved = 0;
};

// Each step works on the output of the one before. The count comes from the last step alone, so
// brackets and reasons removed earlier do not make the result degraded.
Cleaned cleanedText(const QString& text, const QString& transcript) {
    Cleaned c;
    c.text = MeetingSummarizer::rewriteSpeakerTags(text, transcript);
    c.text = MeetingSummarizer::stripBracketNotes(c.text, transcript);
    c.text = MeetingSummarizer::stripUnsupportedReasons(c.text, transcript);
    c.text = MeetingSummarizer::stripUnsupportedFigures(c.text, transcript, c.figuresRemoved);
    return c;
}

// Sorted by start; a body runs to the next marker, empty when that one starts inside it.
QList<Found> sortedByStart(QList<Found> found) {
    // Stable, so markers with the same start keep the order in which their keys were searched; the
    // later one then gets the body.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.range.start < b.range.start; });
    return found;
}

QHash<QString, QString> sectionBodies(const QList<Found>& unsorted, const QString& text) {
    const QList<Found> found = sortedByStart(unsorted);
    QHash<QString, QString> bodies;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const qsizetype from = found[i].range.end();
        const qsizetype to = i + 1 < found.size() ? found[i + 1].range.start : text.size();
        bodies.insert(found[i].key, to < from ? QString() : text.sliced(from, to - from).trimmed());
    }
    return bodies;
}


// One removed figure is enough to set all three fields; with none they stay untouched.
void accountForRemovedFigures(MeetingSummary& s, int figuresRemoved) {
    if (figuresRemoved < 1) return;
    s.degradedReduce = true;
    const ReduceGapCause cause = ReduceGapCause::unsupportedFigures(figuresRemoved);
    s.reduceGapCause = cause;
    s.failureReason = cause.userMessage();
}

}  // namespace

QSet<QString> MeetingSummarizer::requiredSectionMarkers(Format format) {
    return format == Format::meeting ? coreSectionMarkers() : QSet<QString>();
}

QStringList MeetingSummarizer::promptHeadings(const QString& prompt) {
    // The lazy group leaves a closing colon and blanks to the end of the pattern: "## Action
    // Items:" gives "action items" after lower-casing.
    const auto pattern = IcuRegex::compile(u"^\\s*#{1,3}\\s*(.+?)\\s*:?\\s*$", IcuRegex::multiline);
    if (!pattern) return {};
    QStringList out;
    for (const IcuRegex::Match& m : pattern->matches(prompt)) {
        if (!m.groups[0].matched()) continue;
        out << NotesText::lowerCased(m.groups[0].in(prompt).trimmed());
    }
    return out;
}

// The name itself is tried before its aliases, and the first pattern that matches anywhere wins,
// even if a later candidate stands earlier in the text.
std::optional<MeetingSummarizer::TextRange> MeetingSummarizer::findSectionMarker(const QString& name, const QString& text) {
    QStringList candidates{name};
    candidates << SummaryHeadingAliases::aliases(name);
    const int options = IcuRegex::caseInsensitive | IcuRegex::multiline;
    for (const QString& candidate : candidates) {
        const QString e = IcuRegex::quoted(candidate);
        // The first pattern wants the heading alone on its line, as in "## Notes:". The second
        // allows text after the colon: in "Notes: call Tom" the match is 7 units long, so the body
        // starts at "call".
        for (const QString& pattern : {QStringLiteral("^[\\s]*[#*]*[\\s]*") + e + QStringLiteral("[\\s]*[:*]*[\\s]*$"),
                                       QStringLiteral("^[\\s]*[#*]*[\\s]*") + e + QStringLiteral("[\\s]*[*]*[\\s]*:[ \\t]*")}) {
            const auto compiled = IcuRegex::compile(pattern, options);
            if (!compiled) continue;
            if (const auto m = compiled->firstMatch(text)) return TextRange{m->range.start, m->range.end - m->range.start};
        }
    }
    return std::nullopt;
}

MeetingSummary MeetingSummarizer::parseMergedNotes(const QString& text, const QString& transcript) {
    const Cleaned cleaned = cleanedText(text, transcript);
    QList<Found> found;
    int markersFound = 0;
    for (const QString& key : {QStringLiteral("protocol"), QStringLiteral("notes"), QStringLiteral("action items"),
                               QStringLiteral("key terms")}) {
        if (const auto r = findSectionMarker(key, cleaned.text)) {
            found.append({key, *r});
            // Key terms are optional and must not help to reach the threshold of two.
            if (key != u"key terms") ++markersFound;
        }
    }
    const QHash<QString, QString> bodies = sectionBodies(found, cleaned.text);
    const QString recap = bodies.value(QStringLiteral("protocol"));
    MeetingSummary s;
    // Protocol and notes without action items pass, with an empty action list. Notes and action
    // items without a protocol also count two, but the recap is empty, so the whole text is used.
    if (markersFound >= 2 && !recap.isEmpty()) {
        s.summary = recap;
        s.notes = parseListSection(bodies.value(QStringLiteral("notes")));
        s.actionItems = parseListSection(bodies.value(QStringLiteral("action items")));
        if (bodies.contains(QStringLiteral("key terms"))) {
            const QStringList terms = parseListSection(bodies.value(QStringLiteral("key terms")));
            if (!terms.isEmpty()) s.keyTerms = terms;
        }
    } else {
        Logger::model().error("📝 MeetingSummarizer: weak reduce parse (markers found={}) — using whole output as summary",
                              pub(markersFound));
        s.summary = cleaned.text.trimmed();
    }
    accountForRemovedFigures(s, cleaned.figuresRemoved);
    return s;
}

// Sections come out in text order, not in the order of the headings list, and under the prompt's
// own headings in upper case.
MeetingSummary MeetingSummarizer::parseGenericHeaders(const QString& text, const QStringList& headings,
                                                      const QString& transcript) {
    const Cleaned cleaned = cleanedText(text, transcript);
    QList<Found> found;
    for (const QString& key : headings) {
        if (const auto r = findSectionMarker(key, cleaned.text)) found.append({key, *r});
    }
    MeetingSummary s;
    if (found.size() < 2) {
        Logger::model().error("📝 MeetingSummarizer: generic parse found only {} header(s) — using whole output",
                              pub(found.size()));
        s.summary = cleaned.text.trimmed();
    } else {
        const QList<Found> sorted = sortedByStart(found);
        QStringList pieces;
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            const qsizetype from = sorted[i].range.end();
            const qsizetype to = i + 1 < sorted.size() ? sorted[i + 1].range.start : cleaned.text.size();
            // A heading listed twice finds the same range twice. The first copy ends after the
            // second starts and is skipped here, so its section appears once.
            if (to < from) continue;
            pieces << QStringLiteral("## ") + sorted[i].key.toUpper() + QStringLiteral("\n\n") +
                          cleaned.text.sliced(from, to - from).trimmed();
        }
        s.summary = pieces.join(QStringLiteral("\n\n"));
        if (s.summary.isEmpty()) s.summary = cleaned.text.trimmed();
    }
    accountForRemovedFigures(s, cleaned.figuresRemoved);
    return s;
}

// Only logs, and changes neither prompt nor parsing. The required names are lower case, so the
// prompt is lower-cased before the substring test.
void MeetingSummarizer::checkCustomPromptMarkers(const QString& prompt, Format format) {
    const QString lower = NotesText::lowerCased(prompt);
    QStringList missing;
    for (const QString& name : requiredSectionMarkers(format))
        if (!lower.contains(name)) missing << name;
    if (missing.isEmpty()) return;
    // A QSet has no fixed order; sorting keeps the logged message the same from run to run.
    missing.sort();
    Logger::model().error("Custom {} prompt missing section markers: {}", pub(formatRawValue(format)),
                          pub(missing.join(QStringLiteral(", "))));
}

}  // namespace mb
