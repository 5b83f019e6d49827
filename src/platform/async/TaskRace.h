#pragma once

#include "platform/async/AsyncEvent.h"
#include "platform/async/CancellationToken.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace mb {

namespace detail {

template <class T> struct RaceState {
    std::mutex mutex;
    std::optional<std::variant<T, std::exception_ptr>> outcome;
    int running = 2;
    AsyncEvent bothEnded;
    CancellationToken tokens[2];
};

template <class T>
QCoro::Task<void> runRaceChild(std::shared_ptr<RaceState<T>> state,
                               std::function<QCoro::Task<T>(CancellationToken)> body, int index) {
    std::variant<T, std::exception_ptr> result{std::in_place_index<1>, nullptr};
    try {
        result.template emplace<0>(co_await body(state->tokens[index]));
    } catch (...) {
        result.template emplace<1>(std::current_exception());
    }
    bool won = false;
    bool last = false;
    {
        std::lock_guard lock(state->mutex);
        if (!state->outcome) {
            state->outcome = std::move(result);
            won = true;
        }
        last = --state->running == 0;
    }
    if (won) state->tokens[1 - index].cancel();
    if (last) state->bothEnded.set();
}

}  // namespace detail

// Runs two children at once, each with its own cancellation token. The first to finish
// decides the outcome, its value or its error; the other is cancelled, and the race ends
// only when both have ended, so work that ignores its token is never left running behind
// the caller's back. Cancelling the parent token cancels both children. The race resumes
// on the thread where the second child ended.
template <class T>
QCoro::Task<T> raceFirst(std::function<QCoro::Task<T>(CancellationToken)> first,
                         std::function<QCoro::Task<T>(CancellationToken)> second,
                         std::optional<CancellationToken> parent = std::nullopt) {
    auto state = std::make_shared<detail::RaceState<T>>();
    int parentCallback = 0;
    if (parent)
        parentCallback = parent->onCancel([state] {
            state->tokens[0].cancel();
            state->tokens[1].cancel();
        });
    // Both start here and run to their first suspension; each ends by itself.
    detail::runRaceChild<T>(state, std::move(first), 0);
    detail::runRaceChild<T>(state, std::move(second), 1);
    co_await state->bothEnded;
    if (parent) parent->removeCallback(parentCallback);
    auto& outcome = *state->outcome;
    if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
    co_return std::move(std::get<0>(outcome));
}

}  // namespace mb
