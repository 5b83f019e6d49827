#pragma once

#include <QLocale>
#include <QString>

namespace mb {

// A model size for the user: below 1 GB whole megabytes (× 1024, fraction dropped) and
// " MB", else one fraction digit in the locale (its separators and grouping) and " GB".
// Any thread.
QString formatGigabytes(double gigabytes, const QLocale& locale);

// The locale's name of a language code, capitalised word by word under the locale's rules;
// the code unchanged when the locale has no name for it. Callers pass the current locale.
// Any thread.
QString localizedLanguageName(const QString& code, const QLocale& locale = QLocale());

}  // namespace mb
