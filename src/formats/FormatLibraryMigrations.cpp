#include "formats/FormatLibrary.h"

#include "platform/log/Logger.h"
#include "settings/AppSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

// The start-up steps that carry older stored data into the current model.

namespace mb {

namespace {

QString symbolForEngine(Format engine) {
    switch (engine) {
    case Format::verbatim: return QStringLiteral("waveform");
    case Format::clean: return QStringLiteral("sparkles");
    case Format::translate: return QStringLiteral("globe");
    case Format::meeting: return QStringLiteral("person.3");
    }
    return QStringLiteral("sparkles");
}

// The legacy custom prompts: a JSON object from engine name to prompt, in key order.
std::optional<QList<std::pair<QString, QString>>> decodeCustomPrompts(const QByteArray& data, QString& error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not JSON: %1").arg(parseError.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        error = QStringLiteral("not an object");
        return std::nullopt;
    }
    QList<std::pair<QString, QString>> pairs;
    const QJsonObject object = doc.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString()) {
            error = QStringLiteral("the prompt of \"%1\" is not a string").arg(it.key());
            return std::nullopt;
        }
        pairs.append({it.key(), it.value().toString()});
    }
    return pairs;
}

bool isBuiltInID(const QString& id) {
    const QList<OutputFormat>& builtIns = OutputFormat::builtIns();
    return std::any_of(builtIns.cbegin(), builtIns.cend(), [&](const OutputFormat& f) { return f.id == id; });
}

}  // namespace

FormatLibrary::Overrides FormatLibrary::migrateOverrides(const Overrides& stored) {
    const Logger& log = Logger::settings();
    Overrides result;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        if (isBuiltInID(it.key())) result.insert(it.key(), it.value());
    // QMap keeps its keys in ascending order, so the first retired id claims a target.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const QString& id = it.key();
        if (isBuiltInID(id)) continue;
        const auto remap = OutputFormat::legacyIDRemap().constFind(id);
        const bool moves = remap != OutputFormat::legacyIDRemap().constEnd() && *remap != id && isBuiltInID(*remap) &&
                           !result.contains(*remap) && !OutputFormat::retiredBuiltInIDs().contains(id);
        if (moves) {
            result.insert(*remap, it.value());
            log.info("FormatLibrary: migrated override {} → {}", pub(id), pub(*remap));
        } else {
            log.error("FormatLibrary: dropping orphaned override for format id {}", pub(id));
        }
    }
    for (auto it = result.begin(); it != result.end();) {
        const QStringList retired = OutputFormat::retiredBuiltInPrompts().value(it.key());
        if (!it->prompt || !retired.contains(it->prompt->trimmed())) {
            ++it;
            continue;
        }
        log.info("FormatLibrary: override {} held a retired built-in prompt — the catalog prompt applies",
                 pub(it.key()));
        it->prompt.reset();
        if (it->isEmpty())
            it = result.erase(it);
        else
            ++it;
    }
    return result;
}

void FormatLibrary::migrateLegacyTemplates(const QString& templatesFile, const LegacyValues& legacy) {
    if (settings_.formatMigrationDone()) return;
    const Logger& log = Logger::settings();

    // A file that is missing or cannot be read has nothing to import, and is no news.
    QFile file(templatesFile);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (file.isOpen() && file.error() == QFileDevice::NoError) {
        QString error;
        const auto templates = decodeTemplates(bytes, error);
        if (!templates) log.error("FormatLibrary migration: templates decode failed — {}", pubRedacted(error));
        for (const TemplateLite& t : templates.value_or(QList<TemplateLite>{})) {
            if (t.isBuiltIn) continue;
            // A run cut short by a crash imported some already.
            const bool known = std::any_of(userFormats_.cbegin(), userFormats_.cend(), [&](const OutputFormat& f) {
                return f.name == t.name && f.engine == t.format;
            });
            if (known) continue;
            OutputFormat f;
            f.id = env_.newID();
            f.name = t.name;
            f.symbolName = symbolForEngine(t.format);
            f.prompt = t.prompt;
            f.engine = t.format;
            f.isBuiltIn = false;
            f.createdAt = env_.now();
            addUserFormat(f);
        }
    }

    if (legacy.customPrompts) {
        QString error;
        const auto prompts = decodeCustomPrompts(*legacy.customPrompts, error);
        if (!prompts) {
            log.error("FormatLibrary migration: customPrompts decode failed — {}", pubRedacted(error));
        } else {
            for (const auto& [key, prompt] : *prompts) {
                const bool engineName = std::any_of(allFormats.cbegin(), allFormats.cend(),
                                                    [&](Format f) { return formatRawValue(f) == key; }) ||
                                        formatRetiredMeetingValues().contains(key);
                if (!engineName || prompt.isEmpty()) continue;
                updateFormat(builtInFormatID(formatFromPersistedEngine(key)), std::nullopt, std::nullopt, prompt,
                             std::nullopt);
            }
        }
    }

    // The stored text, not the setting: a new installation has none and starts on "clean".
    QString active = QStringLiteral("clean");
    if (settings_.lastRecordingMode() == RecordingMode::meeting)
        active = QStringLiteral("meeting");
    else if (legacy.llmMode == QLatin1String("raw"))
        active = QStringLiteral("raw");
    activate(active);

    settings_.setFormatMigrationDone(true);
}

void FormatLibrary::migrateTranslateUnification(const LegacyValues& legacy) {
    if (settings_.translateUnificationMigrationDone()) return;
    const QString translateID = QStringLiteral("translate");

    if (const auto it = overrides_.constFind(translateID); it != overrides_.constEnd() && it->prompt) {
        Overrides updated = overrides_;
        updated[translateID].prompt.reset();
        setOverrides(std::move(updated));
        persistAndRebuild(true, translateID);
        Logger::settings().info("translate-unification: cleared legacy prompt override on built-in translate format");
    }

    const bool enabled = legacy.translateEnabled || legacy.llmMode == QLatin1String("translate");
    if (enabled) {
        const auto given = [](const std::optional<QString>& code) { return code && !code->isEmpty(); };
        const QString target = given(legacy.outputLanguage)            ? *legacy.outputLanguage
                               : given(legacy.translateTargetLanguage) ? *legacy.translateTargetLanguage
                                                                       : QStringLiteral("en");
        updateFormat(translateID, std::nullopt, std::nullopt, std::nullopt, std::optional<QString>(target));
        activate(translateID);
    }

    settings_.setTranslateUnificationMigrationDone(true);
}

void FormatLibrary::resyncActiveFormatSnapshot() {
    const OutputFormat active = activeFormat();
    const LLMMode expected = active.engine == Format::verbatim ? LLMMode::raw : LLMMode::cleanup;
    if (settings_.llmMode() == expected && settings_.activeFormatID() == active.id &&
        settings_.activeFormatEngine() == active.engine && settings_.activeFormatPrompt() == active.prompt)
        return;
    Logger::settings().error(
        "FormatLibrary: active-format snapshot desynced (id={}, llmMode={}, expected={}) — resyncing",
        pub(settings_.activeFormatID()), pub(llmModeRawValue(settings_.llmMode())), pub(llmModeRawValue(expected)));
    syncActiveFormatToSettings();
}

}  // namespace mb
