#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace mb {

// A run of a session transcript said by one speaker: "S1", "S2", … until the user names
// them, "S?" for text no speaker accounts for. Times are seconds on the session clock.
struct SpeakerSegment {
    QString speakerId;
    float start = 0;
    float end = 0;
    QString text;

    // One "name: text" line per segment, joined with "\n"; the name is the mapping's entry
    // for the id, else the id. The mapping is used as given (callers sanitise it).
    static QString attributedLines(const QList<SpeakerSegment>& segments,
                                   const std::optional<QMap<QString, QString>>& mapping);

    friend bool operator==(const SpeakerSegment&, const SpeakerSegment&) = default;
};

}  // namespace mb
