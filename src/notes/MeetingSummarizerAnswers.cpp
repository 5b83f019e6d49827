// The user text of one extraction part and the tolerant reading of the model's JSON answer.
#include "notes/MeetingSummarizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace mb {

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

const std::optional<IcuRegex>& fencePattern() {
    static const std::optional<IcuRegex> p = IcuRegex::compile(u"^```(?:json)?\\s*|\\s*```$");
    return p;
}

const std::optional<IcuRegex>& trailingCommaPattern() {
    static const std::optional<IcuRegex> p = IcuRegex::compile(u",\\s*([}\\]])");
    return p;
}

const std::optional<IcuRegex>& flatObjectPattern() {
    static const std::optional<IcuRegex> p = IcuRegex::compile(u"\\{[^{}]*\\}");
    return p;
}

std::optional<QJsonValue> member(const QJsonObject& object, const char* key) {
    const auto it = object.constFind(QLatin1String(key));
    if (it == object.constEnd()) return std::nullopt;
    return *it;
}

// The end of the object that opens at start (the index of its closing brace), or -1 when
// the text ends first. Braces inside strings do not count.
qsizetype objectEnd(const QString& text, qsizetype start) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == u'\\') escaped = true;
            else if (c == u'"') inString = false;
            continue;
        }
        if (c == u'"') inString = true;
        else if (c == u'{') ++depth;
        else if (c == u'}' && --depth == 0) return i;
    }
    return -1;
}

}  // namespace

QString MeetingSummarizer::partPrompt(const QString& part, const QString& previousContext, int number, int count) {
    QStringList lines;
    lines << u8("PREVIOUS CONTEXT (read-only: the end of the preceding part, already processed - extract nothing from "
                "it, use it only to resolve who \"I\", \"he\", \"she\" or \"this\" refers to):");
    if (!previousContext.isEmpty()) lines << u8("<<<") << previousContext << u8(">>>");
    else lines << u8("(none - this is the start of the meeting)");
    lines << QString();
    lines << u8("TRANSCRIPT PART %1 of %2:").arg(number).arg(count);
    lines << u8("<<<") << part << u8(">>>");
    return lines.join(QLatin1Char('\n'));
}

QString MeetingSummarizer::stripFences(const QString& text) {
    const auto& fence = fencePattern();
    return fence ? fence->replaceAll(text, QString()) : text;
}

std::optional<QJsonObject> MeetingSummarizer::parseJSONObject(const QString& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<QJsonObject> MeetingSummarizer::findJSONObject(const QString& answer) {
    const QString text = stripFences(answer.trimmed());
    for (qsizetype start = text.indexOf(u'{'); start >= 0; start = text.indexOf(u'{', start + 1)) {
        const qsizetype end = objectEnd(text, start);
        if (end < 0) continue;
        const QString candidate = text.sliced(start, end - start + 1);
        if (auto o = parseJSONObject(candidate)) return o;
        const auto& comma = trailingCommaPattern();
        const QString withoutCommas = comma ? comma->replaceAll(candidate, u"$1", false) : candidate;
        if (auto o = parseJSONObject(withoutCommas)) return o;
        QString straight = candidate;
        straight.replace(QChar(0x201C), u'"').replace(QChar(0x201D), u'"');
        if (auto o = parseJSONObject(straight)) return o;
    }
    return std::nullopt;
}

QString MeetingSummarizer::stringValue(const std::optional<QJsonValue>& value) {
    if (!value) return {};
    if (value->isString()) return value->toString().trimmed();
    if (value->isBool()) return value->toBool() ? u8("1") : u8("0");
    if (value->isDouble()) {
        const double d = value->toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return {};
}

QStringList MeetingSummarizer::stringList(const std::optional<QJsonValue>& value) {
    QStringList out;
    if (!value || !value->isArray()) return out;
    for (const QJsonValue& element : value->toArray()) {
        const QString s = stringValue(element);
        if (!s.isEmpty()) out << s;
    }
    return out;
}

std::optional<MeetingSummarizer::ExtractedItem> MeetingSummarizer::parseItem(const QJsonValue& value, int part) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    ExtractedItem item;
    item.task = stringValue(member(o, "task"));
    if (item.task.isEmpty()) return std::nullopt;
    item.owner = stringValue(member(o, "owner"));
    item.evidenceQuote = stringValue(member(o, "evidence_quote"));
    item.part = part;
    return item;
}

std::optional<MeetingSummarizer::ExtractedChange> MeetingSummarizer::parseChange(const QJsonValue& value, int part) {
    ExtractedChange change;
    change.part = part;
    if (value.isString()) {
        change.what = value.toString().trimmed();
    } else if (value.isObject()) {
        const QJsonObject o = value.toObject();
        change.what = stringValue(member(o, "what"));
        change.evidenceQuote = stringValue(member(o, "evidence_quote"));
    }
    if (change.what.isEmpty()) return std::nullopt;
    return change;
}

std::pair<MeetingSummarizer::Extraction, MeetingSummarizer::ExtractionStatus> MeetingSummarizer::parseExtraction(
    const QString& answer, int part) {
    Extraction e;
    const std::optional<QJsonObject> object = findJSONObject(answer);
    const bool usable = object && (object->contains(u8("action_items")) || object->contains(u8("decisions")) ||
                                   object->contains(u8("key_facts")) || object->contains(u8("summary")));
    if (usable) {
        const QJsonObject& o = *object;
        if (const auto speakers = member(o, "speakers"); speakers && speakers->isObject()) {
            const QJsonObject map = speakers->toObject();
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                const QString key = it.key().trimmed();
                const QString name = stringValue(it.value());
                if (!key.isEmpty() && !name.isEmpty()) e.speakers.insert(key, name);
            }
        }
        const auto items = member(o, "action_items");
        const bool itemsNotList = items && !items->isArray();
        const QJsonArray raw = items && items->isArray() ? items->toArray() : QJsonArray();
        for (const QJsonValue& element : raw)
            if (auto item = parseItem(element, part)) e.actionItems << *item;
        e.decisions = stringList(member(o, "decisions"));
        e.keyFacts = stringList(member(o, "key_facts"));
        e.summary = stringValue(member(o, "summary"));
        if (const auto changes = member(o, "changes"); changes && changes->isArray())
            for (const QJsonValue& element : changes->toArray())
                if (auto change = parseChange(element, part)) e.changes << *change;
        const bool malformed = itemsNotList || e.actionItems.size() < raw.size();
        return {e, malformed ? ExtractionStatus::malformed : ExtractionStatus::ok};
    }
    const auto& flat = flatObjectPattern();
    if (!flat) return {Extraction{}, ExtractionStatus::failed};
    for (const IcuRegex::Match& m : flat->matches(answer)) {
        const auto o = parseJSONObject(m.range.in(answer).toString());
        if (!o) continue;
        if (auto item = parseItem(*o, part)) e.actionItems << *item;
    }
    if (e.actionItems.isEmpty()) return {Extraction{}, ExtractionStatus::failed};
    return {e, ExtractionStatus::partial};
}

}  // namespace mb
