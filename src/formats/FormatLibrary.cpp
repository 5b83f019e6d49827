/*
 * Keeps the list of output formats and mirrors the active one into the settings. Built-in formats
 * come from code and are changed only through overrides_, user formats are stored whole in
 * userFormats_, and rebuildFormats() merges the two into formats_, from which the active format is
 * picked. An edit replaces a stored list through its setter, starts the file write, rebuilds
 * formats_ and then, where the active format may be affected, copies it to the settings. That
 * order counts: persist() captures the stored lists at the call, and activeFormat() searches the
 * rebuilt one.
 */
#include "formats/FormatLibrary.h"

#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/stores/ApplicationSupportDirectory.h"
#include "platform/stores/StoreFileLoader.h"
#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace mb {

FormatLibrary::Environment FormatLibrary::Environment::system() {
    Environment e;
    e.now = [] { return QDateTime::currentDateTimeUtc(); };
    e.newID = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    return e;
}

// The settings are held by reference and must outlive the library.
FormatLibrary::FormatLibrary(AppSettings& settings, const QString& folder, Environment environment, QObject* parent)
    : QObject(parent),
      settings_(settings),
      env_(std::move(environment)),
      folder_(folder),
      fileURL_(QDir(folder).filePath(fileName)) {
    // The steps below rewrite "llmMode" before the translate step would read it.
    const UserDefaults& defaults = settings_.defaults();
    // Collected up front and passed to both migrations, so neither depends on what the other steps
    // have written in the meantime. A missing translate switch counts as off.
    LegacyValues legacy;
    legacy.customPrompts = defaults.dataValue(QStringLiteral("formatProfile.customPrompts"));
    legacy.translateEnabled = defaults.boolValue(QStringLiteral("translateEnabled")).value_or(false);
    legacy.llmMode = defaults.stringValue(AppSettings::llmModeKey);
    legacy.outputLanguage = defaults.stringValue(QStringLiteral("outputLanguage"));
    legacy.translateTargetLanguage = defaults.stringValue(QStringLiteral("translateTargetLanguage"));

    // Loading comes first because rebuildFormats() merges the overrides and user formats that it
    // fills in. The snapshot in the settings is brought up to date last, after the migrations.
    load();
    rebuildFormats();
    migrateLegacyTemplates(QDir(folder).filePath(legacyTemplatesFileName), legacy);
    migrateTranslateUnification(legacy);
    resyncActiveFormatSnapshot();
}

FormatLibrary& FormatLibrary::shared() {
    static FormatLibrary* library = new FormatLibrary(AppSettings::shared(), applicationSupportDirectory());
    return *library;
}

QString FormatLibrary::defaultFileURL() { return QDir(applicationSupportDirectory()).filePath(fileName); }

// ---- Reading ----------------------------------------------------------------------------

OutputFormat FormatLibrary::activeFormat() const {
    // Falls back in order: the chosen id, the format "clean", the first format in the list, and
    // the first built-in if the list is empty. A deleted or unknown id therefore still gives a
    // usable format.
    const QString id = settings_.activeFormatID();  // already remapped on reading
    for (const OutputFormat& f : formats_)
        if (f.id == id) return f;
    for (const OutputFormat& f : formats_)
        if (f.id == QLatin1String("clean")) return f;
    return formats_.isEmpty() ? OutputFormat::builtIns().front() : formats_.front();
}

QList<OutputFormat> FormatLibrary::formats(CaptureProfile profile) const {
    QList<OutputFormat> result;
    for (const OutputFormat& f : formats_)
        if (f.profile() == profile) result << f;
    return result;
}

std::optional<OutputFormat> FormatLibrary::matchFormat(const QString& id, CaptureProfile profile,
                                                       const QList<OutputFormat>& formats) {
    // The stored id may be an old one, so it is remapped before comparing. The profile must match
    // too: the id of a session format finds nothing when a quick one is wanted.
    const QString wanted = OutputFormat::remapLegacyID(id);
    for (const OutputFormat& f : formats)
        if (f.id == wanted && f.profile() == profile) return f;
    return std::nullopt;
}

std::optional<QString> FormatLibrary::resolveFormatID(CaptureProfile profile, const QString& lastID,
                                                      const QList<OutputFormat>& formats) {
    // Tries the last used format, then the profile's standard one, then the first format of that
    // profile. If the last session format was deleted, for example, "meeting" is chosen when it is
    // in the list.
    if (const auto last = matchFormat(lastID, profile, formats)) return last->id;
    const QString fallback = profile == CaptureProfile::session ? QStringLiteral("meeting") : QStringLiteral("clean");
    if (const auto f = matchFormat(fallback, profile, formats)) return f->id;
    for (const OutputFormat& f : formats)
        if (f.profile() == profile) return f.id;
    return std::nullopt;
}

// ---- The active format ------------------------------------------------------------------

bool FormatLibrary::activateLastFormat(CaptureProfile profile) {
    const QString last =
        profile == CaptureProfile::session ? settings_.lastSessionFormatID() : settings_.lastQuickFormatID();
    const std::optional<QString> resolved = resolveFormatID(profile, last, formats_);
    // Nothing is written when no format fits or the right one is already active; false tells the
    // caller that no switch took place.
    if (!resolved || *resolved == settings_.activeFormatID()) return false;
    activate(*resolved);
    return true;
}

void FormatLibrary::syncActiveFormatToSettings() {
    // The settings hold copies of the engine and prompt, so this must run after a change to the
    // active format. The id is written back as well: if activeFormat() had to fall back, the
    // settings then name the format really in use.
    const OutputFormat active = activeFormat();
    settings_.setActiveFormatID(active.id);
    settings_.setActiveFormatEngine(active.engine);
    settings_.setActiveFormatPrompt(active.prompt);
    // Only a verbatim format leaves the transcript raw; the other engines count as cleanup.
    settings_.setLlmMode(active.engine == Format::verbatim ? LLMMode::raw : LLMMode::cleanup);
}

OutputFormat FormatLibrary::chooseFormat(const QString& id) {
    activate(id);
    // Read back instead of looked up by the argument, so an unknown id returns the fallback that
    // really became active.
    return activeFormat();
}

void FormatLibrary::activate(const QString& id) {
    // The id has to be stored first, since both following steps find the format through
    // activeFormat().
    settings_.setActiveFormatID(id);
    syncActiveFormatToSettings();
    rememberActiveAsLast();
}

void FormatLibrary::rememberActiveAsLast() {
    const OutputFormat active = activeFormat();
    // The engine decides the slot: a meeting format is remembered for sessions, the others for
    // quick capture. activateLastFormat() reads these slots back.
    if (active.engine == Format::meeting)
        settings_.setLastSessionFormatID(active.id);
    else
        settings_.setLastQuickFormatID(active.id);
}

// ---- Edits ------------------------------------------------------------------------------

QFuture<bool> FormatLibrary::persistAndRebuild(bool syncWhenActive, const QString& id) {
    // The caller must have set the new lists already. The write can start before the rebuild
    // because the file holds the overrides and user formats, not the merged list.
    QFuture<bool> written = persist();
    rebuildFormats();
    // An edit to an inactive format leaves the settings alone; an edit to the active one must
    // reach their copies of its engine and prompt.
    if (syncWhenActive && id == settings_.activeFormatID()) syncActiveFormatToSettings();
    return written;
}

QFuture<bool> FormatLibrary::addUserFormat(const OutputFormat& format) {
    QList<OutputFormat> updated = userFormats_;
    updated << format;
    setUserFormats(std::move(updated));
    // A new format is not made active by being added, so the settings need no sync.
    return persistAndRebuild(false, {});
}

QFuture<bool> FormatLibrary::updateFormat(const QString& id, const std::optional<QString>& name,
                                          const std::optional<QString>& symbolName, const std::optional<QString>& prompt,
                                          const LanguageOverride& outputLanguageOverride) {
    // An absent argument leaves its field as it is. User formats are edited directly, built-in
    // ones through an override.
    const auto user = std::find_if(userFormats_.cbegin(), userFormats_.cend(),
                                   [&](const OutputFormat& f) { return f.id == id; });
    if (user != userFormats_.cend()) {
        // The position is kept instead of the iterator, because each change below replaces the
        // list and would leave the iterator dangling.
        const qsizetype index = user - userFormats_.cbegin();
        // Each field is its own change, as observers of the list see it.
        const auto change = [&](auto apply) {
            QList<OutputFormat> updated = userFormats_;
            apply(updated[index]);
            setUserFormats(std::move(updated));
        };
        if (name) change([&](OutputFormat& f) { f.name = *name; });
        if (symbolName) change([&](OutputFormat& f) { f.symbolName = *symbolName; });
        if (prompt) change([&](OutputFormat& f) { f.prompt = *prompt; });
        if (outputLanguageOverride)
            change([&](OutputFormat& f) { f.outputLanguageOverride = *outputLanguageOverride; });
    } else if (std::any_of(formats_.cbegin(), formats_.cend(),
                           [&](const OutputFormat& f) { return f.isBuiltIn && f.id == id; })) {
        // A built-in is not altered itself: the edit is merged into its override, which starts
        // empty if there was none. Renaming a format whose prompt was changed earlier thus keeps
        // that prompt.
        Overrides updated = overrides_;
        Override o = updated.value(id);
        if (name) o.name = name;
        if (symbolName) o.symbolName = symbolName;
        if (prompt) o.prompt = prompt;
        if (outputLanguageOverride) o.outputLanguageOverride = outputLanguageOverride;
        updated.insert(id, o);
        setOverrides(std::move(updated));
    }
    return persistAndRebuild(true, id);
}

QFuture<bool> FormatLibrary::saveDraft(const QString& formatID, const QString& name, const QString& prompt) {
    const auto format = std::find_if(formats_.cbegin(), formats_.cend(),
                                     [&](const OutputFormat& f) { return f.id == formatID; });
    // An unknown id counts as success, as there is nothing to write.
    if (format == formats_.cend()) return QtFuture::makeReadyFuture(true);
    std::optional<QString> newName;
    std::optional<QString> newPrompt;
    // Only fields that differ are passed on. For a built-in this matters: an unchanged name saved
    // as an override would hide a later change of the default name.
    if (name != format->name) newName = name;
    // A verbatim format has no prompt to keep.
    if (format->engine != Format::verbatim && prompt != format->prompt) newPrompt = prompt;
    // An unchanged draft causes no file write.
    if (!newName && !newPrompt) return QtFuture::makeReadyFuture(true);
    return updateFormat(formatID, newName, std::nullopt, newPrompt, std::nullopt);
}

std::optional<OutputFormat> FormatLibrary::duplicate(const QString& id) {
    // The search covers the merged list, so a copy of a built-in carries the user's overrides with
    // it.
    const auto source = std::find_if(formats_.cbegin(), formats_.cend(),
                                     [&](const OutputFormat& f) { return f.id == id; });
    if (source == formats_.cend()) return std::nullopt;
    OutputFormat copy = *source;
    // The copy needs its own id, since lookups stop at the first match. It becomes an ordinary
    // user format even when its source is built in.
    copy.id = env_.newID();
    //: The suffix of a duplicated format's name ("Email Copy").
    copy.name = source->name + QLatin1Char(' ') + tr("Copy");
    copy.isBuiltIn = false;
    copy.createdAt = env_.now();
    QList<OutputFormat> updated = userFormats_;
    updated << copy;
    setUserFormats(std::move(updated));
    persistAndRebuild(false, {});
    return copy;
}

QFuture<bool> FormatLibrary::setEngine(Format engine, const QString& formatID) {
    const auto user = std::find_if(userFormats_.cbegin(), userFormats_.cend(),
                                   [&](const OutputFormat& f) { return f.id == formatID; });
    // Only user formats can change their engine; a built-in or unknown id, like an unchanged
    // engine, succeeds without a write.
    if (user == userFormats_.cend() || user->engine == engine) return QtFuture::makeReadyFuture(true);
    const qsizetype index = user - userFormats_.cbegin();
    QList<OutputFormat> updated = userFormats_;
    // A translation target is no notes language.
    if (updated[index].engine == Format::translate && engine == Format::meeting) {
        updated[index].outputLanguageOverride.reset();
        // Published on its own, so observers see the language cleared before the engine changes.
        // The list is copied here because it is still needed below.
        setUserFormats(updated);
    }
    updated[index].engine = engine;
    setUserFormats(std::move(updated));
    return persistAndRebuild(true, formatID);
}

QFuture<bool> FormatLibrary::resetToDefault(const QString& id) {
    Overrides updated = overrides_;
    // Drops all overridden fields of the format at once; the rebuild then shows the built-in
    // values again. An id without an override is left as it is.
    updated.remove(id);
    setOverrides(std::move(updated));
    return persistAndRebuild(true, id);
}

QFuture<bool> FormatLibrary::deleteUserFormat(const QString& id) {
    const auto user = std::find_if(userFormats_.cbegin(), userFormats_.cend(),
                                   [&](const OutputFormat& f) { return f.id == id; });
    if (user == userFormats_.cend()) return QtFuture::makeReadyFuture(true);
    QList<OutputFormat> updated = userFormats_;
    updated.removeAt(user - userFormats_.cbegin());
    setUserFormats(std::move(updated));
    // The active id moves to "clean" before the sync, so the settings do not keep pointing at the
    // deleted format.
    if (id == settings_.activeFormatID()) settings_.setActiveFormatID(QStringLiteral("clean"));
    QFuture<bool> written = persist();
    // Must come before the sync: activeFormat() reads formats_, which still contains the deleted
    // format until the rebuild.
    rebuildFormats();
    syncActiveFormatToSettings();
    return written;
}

// ---- The file ---------------------------------------------------------------------------

void FormatLibrary::load() {
    const auto report = [](const QString& reason) {
        Logger::settings().error("FormatLibrary load (first launch/corrupt): {}", pubRedacted(reason));
    };
    // A missing file is the normal state at first launch: the stored lists stay empty, the
    // built-ins still appear after the rebuild, and saving remains possible.
    if (!QFileInfo::exists(fileURL_)) {
        report(QStringLiteral("there is no %1 yet").arg(fileName));
        return;
    }
    // Carries the decoder's message out of the callback. It stays empty when the file could not be
    // read far enough to be decoded, and a general text is logged instead.
    QString reason;
    auto result = StoreFileLoader::loadEntries<FileContent>(
        fileURL_,
        [&reason](const QByteArray& bytes, QString& error) {
            auto content = decodeFile(bytes, error);
            if (!content) reason = error;
            return content;
        },
        env_.now());
    if (!result.value) {
        report(reason.isEmpty() ? QStringLiteral("%1 could not be read").arg(fileName) : reason);
        // Set only for the outcome that forbids saving; persist() then refuses to write, so the
        // unreadable file is not overwritten. After other load failures saving goes on.
        savesBlocked_ = result.outcome == StoreLoadOutcome::savesBlocked;
        return;
    }
    // Overrides are brought to the current form before they are published. The id check comes
    // last, as it works on the user formats set just before it.
    setOverrides(migrateOverrides(result.value->overrides));
    setUserFormats(result.value->userFormats);
    renameTakenUserFormatIDs();
}

QFuture<bool> FormatLibrary::persist() {
    // The edit still takes effect in memory; the false result and lastPersistSucceeded_ tell
    // callers that it was not stored.
    if (savesBlocked_) {
        Logger::settings().error("FormatLibrary persist skipped: the unreadable {} could not be set aside",
                                 pub(QString(fileName)));
        lastPersistSucceeded_ = false;
        return QtFuture::makeReadyFuture(false);
    }
    // The state as it is now; later edits detach from it.
    auto job = [content = FileContent{overrides_, userFormats_}, folder = folder_, path = fileURL_] {
        // Works only on its captured copies, not on the library's members, so it does not matter
        // when the writer runs it. The folder may not exist before the first save.
        ensureDirectory(folder);
        return Files::writePrivateFile(path, encodeFile(content));
    };
    auto done = [this](const StoreWriter::Outcome& failure) {
        // The outcome holds a failure text, so an empty one means success.
        if (failure) Logger::settings().error("FormatLibrary persist failed: {}", pubRedacted(*failure));
        lastPersistSucceeded_ = !failure;
    };
    // Turns the optional failure into the plain success flag that the editing methods return.
    return writer_.write(std::move(job), std::move(done)).then([](const StoreWriter::Outcome& failure) {
        return !failure;
    });
}

void FormatLibrary::rebuildFormats() {
    QList<OutputFormat> rebuilt;
    // Each built-in is taken as a copy, so the overrides do not touch the defaults. Fields are
    // applied one by one: an override with only a name keeps the default symbol, prompt and
    // language.
    for (OutputFormat f : OutputFormat::builtIns()) {
        const auto it = overrides_.constFind(f.id);
        if (it != overrides_.constEnd()) {
            if (it->name) f.name = *it->name;
            if (it->symbolName) f.symbolName = *it->symbolName;
            if (it->prompt) f.prompt = *it->prompt;
            if (it->outputLanguageOverride) f.outputLanguageOverride = *it->outputLanguageOverride;
        }
        rebuilt << f;
    }
    // Built-ins come first and user formats follow in stored order, which is also the order in
    // which an id lookup meets them.
    rebuilt << userFormats_;
    setFormats(std::move(rebuilt));
}

void FormatLibrary::renameTakenUserFormatIDs() {
    // Lookups take the first format with an id, so a later one with a taken id could never
    // be picked.
    QSet<QString> taken;
    // The built-in ids are reserved first, so in a clash with one it is the user format that gets
    // the new id.
    for (const OutputFormat& f : OutputFormat::builtIns()) taken.insert(f.id);
    QList<OutputFormat> updated = userFormats_;
    for (OutputFormat& f : updated) {
        if (taken.contains(f.id)) {
            const QString renamed = env_.newID();
            Logger::settings().error("FormatLibrary: user format id {} is already taken — renamed to {}", pub(f.id),
                                     pub(renamed));
            f.id = renamed;
        }
        // The id is recorded after a possible rename, so later formats are checked against the new
        // one too. Of two user formats with the same free id, the first keeps it and the second is
        // renamed.
        taken.insert(f.id);
    }
    setUserFormats(std::move(updated));
}

// ---- Observed fields --------------------------------------------------------------------

void FormatLibrary::setFormats(QList<OutputFormat> formats) {
    // The three setters work alike: an equal value sends no signal, and the field is assigned
    // before the signal, so a slot that reads the library sees the new state.
    if (formats == formats_) return;
    formats_ = std::move(formats);
    Q_EMIT formatsChanged();
}

void FormatLibrary::setUserFormats(QList<OutputFormat> formats) {
    if (formats == userFormats_) return;
    userFormats_ = std::move(formats);
    Q_EMIT userFormatsChanged();
}

void FormatLibrary::setOverrides(Overrides overrides) {
    if (overrides == overrides_) return;
    overrides_ = std::move(overrides);
    Q_EMIT overridesChanged();
}

}  // namespace mb
