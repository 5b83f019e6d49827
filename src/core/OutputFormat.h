#pragma once

#include "core/CaptureProfile.h"
#include "core/Format.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb {

// A format the user can pick for a dictation or a session.
struct OutputFormat {
    QString id;
    QString name;
    QString symbolName;
    QString prompt;
    Format engine = Format::clean;
    // For translate the target language, for meeting the pinned notes language.
    std::optional<QString> outputLanguageOverride;
    bool isBuiltIn = false;
    QDateTime createdAt;

    // The six catalogue formats in their fixed order: raw, clean, translate, email, todo,
    // meeting; names localised when first built, prompts fixed.
    static const QList<OutputFormat>& builtIns();
    // Retired format ids and the ids that replaced them; built once.
    static const QHash<QString, QString>& legacyIDRemap();
    // A stored id read through legacyIDRemap(); an id not in it is used unchanged.
    static QString remapLegacyID(const QString& id);
    // Retired ids that were built-ins of their own: "bullets", "lecture".
    static const QSet<QString>& retiredBuiltInIDs();
    // The prompts earlier versions shipped for the built-ins "clean", "translate", "meeting".
    static const QHash<QString, QStringList>& retiredBuiltInPrompts();
    // The creation date the built-ins carry: 0001-01-01 00:00:00 UTC.
    static QDateTime distantPast();

    CaptureProfile profile() const { return captureProfileOf(engine); }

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
