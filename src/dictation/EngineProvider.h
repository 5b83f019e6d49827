#pragma once

#include "core/RecordingMode.h"
#include "llm/MeetingSummaryLLMReadiness.h"
#include "llm/LLMEngineProtocol.h"
#include "platform/async/CancellationToken.h"
#include "speech/TranscriptionEngineProtocol.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace mb {

struct LLMJobRouter;

// The only way the capture controller reaches the engines: ten closures over the engine
// managers, built once by the application controller. Each reads the managers at the call,
// so it always reaches the engine current at that moment. Called on the main thread.
struct EngineProvider {
    using Readiness = MeetingSummaryLLMReadiness;

    std::function<std::shared_ptr<TranscriptionEngineProtocol>()> getTranscriptionEngine;
    std::function<std::shared_ptr<LLMEngineProtocol>()> getLLMEngine;
    // Readies the engines for a capture of that kind; returns without waiting for a load.
    std::function<QCoro::Task<void>(RecordingMode)> prepareForMode;
    std::function<void()> prepareForMeetingPromotion;
    // Answers `cancelled` as soon as the token is.
    std::function<QCoro::Task<Readiness>(std::chrono::milliseconds timeout, CancellationToken cancellation)>
        ensureMeetingSummaryReady;
    std::function<QCoro::Task<Readiness>(std::chrono::milliseconds timeout)> ensureOnDeviceReady;
    std::function<QCoro::Task<Readiness>()> meetingSummaryReadiness;
    std::function<void()> beginModelUse;
    std::function<void()> endModelUse;
    // A fresh job router; when absent, callers use getLLMEngine.
    std::function<std::shared_ptr<LLMJobRouter>()> getJobRouter;
};

}  // namespace mb
