#include "app/AppTerminationGate.h"

#include "platform/files/Files.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <charconv>
#include <unistd.h>

namespace mb {

QString quitHoldMarkerText(int32_t pid, const QDateTime& now) {
    const double seconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    char buf[64];
    // Shortest fixed form that reads back to the same double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), seconds, std::chars_format::fixed);
    QString number = QString::fromLatin1(buf, ec == std::errc() ? qsizetype(end - buf) : 0);
    if (!number.contains(QLatin1Char('.'))) number += QStringLiteral(".0");
    return QString::number(pid) + QLatin1Char(' ') + number;
}

void writeQuitHoldMarker(int32_t pid, const QString& path, const QDateTime& now) {
    ensureDirectory(QFileInfo(path).absolutePath());
    if (const auto failure = Files::writePrivateFile(path, quitHoldMarkerText(pid, now).toUtf8()))
        Logger::general().error("Quit-hold marker not written: {}", pub(*failure));
}

std::chrono::milliseconds inFlightQuitDeadline() {
    using namespace std::chrono;
    static const milliseconds d = seconds(15) + std::max<milliseconds>(seconds(120), seconds(60));
    return d;
}

AppTerminationGate::AppTerminationGate(QObject* parent) : QObject(parent) {
    scheduleDeadline = [this](std::chrono::milliseconds d, std::function<void()> action) {
        QTimer::singleShot(d, this, std::move(action));
    };
}

QPointer<AppTerminationGate>& AppTerminationGate::shared() {
    static QPointer<AppTerminationGate> gate;
    return gate;
}

AppTerminationGate::Reply AppTerminationGate::shouldTerminate() {
    if (holding_) return Reply::terminateLater;
    const bool busy = isTalkBusy();
    if (!busy && !isResultOpen()) return Reply::terminateNow;
    if (isResultOpen()) closeResults();
    if (busy) stopTalkRecording();
    if (!isTalkBusy() && !isResultOpen()) return Reply::terminateNow;
    holding_ = true;
    onHoldChanged(true);
    Logger::general().info("Quit held until the dictation in flight and open results are stored (#748, #761)");
    QPointer<AppTerminationGate> self(this);
    scheduleDeadline(busy ? inFlightQuitDeadline() : resultsOnlyQuitDeadline, [self] {
        if (self) self->deadlineFired();
    });
    return Reply::terminateLater;
}

void AppTerminationGate::deadlineFired() { releaseQuit(QStringLiteral("deadline")); }

void AppTerminationGate::releaseQuit(const QString& reason) {
    if (!holding_) return;
    holding_ = false;
    onHoldChanged(false);
    Logger::general().info("Quit released: {}", pub(reason));
    reply(true);
}

void AppTerminationGate::releaseWhenIdle() {
    if (!holding_) return;
    if (isTalkBusy()) return;
    if (isResultOpen()) {
        closeResults();
        if (isResultOpen()) return;
    }
    releaseQuit(QStringLiteral("History entry written"));
}

void AppTerminationGate::releaseOrResumeRelaunch() {
    if (!holding_) {
        resumeRelaunchIfIdle();
        if (!holding_) return;
    }
    releaseWhenIdle();
}

AppDelegate::AppDelegate(QString quitHoldMarkerPath, QObject* parent)
    : QObject(parent), markerPath_(std::move(quitHoldMarkerPath)) {
    terminate = [] { QCoreApplication::exit(0); };
}

AppTerminationGate::Reply AppDelegate::applicationShouldTerminate() {
    writeQuitHoldMarker(int32_t(::getpid()), markerPath_, QDateTime::currentDateTimeUtc());
    AppTerminationGate* gate = AppTerminationGate::shared();
    if (!gate) return AppTerminationGate::Reply::terminateNow;
    return gate->shouldTerminate();
}

void AppDelegate::requestQuit() {
    if (applicationShouldTerminate() == AppTerminationGate::Reply::terminateNow) {
        terminate();
        return;
    }
    awaitingReply_ = true;
}

void AppDelegate::replyToTerminate(bool shouldTerminate) {
    if (!awaitingReply_) return;
    awaitingReply_ = false;
    if (shouldTerminate) terminate();
}

}  // namespace mb
