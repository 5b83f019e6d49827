#pragma once

#include <QString>

#include <exception>

namespace mb {

// The sentence an error carries for the user: the hub's user text, else the error's
// printed form (which the engines' and the toolkit's errors make their own sentence).
QString localizedErrorDescription(const std::exception_ptr& error);

}  // namespace mb
