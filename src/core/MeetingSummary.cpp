#include "core/MeetingSummary.h"

#include "core/TextLines.h"

#include <QCoreApplication>

namespace mb {

MeetingSummary MeetingSummary::rawTranscriptFallback(const QString& transcript, std::optional<QString> failureReason) {
    MeetingSummary s;
    s.summary = transcript;
    s.degradedToRaw = true;
    s.failureReason = std::move(failureReason);
    return s;
}

QString MeetingSummary::summaryTitle(bool degradedToRaw) {
    return degradedToRaw ? QCoreApplication::translate("MeetingSummary", "Transcript (not summarized)")
                         : QCoreApplication::translate("MeetingSummary", "Summary");
}

std::pair<QString, std::optional<QString>> MeetingSummary::splitKeyTerm(const QString& line) {
    const QString joined = TextLines::joinedAsOneLine(line);
    const qsizetype colon = joined.indexOf(u':');
    if (colon < 0) return {stripEmphasis(joined), std::nullopt};
    // Later colons stay in the definition: "**Ratio**: 3:1" gives "Ratio" and "3:1". Nothing but
    // blanks after the colon counts as no definition.
    QString definition = TextLines::trimHorizontal(QStringView(joined).mid(colon + 1));
    std::optional<QString> maybe;
    if (!definition.isEmpty()) maybe = std::move(definition);
    return {stripEmphasis(joined.left(colon)), std::move(maybe)};
}

QString MeetingSummary::stripEmphasis(const QString& text) {
    QString t = TextLines::trimHorizontal(text);
    for (const QStringView marker : {u"**", u"__", u"*", u"_"}) {
        // Double markers come first, so "**Term**" gives "Term" and not "*Term*". The strict size
        // test keeps at least one character inside.
        if (t.size() > 2 * marker.size() && t.startsWith(marker) && t.endsWith(marker)) {
            t = t.mid(marker.size(), t.size() - 2 * marker.size());
            break;
        }
    }
    return TextLines::trimHorizontal(t);
}

}  // namespace mb
