#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace mb::SystemLocale {

// The desktop's preferred languages as BCP 47 identifiers, most preferred first
// (from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, as the toolkit reads them).
QStringList preferredLanguages();

// The region of the desktop's locale as an ISO 3166 code ("AT"), or nothing when the
// locale names no region.
std::optional<QString> regionCode();

}  // namespace mb::SystemLocale
