#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace mb {

class AppSettings;
class ModelManager;

// Replaces the retired "speaker-diarization" folder by the current diarization model once
// the user has speaker labels on: downloads the model when it is missing, or loads it once
// when it is there, and then deletes the retired folder. The folder is the only state, so a
// run that fails or gives up is tried again at the next launch. Waits while the
// application is busy. Main thread: every operation is called there.
struct DiarizationModelMigration {
    enum class Action { none, download, verifyThenRemoveLegacy };
    enum class Outcome { nothingToDo, deferred, downloadFailed, verifyFailed, removeFailed, completed };

    static constexpr std::chrono::seconds firstPause{2};
    static constexpr std::chrono::seconds longestPause{60};
    // Of requested pause time, tested before each pause.
    static constexpr std::chrono::seconds waitBudget{10800};

    std::function<bool()> legacyFolderExists;
    std::function<bool()> newModelAvailable;
    std::function<bool()> diarizationEnabled;
    std::function<QCoro::Task<bool>()> download;
    // Throws when the model does not load.
    std::function<QCoro::Task<void>()> verify;
    // Throws when the file system refuses.
    std::function<void()> removeLegacy;
    std::function<bool()> isBusy;
    std::function<QCoro::Task<void>(std::chrono::seconds)> pause;
    // The catalogue diarization entry's size, for the download line.
    double downloadSizeGB = 0;

    QCoro::Task<Outcome> run() const;
    Action decide() const;
    // True once the application is idle, false when it stayed busy past the budget.
    QCoro::Task<bool> waitUntilIdle() const;

    // The live operations over the model manager and the settings; the busy check comes
    // from the start-up.
    static DiarizationModelMigration live(ModelManager& models, AppSettings& settings, std::function<bool()> isBusy);
    static QCoro::Task<void> livePause(std::chrono::seconds duration);

    static QString actionName(Action action);
};

}  // namespace mb
