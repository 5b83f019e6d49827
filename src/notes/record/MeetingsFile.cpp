#include "notes/record/MeetingsFile.h"

#include "platform/log/Logger.h"
#include "platform/signals/ThreadSignalStack.h"
#include "platform/stores/StoreFileLoader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace mb::MeetingsFile {

namespace {

// --- Writing: by hand, fields in declaration order, floats in their shortest form ---

class Writer {
public:
    using Put = std::function<bool(QByteArrayView)>;

    // Without put everything goes into out; with it out is a buffer of about pieceSize that
    // is handed to put whenever it is full, so a large file is never held whole. The bytes
    // go through a cursor into out's room: a call into QByteArray for every comma and quote
    // was most of the cost of a large file's punctuation.
    explicit Writer(QByteArray& out, const Put* put = nullptr, qsizetype pieceSize = 0)
        : out_(out), put_(put), pieceSize_(pieceSize), sliceUnits_(put ? std::max<qsizetype>(2, pieceSize / 6) : 0) {
        const qsizetype used = out_.size();
        out_.resize(std::max<qsizetype>(out_.capacity(), used + 64));
        o_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    // UTF-16 to UTF-8 straight into the output, escaping quotes, backslashes and controls;
    // a lone surrogate becomes U+FFFD. A long text goes in slices that each fit a piece.
    void text(const QString& s) {
        raw('"');
        const auto* p = reinterpret_cast<const char16_t*>(s.utf16());
        const char16_t* const end = p + s.size();
        while (p < end) {
            qsizetype n = end - p;
            if (sliceUnits_ > 0 && n > sliceUnits_) {
                n = sliceUnits_;
                if (QChar::isHighSurrogate(p[n - 1])) ++n;  // a pair stays in one slice
            }
            units(p, p + n);
            p += n;
        }
        raw('"');
    }
    // Hands the buffer on; false once put has refused a piece. Without put, out is left
    // holding just what was written.
    bool flush() {
        out_.truncate(o_ - out_.constData());
        if (!put_ || failed_) return !failed_;
        if (!out_.isEmpty() && !(*put_)(QByteArrayView(out_))) failed_ = true;
        out_.resize(0);  // keeps the buffer, whose pages are already there
        out_.resize(out_.capacity());
        o_ = out_.data();
        end_ = o_ + out_.size();
        return !failed_;
    }
    bool failed() const { return failed_; }

private:
    // Room for n more bytes at the cursor: a full piece is handed on first, and out grows
    // when a piece (or the whole file) needs more.
    void ensure(qsizetype n) {
        if (put_ && (o_ - out_.constData()) + n > pieceSize_) flush();
        if (end_ - o_ >= n) return;
        const qsizetype used = o_ - out_.constData();
        out_.resize(std::max(used + n, out_.size() * 2));
        o_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    void put(const char* bytes, qsizetype n) {
        ensure(n);
        std::memcpy(o_, bytes, size_t(n));
        o_ += n;
    }

    void units(const char16_t* p, const char16_t* const end) {
        ensure(6 * (end - p));  // every unit a \u00XX escape
        char* o = o_;
        auto put3 = [&o](char32_t c) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        };
        const char16_t* slowUntil = p;
        while (p < end) {
            // Plain characters, most of any text, sixteen at a time; after a block that is
            // not plain, its units go one by one.
            if (p >= slowUntil && end - p >= 16) {
                bool plain = true;
                for (int k = 0; k < 16; ++k) {
                    const char16_t u = p[k];
                    plain &= (u >= 0x20) & (u < 0x80) & (u != u'"') & (u != u'\\');
                }
                if (plain) {
                    for (int k = 0; k < 16; ++k) o[k] = char(p[k]);
                    p += 16;
                    o += 16;
                    continue;
                }
                slowUntil = p + 16;
            }
            const char16_t c = *p++;
            if (c < 0x80) {
                if (c >= 0x20 && c != u'"' && c != u'\\') {
                    *o++ = char(c);
                    continue;
                }
                *o++ = '\\';
                switch (c) {
                case u'"': *o++ = '"'; break;
                case u'\\': *o++ = '\\'; break;
                case u'\n': *o++ = 'n'; break;
                case u'\r': *o++ = 'r'; break;
                case u'\t': *o++ = 't'; break;
                case u'\b': *o++ = 'b'; break;
                case u'\f': *o++ = 'f'; break;
                default: {
                    static const char hex[] = "0123456789abcdef";
                    *o++ = 'u';
                    *o++ = '0';
                    *o++ = '0';
                    *o++ = hex[c >> 4];
                    *o++ = hex[c & 0xF];
                }
                }
            } else if (c < 0x800) {
                *o++ = char(0xC0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3F));
            } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
                const char32_t u = QChar::surrogateToUcs4(c, *p++);
                *o++ = char(0xF0 | (u >> 18));
                *o++ = char(0x80 | ((u >> 12) & 0x3F));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            } else if (QChar::isSurrogate(c)) {
                put3(0xFFFD);
            } else {
                put3(c);
            }
        }
        o_ = o;
    }

public:
    void texts(const QStringList& list) {
        raw('[');
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i) raw(',');
            text(list[i]);
        }
        raw(']');
    }
    template <class F> void number(F value, const char* what) {
        if (!std::isfinite(value)) {
            Logger::settings().error("MeetingStore: {} is not a finite number — stored as 0", pub(QString::fromLatin1(what)));
            value = 0;
        }
        ensure(64);
        o_ = std::to_chars(o_, end_, value).ptr;
    }
    void raw(char c) {
        ensure(1);
        *o_++ = c;
    }
    void key(const QString& name) {
        if (!first_) raw(',');
        first_ = false;
        text(name);
        raw(':');
    }
    void integer(qint64 v) {
        ensure(24);
        o_ = std::to_chars(o_, end_, v).ptr;
    }
    void flag(bool v) { v ? put("true", 4) : put("false", 5); }

    // Starts a member: the comma when needed, the key and the colon.
    void key(const char* name) {
        const qsizetype n = qsizetype(std::strlen(name));
        ensure(n + 4);
        if (!first_) *o_++ = ',';
        first_ = false;
        *o_++ = '"';
        std::memcpy(o_, name, size_t(n));
        o_ += n;
        *o_++ = '"';
        *o_++ = ':';
    }
    void beginObject() {
        raw('{');
        first_ = true;
    }
    void endObject() {
        raw('}');
        first_ = false;
    }
    void optionalText(const char* name, const std::optional<QString>& v) {
        if (!v) return;
        key(name);
        text(*v);
    }
    void date(const QDateTime& d) {
        // Only four-digit years read back; any other date would make the whole file unreadable.
        const int year = d.isValid() ? d.toTimeZone(QTimeZone::utc()).date().year() : 0;
        if (year < 1 || year > 9999) {
            Logger::settings().error("MeetingStore: a session date is not set or out of range — stored as the start of 1970");
            text(dateText(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc())));
            return;
        }
        text(dateText(d));
    }

private:
    QByteArray& out_;
    const Put* put_;
    qsizetype pieceSize_;
    qsizetype sliceUnits_;
    char* o_ = nullptr;
    char* end_ = nullptr;
    bool failed_ = false;
    bool first_ = true;
};

void writeMetadata(Writer& w, const SessionMetadata& m) {
    w.beginObject();
    w.optionalText("formatID", m.formatID);
    w.optionalText("notesLanguage", m.notesLanguage);
    w.optionalText("cloudTextProvider", m.cloudTextProvider);
    w.optionalText("cloudTextAttemptedProvider", m.cloudTextAttemptedProvider);
    w.optionalText("diarizationOutcomeCode", m.diarizationOutcomeCode);
    if (m.startedAt) {
        w.key("startedAt");
        w.date(*m.startedAt);
    }
    w.endObject();
}

void writeMeeting(Writer& w, const Meeting& m) {
    w.beginObject();
    w.key("id");
    w.text(m.id.toString(QUuid::WithoutBraces).toUpper());
    w.key("timestamp");
    w.date(m.timestamp);
    w.key("durationSeconds");
    w.number(m.durationSeconds, "durationSeconds");
    w.key("language");
    w.text(m.language);
    w.key("fullTranscript");
    w.text(m.fullTranscript);
    w.key("summary");
    w.text(m.summary);
    w.key("notes");
    w.texts(m.notes);
    w.key("actionItems");
    w.texts(m.actionItems);
    w.key("attendees");
    w.texts(m.attendees);
    if (m.speakerSegments) {
        w.key("speakerSegments");
        w.raw('[');
        for (qsizetype i = 0; i < m.speakerSegments->size(); ++i) {
            const SpeakerSegment& s = (*m.speakerSegments)[i];
            if (i) w.raw(',');
            w.beginObject();
            w.key("speakerId");
            w.text(s.speakerId);
            w.key("start");
            w.number(s.start, "a speaker segment's start");
            w.key("end");
            w.number(s.end, "a speaker segment's end");
            w.key("text");
            w.text(s.text);
            w.endObject();
        }
        w.raw(']');
    }
    w.optionalText("speakerAttributedTranscript", m.speakerAttributedTranscript);
    if (m.speakerNameMapping) {
        w.key("speakerNameMapping");
        w.beginObject();
        for (auto it = m.speakerNameMapping->cbegin(); it != m.speakerNameMapping->cend(); ++it) {
            w.key(it.key());
            w.text(it.value());
        }
        w.endObject();
    }
    if (m.format) {
        w.key("format");
        w.text(formatRawValue(*m.format));
    }
    if (m.keyTerms) {
        w.key("keyTerms");
        w.texts(*m.keyTerms);
    }
    if (m.droppedChunks) {
        w.key("droppedChunks");
        w.integer(*m.droppedChunks);
    }
    if (m.degradedReduce) {
        w.key("degradedReduce");
        w.flag(*m.degradedReduce);
    }
    if (m.audioSegmentsDropped) {
        w.key("audioSegmentsDropped");
        w.integer(*m.audioSegmentsDropped);
    }
    if (m.degradedToRaw) {
        w.key("degradedToRaw");
        w.flag(*m.degradedToRaw);
    }
    w.optionalText("failureReason", m.failureReason);
    w.optionalText("reduceGapCauseCode", m.reduceGapCauseCode);
    w.optionalText("detectedLanguage", m.detectedLanguage);
    w.optionalText("expectedLanguage", m.expectedLanguage);
    // An all-absent block is never stored.
    if (m.sessionMetadata && !m.sessionMetadata->isEmpty()) {
        w.key("sessionMetadata");
        writeMetadata(w, *m.sessionMetadata);
    }
    if (m.transcriptIncomplete) {
        w.key("transcriptIncomplete");
        w.flag(*m.transcriptIncomplete);
    }
    w.endObject();
}

// --- Reading: strict about kinds, a JSON null reads as absent ---

struct Reader {
    const QJsonObject& object;
    QString& error;
    QString where;

    bool fail(QLatin1String key, const char* what) {
        error = QStringLiteral("%1: \"%2\" %3").arg(where, key, QLatin1String(what));
        return false;
    }
    static bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

    bool requiredText(QLatin1String key, QString& out) {
        const QJsonValue v = object.value(key);
        if (!v.isString()) return fail(key, absent(v) ? "is missing" : "is not a string");
        out = v.toString();
        return true;
    }
    bool optionalText(QLatin1String key, std::optional<QString>& out) {
        const QJsonValue v = object.value(key);
        if (absent(v)) return true;
        if (!v.isString()) return fail(key, "is not a string");
        out = v.toString();
        return true;
    }
    bool textList(const QJsonValue& v, QLatin1String key, QStringList& out) {
        if (!v.isArray()) return fail(key, absent(v) ? "is missing" : "is not a list");
        const QJsonArray a = v.toArray();
        out.reserve(a.size());
        for (const QJsonValue& item : a) {
            if (!item.isString()) return fail(key, "holds a value that is not a string");
            out << item.toString();
        }
        return true;
    }
    bool requiredTexts(QLatin1String key, QStringList& out) { return textList(object.value(key), key, out); }
    bool optionalTexts(QLatin1String key, std::optional<QStringList>& out) {
        const QJsonValue v = object.value(key);
        if (absent(v)) return true;
        QStringList list;
        if (!textList(v, key, list)) return false;
        out = std::move(list);
        return true;
    }
    bool number(const QJsonValue& v, QLatin1String key, double& out) {
        if (!v.isDouble()) return fail(key, absent(v) ? "is missing" : "is not a number");
        out = v.toDouble();
        return true;
    }
    bool optionalInteger(QLatin1String key, std::optional<int>& out) {
        const QJsonValue v = object.value(key);
        if (absent(v)) return true;
        double d = 0;
        if (!number(v, key, d)) return false;
        if (d != std::floor(d) || d < double(std::numeric_limits<int>::min()) ||
            d > double(std::numeric_limits<int>::max()))
            return fail(key, "is not a whole number");
        out = int(d);
        return true;
    }
    bool optionalFlag(QLatin1String key, std::optional<bool>& out) {
        const QJsonValue v = object.value(key);
        if (absent(v)) return true;
        if (!v.isBool()) return fail(key, "is not true or false");
        out = v.toBool();
        return true;
    }
    bool date(const QJsonValue& v, QLatin1String key, QDateTime& out) {
        if (!v.isString()) return fail(key, absent(v) ? "is missing" : "is not a string");
        const auto d = parseDate(v.toString());
        if (!d) return fail(key, "is not an internet date-time with whole seconds");
        out = *d;
        return true;
    }
};

bool readMetadata(const QJsonValue& value, QString& error, const QString& where, std::optional<SessionMetadata>& out) {
    if (Reader::absent(value)) return true;
    const QJsonObject o = value.toObject();
    Reader read{o, error, where + QStringLiteral(" sessionMetadata")};
    if (!value.isObject()) return read.fail(QLatin1String("sessionMetadata"), "is not an object");
    SessionMetadata m;
    if (!read.optionalText(QLatin1String("formatID"), m.formatID) ||
        !read.optionalText(QLatin1String("notesLanguage"), m.notesLanguage) ||
        !read.optionalText(QLatin1String("cloudTextProvider"), m.cloudTextProvider) ||
        !read.optionalText(QLatin1String("cloudTextAttemptedProvider"), m.cloudTextAttemptedProvider) ||
        !read.optionalText(QLatin1String("diarizationOutcomeCode"), m.diarizationOutcomeCode))
        return false;
    const QJsonValue started = o.value(QLatin1String("startedAt"));
    if (!Reader::absent(started)) {
        QDateTime d;
        if (!read.date(started, QLatin1String("startedAt"), d)) return false;
        m.startedAt = d;
    }
    out = std::move(m);
    return true;
}

bool readSegments(const QJsonValue& value, Reader& read, std::optional<QList<SpeakerSegment>>& out) {
    if (Reader::absent(value)) return true;
    const QLatin1String key("speakerSegments");
    if (!value.isArray()) return read.fail(key, "is not a list");
    const QJsonArray a = value.toArray();
    QList<SpeakerSegment> segments;
    segments.reserve(a.size());
    for (const QJsonValue& item : a) {
        if (!item.isObject()) return read.fail(key, "holds a value that is not an object");
        const QJsonObject o = item.toObject();
        Reader inner{o, read.error, read.where + QStringLiteral(" speaker segment %1").arg(segments.size())};
        SpeakerSegment s;
        double start = 0, end = 0;
        if (!inner.requiredText(QLatin1String("speakerId"), s.speakerId) ||
            !inner.number(o.value(QLatin1String("start")), QLatin1String("start"), start) ||
            !inner.number(o.value(QLatin1String("end")), QLatin1String("end"), end) ||
            !inner.requiredText(QLatin1String("text"), s.text))
            return false;
        s.start = float(start);
        s.end = float(end);
        segments << std::move(s);
    }
    out = std::move(segments);
    return true;
}

bool readNameMapping(const QJsonValue& value, Reader& read, std::optional<QMap<QString, QString>>& out) {
    if (Reader::absent(value)) return true;
    const QLatin1String key("speakerNameMapping");
    if (!value.isObject()) return read.fail(key, "is not an object");
    const QJsonObject o = value.toObject();
    QMap<QString, QString> mapping;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString()) return read.fail(key, "holds a name that is not a string");
        mapping.insert(it.key(), it.value().toString());
    }
    out = std::move(mapping);
    return true;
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

std::optional<Meeting> readMeeting(const QJsonObject& o, QString& error, int index) {
    Reader read{o, error, QStringLiteral("session %1").arg(index)};
    Meeting m;
    QString id;
    if (!read.requiredText(QLatin1String("id"), id)) return std::nullopt;
    if (!isCanonicalUuidText(id)) {
        read.fail(QLatin1String("id"), "is not a UUID");
        return std::nullopt;
    }
    m.id = QUuid::fromString(id);
    if (!read.date(o.value(QLatin1String("timestamp")), QLatin1String("timestamp"), m.timestamp) ||
        !read.number(o.value(QLatin1String("durationSeconds")), QLatin1String("durationSeconds"), m.durationSeconds) ||
        !read.requiredText(QLatin1String("language"), m.language) ||
        !read.requiredText(QLatin1String("fullTranscript"), m.fullTranscript) ||
        !read.requiredText(QLatin1String("summary"), m.summary) ||
        !read.requiredTexts(QLatin1String("notes"), m.notes) ||
        !read.requiredTexts(QLatin1String("actionItems"), m.actionItems) ||
        !read.requiredTexts(QLatin1String("attendees"), m.attendees) ||
        !readSegments(o.value(QLatin1String("speakerSegments")), read, m.speakerSegments) ||
        !read.optionalText(QLatin1String("speakerAttributedTranscript"), m.speakerAttributedTranscript) ||
        !readNameMapping(o.value(QLatin1String("speakerNameMapping")), read, m.speakerNameMapping))
        return std::nullopt;
    std::optional<QString> format;
    if (!read.optionalText(QLatin1String("format"), format)) return std::nullopt;
    if (format) m.format = formatFromPersistedEngine(*format);
    if (!read.optionalTexts(QLatin1String("keyTerms"), m.keyTerms) ||
        !read.optionalInteger(QLatin1String("droppedChunks"), m.droppedChunks) ||
        !read.optionalFlag(QLatin1String("degradedReduce"), m.degradedReduce) ||
        !read.optionalInteger(QLatin1String("audioSegmentsDropped"), m.audioSegmentsDropped) ||
        !read.optionalFlag(QLatin1String("degradedToRaw"), m.degradedToRaw) ||
        !read.optionalText(QLatin1String("failureReason"), m.failureReason) ||
        !read.optionalText(QLatin1String("reduceGapCauseCode"), m.reduceGapCauseCode) ||
        !read.optionalText(QLatin1String("detectedLanguage"), m.detectedLanguage) ||
        !read.optionalText(QLatin1String("expectedLanguage"), m.expectedLanguage) ||
        !readMetadata(o.value(QLatin1String("sessionMetadata")), error, read.where, m.sessionMetadata) ||
        !read.optionalFlag(QLatin1String("transcriptIncomplete"), m.transcriptIncomplete))
        return std::nullopt;
    return m;
}

bool digitsAt(QStringView s, qsizetype from, qsizetype n, int& out) {
    out = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        out = out * 10 + (s[i].unicode() - u'0');
    }
    return true;
}

// --- Reading fast: the file as encode() writes it, straight from its bytes ---
//
// Through QJsonDocument a file of 200 one-hour sessions takes most of a second to read. This
// reader takes, in one pass over the bytes, the shapes encode() writes (with null for what is
// absent and any white space); at anything else (an unknown or repeated key, a value of
// another kind, a malformed text or number, a character it is not sure of) it gives up, and
// the general reader below decides, with its reasons.
class FastReader {
public:
    explicit FastReader(QByteArrayView json) : p_(json.data()), end_(json.data() + json.size()) {}

    // The sessions of the bytes: with first they begin with the list's opening, with last
    // they end with its close; a part that is not the last ends just after the comma that
    // follows its last session.
    bool sessions(QList<Meeting>& out, bool first, bool last) {
        space();
        if (first) {
            if (!eat('[')) return false;
            space();
            if (last && eat(']')) return atEnd();
        }
        for (;;) {
            Meeting m;
            if (!meeting(m)) return false;
            out.append(std::move(m));
            space();
            if (eat(']')) return last && atEnd();
            if (!eat(',')) return false;
            space();
            if (!last && p_ == end_) return true;
        }
    }

private:
    const char* p_;
    const char* const end_;
    std::vector<std::pair<QByteArrayView, QString>> speakerIds_;

    bool atEnd() {
        space();
        return p_ == end_;
    }
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool eat(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool word(const char* w) {
        const size_t n = std::strlen(w);
        if (size_t(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }
    // A null where a value is optional: absent.
    bool null() {
        space();
        return word("null");
    }

    // Calls field(key) with the value next; keys of plain characters only.
    template <class F> bool object(F&& field) {
        space();
        if (!eat('{')) return false;
        space();
        if (eat('}')) return true;
        for (;;) {
            space();
            QByteArrayView key;
            if (!plainKey(key)) return false;
            space();
            if (!eat(':')) return false;
            space();
            if (!field(key)) return false;
            space();
            if (eat('}')) return true;
            if (!eat(',')) return false;
        }
    }
    bool plainKey(QByteArrayView& key) {
        if (!eat('"')) return false;
        const char* start = p_;
        while (p_ < end_ && *p_ != '"') {
            if (*p_ == '\\' || uchar(*p_) < 0x20 || uchar(*p_) >= 0x80) return false;
            ++p_;
        }
        if (p_ == end_) return false;
        key = QByteArrayView(start, p_ - start);
        ++p_;
        return true;
    }

    // Well-formed UTF-8 of the characters the general reader surely takes as they are:
    // no overlong form, no surrogate, nothing past U+10FFFF, no noncharacter.
    static bool plainUtf8(const uchar* s, const uchar* e) {
        while (s < e) {
            const uchar c = *s;
            if (c < 0x80) {
                ++s;
                continue;
            }
            char32_t u;
            int n;
            if (c >= 0xC2 && c <= 0xDF) {
                u = c & 0x1F;
                n = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                u = c & 0x0F;
                n = 2;
            } else if (c >= 0xF0 && c <= 0xF4) {
                u = c & 0x07;
                n = 3;
            } else {
                return false;
            }
            if (e - s <= n) return false;
            for (int k = 1; k <= n; ++k) {
                if ((s[k] & 0xC0) != 0x80) return false;
                u = (u << 6) | (s[k] & 0x3F);
            }
            if ((n == 2 && u < 0x800) || (n == 3 && (u < 0x10000 || u > 0x10FFFF))) return false;
            if ((u >= 0xD800 && u <= 0xDFFF) || (u >= 0xFDD0 && u <= 0xFDEF) || (u & 0xFFFE) == 0xFFFE) return false;
            s += n + 1;
        }
        return true;
    }

    bool text(QString& out) {
        space();
        if (!eat('"')) return false;
        out.clear();
        // A text with escapes is built in runs: room for all of it first, since growing it
        // run by run would copy it again and again and leave up to twice its size unused.
        bool reserved = false;
        for (;;) {
            const char* start = p_;
            bool ascii = true;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
                const uchar c = uchar(*p_);
                if (c < 0x20) return false;
                ascii = ascii && c < 0x80;
                ++p_;
            }
            if (p_ == end_) return false;
            if (!reserved && *p_ == '\\') {
                out.reserve(textBytesFrom(start));
                reserved = true;
            }
            if (p_ > start) {
                const auto* s = reinterpret_cast<const uchar*>(start);
                if (!ascii && !plainUtf8(s, s + (p_ - start))) return false;
                if (!reserved) out = ascii ? QString::fromLatin1(start, p_ - start) : QString::fromUtf8(start, p_ - start);
                else if (ascii) out.append(QLatin1String(start, p_ - start));
                else out.append(QString::fromUtf8(start, p_ - start));
            }
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            ++p_;  // the backslash
            if (p_ == end_) return false;
            const char e = *p_++;
            switch (e) {
            case '"': out += u'"'; break;
            case '\\': out += u'\\'; break;
            case '/': out += u'/'; break;
            case 'b': out += u'\b'; break;
            case 'f': out += u'\f'; break;
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit)) return false;
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low = 0;
                    if (!word("\\u") || !hex4(low) || !QChar::isLowSurrogate(low)) return false;
                    out += QChar(unit);
                    out += QChar(low);
                } else if (QChar::isSurrogate(unit) || (unit >= 0xFDD0 && unit <= 0xFDEF) || unit >= 0xFFFE) {
                    return false;
                } else {
                    out += QChar(unit);
                }
                break;
            }
            default: return false;
            }
        }
    }
    // How many bytes a text has from `from` to its closing quote: never fewer than the
    // characters it decodes to.
    qsizetype textBytesFrom(const char* from) const {
        const char* q = from;
        while (q < end_ && *q != '"') q += *q == '\\' ? 2 : 1;
        return std::min(q, end_) - from;
    }
    // A speaker's id: a handful of short texts that recur through a session's segments, held
    // once and shared rather than allocated for each segment.
    bool speakerId(QString& out) {
        space();
        if (p_ < end_ && *p_ == '"') {
            const char* start = p_ + 1;
            const char* q = start;
            while (q < end_ && q - start <= 32 && *q != '"' && *q != '\\' && uchar(*q) >= 0x20 && uchar(*q) < 0x80) ++q;
            if (q < end_ && *q == '"') {
                const QByteArrayView raw(start, q - start);
                p_ = q + 1;
                for (const auto& [bytes, id] : speakerIds_)
                    if (bytes == raw) {
                        out = id;
                        return true;
                    }
                out = QString::fromLatin1(raw);
                if (speakerIds_.size() < 16) speakerIds_.push_back({raw, out});
                return true;
            }
        }
        return text(out);
    }
    bool hex4(char16_t& out) {
        if (end_ - p_ < 4) return false;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = p_[k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + unsigned(d);
        }
        p_ += 4;
        out = char16_t(v);
        return true;
    }
    // A null where a value is optional: absent; anything else is read as the value.
    template <class T, class Read> bool optional(std::optional<T>& out, Read read) {
        if (null()) return true;
        T value;
        if (!read(value)) return false;
        out = std::move(value);
        return true;
    }
    bool optionalText(std::optional<QString>& out) {
        return optional(out, [this](QString& t) { return text(t); });
    }
    bool texts(QStringList& out) {
        space();
        if (!eat('[')) return false;
        space();
        if (eat(']')) return true;
        for (;;) {
            QString t;
            if (!text(t)) return false;
            out.append(std::move(t));
            space();
            if (eat(']')) return true;
            if (!eat(',')) return false;
        }
    }
    bool optionalTexts(std::optional<QStringList>& out) {
        return optional(out, [this](QStringList& list) { return texts(list); });
    }
    // JSON's number form, read to the nearest double; a negative zero is left to the other reader.
    bool number(double& out) {
        space();
        const char* start = p_;
        auto digits = [this] {
            const char* from = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ > from;
        };
        eat('-');
        if (p_ < end_ && *p_ == '0') ++p_;
        else if (!digits()) return false;
        if (eat('.') && !digits()) return false;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        const auto r = std::from_chars(start, p_, out);
        if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(out)) return false;
        return !(out == 0 && *start == '-');
    }
    bool optionalInteger(std::optional<int>& out) {
        if (null()) return true;
        double d = 0;
        if (!number(d) || d != std::floor(d) || d < double(std::numeric_limits<int>::min()) ||
            d > double(std::numeric_limits<int>::max()))
            return false;
        out = int(d);
        return true;
    }
    bool optionalFlag(std::optional<bool>& out) {
        if (null()) return true;
        if (word("true")) out = true;
        else if (word("false")) out = false;
        else return false;
        return true;
    }
    bool date(QDateTime& out) {
        QString t;
        if (!text(t)) return false;
        const auto d = parseDate(t);
        if (!d) return false;
        out = *d;
        return true;
    }

    bool segments(std::optional<QList<SpeakerSegment>>& out) {
        if (null()) return true;
        space();
        if (!eat('[')) return false;
        QList<SpeakerSegment> list;
        space();
        if (!eat(']')) {
            for (;;) {
                SpeakerSegment seg;
                unsigned seen = 0;
                double start = 0, end = 0;
                const bool read = object([&](QByteArrayView key) {
                    unsigned bit;
                    bool ok;
                    if (key == "speakerId") bit = 1, ok = speakerId(seg.speakerId);
                    else if (key == "start") bit = 2, ok = number(start);
                    else if (key == "end") bit = 4, ok = number(end);
                    else if (key == "text") bit = 8, ok = text(seg.text);
                    else return false;
                    if (seen & bit) return false;
                    seen |= bit;
                    return ok;
                });
                if (!read || seen != 15) return false;
                seg.start = float(start);
                seg.end = float(end);
                list.append(std::move(seg));
                space();
                if (eat(']')) break;
                if (!eat(',')) return false;
            }
        }
        list.squeeze();
        out = std::move(list);
        return true;
    }
    bool nameMapping(std::optional<QMap<QString, QString>>& out) {
        if (null()) return true;
        space();
        if (!eat('{')) return false;
        QMap<QString, QString> mapping;
        space();
        if (!eat('}')) {
            for (;;) {
                QString key, name;
                if (!text(key)) return false;
                space();
                if (!eat(':') || !text(name) || mapping.contains(key)) return false;
                mapping.insert(key, name);
                space();
                if (eat('}')) break;
                if (!eat(',')) return false;
            }
        }
        out = std::move(mapping);
        return true;
    }
    bool metadata(std::optional<SessionMetadata>& out) {
        if (null()) return true;
        SessionMetadata m;
        unsigned seen = 0;
        const bool read = object([&](QByteArrayView key) {
            unsigned bit;
            bool ok;
            if (key == "formatID") bit = 1, ok = optionalText(m.formatID);
            else if (key == "notesLanguage") bit = 2, ok = optionalText(m.notesLanguage);
            else if (key == "cloudTextProvider") bit = 4, ok = optionalText(m.cloudTextProvider);
            else if (key == "cloudTextAttemptedProvider") bit = 8, ok = optionalText(m.cloudTextAttemptedProvider);
            else if (key == "diarizationOutcomeCode") bit = 16, ok = optionalText(m.diarizationOutcomeCode);
            else if (key == "startedAt") {
                bit = 32;
                QDateTime d;
                ok = null() || (date(d) && (m.startedAt = d, true));
            } else {
                return false;
            }
            if (seen & bit) return false;
            seen |= bit;
            return ok;
        });
        if (!read) return false;
        out = std::move(m);
        return true;
    }

    bool meeting(Meeting& m) {
        uint32_t seen = 0;
        const bool read = object([&](QByteArrayView key) {
            uint32_t bit;
            bool ok;
            if (key == "id") {
                bit = 1u << 0;
                QString id;
                ok = text(id) && isCanonicalUuidText(id);
                if (ok) m.id = QUuid::fromString(id);
            } else if (key == "timestamp") bit = 1u << 1, ok = date(m.timestamp);
            else if (key == "durationSeconds") bit = 1u << 2, ok = number(m.durationSeconds);
            else if (key == "language") bit = 1u << 3, ok = text(m.language);
            else if (key == "fullTranscript") bit = 1u << 4, ok = text(m.fullTranscript);
            else if (key == "summary") bit = 1u << 5, ok = text(m.summary);
            else if (key == "notes") bit = 1u << 6, ok = texts(m.notes);
            else if (key == "actionItems") bit = 1u << 7, ok = texts(m.actionItems);
            else if (key == "attendees") bit = 1u << 8, ok = texts(m.attendees);
            else if (key == "speakerSegments") bit = 1u << 9, ok = segments(m.speakerSegments);
            else if (key == "speakerAttributedTranscript") bit = 1u << 10, ok = optionalText(m.speakerAttributedTranscript);
            else if (key == "speakerNameMapping") bit = 1u << 11, ok = nameMapping(m.speakerNameMapping);
            else if (key == "format") {
                bit = 1u << 12;
                std::optional<QString> format;
                ok = optionalText(format);
                if (ok && format) m.format = formatFromPersistedEngine(*format);
            } else if (key == "keyTerms") bit = 1u << 13, ok = optionalTexts(m.keyTerms);
            else if (key == "droppedChunks") bit = 1u << 14, ok = optionalInteger(m.droppedChunks);
            else if (key == "degradedReduce") bit = 1u << 15, ok = optionalFlag(m.degradedReduce);
            else if (key == "audioSegmentsDropped") bit = 1u << 16, ok = optionalInteger(m.audioSegmentsDropped);
            else if (key == "degradedToRaw") bit = 1u << 17, ok = optionalFlag(m.degradedToRaw);
            else if (key == "failureReason") bit = 1u << 18, ok = optionalText(m.failureReason);
            else if (key == "reduceGapCauseCode") bit = 1u << 19, ok = optionalText(m.reduceGapCauseCode);
            else if (key == "detectedLanguage") bit = 1u << 20, ok = optionalText(m.detectedLanguage);
            else if (key == "expectedLanguage") bit = 1u << 21, ok = optionalText(m.expectedLanguage);
            else if (key == "sessionMetadata") bit = 1u << 22, ok = metadata(m.sessionMetadata);
            else if (key == "transcriptIncomplete") bit = 1u << 23, ok = optionalFlag(m.transcriptIncomplete);
            else return false;
            if (seen & bit) return false;
            seen |= bit;
            return ok;
        });
        constexpr uint32_t required = (1u << 9) - 1;  // id to attendees
        return read && (seen & required) == required;
    }
};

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

namespace {

// About what a session takes in the file: its texts and a little per segment, so that most
// encodings need no reallocation.
qsizetype estimatedBytes(const Meeting& m) {
    qsizetype estimate = 512 + (m.fullTranscript.size() + m.summary.size() + m.speakerAttributedTranscript.value_or(QString()).size()) * 11 / 10;
    for (const QString& t : m.notes + m.actionItems) estimate += t.size() + 4;
    if (m.speakerSegments)
        for (const SpeakerSegment& seg : *m.speakerSegments) estimate += seg.text.size() * 11 / 10 + 64;
    return estimate;
}

// Sessions [first, last) with the comma before each but the file's first, and the array's
// brackets where the stretch begins or ends the file.
QByteArray encodeStretch(const QList<Meeting>& meetings, qsizetype first, qsizetype last, qsizetype estimate,
                         QByteArray out = {}) {
    out.resize(0);
    out.reserve(estimate + 2);
    Writer w(out);
    if (first == 0) w.raw('[');
    for (qsizetype i = first; i < last; ++i) {
        if (i) w.raw(',');
        writeMeeting(w, meetings[i]);
    }
    if (last == meetings.size()) w.raw(']');
    w.flush();
    return out;
}

// A large file's sessions are encoded in stretches of about a piece by helper threads, a
// few stretches ahead of the disk, while this thread hands them to put in order. Encoding
// alone was about half of a large save.
class StretchEncoder {
public:
    StretchEncoder(const QList<Meeting>& meetings, QList<qsizetype> cuts, QList<qsizetype> estimates, int helpers)
        : meetings_(meetings), cuts_(std::move(cuts)), estimates_(std::move(estimates)),
          encoded_(size_t(estimates_.size())), ahead_(2 * helpers) {
        for (int t = 0; t < helpers; ++t)
            helpers_.emplace_back([this] {
                ensureThreadSignalStack();
                encodeStretches();
            });
    }
    // Also where put threw: no helper outlives the list it reads.
    ~StretchEncoder() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : helpers_) t.join();
    }

    bool writeAll(const std::function<bool(QByteArrayView)>& put, qsizetype pieceSize) {
        for (size_t k = 0; k < encoded_.size(); ++k) {
            QByteArray bytes;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return encoded_[k].has_value() || error_; });
                if (error_) std::rethrow_exception(error_);
                bytes = std::move(*encoded_[k]);
                encoded_[k].reset();
                written_ = k + 1;
            }
            changed_.notify_all();
            for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
                if (!put(QByteArrayView(bytes).sliced(at, std::min(pieceSize, bytes.size() - at)))) return false;
            const std::lock_guard lock(mutex_);
            spare_.push_back(std::move(bytes));
        }
        return true;
    }

private:
    void encodeStretches() {
        for (;;) {
            size_t k;
            QByteArray buffer;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || error_ || claimed_ >= encoded_.size() || claimed_ < written_ + ahead_; });
                if (stop_ || error_ || claimed_ >= encoded_.size()) return;
                k = claimed_++;
                if (!spare_.empty()) {
                    buffer = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            std::optional<QByteArray> bytes;
            std::exception_ptr error;
            try {
                bytes = encodeStretch(meetings_, cuts_[qsizetype(k)], cuts_[qsizetype(k) + 1], estimates_[qsizetype(k)],
                                      std::move(buffer));
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                if (error) error_ = error;
                else encoded_[k] = std::move(bytes);
            }
            changed_.notify_all();
        }
    }

    const QList<Meeting>& meetings_;
    const QList<qsizetype> cuts_;       // each stretch's first session, then the end
    const QList<qsizetype> estimates_;  // each stretch's size, about
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<QByteArray>> encoded_;
    std::vector<QByteArray> spare_;  // written stretches' buffers, whose pages are already there
    size_t claimed_ = 0;
    size_t written_ = 0;
    const size_t ahead_;
    bool stop_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> helpers_;
};

}  // namespace

QByteArray encode(const QList<Meeting>& meetings) {
    qsizetype estimate = 0;
    for (const Meeting& m : meetings) estimate += estimatedBytes(m);
    return encodeStretch(meetings, 0, meetings.size(), estimate);
}

bool encodeInPieces(const QList<Meeting>& meetings, const std::function<bool(QByteArrayView)>& put, qsizetype pieceSize) {
    // One processor is left to the thread that writes. With only two, handing each stretch
    // from one to the other cost more than the two together gained, so one thread does all.
    const int helpers = std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    if (helpers > 1) {
        QList<qsizetype> cuts{0};
        QList<qsizetype> estimates{0};
        for (qsizetype i = 0; i < meetings.size(); ++i) {
            if (estimates.last() >= pieceSize) {
                cuts << i;
                estimates << 0;
            }
            estimates.last() += estimatedBytes(meetings[i]);
        }
        cuts << meetings.size();
        if (estimates.size() > 1) {
            const int used = int(std::min<qsizetype>(estimates.size(), helpers));
            StretchEncoder encoder(meetings, std::move(cuts), std::move(estimates), used);
            return encoder.writeAll(put, pieceSize);
        }
    }
    QByteArray buffer;
    buffer.reserve(pieceSize + 4096);
    Writer w(buffer, &put, pieceSize);
    w.raw('[');
    for (qsizetype i = 0; i < meetings.size() && !w.failed(); ++i) {
        if (i) w.raw(',');
        writeMeeting(w, meetings[i]);
    }
    w.raw(']');
    return w.flush();
}

std::optional<QList<Meeting>> decode(const QByteArray& json, QString& error) { return decodeTelling(json, error, {}); }

std::optional<QList<Meeting>> decodeTelling(const QByteArray& json, QString& error, const ReadStretch& read) {
    if (auto fast = decodeInParts(json, defaultParts(json.size()), read)) return fast;
    return decodeInGeneral(json, error);
}

int defaultParts(qsizetype bytes) {
    constexpr qsizetype large = 4 << 20;
    constexpr qsizetype part = 1 << 20;
    return bytes < large ? 1 : int(std::min<qsizetype>((bytes + part - 1) / part, 4096));
}

std::optional<QList<Meeting>> decodeInParts(const QByteArray& json, int parts, const ReadStretch& read) {
    // Where a session begins: at the top level only, since inside a text every quote
    // follows a backslash. A cut anywhere else leaves a part that does not read, and then
    // the whole file goes the slow way.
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
    // failed every part was read. Parts of about a megabyte keep what is read but not yet
    // handed back small, whatever the file's size.
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    const auto readParts = [&] {
        for (qsizetype k = next.fetch_add(1); k < count && !failed.load(std::memory_order_relaxed); k = next.fetch_add(1)) {
            const QByteArrayView part = bytes.sliced(cuts[k], cuts[k + 1] - cuts[k]);
            if (!FastReader(part).sessions(sessions[size_t(k)], k == 0, k == count - 1))
                failed.store(true, std::memory_order_relaxed);
            if (read) read(part);
        }
    };
    // Most of a large file's reading is the memory its texts take, which each thread comes
    // by on its own.
    const qsizetype threads = std::min<qsizetype>(count, std::clamp(QThread::idealThreadCount(), 1, 4));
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
    const auto parsed = StoreFileLoader::parseArray(json, error);
    if (!parsed) return std::nullopt;
    const QJsonArray& array = *parsed;
    QList<Meeting> meetings;
    meetings.reserve(array.size());
    for (int i = 0; i < array.size(); ++i) {
        const QJsonValue v = array.at(i);
        if (!v.isObject()) {
            error = QStringLiteral("session %1 is not an object").arg(i);
            return std::nullopt;
        }
        auto m = readMeeting(v.toObject(), error, i);
        if (!m) return std::nullopt;
        meetings << std::move(*m);
    }
    return meetings;
}

}  // namespace mb::MeetingsFile
