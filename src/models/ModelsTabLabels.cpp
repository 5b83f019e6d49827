#include "models/ModelsTabLabels.h"

#include <QCoreApplication>

namespace mb {

namespace {

QString localized(const char* text) { return QCoreApplication::translate("ModelsTab", text); }

}  // namespace

QString speechEngineShortLabel(bool isParakeet) {
    return isParakeet ? localized("Fast (Parakeet)") : localized("Wide (Whisper)");
}

QString speechEngineCaption(bool isParakeet) {
    return isParakeet ? localized("Fast speech engine") : localized("Wide speech engine");
}

QString modelSummaryLine(const QString& speechModelName, bool isParakeet, const QString& languageModelName) {
    return speechModelName + QStringLiteral("  ·  ") + speechEngineCaption(isParakeet) +
           localized("  ·  Clean Up with ") + languageModelName;
}

}  // namespace mb
