#pragma once

#include <QString>

#include <optional>

namespace mb::LanguageNames {

// The identifier of the user's current locale ("de_AT"); "en" for the C/POSIX locale.
QString currentLocale();

// The name of the language of a code ("pt") in the given locale, capitalised by that
// locale's rules ("Portuguese", "Portugiesisch"); none when the locale has no name for it.
// Any thread.
std::optional<QString> displayName(const QString& languageCode, const QString& locale = currentLocale());

}  // namespace mb::LanguageNames
