#include "menubar/SessionLanguageHint.h"

#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QLocale>

namespace mb {

namespace {

QString baseCode(const QString& code) {
    qsizetype cut = code.size();
    for (QChar separator : {QChar(u'-'), QChar(u'_')}) {
        const qsizetype at = code.indexOf(separator);
        if (at >= 0) cut = std::min(cut, at);
    }
    return code.left(cut).toLower();
}

}  // namespace

std::optional<ActionBanner> sessionLanguageHint(const QString& speechLanguage, const QString& systemLanguage) {
    const QString speech = baseCode(speechLanguage);
    const QString system = baseCode(systemLanguage);
    if (speech.isEmpty() || system.isEmpty() || speech == system) return std::nullopt;
    return ActionBanner{ActionBanner::Kind::languageMismatch(system),
                        QCoreApplication::translate("ActionBanner", "Recording in ") +
                            AppSettings::languageDisplayName(speechLanguage) +
                            QCoreApplication::translate("ActionBanner", " — change?")};
}

QString preferredSystemLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QLocale::system().name() : languages.front();
}

}  // namespace mb
