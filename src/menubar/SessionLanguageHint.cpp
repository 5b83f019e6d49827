#include "menubar/SessionLanguageHint.h"

#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

namespace mb {

namespace {

// The lower-cased first piece between "-" and "_" separators; empty when there is none.
QString baseCode(const QString& code) {
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList pieces = code.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.front().toLower();
}

// "auto" is no language to compare, nor is the C locale ("C", "POSIX") of a bare system.
bool isLanguage(const QString& base) {
    return !base.isEmpty() && base != u"auto" && base != u"c" && base != u"posix";
}

}  // namespace

std::optional<ActionBanner> sessionLanguageHint(const QString& speechLanguage, const QString& systemLanguage) {
    const QString speech = baseCode(speechLanguage);
    const QString system = baseCode(systemLanguage);
    if (!isLanguage(speech) || !isLanguage(system) || speech == system) return std::nullopt;
    return ActionBanner{ActionBanner::Kind::languageMismatch(system),
                        QCoreApplication::translate("ActionBanner", "Recording in ") +
                            AppSettings::languageDisplayName(speech) +
                            QCoreApplication::translate("ActionBanner", " — change?")};
}

QString preferredSystemLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QLocale::system().name() : languages.front();
}

}  // namespace mb
