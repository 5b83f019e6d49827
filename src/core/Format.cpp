#include "core/Format.h"

#include "platform/log/Logger.h"

#include <QCoreApplication>

namespace mb {

QString formatRawValue(Format format) {
    switch (format) {
    case Format::verbatim: return QStringLiteral("verbatim");
    case Format::clean: return QStringLiteral("clean");
    case Format::translate: return QStringLiteral("translate");
    case Format::meeting: return QStringLiteral("meeting");
    }
    return QStringLiteral("clean");
}

const QSet<QString>& formatRetiredMeetingValues() {
    static const QSet<QString> values{QStringLiteral("doctorVisit"), QStringLiteral("lecture")};
    return values;
}

Format formatFromPersistedEngine(const QString& stored) {
    for (Format f : allFormats)
        if (formatRawValue(f) == stored) return f;
    if (formatRetiredMeetingValues().contains(stored)) return Format::meeting;
    Logger::settings().error("Format: unknown persisted engine {} — defaulting to .clean", pub(stored));
    return Format::clean;
}

QString formatDisplayName(Format format) {
    switch (format) {
    case Format::verbatim: return QCoreApplication::translate("Format", "Verbatim");
    case Format::clean: return QCoreApplication::translate("Format", "Clean");
    case Format::translate: return QCoreApplication::translate("Format", "Translate");
    case Format::meeting: return QCoreApplication::translate("Format", "Session Notes");
    }
    return {};
}

}  // namespace mb
