#pragma once

#include <stdexcept>
#include <string>

namespace mb::llm {

// A snapshot that cannot be used, or a generation that cannot run; the message names the
// file and the problem.
struct LlmError : std::runtime_error {
    using runtime_error::runtime_error;
};

}  // namespace mb::llm
