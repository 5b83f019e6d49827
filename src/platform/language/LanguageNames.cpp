#include "platform/language/LanguageNames.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace mb::LanguageNames {

namespace {

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::Locale icuLocale(const QString& identifier) {
    return icu::Locale::createCanonical(identifier.toUtf8().constData());
}

}  // namespace

QString currentLocale() {
    const QLocale locale;
    if (locale.language() == QLocale::C) return QStringLiteral("en");
    return locale.name();
}

std::optional<QString> displayName(const QString& languageCode, const QString& locale) {
    if (languageCode.isEmpty()) return std::nullopt;
    const icu::Locale display = icuLocale(locale);
    const icu::Locale language(languageCode.toUtf8().constData());
    icu::UnicodeString name;
    language.getDisplayLanguage(display, name);
    const QString plain = fromIcu(name);
    // Without data ICU hands the code back; that is no name.
    if (plain.isEmpty() || plain.compare(languageCode, Qt::CaseInsensitive) == 0) return std::nullopt;
    name.toTitle(nullptr, display);
    return fromIcu(name);
}

}  // namespace mb::LanguageNames
