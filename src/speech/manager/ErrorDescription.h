#pragma once

#include <QString>

#include <exception>

namespace mb {

// The sentence an error carries for the user: the engines' and toolkits' own texts, the
// hub's user text, else the error's printed form.
QString localizedErrorDescription(const std::exception_ptr& error);

// The work was cancelled through its token rather than failing.
bool isCancellationError(const std::exception_ptr& error);

}  // namespace mb
