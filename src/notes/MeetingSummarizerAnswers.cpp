// The user text of one extraction part and the tolerant reading of the model's JSON answer.
#include "notes/MeetingSummarizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cctype>
#include <cmath>

namespace mb {

namespace {

// Builds the prompt text for one transcript part and turns the model's free-form answer back into
// an Extraction with a status. parseExtraction drives the reading: findJSONObject strips code
// fences, cuts out brace-balanced candidates and tries small repairs, and each candidate must pass
// StrictJSON before Qt parses it. Values then go through member, stringValue, parseItem and
// parseChange, which drop entries without usable text. When no object with the expected keys turns
// up, small flat objects are salvaged one by one from the raw answer. Nothing is kept between
// calls apart from the regexes, which are compiled once.
QString u8(const char* text) { return QString::fromUtf8(text); }

const std::optional<IcuRegex>& fencePattern() {
    static const std::optional<IcuRegex> p = IcuRegex::compile(u"^```(?:json)?\\s*|\\s*```$");
    return p;
}

const std::optional<IcuRegex>& trailingCommaPattern() {
    // Group 1 holds the closing bracket, so replacing a match with $1 removes the comma and the
    // white space but keeps the bracket: [1, 2, ] becomes [1, 2].
    static const std::optional<IcuRegex> p = IcuRegex::compile(u",\\s*([}\\]])");
    return p;
}

const std::optional<IcuRegex>& flatObjectPattern() {
    // Matches an object with no brace inside it, the shape of one action item. An outer object cut
    // off halfway cannot match, but complete items within it still can.
    static const std::optional<IcuRegex> p = IcuRegex::compile(u"\\{[^{}]*\\}");
    return p;
}

std::optional<QJsonValue> member(const QJsonObject& object, const char* key) {
    const auto it = object.constFind(QLatin1String(key));
    // A missing key gives nullopt, while an explicit null gives a JSON null value. parseExtraction
    // relies on the difference: a missing action_items list is fine, a null one counts as
    // malformed.
    if (it == object.constEnd()) return std::nullopt;
    return *it;
}

// The end of the object that opens at start (the index of its closing brace), or -1 when
// the text ends first. Braces inside strings do not count.
qsizetype objectEnd(const QString& text, qsizetype start) {
    // start must point at the opening brace, which brings depth to 1. In {"a":"}"} the brace at
    // index 6 is inside a string and is skipped, so the result is 8.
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

// A recursive-descent check of the JSON grammar, because the toolkit's parser also takes
// numbers such as .5 and raw control characters in strings, which standard JSON rejects and
// the finder's repairs must not be stacked on.
class StrictJSON {
public:
    explicit StrictJSON(QStringView text) : t_(text) {}

    bool isObjectOrArray() {
        skipSpace();
        if (i_ >= t_.size() || (t_[i_] != u'{' && t_[i_] != u'[')) return false;
        if (!value(0)) return false;
        skipSpace();
        return i_ == t_.size();
    }

private:
    // value recurses once per nesting level, so the cap bounds the stack that deeply nested input
    // can use.
    static constexpr int kMaxDepth = 512;

    void skipSpace() {
        while (i_ < t_.size() && (t_[i_] == u' ' || t_[i_] == u'\t' || t_[i_] == u'\n' || t_[i_] == u'\r')) ++i_;
    }
    bool take(char16_t c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool literal(QStringView word) {
        if (!t_.sliced(i_).startsWith(word)) return false;
        i_ += word.size();
        return true;
    }
    bool digits() {
        const qsizetype from = i_;
        while (i_ < t_.size() && t_[i_] >= u'0' && t_[i_] <= u'9') ++i_;
        return i_ > from;
    }
    bool number() {
        take(u'-');
        // A leading zero must stand alone before the fraction, so 0.5 passes and 05 fails.
        if (take(u'0')) {
            if (i_ < t_.size() && t_[i_] >= u'0' && t_[i_] <= u'9') return false;
        } else if (!digits()) {
            return false;
        }
        if (take(u'.') && !digits()) return false;
        if (i_ < t_.size() && (t_[i_] == u'e' || t_[i_] == u'E')) {
            ++i_;
            if (!take(u'+')) take(u'-');
            if (!digits()) return false;
        }
        return true;
    }
    bool string() {
        if (!take(u'"')) return false;
        while (i_ < t_.size()) {
            const QChar c = t_[i_++];
            if (c == u'"') return true;
            if (c.unicode() < 0x20) return false;
            if (c != u'\\') continue;
            if (i_ >= t_.size()) return false;
            const QChar e = t_[i_++];
            if (e == u'u') {
                for (int k = 0; k < 4; ++k, ++i_)
                    if (i_ >= t_.size() || !isxdigit(t_[i_].toLatin1())) return false;
            } else if (!QStringView(u"\"\\/bfnrt").contains(e)) {
                return false;
            }
        }
        return false;
    }
    bool value(int depth) {
        if (depth > kMaxDepth) return false;
        skipSpace();
        if (i_ >= t_.size()) return false;
        const QChar c = t_[i_];
        if (c == u'{') return members(u'}', depth, true);
        if (c == u'[') return members(u']', depth, false);
        if (c == u'"') return string();
        if (c == u't') return literal(u"true");
        if (c == u'f') return literal(u"false");
        if (c == u'n') return literal(u"null");
        // Any other first character ends up here, and number refuses it unless it is a minus sign
        // or a digit. That is also how a trailing comma in an array is caught: value is then
        // called on the closing bracket.
        return number();
    }
    // Shared by objects and arrays; keyed adds the string and colon before each value. The
    // position must be on the opening bracket, which is skipped unchecked.
    bool members(char16_t close, int depth, bool keyed) {
        ++i_;
        skipSpace();
        if (take(close)) return true;
        for (;;) {
            if (keyed) {
                skipSpace();
                if (!string()) return false;
                skipSpace();
                if (!take(u':')) return false;
            }
            if (!value(depth + 1)) return false;
            skipSpace();
            if (take(close)) return true;
            if (!take(u',')) return false;
        }
    }

    QStringView t_;
    qsizetype i_ = 0;
};

}  // namespace

QString MeetingSummarizer::partPrompt(const QString& part, const QString& previousContext, int number, int count) {
    // number counts from 1. An empty context gets a note in place of the quoted block, so the
    // model is not shown an empty pair of markers.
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
    if (!StrictJSON(text).isObjectOrArray()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<QJsonObject> MeetingSummarizer::findJSONObject(const QString& answer) {
    const QString text = stripFences(answer.trimmed());
    // After a failed candidate the search goes on from the next opening brace, which may lie
    // inside the object just refused. The result can therefore be an inner object, such as a
    // single item from a cut-off answer, so callers must check its keys.
    for (qsizetype start = text.indexOf(u'{'); start >= 0; start = text.indexOf(u'{', start + 1)) {
        const qsizetype end = objectEnd(text, start);
        if (end < 0) continue;
        const QString candidate = text.sliced(start, end - start + 1);
        if (auto o = parseJSONObject(candidate)) return o;
        // Each repair starts again from the untouched candidate, so the two are not combined. The
        // unchanged text goes first because the comma pattern also matches inside strings, and a
        // valid value such as "a, ]" must not be altered.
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
        // Whole numbers print without a fraction or exponent, so 3.0 gives 3, while 2.5 goes to
        // the next line. The 9.0e15 limit lies below 2^53, about 9.007e15, where doubles still
        // hold each integer exactly, and it keeps the cast in range.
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
    // One of these four keys marks the object as the real answer. For a cut-off {"action_items":
    // [{"task": "a"}, {"task": "b the finder returns the inner {"task": "a"}, which has none of
    // them, so control falls to the salvage step below.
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
        // Each element that parseItem refuses leaves actionItems shorter than raw: three elements
        // with one lacking a task give two items and malformed. Without the key, raw is empty and
        // the status stays ok.
        const bool malformed = itemsNotList || e.actionItems.size() < raw.size();
        return {e, malformed ? ExtractionStatus::malformed : ExtractionStatus::ok};
    }
    const auto& flat = flatObjectPattern();
    if (!flat) return {Extraction{}, ExtractionStatus::failed};
    // Searches the raw answer again. Objects without a task, such as speakers or changes entries,
    // are dropped by parseItem. The salvage yields tasks alone, no decisions or summary, hence
    // partial, which makes extractStructured ask again.
    for (const IcuRegex::Match& m : flat->matches(answer)) {
        const auto o = parseJSONObject(m.range.in(answer).toString());
        if (!o) continue;
        if (auto item = parseItem(*o, part)) e.actionItems << *item;
    }
    if (e.actionItems.isEmpty()) return {Extraction{}, ExtractionStatus::failed};
    return {e, ExtractionStatus::partial};
}

}  // namespace mb
