#include "preview/ProcessingActivity.h"

namespace mb {

QString ProcessingActivity::Phase::caseName() const {
    switch (case_) {
    case Case::translating: return QStringLiteral("translating");
    case Case::formatting: return QStringLiteral("formatting");
    case Case::readingNotesPart: return QStringLiteral("readingNotesPart");
    case Case::transcribing: return QStringLiteral("transcribing");
    case Case::cleaningUp: return QStringLiteral("cleaningUp");
    case Case::identifyingSpeakers: return QStringLiteral("identifyingSpeakers");
    case Case::writingNotes: return QStringLiteral("writingNotes");
    case Case::tidyingTasks: return QStringLiteral("tidyingTasks");
    case Case::writingRecap: return QStringLiteral("writingRecap");
    }
    return {};
}

QString ProcessingActivity::Provider::caseName() const {
    switch (case_) {
    case Case::other: return QStringLiteral("other");
    case Case::thisMac: return QStringLiteral("thisMac");
    case Case::codex: return QStringLiteral("codex");
    case Case::claude: return QStringLiteral("claude");
    }
    return {};
}

QString ProcessingActivity::logDescription(const QDateTime& now) const {
    const double seconds = double(phaseStartedAt.msecsTo(now)) / 1000.0;
    return QStringLiteral("⏱ phase=%1 provider=%2 s=%3")
        .arg(phase.caseName(), provider.caseName(), QString::asprintf("%.1f", seconds));
}

}  // namespace mb
