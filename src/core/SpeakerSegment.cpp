/*
 * Renders speaker segments as labelled lines in the order given, without merging neighbours of the
 * same speaker.
 */
#include "core/SpeakerSegment.h"

#include <QStringList>

namespace mb {

QString SpeakerSegment::attributedLines(const QList<SpeakerSegment>& segments,
                                        const std::optional<QMap<QString, QString>>& mapping) {
    QStringList lines;
    lines.reserve(segments.size());
    for (const SpeakerSegment& s : segments) {
        // An entry with an empty name still counts as named and gives ": text".
        const bool named = mapping && !mapping->isEmpty() && mapping->contains(s.speakerId);
        lines << (named ? mapping->value(s.speakerId) : s.speakerId) + QStringLiteral(": ") + s.text;
    }
    return lines.join(u'\n');
}

}  // namespace mb
