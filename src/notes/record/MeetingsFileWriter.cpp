// Writing "meetings.json": by hand, fields in declaration order, floats in their shortest
// form, every text as UTF-8 that any strict parser reads back.
#include "notes/record/MeetingsFile.h"

#include "platform/log/Logger.h"
#include "platform/signals/ThreadSignalStack.h"

#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace mb::MeetingsFile {

namespace {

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

}  // namespace mb::MeetingsFile
