/*
 * Keeps the replacement entries in memory and mirrors them to one JSON file. The constructor loads
 * that file; add, update and remove then change entries_, emit entriesChanged and call save(), so
 * listeners hear of a change before it is on disk, and a failed write does not undo it. The stored
 * form and the import form go through the same decoder, which differs between them only in whether
 * text dates are accepted. load() sets saveBlocked_, and save() obeys it by refusing to write.
 */
#include "cleanup/CustomDictionary.h"

#include "core/ReferenceDate.h"
#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/stores/ApplicationSupportDirectory.h"
#include "platform/stores/StoreFileLoader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

// Adding this to a createdAt gives Unix seconds; subtracting it goes the other way.
constexpr qint64 referenceEpochSeconds = ReferenceDate::epochSeconds;
// The dates an entry may carry: the four-digit years 0001 to 9999, so that every stored date
// has an ISO-8601 form the import reads back.
constexpr double earliestReferenceSeconds = -62135596800.0 - double(referenceEpochSeconds);
// Exclusive end, the first second of the year 10000: 9999-12-31T23:59:59Z and any fraction after
// it still pass.
constexpr double endReferenceSeconds = 253402300800.0 - double(referenceEpochSeconds);

// Accepts ASCII digits only. There is no bounds check here: the caller must know that from + count
// lies within the text.
bool isDigits(const QString& s, qsizetype from, qsizetype count) {
    for (qsizetype i = from; i < from + count; ++i)
        if (s.at(i) < u'0' || s.at(i) > u'9') return false;
    return true;
}

// Internet date-time with whole seconds: "2026-01-14T10:22:33Z" or "…+02:00".
std::optional<QDateTime> parseInternetDateTime(const QString& text) {
    // 20 is the length of the "Z" form and 25 that of the offset form. Once the length holds,
    // every fixed position read below is in range. Fractional seconds change the length and are
    // refused.
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    if (!isDigits(text, 0, 4) || text.at(4) != u'-' || !isDigits(text, 5, 2) || text.at(7) != u'-' ||
        !isDigits(text, 8, 2) || text.at(10) != u'T' || !isDigits(text, 11, 2) || text.at(13) != u':' ||
        !isDigits(text, 14, 2) || text.at(16) != u':' || !isDigits(text, 17, 2))
        return std::nullopt;
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text.at(19) != u'Z') return std::nullopt;
    } else {
        const QChar sign = text.at(19);
        if ((sign != u'+' && sign != u'-') || !isDigits(text, 20, 2) || text.at(22) != u':' || !isDigits(text, 23, 2))
            return std::nullopt;
        const int hours = text.mid(20, 2).toInt(), minutes = text.mid(23, 2).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        // "+02:00" gives 7200 and "-05:30" gives -19800.
        offsetSeconds = (hours * 3600 + minutes * 60) * (sign == u'-' ? -1 : 1);
    }
    const QDate date(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    const QTime time(text.mid(11, 2).toInt(), text.mid(14, 2).toInt(), text.mid(17, 2).toInt());
    // The digit checks let 2026-02-30 or 24:00:00 through; QDate and QTime refuse them here, as
    // they do second 60 and the year 0000.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // The offset is taken off again: 12:22:33+02:00 comes back as 10:22:33 UTC.
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toTimeZone(QTimeZone::utc());
}

// Stops at the first thing wrong and leaves the reason in error. Only the kind of the two texts is
// checked, so empty ones are accepted.
std::optional<CustomDictionary::Entry> decodeEntry(const QJsonValue& value, int index, bool acceptTextDates,
                                                   QString& error) {
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("entry %1: %2").arg(index).arg(why);
        return std::nullopt;
    };
    if (!value.isObject()) return fail(QStringLiteral("is not an object"));
    const QJsonObject o = value.toObject();
    CustomDictionary::Entry e;
    // toString() turns a missing or non-string value into an empty string, so the kinds are
    // checked before the reads below, which could no longer tell the difference.
    for (const char* key : {"id", "original", "replacement"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return fail(QStringLiteral("\"%1\" %2").arg(QLatin1String(key),
                                                      v.isUndefined() ? QStringLiteral("is missing")
                                                                      : QStringLiteral("is not a string")));
    }
    const QString id = o.value(QLatin1String("id")).toString();
    // Only the plain 8-4-4-4-12 form, in any letter case (no braces, no other spellings).
    e.id = id.size() == 36 ? QUuid::fromString(id) : QUuid();
    // fromString() answers failure with the null UUID, so a null id counts as genuine only when
    // the text is exactly the all-zero form.
    if (e.id.isNull() && id != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return fail(QStringLiteral("\"id\" is not a UUID"));
    e.original = o.value(QLatin1String("original")).toString();
    e.replacement = o.value(QLatin1String("replacement")).toString();

    const QJsonValue date = o.value(QLatin1String("createdAt"));
    if (date.isDouble()) {
        e.createdAt = date.toDouble();
    } else if (acceptTextDates && date.isString()) {
        const auto parsed = parseInternetDateTime(date.toString());
        if (!parsed) {
            error = QStringLiteral("Expected an ISO-8601 date or a Double, got \"%1\"").arg(date.toString());
            return std::nullopt;
        }
        e.createdAt = ReferenceDate::seconds(*parsed);
    } else {
        return fail(date.isUndefined() ? QStringLiteral("\"createdAt\" is missing")
                                       : QStringLiteral("\"createdAt\" is not a number"));
    }
    // Tested on the UTC value, so an offset can push a text date out: 9999-12-31T23:59:59-01:00
    // falls in the year 10000 and is refused. The negated form would also refuse a NaN.
    if (!(e.createdAt >= earliestReferenceSeconds && e.createdAt < endReferenceSeconds))
        return fail(QStringLiteral("\"createdAt\" is outside the years 1 to 9999"));
    return e;
}

}  // namespace

QDateTime CustomDictionary::Entry::createdAtDate() const { return ReferenceDate::date(createdAt); }

QString CustomDictionary::defaultFileURL() {
    return applicationSupportDirectory() + QStringLiteral("/custom-dictionary.json");
}

// load() uses fileURL_ and now_, so it runs after both are initialised. Nobody can be connected
// yet when it emits entriesChanged; an owner reads entries() once after construction.
CustomDictionary::CustomDictionary(QString fileURL, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), fileURL_(std::move(fileURL)), now_(std::move(now)) {
    load();
}

void CustomDictionary::setEntries(QList<Entry> entries) {
    entries_ = std::move(entries);
    Q_EMIT entriesChanged();
}

void CustomDictionary::load() {
    // A missing file bypasses the loader, so saveBlocked_ keeps its value. At construction that is
    // false, and the first save can create the file.
    if (!QFileInfo::exists(fileURL_)) {
        Logger::settings().error("Failed to load custom dictionary (first launch or corrupt file): {}",
                                 pub(QStringLiteral("no file")));
        setEntries({});
        return;
    }
    QString reason;
    // The decoder's message is copied to reason because error belongs to the loader's callback and
    // the log line below needs the text. If reason stays empty, the log says "not readable"
    // instead.
    auto result = StoreFileLoader::loadEntries<QList<Entry>>(
        fileURL_,
        [&reason](const QByteArray& bytes, QString& error) {
            auto decoded = decodeEntries(bytes, false, error);
            reason = error;
            return decoded;
        },
        now_());
    if (!result.value)
        Logger::settings().error("Failed to load custom dictionary (first launch or corrupt file): {}",
                                 pub(reason.isEmpty() ? QStringLiteral("not readable") : reason));
    // Never writes over a file that could not be set aside.
    saveBlocked_ = result.outcome == StoreLoadOutcome::savesBlocked;
    // Comes after saveBlocked_ is set: entriesChanged reaches directly connected slots at once,
    // and one that saves must already meet the right flag.
    setEntries(result.value.value_or(QList<Entry>{}));
}

void CustomDictionary::save() {
    const QString failed = QCoreApplication::translate("CustomDictionary", "Dictionary could not be saved");
    // While blocked, nothing is written and the edits live in memory only; each attempt still
    // reports the failure.
    if (saveBlocked_) {
        Logger::settings().error("Save failed: {}",
                                 pub(QStringLiteral("the unreadable custom-dictionary.json could not be set aside")));
        setLastPersistenceError(failed);
        return;
    }
    ensureDirectory(QFileInfo(fileURL_).absolutePath());
    // A returned value is the failure text. It goes to the log, while lastPersistenceError gets
    // the general translated message. entries_ stays as edited, so a later successful save writes
    // the changes missed now.
    if (const auto failure = Files::writePrivateFile(fileURL_, encodeEntries(entries_))) {
        Logger::settings().error("Save failed: {}", pub(*failure));
        setLastPersistenceError(failed);
        return;
    }
    setLastPersistenceError(std::nullopt);
}

void CustomDictionary::add(const QString& original, const QString& replacement) {
    // Prepending keeps the list newest first. Duplicates are not looked for: adding the same
    // original twice gives two entries with different ids.
    entries_.prepend(Entry{original, replacement, QUuid::createUuid(), ReferenceDate::seconds(now_())});
    Q_EMIT entriesChanged();
    save();
}

void CustomDictionary::update(const QUuid& id, const QString& original, const QString& replacement) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    // An index is kept rather than the iterator, because writing through entries_ may detach a
    // list that a listener has copied, which invalidates iterators. Listeners must not shorten or
    // reorder the list during the first signal, since the index is used again after it.
    const qsizetype index = it - entries_.begin();
    // Two changes, as observers of the list see them.
    entries_[index].original = original;
    Q_EMIT entriesChanged();
    entries_[index].replacement = replacement;
    Q_EMIT entriesChanged();
    save();
}

void CustomDictionary::remove(const QUuid& id) {
    // Decoding does not refuse repeated ids, so more than one entry can go; update() changes just
    // the first of them.
    entries_.removeIf([&](const Entry& e) { return e.id == id; });
    Q_EMIT entriesChanged();
    save();
}

QList<CustomDictionary::Entry> CustomDictionary::search(const QString& query) const {
    if (query.isEmpty()) return entries_;
    const QString q = query.toLower();
    QList<Entry> found;
    for (const Entry& e : entries_)
        if (e.original.toLower().contains(q) || e.replacement.toLower().contains(q)) found.append(e);
    return found;
}

QList<std::pair<QString, QString>> CustomDictionary::dictionaryTerms() const {
    QList<std::pair<QString, QString>> terms;
    for (const Entry& e : entries_) terms.append({e.original, e.replacement});
    return terms;
}

QString CustomDictionary::exportJSON() const {
    QJsonArray array;
    for (const Entry& e : entries_) {
        // Whole seconds: the fraction is dropped, also before 2001.
        const qint64 unix = qint64(std::floor(e.createdAt)) + referenceEpochSeconds;
        // For a createdAt of -0.5, floor gives -1 and the text reads 2000-12-31T23:59:59Z; a plain
        // cast would give 0 and move the entry into 2001. The text has the 20-character form that
        // parseInternetDateTime() reads back.
        const QString date =
            QDateTime::fromSecsSinceEpoch(unix, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
        // QJsonObject keeps its keys sorted, which is the export's order.
        array.append(QJsonObject{{QStringLiteral("createdAt"), date},
                                 {QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces).toUpper()},
                                 {QStringLiteral("original"), e.original},
                                 {QStringLiteral("replacement"), e.replacement}});
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

std::optional<QString> CustomDictionary::importJSON(const QString& path) {
    const QFileInfo info(path);
    // A pipe or device could be read without end: only a regular file of a sane size is read.
    if (!info.exists()) return QStringLiteral("the file does not exist");
    if (!info.isFile()) return QStringLiteral("not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    // Asking for one byte over the limit tells a file of exactly 16 MiB, which is accepted, from a
    // larger one, without relying on the reported size or reading further.
    const QByteArray bytes = file.read(maxImportBytes + 1);
    // read() returns an empty array on failure too, so the error state is asked. A truly empty
    // file goes on and is refused by the JSON parser.
    if (file.error() != QFileDevice::NoError) return file.errorString();
    if (bytes.size() > maxImportBytes) return QStringLiteral("the file is larger than 16 MiB");

    QString error;
    const auto imported = decodeEntries(bytes, true, error);
    if (!imported) return error;

    // A snapshot of the list before the import, which the loop below does not extend. With "Foo"
    // in the list, a file holding "foo", "bar" and "Bar" under new ids loses "foo" but brings in
    // both others.
    QSet<QString> originals;
    QSet<QUuid> ids;
    for (const Entry& e : entries_) {
        originals.insert(e.original.toLower());
        ids.insert(e.id);
    }
    QList<Entry> kept;
    for (const Entry& e : *imported)
        if (!originals.contains(e.original.toLower()) && !ids.contains(e.id)) kept.append(e);
    if (!kept.isEmpty()) {
        entries_ = kept + entries_;
        Q_EMIT entriesChanged();
    }
    // A failed save does not make the import fail: it shows in lastPersistenceError, and the
    // imported entries stay in the list.
    save();
    return std::nullopt;
}

QByteArray CustomDictionary::encodeEntries(const QList<Entry>& entries) {
    QJsonArray array;
    for (const Entry& e : entries)
        array.append(QJsonObject{{QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces).toUpper()},
                                 {QStringLiteral("original"), e.original},
                                 {QStringLiteral("replacement"), e.replacement},
                                 {QStringLiteral("createdAt"), e.createdAt}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<CustomDictionary::Entry>> CustomDictionary::decodeEntries(const QByteArray& json,
                                                                              bool acceptTextDates, QString& error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    // Checked before the array test, since a failed parse also leaves a document that is not an
    // array and would be reported with the wrong reason.
    if (parse.error != QJsonParseError::NoError) {
        error = parse.errorString();
        return std::nullopt;
    }
    if (!doc.isArray()) {
        error = QStringLiteral("the top level is not an array");
        return std::nullopt;
    }
    QList<Entry> entries;
    const QJsonArray array = doc.array();
    entries.reserve(array.size());
    int index = 0;
    for (const QJsonValue& v : array) {
        // Positions in messages count from 0. One bad entry discards those already decoded, so a
        // caller gets the whole list or nothing.
        auto e = decodeEntry(v, index++, acceptTextDates, error);
        if (!e) return std::nullopt;
        entries.append(std::move(*e));
    }
    return entries;
}

void CustomDictionary::setLastPersistenceError(std::optional<QString> error) {
    // Repeated failures carry the same text and notify once; the first success afterwards clears
    // it and notifies again.
    if (lastPersistenceError_ == error) return;
    lastPersistenceError_ = std::move(error);
    Q_EMIT lastPersistenceErrorChanged();
}

}  // namespace mb
