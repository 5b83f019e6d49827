#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

namespace mb {

// Writes the quit-hold marker: "<pid> <seconds since 1970>" (at least one digit after
// the point), atomically; a failed write is ignored.
void writeQuitHoldMarker(int32_t pid, const QString& path, const QDateTime& now);
QString quitHoldMarkerText(int32_t pid, const QDateTime& now);

// The in-flight quit deadline: 15 s + max(longest dictation text pass 120 s, 60 s).
std::chrono::milliseconds inFlightQuitDeadline();
constexpr std::chrono::milliseconds resultsOnlyQuitDeadline{2000};

// Holds a quit while a dictation is in flight or a result is on screen.
// Main thread only.
class AppTerminationGate : public QObject {
    Q_OBJECT
public:
    enum class Reply { terminateNow, terminateLater };

    explicit AppTerminationGate(QObject* parent = nullptr);

    std::function<bool()> isResultOpen = [] { return false; };
    std::function<void()> closeResults = [] {};
    std::function<bool()> isTalkBusy = [] { return false; };
    std::function<void()> stopTalkRecording = [] {};
    std::function<void(bool)> onHoldChanged = [](bool) {};
    std::function<void(bool)> reply = [](bool) {};
    std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduleDeadline;

    bool isHoldingTermination() const { return holding_; }

    Reply shouldTerminate();
    void releaseQuit(const QString& reason);
    void releaseWhenIdle();
    // Installed as the Talk preview's close hook: resumes a postponed update relaunch when
    // no quit is held (the hook is given by the relaunch guard), then releases when idle.
    void releaseOrResumeRelaunch();
    std::function<void()> resumeRelaunchIfIdle = [] {};

    // The one gate of the process, filled by the start-up.
    static QPointer<AppTerminationGate>& shared();

private:
    void deadlineFired();
    bool holding_ = false;
};

// Answers quit requests (menu, SIGTERM, session end): writes the marker, asks the gate and
// ends the event loop now or when the gate replies. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QString quitHoldMarkerPath, QObject* parent = nullptr);

    AppTerminationGate::Reply applicationShouldTerminate();
    // Runs the whole quit: ask, then terminate now or once the gate replies.
    void requestQuit();
    // Called with the gate's deferred answer.
    void replyToTerminate(bool terminate);

    const QString& quitHoldMarkerPath() const { return markerPath_; }
    std::function<void()> terminate;  // ends the program (tests replace it)

private:
    QString markerPath_;
    bool awaitingReply_ = false;
};

}  // namespace mb
