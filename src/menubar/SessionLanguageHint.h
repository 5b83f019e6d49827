#pragma once

#include "core/ActionBanner.h"

#include <QString>

#include <optional>

namespace mb {

// The banner that asks whether a session really is in the speech language, when that differs
// from the desktop's language; none when either is unknown or both agree.
std::optional<ActionBanner> sessionLanguageHint(const QString& speechLanguage, const QString& systemLanguage);

// The first of the desktop's preferred languages, else the current locale's name.
QString preferredSystemLanguage();

}  // namespace mb
