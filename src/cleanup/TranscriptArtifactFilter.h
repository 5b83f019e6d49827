#pragma once

#include "speech/TranscribedSegment.h"

#include <QString>

#include <optional>
#include <vector>

namespace mb {

// Stateless filters for text a speech engine produces where nothing was said: sound tags,
// subtitle credits, stock thanks and closing phrases. Pure; callable from any thread.
namespace TranscriptArtifactFilter {

// True when the trimmed, lower-cased text is empty or a known artefact phrase or pattern.
bool isArtifact(const QString& text);
// True when nothing but [bracketed] or (parenthesised) tags remains after removing them.
bool isOnlyBracketedTags(const QString& text);
// Drops a closing outro sentence ("Thanks for watching!") from a non-English transcript;
// otherwise the text comes back exactly as handed in.
QString dropTrailingOutroSentence(const QString& text, const std::optional<QString>& language);
// Drops a last segment that is only a closing phrase ("ご視聴ありがとうございました",
// "Продолжение следует...") when an earlier segment holds text; otherwise the list unchanged.
std::vector<TranscribedSegment> dropTrailingOutroSegment(const std::vector<TranscribedSegment>& segments);
// Cuts the silent tail of a recording, keeping keepSeconds of it and cutting at most
// maxTrimSeconds. Silence is judged in 20 ms windows against
// min(ceiling, max(factor × the 90th-percentile window level, 0.005)).
std::vector<float> trimTrailingSilence(const std::vector<float>& samples, int sampleRate, float ceiling,
                                       double keepSeconds, double maxTrimSeconds, float factor);
// The segments that start at or after t − 0.1 s, in order (32-bit arithmetic, as the
// engines report times); a segment whose start is not a number is dropped.
std::vector<TranscribedSegment> dropOverlappingSegments(const std::vector<TranscribedSegment>& segments, float t);

}  // namespace TranscriptArtifactFilter
}  // namespace mb
