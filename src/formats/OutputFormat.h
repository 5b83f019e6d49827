#pragma once

#include "formats/Format.h"

#include <QHash>
#include <QString>

#include <optional>

namespace mb {

// One output format: what a dictation or session becomes (raw, cleaned, translated,
// notes) and the instructions for it.
struct OutputFormat {
    QString id;
    QString name;
    QString prompt;
    Format engine = Format::clean;
    std::optional<QString> outputLanguageOverride;

    // Retired format ids and the ids that replaced them; built once.
    static const QHash<QString, QString>& legacyIDRemap();

    // The language a translating format translates into from the spoken language: its
    // override, or "en"; none when that is the spoken language (compared exactly) or
    // the format does not translate.
    std::optional<QString> translationTarget(const QString& sourceLanguage) const;
    // The pinned notes language of a session format; none otherwise.
    std::optional<QString> sessionNotesLanguage() const;

    friend bool operator==(const OutputFormat&, const OutputFormat&) = default;
};

}  // namespace mb
