/*
 * Builds a Markdown document from a session's content. make picks the transcript and hands plain
 * values to render, which collects the output lines in order and joins them at the end. Text
 * placed inside a line goes through singleLine and escapeInline, so that a line break or a star
 * cannot break a list item or bold span. The summary and transcript keep their lines and go
 * through escapeBlock, which escapes line starts but leaves characters within a line alone. The
 * functions share no state.
 */
#include "notes/SessionNotesMarkdown.h"

#include "core/MeetingSummary.h"
#include "core/TextLines.h"

#include <QCoreApplication>

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace mb::SessionNotesMarkdown {

namespace {

QString L(const char* text) { return QCoreApplication::translate("SessionNotesMarkdown", text); }

// Any character with a numeric value (ASCII and other digits, fractions, numerals).
bool isNumberAt(const QString& text, qsizetype i, qsizetype& width) {
    char32_t c = text[i].unicode();
    width = 1;
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        width = 2;
    }
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

QString dateStamp(const QDateTime& date, const QTimeZone& timeZone) {
    const QDate d = date.toTimeZone(timeZone).date();
    // asprintf formats without the locale, which keeps the digits ASCII and the stamp the same on
    // any system.
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

QString dateTimeText(const QDateTime& date, const QTimeZone& timeZone) {
    const QDateTime local = date.toTimeZone(timeZone);
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute());
}

QString durationText(double seconds) {
    // Rounding comes before the choice of format, so 3599.6 becomes 3600 and prints as "1:00:00",
    // not "60:00". NaN and infinity are replaced here because clamp would let NaN through and the
    // cast to an integer would then be undefined.
    double rounded = std::isfinite(seconds) ? std::round(seconds) : 0;
    // Negative as 0; beyond any real recording capped, so the whole-second count cannot overflow.
    rounded = std::clamp(rounded, 0.0, 1e15);
    const auto total = qint64(rounded);
    if (total < 3600) return QString::asprintf("%lld:%02lld", total / 60, total % 60);
    // For 3725 seconds this gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, so "1:02:05".
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
}

QString title(const QDateTime& date, const QTimeZone& timeZone) {
    return QCoreApplication::translate("SessionNotesMarkdown", "Session Notes – %1").arg(dateStamp(date, timeZone));
}

QString escapeInline(const QString& text) {
    QString out = text;
    // Backslashes must be doubled first. Done last, this step would also double the ones added for
    // the other characters, and "a*b" would end as "a\\*b" with its star active again.
    out.replace(u'\\', QStringLiteral("\\\\"));
    for (const QChar c : {u'`', u'*', u'_', u'[', u']'}) out.replace(c, QStringLiteral("\\") + c);
    return out;
}

// Puts at most one backslash in a line, after its leading spaces. "  # x" becomes "  \# x". The
// test looks at the marker alone, so "-5 degrees" is escaped too, which Markdown renders
// unchanged.
QString escapeLineStart(const QString& line) {
    qsizetype indent = 0;
    while (indent < line.size() && line[indent] == u' ') ++indent;
    const QStringView rest = QStringView(line).sliced(indent);
    for (const QStringView marker : {u"#", u">", u"-", u"+", u"*", u"```", u"~~~"})
        if (rest.startsWith(marker)) return line.left(indent) + u'\\' + rest.toString();
    // A numbered item is a run of numeric characters closed by a dot or bracket. "12. May" becomes
    // "12\. May", while "12 May" stays as it is. The backslash goes before the punctuation, since
    // Markdown does not treat one before a digit as an escape.
    qsizetype end = indent, width = 0;
    while (end < line.size() && isNumberAt(line, end, width)) end += width;
    if (end > indent && end < line.size() && (line[end] == u'.' || line[end] == u')'))
        return line.left(end) + u'\\' + line.sliced(end);
    return line;
}

QString escapeBlock(const QString& text, const QString& fallback) {
    const QString trimmed = text.trimmed();
    // The fallback is returned as given, without escaping, so it may carry its own markup.
    if (trimmed.isEmpty()) return fallback;
    QStringList lines = TextLines::splitAtLineBreaks(trimmed);
    for (QString& line : lines) line = escapeLineStart(line);
    return lines.join(u'\n');
}

QString singleLine(const QString& text) { return TextLines::joinedAsOneLine(text); }

QString render(const QDateTime& recordedAt, const QString& summary, const QStringList& notes,
               const QStringList& actionItems, const QStringList& keyTerms, const QStringList& attendees,
               const QString& transcript, double durationSeconds, bool degradedToRaw, const QTimeZone& timeZone) {
    QStringList lines;
    // The empty string after a heading becomes a blank line once the list is joined.
    lines << QStringLiteral("# ") + escapeInline(title(recordedAt, timeZone)) << QString();
    lines << QStringLiteral("- **") + escapeInline(L("Date")) + QStringLiteral(":** ") +
                 escapeInline(dateTimeText(recordedAt, timeZone));
    lines << QStringLiteral("- **") + escapeInline(L("Duration")) + QStringLiteral(":** ") + durationText(durationSeconds);
    if (!attendees.isEmpty())
        lines << QStringLiteral("- **") + escapeInline(L("Attendees")) + QStringLiteral(":** ") +
                     escapeInline(attendees.join(QStringLiteral(", ")));
    lines << QString();
    lines << QStringLiteral("## ") + escapeInline(MeetingSummary::summaryTitle(degradedToRaw)) << QString();
    // The underscores that make the fallback italic are added after escaping, otherwise they would
    // show as plain characters.
    lines << escapeBlock(summary, u'_' + escapeInline(L("No summary available.")) + u'_');
    // An empty list drops its whole section, heading included.
    if (!notes.isEmpty()) {
        lines << QString() << QStringLiteral("## ") + L("Notes") << QString();
        for (const QString& note : notes) lines << QStringLiteral("- ") + escapeInline(singleLine(note));
    }
    if (!actionItems.isEmpty()) {
        lines << QString() << QStringLiteral("## ") + L("Action Items") << QString();
        for (const QString& item : actionItems) lines << QStringLiteral("- [ ] ") + escapeInline(singleLine(item));
    }
    if (!keyTerms.isEmpty()) {
        lines << QString() << QStringLiteral("## ") + L("Key Terms") << QString();
        for (const QString& entry : keyTerms) {
            const auto [term, definition] = MeetingSummary::splitKeyTerm(entry);
            QString line = QStringLiteral("- **") + escapeInline(singleLine(term)) + QStringLiteral("**");
            // A term without a definition is written in bold alone, with no colon.
            if (definition) line += QStringLiteral(": ") + escapeInline(singleLine(*definition));
            lines << line;
        }
    }
    // Checked before the heading is added, so a blank transcript leaves no empty section and the
    // empty fallback is never used.
    const QString trimmedTranscript = transcript.trimmed();
    if (!trimmedTranscript.isEmpty())
        lines << QString() << QStringLiteral("## ") + L("Transcript") << QString() << escapeBlock(trimmedTranscript, {});
    return lines.join(u'\n') + u'\n';
}

QString make(const SessionResultContent& content, const QTimeZone& timeZone) {
    // A speaker-attributed transcript that is present but empty counts as missing. An unknown
    // duration is passed on as 0 and shows as "0:00".
    const QString transcript = content.speakerAttributedTranscript && !content.speakerAttributedTranscript->isEmpty()
                                   ? *content.speakerAttributedTranscript
                                   : content.transcript;
    return render(content.recordedAt, content.summary, content.notes, content.actionItems, content.keyTerms,
                  content.attendees, transcript, content.durationSeconds.value_or(0), content.degradedToRaw, timeZone);
}

}  // namespace mb::SessionNotesMarkdown
