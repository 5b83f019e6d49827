// Speech languages: the table lookups and the first speech language.
#include "settings/AppSettings.h"

#include "platform/system/SystemLocale.h"

namespace mb {

namespace {

const SpeechLanguage* findLanguage(const QString& code) {
    for (const SpeechLanguage& row : supportedSpeechLanguages())
        if (row.code == code) return &row;
    return nullptr;
}

bool isAsciiLetters(QStringView s) {
    for (QChar c : s)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
    return !s.isEmpty();
}

bool isAsciiDigits(QStringView s) {
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return !s.isEmpty();
}

// The language and region subtags of a BCP 47 or POSIX identifier ("zh-Hans-CN",
// "pt_BR.UTF-8"); either may be empty. The language comes back lower-case, the region
// upper-case, and nothing is mapped: "nb" stays "nb".
struct LanguageParts {
    QString language;
    QString region;
};

LanguageParts splitIdentifier(const QString& identifier) {
    QString s = identifier;
    s = s.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    s.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QStringList parts = s.split(QLatin1Char('-'));
    LanguageParts out;
    const QString& first = parts.value(0);
    if (first.size() < 2 || first.size() > 3 || !isAsciiLetters(first)) return out;
    out.language = first.toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& p = parts.at(i);
        const bool extlangOrScript = isAsciiLetters(p) && (p.size() == 3 || p.size() == 4);
        if (extlangOrScript) continue;
        if ((p.size() == 2 && isAsciiLetters(p)) || (p.size() == 3 && isAsciiDigits(p))) out.region = p.toUpper();
        break;
    }
    return out;
}

}  // namespace

QString AppSettings::languageDisplayName(const QString& code) {
    const SpeechLanguage* row = findLanguage(code);
    return row ? row->name : code;
}

QString AppSettings::languageFlag(const QString& code) {
    const SpeechLanguage* row = findLanguage(code);
    return row ? row->flag : QStringLiteral("🌍");
}

QString AppSettings::preferredSpeechLanguage(const QStringList& preferredLanguages,
                                             const std::optional<QString>& regionCode) {
    // A language the user prefers for their own region wins over one listed earlier.
    if (regionCode && !regionCode->isEmpty()) {
        const QString region = regionCode->toUpper();
        for (const QString& identifier : preferredLanguages) {
            const LanguageParts parts = splitIdentifier(identifier);
            if (parts.language.isEmpty() || !findLanguage(parts.language)) continue;
            if (parts.region == region) return parts.language;
        }
    }
    for (const QString& identifier : preferredLanguages) {
        const LanguageParts parts = splitIdentifier(identifier);
        if (!parts.language.isEmpty() && findLanguage(parts.language)) return parts.language;
    }
    return QStringLiteral("en");
}

QString AppSettings::defaultSpeechLanguage() {
    return preferredSpeechLanguage(SystemLocale::preferredLanguages(), SystemLocale::regionCode());
}

QString AppSettings::defaultLanguageFromEnvironment() const {
    return preferredSpeechLanguage(env_.preferredLanguages(), env_.regionCode());
}

}  // namespace mb
