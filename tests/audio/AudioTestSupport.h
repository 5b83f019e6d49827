#pragma once

#include "audio/MeetingAudioBuffer.h"
#include "platform/async/AsyncEvent.h"
#include "platform/async/CancellationToken.h"
#include "speech/TranscriptionEngineProtocol.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QUuid>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace mb::test {

// Runs a task to its end in a local event loop on this thread; its failure is rethrown here.
template <class T>
T await(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result = co_await task;
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto runner = run();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A new empty folder under the test home.
inline QString freshFolder(const QString& name) {
    const QString path = testHome() + QLatin1Char('/') + name + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(path);
    return path;
}

inline std::vector<qint16> constantSamples(std::size_t count, qint16 value) {
    return std::vector<qint16>(count, value);
}

inline void appendSamples(MeetingAudioBuffer& buffer, const std::vector<qint16>& samples) {
    buffer.append(samples.data(), qint64(samples.size() * sizeof(qint16)));
}

// A monotonic clock that only moves when told to; sleepers wake when it passes their deadline
// or their token is cancelled. Thread-safe.
class FakeClock {
public:
    QCoro::Task<bool> sleep(std::chrono::nanoseconds duration, CancellationToken token) {
        auto waiter = std::make_shared<Waiter>();
        {
            std::lock_guard guard(mutex_);
            waiter->deadline = now_ + duration;
            waiters_.push_back(waiter);
        }
        const int id = token.onCancel([waiter] { waiter->event.set(); });
        co_await waiter->event;
        token.removeCallback(id);
        co_return waiter->elapsed.load();
    }

    void advance(std::chrono::nanoseconds by) {
        std::vector<std::shared_ptr<Waiter>> due;
        {
            std::lock_guard guard(mutex_);
            now_ += by;
            for (auto it = waiters_.begin(); it != waiters_.end();) {
                if ((*it)->deadline <= now_) {
                    due.push_back(*it);
                    it = waiters_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& w : due) {
            w->elapsed = true;
            w->event.set();
        }
    }

private:
    struct Waiter {
        std::chrono::nanoseconds deadline{};
        std::atomic<bool> elapsed{false};
        AsyncEvent event;
    };
    std::mutex mutex_;
    std::chrono::nanoseconds now_{};
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

// A speech engine that follows a script, one step per transcribe call, and records what it
// was handed. Calls beyond the script repeat the default step.
class FakeTranscriptionEngine : public TranscriptionEngineProtocol {
public:
    using Step = std::function<QCoro::Task<std::vector<TranscribedSegment>>(const std::vector<float>&, CancellationToken)>;

    static Step reply(std::vector<TranscribedSegment> segments) {
        return [segments](const std::vector<float>&, CancellationToken) -> QCoro::Task<std::vector<TranscribedSegment>> {
            co_return segments;
        };
    }
    static Step replyText(QString text) { return reply({TranscribedSegment{0, 1, std::move(text), {}, {}}}); }
    static Step fail() {
        return [](const std::vector<float>&, CancellationToken) -> QCoro::Task<std::vector<TranscribedSegment>> {
            throw std::runtime_error("engine failed");
            co_return {};
        };
    }
    static Step cancelled() {
        return [](const std::vector<float>&, CancellationToken) -> QCoro::Task<std::vector<TranscribedSegment>> {
            throw CancellationError();
            co_return {};
        };
    }
    // Lets the clock run past the time-out, then ends only when cancelled.
    static Step hangPast(FakeClock& clock, std::chrono::nanoseconds by) {
        return [&clock, by](const std::vector<float>&, CancellationToken token) -> QCoro::Task<std::vector<TranscribedSegment>> {
            clock.advance(by);
            co_await token.cancelled();
            throw CancellationError();
        };
    }

    void script(std::vector<Step> steps) {
        std::lock_guard guard(mutex_);
        steps_.assign(steps.begin(), steps.end());
    }
    Step defaultStep = replyText(QStringLiteral("words"));

    std::vector<std::vector<float>> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    QCoro::Task<QString> loadedModelVariant() override { co_return QString(); }
    QCoro::Task<bool> isLoaded() override { co_return true; }
    bool transcribesFromStart() const override { return false; }
    bool emitsPhraseHallucinations() const override { return true; }
    bool supportsLanguage(const QString&) const override { return true; }
    QCoro::Task<void> downloadModel(QString, std::function<void(double)>, CancellationToken) override { co_return; }
    QCoro::Task<void> loadModel(QString) override { co_return; }

    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples, std::optional<QString>,
                                                             std::vector<float>, CancellationToken token) override {
        Step step;
        {
            std::lock_guard guard(mutex_);
            calls_.push_back(samples);
            if (!steps_.empty()) {
                step = std::move(steps_.front());
                steps_.pop_front();
            } else {
                step = defaultStep;
            }
        }
        co_return co_await step(samples, token);
    }

private:
    mutable std::mutex mutex_;
    std::deque<Step> steps_;
    std::vector<std::vector<float>> calls_;
};

}  // namespace mb::test
