#include "history/RecordingExport.h"

#include "sessions/SpeakerLabels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>

namespace mb {

namespace {

const QString csvHeader = QStringLiteral(
    "timestamp,source,format,language,formattedOutput,rawTranscript,formatID,degradedToRaw,failureReason,"
    "detectedLanguage,expectedLanguage,notes,actionItems,keyTerms");

// Stored text may hold lone surrogate halves; they become U+FFFD so the file is valid UTF-8.
QString wellFormed(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            if (!out.isNull()) out.append(c).append(text[i]);
            continue;
        }
        if (c.isSurrogate()) {
            if (out.isNull()) out = text.left(i);
            out.append(QChar::ReplacementCharacter);
        } else if (!out.isNull()) {
            out.append(c);
        }
    }
    return out.isNull() ? text : out;
}

// The labelled texts a session's names go into: the result, the notes, the action items.
struct Relabelled {
    QString formattedOutput;
    std::optional<QStringList> notes;
    std::optional<QStringList> actionItems;
};

Relabelled relabelled(const Recording& r) {
    Relabelled out{r.formattedOutput, r.notes, r.actionItems};
    if (!r.speakerNameMapping) return out;
    out.formattedOutput = SpeakerLabels::applyNamesToEach({r.formattedOutput}, r.speakerNameMapping).value(0);
    if (out.notes) out.notes = SpeakerLabels::applyNamesToEach(*out.notes, r.speakerNameMapping);
    if (out.actionItems) out.actionItems = SpeakerLabels::applyNamesToEach(*out.actionItems, r.speakerNameMapping);
    return out;
}

QString optionalCell(const std::optional<QString>& text) { return csvEscape(text.value_or(QString())); }

QString listCell(const std::optional<QStringList>& list) {
    return list ? csvEscape(list->join(u'\n')) : QString();
}

QJsonArray jsonTexts(const QStringList& texts) {
    QJsonArray array;
    for (const QString& t : texts) array.append(wellFormed(t));
    return array;
}

}  // namespace

QString RecordingExportTimestamps::format(const QDateTime& date) const {
    return date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString csvEscape(const QString& text) {
    auto quoted = [](QString t) {
        t.replace(u'"', QStringLiteral("\"\""));
        return u'"' + t + u'"';
    };
    if (!text.isEmpty()) {
        const QChar first = text[0];
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            return quoted(u'\'' + text);
    }
    for (QChar c : text)
        if (c == u',' || c == u'"' || c == u'\n' || c == u'\r') return quoted(text);
    return text;
}

QString recordingCSVRow(const Recording& r, const RecordingExportTimestamps& timestamps) {
    const Relabelled named = relabelled(r);
    const QStringList cells{
        timestamps.format(r.timestamp),
        recordingSourceRawValue(r.source),
        formatRawValue(r.appliedFormat),
        // A stored language is outside text too: escaped so it can neither split the row
        // nor run as a formula; ordinary codes come out bare.
        csvEscape(r.language),
        csvEscape(named.formattedOutput),
        csvEscape(r.rawTranscript),
        optionalCell(r.formatID),
        r.degradedToRaw ? QStringLiteral("true") : QStringLiteral("false"),
        optionalCell(r.failureReason),
        optionalCell(r.detectedLanguage),
        optionalCell(r.expectedLanguage),
        listCell(named.notes),
        listCell(named.actionItems),
        listCell(r.keyTerms),
    };
    return cells.join(u',');
}

QString exportRecordingsCSV(const QList<Recording>& recordings) {
    const RecordingExportTimestamps timestamps;
    QStringList lines{csvHeader};
    for (const Recording& r : recordings) lines << recordingCSVRow(r, timestamps);
    return wellFormed(lines.join(QStringLiteral("\r\n")));
}

QJsonObject recordingJSONObject(const Recording& r, const RecordingExportTimestamps& timestamps) {
    const Relabelled named = relabelled(r);
    QJsonObject o;
    o.insert(u"id", r.id.toString(QUuid::WithoutBraces).toUpper());
    o.insert(u"timestamp", timestamps.format(r.timestamp));
    o.insert(u"source", recordingSourceRawValue(r.source));
    o.insert(u"appliedFormat", formatRawValue(r.appliedFormat));
    o.insert(u"language", wellFormed(r.language));
    o.insert(u"rawTranscript", wellFormed(r.rawTranscript));
    o.insert(u"formattedOutput", wellFormed(named.formattedOutput));
    o.insert(u"degradedToRaw", r.degradedToRaw);
    if (r.durationSeconds) o.insert(u"durationSeconds", *r.durationSeconds);
    auto text = [&](QStringView key, const std::optional<QString>& value) {
        if (value) o.insert(key, wellFormed(*value));
    };
    text(u"formatID", r.formatID);
    text(u"failureReason", r.failureReason);
    text(u"detectedLanguage", r.detectedLanguage);
    text(u"expectedLanguage", r.expectedLanguage);
    auto list = [&](QStringView key, const std::optional<QStringList>& value) {
        if (value) o.insert(key, jsonTexts(*value));
    };
    list(u"notes", named.notes);
    list(u"actionItems", named.actionItems);
    list(u"keyTerms", r.keyTerms);
    list(u"attendees", r.attendees);
    return o;
}

std::optional<QString> exportRecordingsJSON(const QList<Recording>& recordings, QString* error) {
    const RecordingExportTimestamps timestamps;
    QJsonArray array;
    for (const Recording& r : recordings) {
        // JSON has no form for an infinite or undefined number; refuse rather than write null.
        if (r.durationSeconds && !std::isfinite(*r.durationSeconds)) {
            if (error) *error = QStringLiteral("durationSeconds is not a finite number");
            return std::nullopt;
        }
        array.append(recordingJSONObject(r, timestamps));
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

}  // namespace mb
