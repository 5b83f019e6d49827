#include "core/Format.h"

#include "platform/log/Logger.h"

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

Format formatFromPersistedEngine(const QString& stored) {
    for (Format f : {Format::verbatim, Format::clean, Format::translate, Format::meeting})
        if (formatRawValue(f) == stored) return f;
    if (stored == QLatin1String("doctorVisit") || stored == QLatin1String("lecture")) return Format::meeting;
    Logger::settings().error("Format: unknown persisted engine {} — defaulting to .clean", pub(stored));
    return Format::clean;
}

}  // namespace mb
