// Reading "meetings.json": one strict parse by simdjson, whose tree the sessions are read from
// with their kinds checked; a JSON null reads as absent, an unknown key is ignored.
#include "notes/record/MeetingsFile.h"

#include "platform/signals/ThreadSignalStack.h"

#include <QThread>
#include <QTimeZone>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace mb::MeetingsFile {

namespace {

using simdjson::dom::element;

// One parser and its padded room, reused from document to document: simdjson reads a little
// past a document's end, so the bytes are copied into room that allows it.
class Parse {
public:
    // Room for documents of up to size bytes made at once, not grown from part to part.
    explicit Parse(size_t size = 0) {
        if (size == 0 || parser_.allocate(size)) return;
        capacity_ = size + simdjson::SIMDJSON_PADDING;
        room_.reset(new char[capacity_]);
    }
    // The document of prefix, bytes and suffix, or the parser's error.
    simdjson::error_code parse(QByteArrayView bytes, element& out, std::string_view prefix = {},
                               std::string_view suffix = {}) {
        const size_t size = prefix.size() + size_t(bytes.size()) + suffix.size();
        if (size + simdjson::SIMDJSON_PADDING > capacity_) {
            capacity_ = size + simdjson::SIMDJSON_PADDING;
            room_.reset(new char[capacity_]);
        }
        char* const o = room_.get();
        char* at = o;
        for (const std::string_view piece : {prefix, std::string_view(bytes.data(), size_t(bytes.size())), suffix})
            if (!piece.empty()) at = std::copy(piece.begin(), piece.end(), at);
        std::memset(at, ' ', simdjson::SIMDJSON_PADDING);
        simdjson::error_code error = parser_.parse(o, size, false).get(out);
        // simdjson 3.0 takes no integer past 64 bits, which JSON allows and the writer's
        // shortest form of a huge duration uses: such a document is read again with those
        // integers marked as fractions, which it reads as doubles.
        if (error == simdjson::NUMBER_ERROR) {
            const QByteArray widened = widenedIntegers(QByteArrayView(o, qsizetype(size)));
            if (widened.size() != qsizetype(size)) return parse(widened, out);
        }
        return error;
    }

private:
    static QByteArray widenedIntegers(QByteArrayView json) {
        QByteArray out;
        out.reserve(json.size() + 64);
        bool inText = false;
        for (qsizetype i = 0; i < json.size(); ++i) {
            const char c = json[i];
            out += c;
            if (inText) {
                if (c == '\\' && i + 1 < json.size()) out += json[++i];
                else if (c == '"') inText = false;
                continue;
            }
            if (c == '"') {
                inText = true;
            } else if (c >= '0' && c <= '9' && (i == 0 || !std::strchr("0123456789.eE+-", json[i - 1]) || json[i - 1] == '-')) {
                qsizetype end = i + 1;
                while (end < json.size() && json[end] >= '0' && json[end] <= '9') ++end;
                out += json.sliced(i + 1, end - i - 1);
                const bool whole = end == json.size() || !std::strchr(".eE", json[end]);
                if (whole && end - i > 18) out += ".0";
                i = end - 1;
            }
        }
        return out;
    }

    simdjson::dom::parser parser_;
    std::unique_ptr<char[]> room_;
    size_t capacity_ = 0;
};

QString textOf(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
bool absent(const element* v) { return !v || v->is_null(); }

// An object's members by the names it knows, in the order they are checked; an unknown
// member is left out, a repeated one noted.
template <size_t N> struct Members {
    std::array<element, N> values{};
    std::array<bool, N> present{};
    size_t repeated = N;  // the first repeated name's place, N for none

    Members(simdjson::dom::object o, const std::array<std::string_view, N>& names) {
        for (const simdjson::dom::key_value_pair member : o)
            for (size_t i = 0; i < N; ++i)
                if (member.key == names[i]) {
                    if (present[i]) repeated = std::min(repeated, i);
                    present[i] = true;
                    values[i] = member.value;
                    break;
                }
    }
};

// The checks of one object: each names the member and what is wrong with it in error.
template <size_t N> struct Reader {
    const std::array<std::string_view, N>& names;
    Members<N> members;
    QString& error;
    QString where;

    bool fail(size_t i, const char* what) { return fail(names[i], what); }
    bool fail(std::string_view key, const char* what) {
        error = QStringLiteral("%1: \"%2\" %3").arg(where, textOf(key), QLatin1String(what));
        return false;
    }
    // The member, none where it is absent; false (with the reason) where it is repeated.
    bool get(size_t i, const element*& out) {
        if (members.repeated == i) return fail(i, "appears twice");
        out = members.present[i] ? &members.values[i] : nullptr;
        return true;
    }

    bool requiredText(size_t i, QString& out) {
        const element* v;
        if (!get(i, v)) return false;
        if (!v || !v->is_string()) return fail(i, absent(v) ? "is missing" : "is not a string");
        out = textOf(v->get_string().value_unsafe());
        return true;
    }
    bool optionalText(size_t i, std::optional<QString>& out) {
        const element* v;
        if (!get(i, v)) return false;
        if (absent(v)) return true;
        if (!v->is_string()) return fail(i, "is not a string");
        out = textOf(v->get_string().value_unsafe());
        return true;
    }
    bool textList(size_t i, const element* v, QStringList& out) {
        if (!v || !v->is_array()) return fail(i, absent(v) ? "is missing" : "is not a list");
        const simdjson::dom::array a = v->get_array().value_unsafe();
        out.reserve(qsizetype(a.size()));
        for (const element item : a) {
            if (!item.is_string()) return fail(i, "holds a value that is not a string");
            out << textOf(item.get_string().value_unsafe());
        }
        return true;
    }
    bool requiredTexts(size_t i, QStringList& out) {
        const element* v;
        return get(i, v) && textList(i, v, out);
    }
    bool optionalTexts(size_t i, std::optional<QStringList>& out) {
        const element* v;
        if (!get(i, v)) return false;
        if (absent(v)) return true;
        QStringList list;
        if (!textList(i, v, list)) return false;
        out = std::move(list);
        return true;
    }
    bool number(size_t i, const element* v, double& out) {
        if (!v || !v->is_number()) return fail(i, absent(v) ? "is missing" : "is not a number");
        out = v->get_double().value_unsafe();
        return true;
    }
    bool requiredNumber(size_t i, double& out) {
        const element* v;
        return get(i, v) && number(i, v, out);
    }
    bool optionalInteger(size_t i, std::optional<int>& out) {
        const element* v;
        if (!get(i, v)) return false;
        if (absent(v)) return true;
        double d = 0;
        if (!number(i, v, d)) return false;
        if (d != std::floor(d) || d < double(std::numeric_limits<int>::min()) ||
            d > double(std::numeric_limits<int>::max()))
            return fail(i, "is not a whole number");
        out = int(d);
        return true;
    }
    bool optionalFlag(size_t i, std::optional<bool>& out) {
        const element* v;
        if (!get(i, v)) return false;
        if (absent(v)) return true;
        if (!v->is_bool()) return fail(i, "is not true or false");
        out = v->get_bool().value_unsafe();
        return true;
    }
    bool date(size_t i, const element* v, QDateTime& out) {
        if (!v || !v->is_string()) return fail(i, absent(v) ? "is missing" : "is not a string");
        const auto d = parseDate(textOf(v->get_string().value_unsafe()));
        if (!d) return fail(i, "is not an internet date-time with whole seconds");
        out = *d;
        return true;
    }
    bool requiredDate(size_t i, QDateTime& out) {
        const element* v;
        return get(i, v) && date(i, v, out);
    }
    bool optionalDate(size_t i, std::optional<QDateTime>& out) {
        const element* v;
        if (!get(i, v)) return false;
        if (absent(v)) return true;
        QDateTime d;
        if (!date(i, v, d)) return false;
        out = d;
        return true;
    }
    // An optional object, read by read(reader of its members).
    template <size_t M, class Read>
    bool optionalObject(size_t i, const std::array<std::string_view, M>& inner, const QString& innerWhere, Read read) {
        const element* v;
        if (!get(i, v)) return false;
        if (absent(v)) return true;
        if (!v->is_object()) {
            where = innerWhere;  // as the object's own checks name it
            return fail(i, "is not an object");
        }
        Reader<M> r{inner, Members<M>(v->get_object().value_unsafe(), inner), error, innerWhere};
        return read(r);
    }
};

template <size_t N> Reader<N> readerOf(const std::array<std::string_view, N>& names, simdjson::dom::object o,
                                       QString& error, QString where) {
    return Reader<N>{names, Members<N>(o, names), error, std::move(where)};
}

bool isCanonicalUuidText(const QString& s) {
    if (s.size() != 36) return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0)) {
            return false;
        }
    }
    return true;
}


constexpr std::array<std::string_view, 4> segmentKeys{"speakerId", "start", "end", "text"};
constexpr std::array<std::string_view, 6> metadataKeys{"formatID", "notesLanguage", "cloudTextProvider",
                                                        "cloudTextAttemptedProvider", "diarizationOutcomeCode", "startedAt"};
// In the order they are checked, which is the order they are written in.
constexpr std::array<std::string_view, 24> meetingKeys{
    "id", "timestamp", "durationSeconds", "language", "fullTranscript", "summary", "notes", "actionItems",
    "attendees", "speakerSegments", "speakerAttributedTranscript", "speakerNameMapping", "format", "keyTerms",
    "droppedChunks", "degradedReduce", "audioSegmentsDropped", "degradedToRaw", "failureReason",
    "reduceGapCauseCode", "detectedLanguage", "expectedLanguage", "sessionMetadata", "transcriptIncomplete"};
enum MeetingKey : size_t {
    kId, kTimestamp, kDuration, kLanguage, kFullTranscript, kSummary, kNotes, kActionItems, kAttendees, kSegments,
    kAttributed, kNameMapping, kFormat, kKeyTerms, kDroppedChunks, kDegradedReduce, kAudioDropped, kDegradedToRaw,
    kFailureReason, kGapCause, kDetectedLanguage, kExpectedLanguage, kMetadata, kIncomplete,
};

// The sessions of a document. A speaker's id is one of a handful of short texts that recur
// through a session's segments: it is held once and shared rather than made for each segment.
class SessionReader {
public:
    explicit SessionReader(QString& error) : error_(error) {}

    std::optional<Meeting> session(const element& value, qsizetype index) {
        const QString where = QStringLiteral("session %1").arg(index);
        if (!value.is_object()) {
            error_ = where + QStringLiteral(" is not an object");
            return std::nullopt;
        }
        auto read = readerOf(meetingKeys, value.get_object().value_unsafe(), error_, where);
        Meeting m;
        QString id;
        if (!read.requiredText(kId, id)) return std::nullopt;
        if (!isCanonicalUuidText(id)) {
            read.fail(kId, "is not a UUID");
            return std::nullopt;
        }
        m.id = QUuid::fromString(id);
        std::optional<QString> format;
        if (!read.requiredDate(kTimestamp, m.timestamp) || !read.requiredNumber(kDuration, m.durationSeconds) ||
            !read.requiredText(kLanguage, m.language) || !read.requiredText(kFullTranscript, m.fullTranscript) ||
            !read.requiredText(kSummary, m.summary) || !read.requiredTexts(kNotes, m.notes) ||
            !read.requiredTexts(kActionItems, m.actionItems) || !read.requiredTexts(kAttendees, m.attendees) ||
            !segments(read, m.speakerSegments) || !read.optionalText(kAttributed, m.speakerAttributedTranscript) ||
            !nameMapping(read, m.speakerNameMapping) || !read.optionalText(kFormat, format))
            return std::nullopt;
        if (format) m.format = formatFromPersistedEngine(*format);
        if (!read.optionalTexts(kKeyTerms, m.keyTerms) || !read.optionalInteger(kDroppedChunks, m.droppedChunks) ||
            !read.optionalFlag(kDegradedReduce, m.degradedReduce) ||
            !read.optionalInteger(kAudioDropped, m.audioSegmentsDropped) ||
            !read.optionalFlag(kDegradedToRaw, m.degradedToRaw) || !read.optionalText(kFailureReason, m.failureReason) ||
            !read.optionalText(kGapCause, m.reduceGapCauseCode) ||
            !read.optionalText(kDetectedLanguage, m.detectedLanguage) ||
            !read.optionalText(kExpectedLanguage, m.expectedLanguage) ||
            !read.optionalObject(kMetadata, metadataKeys, where + QStringLiteral(" sessionMetadata"),
                                 [&m](auto& meta) { return metadata(meta, m.sessionMetadata); }) ||
            !read.optionalFlag(kIncomplete, m.transcriptIncomplete))
            return std::nullopt;
        return m;
    }

    // The sessions of a document's top-level list, first numbered from.
    bool sessions(const element& document, qsizetype first, QList<Meeting>& out) {
        if (!document.is_array()) {
            error_ = QStringLiteral("the file does not hold a list");
            return false;
        }
        const simdjson::dom::array list = document.get_array().value_unsafe();
        out.reserve(out.size() + qsizetype(list.size()));
        for (const element value : list) {
            auto m = session(value, first + out.size());
            if (!m) return false;
            out.append(std::move(*m));
        }
        return true;
    }

private:
    static bool metadata(Reader<6>& read, std::optional<SessionMetadata>& out) {
        SessionMetadata m;
        if (!read.optionalText(0, m.formatID) || !read.optionalText(1, m.notesLanguage) ||
            !read.optionalText(2, m.cloudTextProvider) || !read.optionalText(3, m.cloudTextAttemptedProvider) ||
            !read.optionalText(4, m.diarizationOutcomeCode) || !read.optionalDate(5, m.startedAt))
            return false;
        out = std::move(m);
        return true;
    }

    bool segments(Reader<24>& read, std::optional<QList<SpeakerSegment>>& out) {
        const element* v;
        if (!read.get(kSegments, v)) return false;
        if (absent(v)) return true;
        if (!v->is_array()) return read.fail(kSegments, "is not a list");
        const simdjson::dom::array a = v->get_array().value_unsafe();
        QList<SpeakerSegment> list;
        list.reserve(qsizetype(a.size()));
        for (const element item : a) {
            if (!item.is_object()) return read.fail(kSegments, "holds a value that is not an object");
            auto inner = readerOf(segmentKeys, item.get_object().value_unsafe(), error_,
                                  read.where + QStringLiteral(" speaker segment %1").arg(list.size()));
            SpeakerSegment s;
            double start = 0, end = 0;
            if (!speakerId(inner, s.speakerId) || !inner.requiredNumber(1, start) || !inner.requiredNumber(2, end) ||
                !inner.requiredText(3, s.text))
                return false;
            s.start = float(start);
            s.end = float(end);
            list << std::move(s);
        }
        out = std::move(list);
        return true;
    }
    bool speakerId(Reader<4>& read, QString& out) {
        const element* v;
        if (!read.get(0, v)) return false;
        if (!v || !v->is_string()) return read.requiredText(0, out);
        const std::string_view raw = v->get_string().value_unsafe();
        for (const auto& [bytes, id] : speakerIds_)
            if (bytes == raw) {
                out = id;
                return true;
            }
        out = textOf(raw);
        if (speakerIds_.size() < 16 && raw.size() <= 32) speakerIds_.push_back({std::string(raw), out});
        return true;
    }
    bool nameMapping(Reader<24>& read, std::optional<QMap<QString, QString>>& out) {
        const element* v;
        if (!read.get(kNameMapping, v)) return false;
        if (absent(v)) return true;
        if (!v->is_object()) return read.fail(kNameMapping, "is not an object");
        QMap<QString, QString> mapping;
        const simdjson::dom::object names = v->get_object().value_unsafe();
        for (const simdjson::dom::key_value_pair member : names) {
            if (!member.value.is_string()) return read.fail(kNameMapping, "holds a name that is not a string");
            const QString speaker = textOf(member.key);
            if (mapping.contains(speaker)) return read.fail(kNameMapping, "names a speaker twice");
            mapping.insert(speaker, textOf(member.value.get_string().value_unsafe()));
        }
        out = std::move(mapping);
        return true;
    }

    QString& error_;
    std::vector<std::pair<std::string, QString>> speakerIds_;
};

bool digitsAt(QStringView s, qsizetype from, qsizetype n, int& out) {
    out = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        out = out * 10 + (s[i].unicode() - u'0');
    }
    return true;
}

}  // namespace

QString dateText(const QDateTime& date) {
    return date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseDate(QStringView s) {
    // yyyy-MM-ddTHH:mm:ss then Z or ±hh:mm
    if (s.size() != 20 && s.size() != 25) return std::nullopt;
    int y, mo, d, h, mi, se;
    if (!digitsAt(s, 0, 4, y) || s[4] != u'-' || !digitsAt(s, 5, 2, mo) || s[7] != u'-' || !digitsAt(s, 8, 2, d) ||
        s[10] != u'T' || !digitsAt(s, 11, 2, h) || s[13] != u':' || !digitsAt(s, 14, 2, mi) || s[16] != u':' ||
        !digitsAt(s, 17, 2, se))
        return std::nullopt;
    int offsetSeconds = 0;
    if (s.size() == 20) {
        if (s[19] != u'Z') return std::nullopt;
    } else {
        int oh, om;
        if ((s[19] != u'+' && s[19] != u'-') || !digitsAt(s, 20, 2, oh) || s[22] != u':' || !digitsAt(s, 23, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (s[19] == u'-' ? -1 : 1);
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, se);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
}

std::optional<QList<Meeting>> decode(const QByteArray& json, QString& error) { return decodeTelling(json, error, {}); }

std::optional<QList<Meeting>> decodeTelling(const QByteArray& json, QString& error, const ReadStretch& read) {
    if (defaultParts(json.size()) > 1)
        if (auto inParts = decodeInParts(json, defaultParts(json.size()), read)) return inParts;
    return decodeInGeneral(json, error);
}

int defaultParts(qsizetype bytes) {
    constexpr qsizetype large = 4 << 20;
    // Each thread's parse of a part holds about three times the part beside what it decodes
    // to: at a megabyte, four threads took a large file's load past twice its size.
    constexpr qsizetype part = 1 << 19;
    return bytes < large ? 1 : int(std::min<qsizetype>((bytes + part - 1) / part, 4096));
}

std::optional<QList<Meeting>> decodeInParts(const QByteArray& json, int parts, const ReadStretch& read) {
    // Where a session begins: at the top level only, since inside a text every quote
    // follows a backslash. A cut anywhere else leaves parts that are not JSON, and then the
    // whole file is read as one.
    static constexpr QByteArrayView sessionStart("},{\"id\":\"");
    const QByteArrayView bytes(json);
    QList<qsizetype> cuts{0};
    for (int k = 1; k < parts; ++k) {
        const qsizetype from = std::max(cuts.last() + 1, bytes.size() * k / parts);
        const qsizetype at = bytes.indexOf(sessionStart, from);
        if (at < 0) break;
        cuts << at + 2;
    }
    cuts << bytes.size();
    const qsizetype count = cuts.size() - 1;
    std::vector<QList<Meeting>> sessions(static_cast<size_t>(count));
    // Each thread takes the next part until none is left or one has failed, so where none
    // failed every part was read. Each part is a list of its own: the comma that ends it
    // becomes the list's close, and all but the first open one.
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    qsizetype largest = 0;
    for (qsizetype k = 0; k < count; ++k) largest = std::max(largest, cuts[k + 1] - cuts[k]);
    const auto readParts = [&] {
        Parse parse(size_t(largest) + 2);
        QString error;
        SessionReader reader(error);
        element document;
        for (qsizetype k = next.fetch_add(1); k < count && !failed.load(std::memory_order_relaxed); k = next.fetch_add(1)) {
            const QByteArrayView part = bytes.sliced(cuts[k], cuts[k + 1] - cuts[k]);
            const bool last = k == count - 1;
            if (parse.parse(last ? part : part.chopped(1), document, k == 0 ? "" : "[", last ? "" : "]") ||
                !reader.sessions(document, 0, sessions[size_t(k)]))
                failed.store(true, std::memory_order_relaxed);
            if (read) read(part);
        }
    };
    // Most of a large file's reading is the memory its texts take, which each thread comes
    // by on its own. One processor is left to the main thread: with only two, a second
    // reader took as long in all and kept the main thread from its turns.
    const qsizetype threads = std::min<qsizetype>(count, std::clamp(QThread::idealThreadCount() - 1, 1, 4));
    std::vector<std::thread> helpers;
    for (qsizetype t = 1; t < threads; ++t)
        helpers.emplace_back([&readParts] {
            ensureThreadSignalStack();
            readParts();
        });
    readParts();
    for (std::thread& t : helpers) t.join();
    if (failed) return std::nullopt;
    qsizetype total = 0;
    for (const QList<Meeting>& part : sessions) total += part.size();
    QList<Meeting> out;
    out.reserve(total);
    for (QList<Meeting>& part : sessions)
        for (Meeting& m : part) out.append(std::move(m));
    return out;
}

std::optional<QList<Meeting>> decodeInGeneral(const QByteArray& json, QString& error) {
    Parse parse;
    element document;
    if (const simdjson::error_code parseError = parse.parse(json, document)) {
        error = QStringLiteral("not valid JSON: ") + QString::fromUtf8(simdjson::error_message(parseError));
        return std::nullopt;
    }
    QList<Meeting> meetings;
    if (!SessionReader(error).sessions(document, 0, meetings)) return std::nullopt;
    return meetings;
}

}  // namespace mb::MeetingsFile
