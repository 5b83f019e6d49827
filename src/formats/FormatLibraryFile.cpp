/*
 * Turns overrides and user formats into compact JSON and back, and reads the older template list.
 * Writing builds the tree from one small encoder per record type; reading parses the bytes, checks
 * the kind of the root, then takes each record through a Reader that names the record and key at
 * fault. The first failure ends a decode with an error text and no value, so a caller cannot
 * mistake half a file for a whole one. Encoders and decoders must change together, or files
 * already written stop loading.
 */
#include "formats/FormatLibrary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

// The JSON form of "formats.json" and of the legacy template list.

namespace mb {

namespace {

// Dates are whole UTC seconds written as 2026-03-14T09:26:53Z, and only that form reads back.
constexpr char kDateShape[] = "dddd-dd-ddTdd:dd:ddZ";

// Converts to UTC before formatting because the pattern prints Z as a plain letter: a local time
// would otherwise be labelled as UTC. 10:26:53.750 at UTC+1 becomes 09:26:53Z; the fraction is
// dropped, so a date with milliseconds does not compare equal after a round trip.
QString encodeDate(const QDateTime& date) {
    // A format made without a date still has to read back.
    const QDateTime utc = (date.isValid() ? date : OutputFormat::distantPast()).toTimeZone(QTimeZone::utc());
    return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> decodeDate(const QString& text) {
    // The length test comes first because the loop indexes kDateShape by the text's position. The
    // minus one leaves out the terminating zero, which gives 20 characters; a text ending in
    // "+00:00" fails here.
    if (text.size() != qsizetype(sizeof(kDateShape) - 1)) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char want = kDateShape[i];
        const QChar c = text.at(i);
        // A 'd' in the shape stands for one ASCII digit, and every other character must match
        // itself. The explicit range keeps out the digits of other scripts.
        if (want == 'd' ? !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) : c != QLatin1Char(want))
            return std::nullopt;
    }
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The shape says nothing about the calendar: 2026-02-30T00:00:00Z passes the loop and is
    // turned down here.
    if (!date.isValid()) return std::nullopt;
    return date.toTimeZone(QTimeZone::utc());
}

// Strict readers over one JSON object: false (with the reason) for a missing required key
// or a value of the wrong kind.
struct Reader {
    // Held by reference, like the error text, so both must outlive the Reader; the decoders keep
    // the object in a local for that.
    const QJsonObject& object;
    QString where;
    QString& error;

    // Returns false so that a reader can report and leave in one statement. The three texts go in
    // through a single arg call, so a "%2" inside an override's id is not taken for a placeholder.
    bool fail(const QString& key, const char* what) {
        error = QStringLiteral("%1: \"%2\" %3").arg(where, key, QLatin1String(what));
        return false;
    }
    bool text(const char* key, QString& out) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString()) return fail(QLatin1String(key), v.isUndefined() ? "is missing" : "is not a string");
        out = v.toString();
        return true;
    }
    // Missing and null both succeed and leave the target untouched, so the caller has to pass in
    // an empty optional. A reader that must tell the two apart cannot use this.
    bool optionalText(const char* key, std::optional<QString>& out) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return true;
        if (!v.isString()) return fail(QLatin1String(key), "is not a string");
        out = v.toString();
        return true;
    }
    bool flag(const char* key, bool& out) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isBool()) return fail(QLatin1String(key), v.isUndefined() ? "is missing" : "is not true or false");
        out = v.toBool();
        return true;
    }
    // Fails only when the key is missing or not a string; what an unfamiliar engine name becomes
    // is up to formatFromPersistedEngine.
    bool engine(const char* key, Format& out) {
        QString raw;
        if (!text(key, raw)) return false;
        out = formatFromPersistedEngine(raw);
        return true;
    }
    bool date(const char* key, QDateTime& out) {
        QString raw;
        if (!text(key, raw)) return false;
        const std::optional<QDateTime> d = decodeDate(raw);
        if (!d) return fail(QLatin1String(key), "is not an ISO-8601 UTC date in whole seconds");
        out = *d;
        return true;
    }
};

QJsonObject encodeFormat(const OutputFormat& f) {
    QJsonObject o{
        {QStringLiteral("id"), f.id},
        {QStringLiteral("name"), f.name},
        {QStringLiteral("symbolName"), f.symbolName},
        {QStringLiteral("prompt"), f.prompt},
        {QStringLiteral("engine"), formatRawValue(f.engine)},
        {QStringLiteral("isBuiltIn"), f.isBuiltIn},
        {QStringLiteral("createdAt"), encodeDate(f.createdAt)},
    };
    // Two states are enough here, so none is written by leaving the key out, and optionalText
    // reads that back as none.
    if (f.outputLanguageOverride) o.insert(QStringLiteral("outputLanguageOverride"), *f.outputLanguageOverride);
    return o;
}

std::optional<OutputFormat> decodeFormat(const QJsonValue& value, const QString& where, QString& error) {
    if (!value.isObject()) {
        error = where + QStringLiteral(" is not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    Reader r{object, where, error};
    OutputFormat f;
    // The chain stops at the first reader that fails, so the error names that key and the later
    // ones are not looked at. Empty strings pass, and the id is not compared with those of other
    // formats.
    if (!r.text("id", f.id) || !r.text("name", f.name) || !r.text("symbolName", f.symbolName) ||
        !r.text("prompt", f.prompt) || !r.engine("engine", f.engine) ||
        !r.optionalText("outputLanguageOverride", f.outputLanguageOverride) || !r.flag("isBuiltIn", f.isBuiltIn) ||
        !r.date("createdAt", f.createdAt))
        return std::nullopt;
    return f;
}

// Absent fields get no key, while an empty string counts as present and is written. An override
// without changes becomes {} and reads back as an empty override, not as a missing one.
QJsonObject encodeOverride(const FormatLibrary::Override& o) {
    QJsonObject json;
    if (o.name) json.insert(QStringLiteral("name"), *o.name);
    if (o.symbolName) json.insert(QStringLiteral("symbolName"), *o.symbolName);
    if (o.prompt) json.insert(QStringLiteral("prompt"), *o.prompt);
    // An explicit none is written as null, so that it reads back as one.
    if (o.outputLanguageOverride)
        json.insert(QStringLiteral("outputLanguageOverride"),
                    *o.outputLanguageOverride ? QJsonValue(**o.outputLanguageOverride) : QJsonValue(QJsonValue::Null));
    return json;
}

std::optional<FormatLibrary::Override> decodeOverride(const QJsonValue& value, const QString& where, QString& error) {
    if (!value.isObject()) {
        error = where + QStringLiteral(" is not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    Reader r{object, where, error};
    FormatLibrary::Override o;
    if (!r.optionalText("name", o.name) || !r.optionalText("symbolName", o.symbolName) ||
        !r.optionalText("prompt", o.prompt))
        return std::nullopt;
    // Read by hand to keep three states apart: no key leaves the outer optional empty, null fills
    // it with an empty inner one, and "de" fills both. Assigning std::nullopt for null would clear
    // the outer optional and turn an explicit none into "leave as it is".
    const QJsonValue language = object.value(QLatin1String("outputLanguageOverride"));
    if (language.isNull())
        o.outputLanguageOverride = std::optional<QString>();
    else if (language.isString())
        o.outputLanguageOverride = std::optional<QString>(language.toString());
    else if (!language.isUndefined()) {
        r.fail(QStringLiteral("outputLanguageOverride"), "is neither null nor a string");
        return std::nullopt;
    }
    return o;
}

// Checks syntax only; whether the root must be an object or a list is for the caller to test.
std::optional<QJsonDocument> parse(const QByteArray& json, QString& error) {
    QJsonParseError parseError{};
    QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    return doc;
}

}  // namespace

// Works on its argument alone and not on the library's members, which matters because encoding
// runs on the library's own thread. Both root keys are written even when empty, as
// {"overrides":{},"userFormats":[]}, since decodeFile refuses a file that lacks either.
QByteArray FormatLibrary::encodeFile(const FileContent& content) {
    QJsonObject overrides;
    for (auto it = content.overrides.cbegin(); it != content.overrides.cend(); ++it)
        overrides.insert(it.key(), encodeOverride(it.value()));
    QJsonArray userFormats;
    for (const OutputFormat& f : content.userFormats) userFormats.append(encodeFormat(f));
    const QJsonObject root{{QStringLiteral("overrides"), overrides}, {QStringLiteral("userFormats"), userFormats}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<FormatLibrary::FileContent> FormatLibrary::decodeFile(const QByteArray& json, QString& error) {
    const std::optional<QJsonDocument> doc = parse(json, error);
    if (!doc) return std::nullopt;
    if (!doc->isObject()) {
        error = QStringLiteral("the file does not hold an object");
        return std::nullopt;
    }
    const QJsonObject root = doc->object();
    const QJsonValue overrides = root.value(QLatin1String("overrides"));
    const QJsonValue userFormats = root.value(QLatin1String("userFormats"));
    if (!overrides.isObject()) {
        error = overrides.isUndefined() ? QStringLiteral("\"overrides\" is missing")
                                        : QStringLiteral("\"overrides\" is not an object");
        return std::nullopt;
    }
    if (!userFormats.isArray()) {
        error = userFormats.isUndefined() ? QStringLiteral("\"userFormats\" is missing")
                                          : QStringLiteral("\"userFormats\" is not a list");
        return std::nullopt;
    }
    FileContent content;
    const QJsonObject overridesObject = overrides.toObject();
    // The object's keys are the format ids. They are taken as they stand, retired ones included;
    // migrateOverrides is what places them on the current catalogue.
    for (auto it = overridesObject.constBegin(); it != overridesObject.constEnd(); ++it) {
        auto o = decodeOverride(it.value(), QStringLiteral("override \"%1\"").arg(it.key()), error);
        if (!o) return std::nullopt;
        content.overrides.insert(it.key(), *o);
    }
    const QJsonArray list = userFormats.toArray();
    // The list order is kept, as it is the order of the user's formats. Positions in error texts
    // count from 0, so "user format 2" is the third entry.
    for (qsizetype i = 0; i < list.size(); ++i) {
        auto f = decodeFormat(list.at(i), QStringLiteral("user format %1").arg(i), error);
        if (!f) return std::nullopt;
        content.userFormats << *f;
    }
    return content;
}

// An empty list decodes to an empty result, which is distinct from the nullopt of a failure. Only
// four keys are read from each record, and others are ignored; the engine is stored under "format"
// here, not under "engine" as in a user format.
std::optional<QList<FormatLibrary::TemplateLite>> FormatLibrary::decodeTemplates(const QByteArray& json,
                                                                                 QString& error) {
    const std::optional<QJsonDocument> doc = parse(json, error);
    if (!doc) return std::nullopt;
    if (!doc->isArray()) {
        error = QStringLiteral("the file does not hold a list");
        return std::nullopt;
    }
    QList<TemplateLite> templates;
    const QJsonArray list = doc->array();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("template %1").arg(i);
        if (!list.at(i).isObject()) {
            error = where + QStringLiteral(" is not an object");
            return std::nullopt;
        }
        const QJsonObject object = list.at(i).toObject();
        Reader r{object, where, error};
        TemplateLite t;
        if (!r.flag("isBuiltIn", t.isBuiltIn) || !r.engine("format", t.format) || !r.text("name", t.name) ||
            !r.text("prompt", t.prompt))
            return std::nullopt;
        templates << t;
    }
    return templates;
}

}  // namespace mb
