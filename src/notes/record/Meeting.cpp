/*
 * Joins a session's failure reason and its language warning into one text; nothing is stored here.
 */
#include "notes/record/Meeting.h"

#include "speech/LanguageMismatchDetector.h"

namespace mb {

std::optional<QString> Meeting::failureReasonAddingLanguageWarning(const std::optional<QString>& failureReason,
                                                                   const std::optional<QString>& detectedLanguage,
                                                                   const std::optional<QString>& expectedLanguage) {
    if (!detectedLanguage || !expectedLanguage) return failureReason;
    const QString warning = LanguageMismatchDetector::warningText(*detectedLanguage, *expectedLanguage);
    // An absent or blank reason becomes empty, so the warning then stands alone without a leading
    // space.
    const QString reason = failureReason.value_or(QString()).trimmed();
    if (reason.isEmpty()) return warning;
    // Keeps an earlier result passed back in from gaining a second warning; only the text's end is
    // compared.
    if (reason.endsWith(warning)) return reason;
    return reason + u' ' + warning;
}

}  // namespace mb
