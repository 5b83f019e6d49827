#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

// How a command-line engine asks, at each dictation, whether dictation may go to its tool
// and which input language applies. Both callbacks may be called from any thread and read
// the settings on the main thread.
struct CLIDictationRouting {
    std::function<QCoro::Task<bool>()> isEnabled;
    std::function<QCoro::Task<std::optional<QString>>()> inputLanguage;
};

}  // namespace mb
