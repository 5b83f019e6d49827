#pragma once

#include <exception>
#include <stop_token>

namespace mb {

// Thrown by asynchronous work that stopped because its caller asked it to through the
// std::stop_token it was given; callers treat it as "cancelled", never as a failure.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw CancellationError();
}

}  // namespace mb
