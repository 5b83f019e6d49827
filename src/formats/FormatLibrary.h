#pragma once

#include "core/CaptureProfile.h"
#include "core/OutputFormat.h"
#include "platform/stores/StoreWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

class AppSettings;

// The one store of output formats: the six built-ins with the user's changes applied, then
// the user's own formats, kept in "formats.json"; the active format's id lives in the
// settings, beside a snapshot of it that the dictation side reads. Creation loads the file
// and runs the start-up migrations; every edit writes the whole file, then rebuilds
// formats(). An unreadable file is set aside before anything is written; when that fails,
// edits stay in memory and nothing is written for the rest of the run.
// Main thread only. The file is read when the library is made; each edit changes the library
// at once, and the file is encoded and written on the library's own thread, one write after
// another in the order of the edits.
class FormatLibrary : public QObject {
    Q_OBJECT
public:
    // A language change in three states: absent (leave as it is), explicit none, a code.
    using LanguageOverride = std::optional<std::optional<QString>>;

    // The user's change to one built-in; a present field replaces the catalogue value.
    struct Override {
        std::optional<QString> name;
        std::optional<QString> symbolName;
        std::optional<QString> prompt;
        LanguageOverride outputLanguageOverride;

        bool isEmpty() const { return !name && !symbolName && !prompt && !outputLanguageOverride; }
        friend bool operator==(const Override&, const Override&) = default;
    };
    // By format id, in ascending id order.
    using Overrides = QMap<QString, Override>;

    // What "formats.json" holds.
    struct FileContent {
        Overrides overrides;
        QList<OutputFormat> userFormats;
    };

    // One record of the legacy "prompt-templates.json".
    struct TemplateLite {
        bool isBuiltIn = false;
        Format format = Format::clean;
        QString name;
        QString prompt;
    };

    struct Environment {
        std::function<QDateTime()> now;
        std::function<QString()> newID;  // a random UUID, canonical upper-case text
        static Environment system();
    };

    static constexpr QLatin1String fileName{"formats.json"};
    static constexpr QLatin1String legacyTemplatesFileName{"prompt-templates.json"};

    // Loads folder/formats.json, rebuilds formats(), then runs the migrations in order:
    // legacy templates, translate unification (each once per installation), snapshot resync.
    FormatLibrary(AppSettings& settings, const QString& folder, Environment environment = Environment::system(),
                  QObject* parent = nullptr);

    // Over the shared settings and the application-support folder; made on first use.
    static FormatLibrary& shared();
    // "formats.json" in the application-support folder.
    static QString defaultFileURL();

    const QList<OutputFormat>& formats() const { return formats_; }
    const Overrides& overrides() const { return overrides_; }
    const QList<OutputFormat>& userFormats() const { return userFormats_; }
    const QString& fileURL() const { return fileURL_; }
    // True when the unreadable file could not be set aside: nothing is written this run.
    bool savesBlocked() const { return savesBlocked_; }

    // The format of the setting activeFormatID (retired ids remapped), else "clean", else
    // the first format, else the first built-in.
    OutputFormat activeFormat() const;
    // The formats of one capture profile, in formats() order.
    QList<OutputFormat> formats(CaptureProfile profile) const;
    // The first format of the list with the (remapped) id that belongs to the profile.
    static std::optional<OutputFormat> matchFormat(const QString& id, CaptureProfile profile,
                                                   const QList<OutputFormat>& formats);
    // The last id when it still matches; else "meeting" or "clean" by profile; else the
    // profile's first format; else none.
    static std::optional<QString> resolveFormatID(CaptureProfile profile, const QString& lastID,
                                                  const QList<OutputFormat>& formats);
    // Makes the profile's last format active; false when nothing resolves or it already is.
    bool activateLastFormat(CaptureProfile profile);
    // Writes the active format's id, engine and prompt and the text mode into the settings.
    void syncActiveFormatToSettings();
    // Makes the format with that id the active one (an unknown id resolves to the fallback),
    // copies it into the settings and remembers it as the last format of its profile.
    OutputFormat chooseFormat(const QString& id);

    // The edits. Each rebuilds formats() and asks for the file to be written; the future
    // gives, once that is settled here, false exactly when a write it needed failed or was
    // refused (the change then lives in memory only).
    QFuture<bool> addUserFormat(const OutputFormat& format);
    // A user format with the id gets the given fields; else a built-in gets them in its
    // override (an empty override included); an unknown id changes nothing but still writes.
    QFuture<bool> updateFormat(const QString& id, const std::optional<QString>& name,
                               const std::optional<QString>& symbolName, const std::optional<QString>& prompt,
                               const LanguageOverride& outputLanguageOverride);
    // Passes on only what differs from the format (never a prompt of a verbatim format).
    QFuture<bool> saveDraft(const QString& formatID, const QString& name, const QString& prompt);
    // A user copy of the first format with the id, appended; none for an unknown id.
    std::optional<OutputFormat> duplicate(const QString& id);
    // User formats only; translate → meeting clears the language first.
    QFuture<bool> setEngine(Format engine, const QString& formatID);
    QFuture<bool> resetToDefault(const QString& id);
    // User formats only; deleting the active one makes "clean" active.
    QFuture<bool> deleteUserFormat(const QString& id);
    // Whether the last write that was needed reached the file, as far as it is settled here.
    bool lastPersistSucceeded() const { return lastPersistSucceeded_; }
    // Blocks until every write asked for has landed and is settled here (a quit, a test).
    void waitForWrites() { writer_.waitForWrites(); }

    // The file's form: compact JSON, dates ISO-8601 in UTC with whole seconds. Decoding is
    // strict: a missing "overrides" or "userFormats", or any record that fails, fails all.
    static QByteArray encodeFile(const FileContent& content);
    static std::optional<FileContent> decodeFile(const QByteArray& json, QString& error);
    static std::optional<QList<TemplateLite>> decodeTemplates(const QByteArray& json, QString& error);
    // Places the stored overrides on the current catalogue: retired ids moved or dropped,
    // retired catalogue prompts removed; each change logged.
    static Overrides migrateOverrides(const Overrides& stored);

Q_SIGNALS:
    void formatsChanged();
    void overridesChanged();
    void userFormatsChanged();

private:
    // The legacy values the migrations consult, read before the first of them writes.
    struct LegacyValues {
        std::optional<QByteArray> customPrompts;
        bool translateEnabled = false;
        std::optional<QString> llmMode;
        std::optional<QString> outputLanguage;
        std::optional<QString> translateTargetLanguage;
    };

    void load();
    QFuture<bool> persist();
    void rebuildFormats();
    void migrateLegacyTemplates(const QString& templatesFile, const LegacyValues& legacy);
    void migrateTranslateUnification(const LegacyValues& legacy);
    void resyncActiveFormatSnapshot();
    void renameTakenUserFormatIDs();
    void rememberActiveAsLast();
    void activate(const QString& id);
    QFuture<bool> persistAndRebuild(bool syncWhenActive, const QString& id);

    void setFormats(QList<OutputFormat> formats);
    void setUserFormats(QList<OutputFormat> formats);
    void setOverrides(Overrides overrides);

    AppSettings& settings_;
    Environment env_;
    QString folder_;
    QString fileURL_;
    QList<OutputFormat> formats_;
    Overrides overrides_;
    QList<OutputFormat> userFormats_;
    bool savesBlocked_ = false;
    bool lastPersistSucceeded_ = true;
    StoreWriter writer_;
};

}  // namespace mb
