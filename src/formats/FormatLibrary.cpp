#include "formats/FormatLibrary.h"

#include "settings/AppSettings.h"

#include <QCoreApplication>

namespace mb {

FormatLibrary::FormatLibrary(AppSettings& settings, QList<OutputFormat> formats, QObject* parent)
    : QObject(parent), settings_(settings), formats_(std::move(formats)) {}

void FormatLibrary::setFormats(QList<OutputFormat> formats) {
    formats_ = std::move(formats);
    Q_EMIT formatsChanged();
}

OutputFormat FormatLibrary::builtInRaw() {
    OutputFormat raw;
    raw.id = QStringLiteral("raw");
    raw.name = QCoreApplication::translate("FormatLibrary", "Raw");
    raw.engine = Format::verbatim;
    return raw;
}

OutputFormat FormatLibrary::activeFormat() const {
    const QString activeID = settings_.activeFormatID();
    for (const OutputFormat& f : formats_)
        if (f.id == activeID) return f;
    for (const OutputFormat& f : formats_)
        if (f.id == QLatin1String("clean")) return f;
    if (!formats_.isEmpty()) return formats_.first();
    return builtInRaw();
}

void FormatLibrary::syncActiveFormatToSettings() {
    const OutputFormat active = activeFormat();
    settings_.setActiveFormatID(active.id);
    settings_.setActiveFormatEngine(active.engine);
    settings_.setActiveFormatPrompt(active.prompt);
}

}  // namespace mb
