#pragma once

#include "llm/JobFallbackEngine.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "notes/MeetingSummarizer.h"
#include "platform/async/AsyncClock.h"

#include <QStringList>

#include <chrono>
#include <memory>

namespace mb::notestest {

using namespace std::chrono_literals;
using Step = FakeLLMEngine::Step;

// n words "w0 w1 …" joined by single spaces.
inline QString words(int n, const QString& stem = QStringLiteral("w")) {
    QStringList l;
    for (int i = 0; i < n; ++i) l << stem + QString::number(i);
    return l.join(QLatin1Char(' '));
}

// A recogniser that never recognises anything, so no test depends on the desktop's one.
inline LanguageMismatchDetector::Recognizer noLanguage() {
    return [](const QString&, int) { return LanguageHypotheses{}; };
}
inline LanguageMismatchDetector::Recognizer alwaysLanguage(const QString& code) {
    return [code](const QString&, int) { return LanguageHypotheses{{code, 0.99}}; };
}

// A summariser built the way the services build it, on a manual clock.
struct SummarizerRig {
    ManualAsyncClock manual;
    std::vector<MeetingSummarizer::ExtractProgress> progress;

    std::unique_ptr<MeetingSummarizer> make(std::shared_ptr<LLMEngineProtocol> engine,
                                            std::optional<qint64> limit = std::nullopt) {
        auto s = std::make_unique<MeetingSummarizer>(
            std::move(engine), limit, 60s, 240s, 180s,
            [this](MeetingSummarizer::ExtractProgress p) -> QCoro::Task<void> {
                progress.push_back(p);
                co_return;
            },
            manual.clock());
        s->recognizer = noLanguage();
        return s;
    }
};

// A chain of a command-line primary and the on-device fallback for session notes.
inline std::shared_ptr<JobFallbackEngine> chainOf(std::shared_ptr<FakeLLMEngine> primary,
                                                  std::shared_ptr<FakeLLMEngine> fallback, QStringList* notices) {
    auto chain = std::make_shared<JobFallbackEngine>();
    chain->job = LLMJob::sessionNotes;
    chain->primary = std::move(primary);
    chain->fallback = std::move(fallback);
    if (notices) chain->notify = [notices](const QString& n) { *notices << n; };
    return chain;
}

}  // namespace mb::notestest
