#pragma once

#include "core/Format.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

namespace mb {

// A format the user can pick for a dictation or a session.
struct OutputFormat {
    QString id;
    QString name;
    QString symbolName;
    QString prompt;
    Format engine = Format::clean;
    std::optional<QString> outputLanguageOverride;
    bool isBuiltIn = false;
    QDateTime createdAt;

    // Retired format ids and the ids that replaced them; built once.
    static const QHash<QString, QString>& legacyIDRemap();

    // A translating format's target for text spoken in sourceLanguage: the override, else
    // "en"; none when that is the source language itself, and for every other engine.
    std::optional<QString> translationTarget(const QString& sourceLanguage) const;
    // A session format's pinned notes language (a non-empty override); none otherwise.
    std::optional<QString> sessionNotesLanguage() const;

    friend bool operator==(const OutputFormat&, const OutputFormat&) = default;
};

// The id of the built-in format of an engine: "raw", "clean", "translate", "meeting".
QString builtInFormatID(Format engine);

}  // namespace mb
