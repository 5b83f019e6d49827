#include "dictation/SessionCapture.h"

#include "audio/ChunkedTranscriptionScheduler.h"

namespace mb {

void SessionCapture::beginStart(const QDateTime& now, ContinuousClock::time_point instant) {
    startInFlightSince_ = now;
    startInFlightInstant_ = instant;
    discardRequested_ = false;
}

bool SessionCapture::requestDiscardDuringStart() {
    if (!startInFlightSince_) return false;
    discardRequested_ = true;
    return true;
}

QUuid SessionCapture::holdBusy() {
    const QUuid token = QUuid::createUuid();
    busyToken_ = token;
    return token;
}

bool SessionCapture::releaseBusy(const QUuid& token) {
    if (busyToken_ != token) return false;
    busyToken_.reset();
    return true;
}

void SessionCapture::resetCaps() {
    cancelCapTimer();
    warnFired_ = false;
    capStop_ = false;
}

void SessionCapture::startCaps(DetachedTask timer) {
    if (capStopTask_) capStopTask_->cancel();
    capStopTask_.reset();
    cancelCapTimer();
    capTask_ = std::move(timer);
}

void SessionCapture::cancelCapTimer() {
    if (capTask_) capTask_->cancel();
    capTask_.reset();
}

void SessionCapture::noteCapStop(DetachedTask stop) {
    capStop_ = true;
    capStopTask_ = std::move(stop);
}

void SessionCapture::setScheduler(std::shared_ptr<ChunkedTranscriptionScheduler> scheduler) {
    scheduler_ = std::move(scheduler);
    ingestTask_.reset();
}

std::optional<DetachedTask> SessionCapture::chainIngest(DetachedTask next) {
    return std::exchange(ingestTask_, std::move(next));
}

void SessionCapture::yieldToTalkStart() {
    scheduler_.reset();
    busyToken_.reset();
}

}  // namespace mb
