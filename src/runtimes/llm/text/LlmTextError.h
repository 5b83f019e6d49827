#pragma once

#include <stdexcept>
#include <string>

namespace mb::llm {

// A tokenizer, template or configuration file that cannot be used, or a template that fails
// while rendering; the message names the file and the problem.
struct LlmTextError : std::runtime_error {
    using runtime_error::runtime_error;
};

// A chat template whose rendering outgrew its budget of steps or of output.
struct ChatTemplateBudgetError : LlmTextError {
    using LlmTextError::LlmTextError;
};

}  // namespace mb::llm
