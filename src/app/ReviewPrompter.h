#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

class AppSettings;

// Asks a store build once per version for a rating after enough dictations. This program
// updates itself, so the shared prompter's channel says "not a store build" and its request
// does nothing: the counter runs, no prompt is ever shown. Main thread only.
class ReviewPrompter {
public:
    explicit ReviewPrompter(AppSettings& settings);

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    std::function<bool()> isAppStoreBuild = [] { return false; };
    std::function<std::optional<QString>()> currentMarketingVersion;
    std::function<void()> requestReview = [] {};

    // Called right after the finished-recording counter was raised by one.
    void recordDictation(bool isBusy);

    static ReviewPrompter& shared();

private:
    AppSettings& settings_;
};

}  // namespace mb
