#include "app/ReviewPrompter.h"

#include "platform/log/Logger.h"
#include "settings/AppSettings.h"

#include <QCoreApplication>

namespace mb {

ReviewPrompter::ReviewPrompter(AppSettings& settings) : settings_(settings) {
    currentMarketingVersion = []() -> std::optional<QString> {
        const QString v = QCoreApplication::applicationVersion();
        if (v.isEmpty()) return std::nullopt;
        return v;
    };
}

ReviewPrompter& ReviewPrompter::shared() {
    static ReviewPrompter prompter(AppSettings::shared());
    return prompter;
}

void ReviewPrompter::recordDictation(bool isBusy) {
    const std::optional<QString> version = currentMarketingVersion();
    const bool storeBuild = isAppStoreBuild();
    const qint64 count = settings_.defaults().integerValue(AppSettings::reviewPromptDictationCountKey).value_or(0);
    const QDateTime current = now();
    const QDateTime firstLaunch = settings_.reviewPromptFirstLaunchDate();
    const std::optional<QString> lastPrompted = settings_.reviewPromptLastPromptedVersion();

    const double days = double(firstLaunch.msecsTo(current)) / 1000.0 / 86400.0;
    const bool ask = storeBuild && !isBusy && count >= 10 && version && !version->isEmpty() &&
                     (!lastPrompted || *lastPrompted != *version) && days >= 3.0;
    if (!ask) return;
    settings_.defaults().setString(AppSettings::reviewPromptLastPromptedVersionKey, *version);
    Logger::general().info("ReviewPrompter: requesting App Store review (dictations={}, version={})", count,
                           pub(*version));
    requestReview();
}

}  // namespace mb
