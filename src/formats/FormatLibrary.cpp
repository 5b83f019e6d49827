#include "formats/FormatLibrary.h"

#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QTimeZone>

namespace mb {

namespace {

OutputFormat builtIn(const char* id, const char* name, const char* symbol, Format engine,
                     std::optional<QString> language = std::nullopt) {
    OutputFormat f;
    f.id = QString::fromLatin1(id);
    f.name = QCoreApplication::translate("OutputFormat", name);
    f.symbolName = QString::fromLatin1(symbol);
    f.engine = engine;
    f.outputLanguageOverride = std::move(language);
    f.isBuiltIn = true;
    f.createdAt = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()).addYears(-2000);
    return f;
}

}  // namespace

const QList<OutputFormat>& FormatLibrary::builtIns() {
    static const QList<OutputFormat> formats{
        builtIn("raw", "Raw", "waveform", Format::verbatim),
        builtIn("clean", "Clean Up", "sparkles", Format::clean),
        builtIn("translate", "Translate", "globe", Format::translate, QStringLiteral("en")),
        builtIn("email", "Email", "envelope", Format::clean),
        builtIn("todo", "To-do List", "checklist", Format::clean),
        builtIn("meeting", "Session Notes", "person.3", Format::meeting),
    };
    return formats;
}

FormatLibrary::FormatLibrary(AppSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), formats_(builtIns()) {}

FormatLibrary& FormatLibrary::shared() {
    static FormatLibrary* library = new FormatLibrary(AppSettings::shared());
    return *library;
}

OutputFormat FormatLibrary::activeFormat() const {
    const QString id = settings_.activeFormatID();  // already remapped on reading
    for (const OutputFormat& f : formats_)
        if (f.id == id) return f;
    for (const OutputFormat& f : formats_)
        if (f.id == QLatin1String("clean")) return f;
    return formats_.isEmpty() ? builtIns().front() : formats_.front();
}

void FormatLibrary::syncActiveFormatToSettings() {
    const OutputFormat active = activeFormat();
    settings_.setActiveFormatID(active.id);
    settings_.setActiveFormatEngine(active.engine);
    settings_.setActiveFormatPrompt(active.prompt);
    settings_.setLlmMode(active.engine == Format::verbatim ? LLMMode::raw : LLMMode::cleanup);
}

OutputFormat FormatLibrary::chooseFormat(const QString& id) {
    settings_.setActiveFormatID(id);
    syncActiveFormatToSettings();
    const OutputFormat active = activeFormat();
    if (active.engine == Format::meeting)
        settings_.setLastSessionFormatID(active.id);
    else
        settings_.setLastQuickFormatID(active.id);
    return active;
}

bool FormatLibrary::activateLastFormat(CaptureProfile profile) {
    const QString before = activeFormat().id;
    const QString wanted = profile == CaptureProfile::quick ? settings_.lastQuickFormatID() : settings_.lastSessionFormatID();
    bool known = false;
    for (const OutputFormat& f : formats_) known = known || f.id == wanted;
    if (known) settings_.setActiveFormatID(wanted);
    syncActiveFormatToSettings();
    return activeFormat().id != before;
}

}  // namespace mb
