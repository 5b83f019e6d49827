/*
 * Narrows a list of recordings by source and search text, and converts the filter to and from its
 * raw value and label. filteredRecordings trims and folds the query once, then tests each
 * recording first by source and then by text. The helpers in the unnamed namespace do the tests
 * and keep no state, so the result depends on the arguments alone.
 */
#include "history/RecordingSourceFilter.h"

#include "platform/text/SearchFolding.h"
#include "sessions/SpeakerLabels.h"

#include <QCoreApplication>

#include <vector>

namespace mb {

namespace {

// Only spaces and tabs: a line break typed into the field stays part of the query.
QStringView trimSpacesAndTabs(QStringView text) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Text made of blanks only, such as a space and a tab, moves start up to end at 2. The second
    // loop then does not run and the result is an empty view.
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.sliced(start, end - start);
}

bool anyContains(const std::optional<QStringList>& texts, const QString& query) {
    if (!texts) return false;
    for (const QString& t : *texts)
        if (SearchFolding::containsFolded(t, query)) return true;
    return false;
}

// Expects a query that is already folded, so the folding is not repeated for each recording. The
// speaker names come last, as their mapping has to be built first.
bool matches(const Recording& r, const QString& query) {
    if (SearchFolding::containsFolded(r.rawTranscript, query)) return true;
    if (SearchFolding::containsFolded(r.formattedOutput, query)) return true;
    if (anyContains(r.notes, query) || anyContains(r.actionItems, query) || anyContains(r.attendees, query))
        return true;
    if (!r.speakerNameMapping) return false;
    // The names, never the labels they stand for.
    const auto names = SpeakerLabels::sanitizedNameMapping(r.speakerNameMapping);
    for (const QString& name : names)
        if (SearchFolding::containsFolded(name, query)) return true;
    return false;
}

bool keeps(RecordingSourceFilter filter, const Recording& r) {
    switch (filter) {
    case RecordingSourceFilter::all: return true;
    case RecordingSourceFilter::dictations: return r.source == Recording::Source::dictation;
    case RecordingSourceFilter::meetings: return r.source == Recording::Source::meeting;
    }
    return true;
}

}  // namespace

QString recordingSourceFilterRawValue(RecordingSourceFilter filter) {
    switch (filter) {
    case RecordingSourceFilter::all: return QStringLiteral("all");
    case RecordingSourceFilter::dictations: return QStringLiteral("dictations");
    case RecordingSourceFilter::meetings: return QStringLiteral("meetings");
    }
    return {};
}

std::optional<RecordingSourceFilter> recordingSourceFilterFromRawValue(const QString& raw) {
    // Searches through the writing function, so the two directions cannot drift apart. Unknown
    // text, also in another letter case such as "All", gives none.
    for (RecordingSourceFilter f : allRecordingSourceFilters)
        if (recordingSourceFilterRawValue(f) == raw) return f;
    return std::nullopt;
}

QString recordingSourceFilterLabel(RecordingSourceFilter filter) {
    switch (filter) {
    case RecordingSourceFilter::all: return QCoreApplication::translate("RecordingSourceFilter", "All");
    case RecordingSourceFilter::dictations: return QCoreApplication::translate("RecordingSourceFilter", "Dictations");
    // The label reads "Sessions" where the raw value is "meetings", so one cannot stand in for the
    // other.
    case RecordingSourceFilter::meetings: return QCoreApplication::translate("RecordingSourceFilter", "Sessions");
    }
    return {};
}

QList<Recording> filteredRecordings(RecordingSourceFilter filter, const QString& searchText,
                                    const QList<Recording>& recordings) {
    const QStringView query = trimSpacesAndTabs(searchText);
    // Nothing to filter by: the list goes back as it is, which with Qt's implicit sharing copies
    // no recording.
    if (filter == RecordingSourceFilter::all && query.isEmpty()) return recordings;
    const QString folded = SearchFolding::fold(query);
    // The kept positions first, then one copy of each kept recording into a list of the
    // right size: a recording is costly to copy, and a growing list copies all it holds
    // each time it grows.
    std::vector<qsizetype> kept;
    // An empty query passes every recording of the chosen source without a text search. The cheap
    // source test runs first, so texts of the wrong source are not searched.
    for (qsizetype i = 0; i < recordings.size(); ++i)
        if (keeps(filter, recordings[i]) && (query.isEmpty() || matches(recordings[i], folded))) kept.push_back(i);
    QList<Recording> found;
    found.reserve(qsizetype(kept.size()));
    for (qsizetype i : kept) found.append(recordings[i]);
    return found;
}

}  // namespace mb
