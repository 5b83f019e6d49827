#include "dictation/TalkCapture.h"

#include <chrono>

namespace mb {

quint64 TalkCapture::begin(time_point requestedAt) {
    didWarnSubstitution_ = false;
    capStop_ = false;
    facts_ = {};
    mismatch_.reset();
    stream_.reset();
    startInFlight_ = true;
    ++generation_;  // unsigned: wraps on overflow
    dictationInFlight_ = true;
    stopRequested_ = false;
    discardRequested_ = false;
    startRequestedAt_ = requestedAt;
    stopWasHoldTap_ = false;
    return generation_;
}

void TalkCapture::requestDuringStart(DeferredStop request) {
    stopRequested_ = true;
    if (request == DeferredStop::discard) discardRequested_ = true;
}

std::optional<TalkCapture::DeferredStop> TalkCapture::takeDeferredStop() {
    if (!std::exchange(stopRequested_, false)) return std::nullopt;
    return std::exchange(discardRequested_, false) ? DeferredStop::discard : DeferredStop::stop;
}

bool TalkCapture::takeSubstitutionWarning() { return !std::exchange(didWarnSubstitution_, true); }

void TalkCapture::noteKeyRelease(time_point releasedAt, bool toggleMode) {
    if (!startRequestedAt_) return;
    const double held = std::chrono::duration<double>(releasedAt - *startRequestedAt_).count();
    stopWasHoldTap_ = !toggleMode && held < holdTapSeconds;
}

quint64 TalkCapture::beginStop() {
    stopInFlight_ = true;
    setQuickCapTask(std::nullopt);
    return generation_;
}

TalkStreamState TalkCapture::takeStream() {
    TalkStreamState taken = stream_;
    stream_.reset();
    return taken;
}

void TalkCapture::discard() {
    setQuickCapTask(std::nullopt);
    if (streamingTask_) streamingTask_->cancel();
    streamingTask_.reset();
    stream_.reset();
}

void TalkCapture::handOverToSession() {
    silenceStop_ = false;
    if (streamingTask_) streamingTask_->cancel();
    streamingTask_.reset();
    stream_.reset();
}

bool TalkCapture::settle() { return std::exchange(dictationInFlight_, false); }

void TalkCapture::setQuickCapTask(std::optional<DetachedTask> task) {
    if (capTask_) capTask_->cancel();
    capTask_ = std::move(task);
}

void TalkCapture::recordPass(TalkPassFacts facts, std::optional<DictationMismatch> mismatch) {
    facts_ = std::move(facts);
    mismatch_ = std::move(mismatch);
}

}  // namespace mb
