/*
 * Resolves stored format ids and decides which language a format writes in. The id tables are
 * built on first use and shared; the language methods look at the engine first, because one
 * override field serves two engines.
 */
#include "core/OutputFormat.h"

#include <QTimeZone>

namespace mb {

const QHash<QString, QString>& OutputFormat::legacyIDRemap() {
    static const QHash<QString, QString> remap{
        {QStringLiteral("doctor"), QStringLiteral("meeting")}, {QStringLiteral("lecture"), QStringLiteral("meeting")},
        {QStringLiteral("chat"), QStringLiteral("clean")},     {QStringLiteral("social"), QStringLiteral("clean")},
        {QStringLiteral("bullets"), QStringLiteral("clean")},
    };
    return remap;
}

// One lookup, not a chain: "lecture" gives "meeting" at once, so a replacement id must not itself
// be retired.
QString OutputFormat::remapLegacyID(const QString& id) { return legacyIDRemap().value(id, id); }

const QSet<QString>& OutputFormat::retiredBuiltInIDs() {
    static const QSet<QString> ids{QStringLiteral("bullets"), QStringLiteral("lecture")};
    return ids;
}

QDateTime OutputFormat::distantPast() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()); }

std::optional<QString> OutputFormat::translationTarget(const QString& sourceLanguage) const {
    if (engine != Format::translate) return std::nullopt;
    // Without an override, German speech ("de") gives "en", while "en" speech gives none. The
    // comparison is exact text.
    const QString target = outputLanguageOverride.value_or(QStringLiteral("en"));
    if (target == sourceLanguage) return std::nullopt;
    return target;
}

std::optional<QString> OutputFormat::sessionNotesLanguage() const {
    if (engine != Format::meeting || !outputLanguageOverride || outputLanguageOverride->isEmpty()) return std::nullopt;
    return outputLanguageOverride;
}

QString builtInFormatID(Format engine) {
    switch (engine) {
    case Format::verbatim: return QStringLiteral("raw");
    case Format::clean: return QStringLiteral("clean");
    case Format::translate: return QStringLiteral("translate");
    case Format::meeting: return QStringLiteral("meeting");
    }
    return QStringLiteral("clean");
}

}  // namespace mb
