#include "history/ReprocessService.h"

#include "history/Recording.h"
#include "sessions/SpeakerLabels.h"

namespace mb {

QString ReprocessService::sourceTranscript(const Recording& recording, Format format) {
    if (format == Format::meeting) {
        if (recording.speakerSegments && !recording.speakerSegments->isEmpty()) {
            const QString lines = SpeakerSegment::attributedLines(
                *recording.speakerSegments, SpeakerLabels::sanitizedNameMapping(recording.speakerNameMapping));
            if (!lines.isEmpty()) return lines;
        }
        if (recording.speakerAttributedTranscript && !recording.speakerAttributedTranscript->isEmpty())
            return *recording.speakerAttributedTranscript;
    }
    return recording.rawTranscript;
}

}  // namespace mb
