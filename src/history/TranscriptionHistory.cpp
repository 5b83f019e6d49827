/*
 * Keeps the list of dictations in memory and mirrors it to a JSON file through writer_. The
 * constructor queues the load, applyLoad takes its result, and the methods that read or change the
 * list or save it call ensureLoaded first, so none of them works on a list that is still to be
 * replaced. A change copies the list, edits the copy, hands it to setEntries, which emits the
 * signal, and then queues a write of a snapshot. Encoding and decoding are static and touch no
 * member, which lets the writer run them away from the main thread. saveBlocked_ stops writes
 * after an unreadable file could not be set aside, until clearAll lifts it.
 */
#include "history/TranscriptionHistory.h"

#include "core/ReferenceDate.h"
#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/stores/StoreFileLoader.h"
#include "platform/stores/ApplicationSupportDirectory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <cmath>

namespace mb {

namespace {

// Shifts a stored timestamp to seconds since 1970 for the range check in decodeEntries: a stored 0
// means 2001-01-01T00:00:00Z, which is 978307200 seconds after 1970.
constexpr qint64 referenceEpochSeconds = ReferenceDate::epochSeconds;
// The dates a stored timestamp may carry: ±100 million days around 1970 (years −271821 to
// 275760), far inside what a millisecond count holds, so a stored value reads back unchanged.
constexpr double maxEpochMilliseconds = 8.64e15;


// Counts what a reader sees as characters, not UTF-16 units: an "e" followed by a combining accent
// counts as 1 although size() says 2. An empty text gives 0.
int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0 && finder.position() > 0) ++count;
    return count;
}

// Strict readers: they answer false (with the reason) for a value of the wrong kind.
struct EntryReader {
    // Held by reference, like the error text, so a reader must not outlive the loop pass in
    // decodeEntries that made it.
    const QJsonObject& object;
    QString& error;
    int index;

    // Returns false in every case, so a reader can report and leave in one statement. For index 3
    // a missing id reads: entry 3: "id" is missing. The index counts from 0.
    bool fail(const char* key, const char* what) {
        error = QStringLiteral("entry %1: \"%2\" %3").arg(index).arg(QLatin1String(key), QLatin1String(what));
        return false;
    }
    // A JSON null counts as missing here. An empty string is accepted, and out is left alone on
    // failure.
    bool requiredString(const char* key, QString& out) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString()) return fail(key, v.isUndefined() || v.isNull() ? "is missing" : "is not a string");
        out = v.toString();
        return true;
    }
    // An absent or null key succeeds without touching out, so the caller's initial value stands.
    // Only a present value of another kind fails.
    bool optionalString(const char* key, std::optional<QString>& out) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return true;
        if (!v.isString()) return fail(key, "is not a string");
        out = v.toString();
        return true;
    }
    // Collects into a local list, so out changes only once each item has passed. An empty array
    // gives a present but empty list, which stays distinct from an absent one.
    bool optionalStrings(const char* key, std::optional<QStringList>& out) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return true;
        if (!v.isArray()) return fail(key, "is not a list");
        QStringList list;
        for (const QJsonValue& item : v.toArray()) {
            if (!item.isString()) return fail(key, "holds a value that is not a string");
            list << item.toString();
        }
        out = std::move(list);
        return true;
    }
    // An absent key keeps the default the caller put in out; the flags of a new Entry start as
    // false. Numbers such as 0 or 1 are refused.
    bool flag(const char* key, bool& out) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return true;
        if (!v.isBool()) return fail(key, "is not true or false");
        out = v.toBool();
        return true;
    }
};

// Leaves the key out when there is no value, which optionalString reads back as absent. An empty
// string is a value and is written.
void putOptional(QJsonObject& o, const char* key, const std::optional<QString>& v) {
    if (v) o.insert(QLatin1String(key), *v);
}
void putOptional(QJsonObject& o, const char* key, const std::optional<QStringList>& v) {
    if (v) o.insert(QLatin1String(key), QJsonArray::fromStringList(*v));
}

}  // namespace

QString TranscriptionHistory::defaultFileURL() { return applicationSupportDirectory() + QStringLiteral("/history.json"); }

double TranscriptionHistory::referenceSeconds(const QDateTime& date) { return ReferenceDate::seconds(date); }

QDateTime TranscriptionHistory::fromReferenceSeconds(double seconds) { return ReferenceDate::date(seconds); }

TranscriptionHistory::TranscriptionHistory(QString fileURL, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), fileURL_(std::move(fileURL)), now_(std::move(now)) {
    // Called from the body because load() needs writer_ and loadGate_, which are declared last and
    // exist only once all members are built.
    load();
}

void TranscriptionHistory::load() {
    // The decoder captures nothing of this object, so it can run on the writer's thread. The clock
    // is read here, before the work is queued, and only its result is passed on.
    StoreFileLoader::loadEntriesInTurn<QList<Entry>>(
        writer_, fileURL_, [](const QByteArray& bytes, QString& error) { return decodeEntries(bytes, error); }, now_(),
        [this](StoreFileLoader::Result<QList<Entry>> result) { applyLoad(std::move(result.value), result.outcome); });
}

void TranscriptionHistory::applyLoad(std::optional<QList<Entry>> entries, StoreLoadOutcome outcome) {
    // The blocker lives until the method returns, so whatever signals it holds back include those
    // for the list, the save block and the error.
    const QSignalBlocker quiet = loadGate_.open(this);
    // Used as stored: neither re-sorted nor cut to 200.
    const bool any = entries && !entries->isEmpty();
    // Without a decoded list the history starts empty. The check for entries stands above because
    // this line moves the list out of its optional.
    entries_ = std::move(entries).value_or(QList<Entry>{});
    if (any) Q_EMIT entriesChanged();
    // A quarantined file leaves saving enabled, since its contents survive in the backup. With
    // savesBlocked the unreadable file is still in place, and a write would destroy it.
    switch (outcome) {
    case StoreLoadOutcome::loaded: break;
    case StoreLoadOutcome::quarantined:
        setLastPersistenceError(tr("Your saved recordings could not be read. The file was kept as a backup."));
        break;
    case StoreLoadOutcome::savesBlocked:
        setSaveBlocked(true);
        setLastPersistenceError(tr("History could not be saved"));
        break;
    }
}

// Queued completions use this object's members, so the writer is drained while they are still
// alive.
TranscriptionHistory::~TranscriptionHistory() { writer_.waitForWrites(); }

void TranscriptionHistory::save() { queueSave({}); }

// Splits a save into encode and write, which hold only copies and can run on the writer's thread,
// and done, which updates the error state on this object. The follow-up runs whatever the outcome:
// after a skipped, a failed or a finished write.
void TranscriptionHistory::queueSave(std::function<void()> then) {
    ensureLoaded();
    if (saveBlocked_) {
        Logger::settings().error("Save skipped: the unreadable history.json could not be backed up");
        if (then) then();
        return;
    }
    // The list as it is now: a shared copy that later changes detach from.
    auto encode = [entries = entries_] { return encodeEntries(entries); };
    // Captures the folder as a value so the writer's thread does not read fileURL_. The folder is
    // ensured before each write, which also covers the first save.
    auto write = [folder = QFileInfo(fileURL_).absolutePath()](const QString& path, const QByteArray& bytes) {
        ensureDirectory(folder);
        return Files::writePrivateFile(path, bytes);
    };
    auto done = [this, then = std::move(then)](const StoreWriter::Outcome& failure) {
        if (failure) {
            Logger::settings().error("Save failed: {}", pub(*failure));
            setLastPersistenceError(tr("History could not be saved"));
        } else {
            // A write that lands clears the error of an earlier one, including the notice about a
            // quarantined file.
            setLastPersistenceError(std::nullopt);
        }
        if (then) then();
    };
    writer_.write(fileURL_, std::move(encode), std::move(write), std::move(done));
}

void TranscriptionHistory::add(const Entry& entry) {
    ensureLoaded();
    QList<Entry> updated = entries_;
    updated.prepend(entry);
    // With 200 entries stored, prepending makes 201 and the cut drops the last, oldest one. A
    // longer list taken over from the file also shrinks here, at the first add.
    if (updated.size() > maxEntries) updated.resize(maxEntries);
    setEntries(std::move(updated));
    save();
}

void TranscriptionHistory::deleteEntry(const QUuid& id) {
    ensureLoaded();
    QList<Entry> updated = entries_;
    updated.removeIf([&](const Entry& e) { return e.id == id; });
    setEntries(std::move(updated));
    save();
}

void TranscriptionHistory::clearAll() {
    ensureLoaded();
    setEntries({});
    // Must come before queueSave, which would otherwise skip the write but still run the follow-up
    // that deletes the backups.
    setSaveBlocked(false);
    queueSave([this] { deleteStoreBackups(storeBackupFiles(fileURL_)); });
}

void TranscriptionHistory::replaceEntry(const Entry& entry) {
    ensureLoaded();
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        // The entry keeps its place in the list whatever its timestamp says, and the search ends
        // at the first match.
        if (entries_[i].id != entry.id) continue;
        QList<Entry> updated = entries_;
        updated[i] = entry;
        setEntries(std::move(updated));
        save();
        return;
    }
}

QList<std::pair<QString, QString>> TranscriptionHistory::styleExamples(LLMMode mode,
                                                                        const std::optional<OutputFormat>& format,
                                                                        const std::optional<QString>& language,
                                                                        const std::optional<QString>& outputLanguage,
                                                                        int limit) const {
    QList<std::pair<QString, QString>> examples;
    if (limit <= 0) return examples;
    // Each mode other than raw looks for entries whose mode starts with "cleanup".
    const QString prefix = mode == LLMMode::raw ? QStringLiteral("raw") : QStringLiteral("cleanup");
    ensureLoaded();
    for (const Entry& e : entries_) {
        if (!e.mode.startsWith(prefix)) continue;
        // Passes over entries whose text was left unchanged, since they show no edit, and those
        // without a raw text to compare with.
        if (e.text == e.rawText || e.rawText.isEmpty()) continue;
        const int r = characterCount(e.rawText);
        const int c = characterCount(e.text);
        // Demands at least 10 raw characters; the check also rules out a division by zero below.
        if (r < 1 || c < 1 || r <= 9) continue;
        const double ratio = double(c) / double(r);
        // Keeps pairs of similar length, with both bounds excluded: for 20 raw characters the
        // cleaned text may have 11 to 29.
        if (!(ratio > 0.5 && ratio < 1.5)) continue;
        if (format) {
            if (e.appliedFormat != format->engine) continue;
            // An entry stored without a format ID counts as the built-in format of its engine, so
            // it can match only that one and no custom format sharing the engine.
            if (e.formatID.value_or(builtInFormatID(e.appliedFormat)) != format->id) continue;
        }
        if (language && e.language != *language) continue;
        if (outputLanguage && e.language != *outputLanguage) continue;
        examples.append({e.rawText, e.text});
        // The limit counts accepted pairs, not entries looked at, so the scan goes on past
        // rejected ones until enough are found or the list ends.
        if (examples.size() == limit) break;
    }
    return examples;
}

QByteArray TranscriptionHistory::encodeEntries(const QList<Entry>& entries) {
    QJsonArray array;
    for (const Entry& e : entries) {
        QJsonObject o;
        // Written as 36 characters without braces, the only length decodeEntries accepts.
        o.insert(QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces).toUpper());
        o.insert(QStringLiteral("text"), e.text);
        o.insert(QStringLiteral("rawText"), e.rawText);
        o.insert(QStringLiteral("timestamp"), referenceSeconds(e.timestamp));
        o.insert(QStringLiteral("language"), e.language);
        o.insert(QStringLiteral("mode"), e.mode);
        o.insert(QStringLiteral("appliedFormat"), formatRawValue(e.appliedFormat));
        putOptional(o, "formatID", e.formatID);
        o.insert(QStringLiteral("degradedToRaw"), e.degradedToRaw);
        putOptional(o, "failureReason", e.failureReason);
        putOptional(o, "detectedLanguage", e.detectedLanguage);
        putOptional(o, "expectedLanguage", e.expectedLanguage);
        putOptional(o, "notes", e.notes);
        putOptional(o, "actionItems", e.actionItems);
        putOptional(o, "keyTerms", e.keyTerms);
        putOptional(o, "cloudTextProvider", e.cloudTextProvider);
        putOptional(o, "cloudTextAttemptedProvider", e.cloudTextAttemptedProvider);
        o.insert(QStringLiteral("partialCleanup"), e.partialCleanup);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Returns either the whole list or nothing, with the first problem found in error. An empty array
// is a valid, empty history.
std::optional<QList<TranscriptionHistory::Entry>> TranscriptionHistory::decodeEntries(const QByteArray& json,
                                                                                      QString& error) {
    const auto parsed = StoreFileLoader::parseArray(json, error);
    if (!parsed) return std::nullopt;
    QList<Entry> entries;
    const QJsonArray& array = *parsed;
    entries.reserve(array.size());
    for (int i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject()) {
            error = QStringLiteral("entry %1 is not an object").arg(i);
            return std::nullopt;
        }
        const QJsonObject o = array.at(i).toObject();
        EntryReader read{o, error, i};
        Entry e;
        QString id;
        if (!read.requiredString("id", id)) return std::nullopt;
        e.id = QUuid::fromString(id);
        // A malformed ID parses to the null UUID. The length check also turns away forms QUuid
        // would accept, such as the 38 characters with braces.
        if (e.id.isNull() || id.size() != 36) {
            read.fail("id", "is not a UUID");
            return std::nullopt;
        }
        if (!read.requiredString("text", e.text) || !read.requiredString("rawText", e.rawText)) return std::nullopt;
        const QJsonValue timestamp = o.value(QStringLiteral("timestamp"));
        if (!timestamp.isDouble()) {
            read.fail("timestamp", timestamp.isUndefined() || timestamp.isNull() ? "is missing" : "is not a number");
            return std::nullopt;
        }
        const double epochMs = (timestamp.toDouble() + double(referenceEpochSeconds)) * 1000.0;
        // Negated so that a NaN, for which each comparison is false, is refused along with values
        // beyond the limit.
        if (!(std::fabs(epochMs) <= maxEpochMilliseconds)) {
            read.fail("timestamp", "is outside the dates a history entry can hold");
            return std::nullopt;
        }
        e.timestamp = fromReferenceSeconds(timestamp.toDouble());
        if (!read.requiredString("language", e.language) || !read.requiredString("mode", e.mode)) return std::nullopt;
        std::optional<QString> applied;
        if (!read.optionalString("appliedFormat", applied)) return std::nullopt;
        // Entries without this key count as cleaned up; only a value that is not a string fails
        // the file.
        e.appliedFormat = applied ? formatFromPersistedEngine(*applied) : Format::clean;
        // Stops at the first reader that fails, so error keeps the reason for that key.
        if (!read.optionalString("formatID", e.formatID) || !read.flag("degradedToRaw", e.degradedToRaw) ||
            !read.optionalString("failureReason", e.failureReason) ||
            !read.optionalString("detectedLanguage", e.detectedLanguage) ||
            !read.optionalString("expectedLanguage", e.expectedLanguage) || !read.optionalStrings("notes", e.notes) ||
            !read.optionalStrings("actionItems", e.actionItems) || !read.optionalStrings("keyTerms", e.keyTerms) ||
            !read.optionalString("cloudTextProvider", e.cloudTextProvider) ||
            !read.optionalString("cloudTextAttemptedProvider", e.cloudTextAttemptedProvider) ||
            !read.flag("partialCleanup", e.partialCleanup))
            return std::nullopt;
        entries.append(std::move(e));
    }
    return entries;
}

void TranscriptionHistory::setEntries(QList<Entry> entries) {
    // Every mutation notifies, even one that leaves the list as it was.
    entries_ = std::move(entries);
    Q_EMIT entriesChanged();
}

void TranscriptionHistory::setLastPersistenceError(std::optional<QString> error) {
    if (lastPersistenceError_ == error) return;
    // Stored before the signal so that slots read the new value. Repeated failures with the same
    // text notify once.
    lastPersistenceError_ = std::move(error);
    Q_EMIT lastPersistenceErrorChanged();
}

void TranscriptionHistory::setSaveBlocked(bool blocked) {
    if (saveBlocked_ == blocked) return;
    saveBlocked_ = blocked;
    Q_EMIT saveBlockedChanged();
}

}  // namespace mb
