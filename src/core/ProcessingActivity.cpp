#include "core/ProcessingActivity.h"

#include "platform/words/PlatformWords.h"

#include <QCoreApplication>

#include <algorithm>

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
    // The log says what runs it here; the case keeps its documented name.
    case Case::thisMac: return QStringLiteral("thisComputer");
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

ProcessingActivity::Provider ProcessingActivity::Provider::fromProviderName(const std::optional<QString>& providerName) {
    if (!providerName) return thisMac();
    if (*providerName == QLatin1String("OpenAI")) return codex();
    if (*providerName == QLatin1String("Anthropic")) return claude();
    return other(*providerName);
}

QString ProcessingActivity::Provider::displayName() const {
    switch (case_) {
    case Case::other: return name_;
    case Case::thisMac: return PlatformWords::thisComputer();
    case Case::codex: return QCoreApplication::translate("ProcessingActivity", "Codex");
    case Case::claude: return QCoreApplication::translate("ProcessingActivity", "Claude");
    }
    return name_;
}

std::optional<std::chrono::milliseconds> ProcessingActivity::expectedDictationDuration(int words, bool translating,
                                                                                       const Provider& provider) {
    const double n = std::max(words, 0);
    double seconds = 0;
    switch (provider.kind()) {
    case Provider::Case::thisMac: seconds = (n * 1.4 / 65 + 0.5) * (translating ? 1.3 : 1.0); break;
    case Provider::Case::codex: seconds = n * 0.08 + 5; break;
    case Provider::Case::claude: seconds = n * 0.01 + 2.5; break;
    case Provider::Case::other: return std::nullopt;
    }
    return std::chrono::milliseconds(qint64(seconds * 1000 + 0.5));
}

QString ProcessingActivity::switchNotice(const Provider& failed, const Provider& next) {
    return QCoreApplication::translate("ProcessingActivity", "%1 didn't answer — switched to %2")
        .arg(failed.displayName(), next.displayName());
}

}  // namespace mb
