#include "audio/MeetingAudioBuffer.h"

#include "platform/redaction/RedactSensitiveText.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"
#include "platform/signals/ThreadSignalStack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace {

const Logger& log() { return Logger::audio(); }

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Creates a file that did not exist, owner read and write only from the first moment.
int createPrivateFile(const QString& path) {
    return ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

bool writeAll(int fd, const char* data, qint64 length, qint64 offset, int* error) {
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, std::size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        if (n == 0) {
            *error = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

std::optional<qint64> fileSize(const QString& path, QDateTime* modified = nullptr) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) return std::nullopt;
    if (modified) *modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
    return qint64(st.st_size);
}

bool removeFile(const QString& path, int* error = nullptr) {
    if (::unlink(native(path).constData()) == 0) return true;
    if (error) *error = errno;
    return false;
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// Internet date-time in UTC, whole seconds, "Z": the only form written and accepted.
QString formatDate(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseDate(const QString& text) {
    static const QString shape = QStringLiteral("dddd-dd-ddTdd:dd:ddZ");
    if (text.size() != shape.size()) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (shape[i] == u'd' ? (c < u'0' || c > u'9') : text[i] != shape[i]) return std::nullopt;
    }
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

enum class SideFile { missing, unreadable, decoded };

SideFile readSideFile(const QString& audioURL, const QDateTime& now, MeetingAudioBuffer::SpillMetadata* out,
                      QString* why) {
    QFile f(MeetingAudioBuffer::sideFileURL(audioURL));
    if (!f.exists()) return SideFile::missing;
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return SideFile::unreadable;
    }
    auto decoded = MeetingAudioBuffer::SpillMetadata::decode(f.readAll(), now, why);
    if (!decoded) return SideFile::unreadable;
    *out = std::move(*decoded);
    return SideFile::decoded;
}

void logUnreadableSideFile(const QString& audioURL, const QString& why) {
    log().error("🎙 MeetingAudioBuffer: side file of {} unreadable ({}) — the spill stays, described without it",
                pub(QFileInfo(audioURL).fileName()), pub(why));
}

// The side file or nothing, with the reason logged when it exists but cannot be used.
std::optional<MeetingAudioBuffer::SpillMetadata> decodedSideFile(const QString& audioURL, const QDateTime& now) {
    MeetingAudioBuffer::SpillMetadata m;
    QString why;
    switch (readSideFile(audioURL, now, &m, &why)) {
    case SideFile::decoded: return m;
    case SideFile::unreadable: logUnreadableSideFile(audioURL, why); return std::nullopt;
    case SideFile::missing: return std::nullopt;
    }
    return std::nullopt;
}

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QFileInfoList listSpillFolder(const QString& directory, bool* ok) {
    QDir dir(directory);
    *ok = dir.exists() && QFileInfo(directory).isReadable();
    if (!*ok) return {};
    // Hidden entries (names beginning with a dot) are left out.
    return dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
}

}  // namespace

// ---- Side-file record ----------------------------------------------------------------

MeetingAudioBuffer::SpillMetadata MeetingAudioBuffer::SpillMetadata::fresh(const QDateTime& now) {
    SpillMetadata m;
    m.version = 2;
    m.startedAt = now;
    m.sampleRate = 16000;
    return m;
}

QByteArray MeetingAudioBuffer::SpillMetadata::encode() const {
    QJsonObject o;
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("startedAt"), formatDate(startedAt));
    if (language) o.insert(QStringLiteral("language"), *language);
    if (formatID) o.insert(QStringLiteral("formatID"), *formatID);
    o.insert(QStringLiteral("sampleRate"), sampleRate);
    if (failureReason) o.insert(QStringLiteral("failureReason"), *failureReason);
    if (failedAt) o.insert(QStringLiteral("failedAt"), formatDate(*failedAt));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<MeetingAudioBuffer::SpillMetadata> MeetingAudioBuffer::SpillMetadata::decode(const QByteArray& json,
                                                                                           const QDateTime& now,
                                                                                           QString* why) {
    auto fail = [why](const QString& reason) -> std::optional<SpillMetadata> {
        if (why) *why = reason;
        return std::nullopt;
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) return fail(QStringLiteral("not JSON: %1").arg(error.errorString()));
    if (!doc.isObject()) return fail(QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();
    auto present = [&o](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return !(v.isUndefined() || v.isNull());
    };
    auto integer = [&o](const char* key) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble()) return std::nullopt;
        const double d = v.toDouble();
        if (std::floor(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
        return qint64(d);
    };

    SpillMetadata m;
    m.version = 1;
    if (present("version")) {
        auto v = integer("version");
        if (!v) return fail(QStringLiteral("\"version\" is not an integer"));
        m.version = *v;
    }
    m.startedAt = now;
    if (present("startedAt")) {
        const QJsonValue v = o.value(QLatin1String("startedAt"));
        auto d = v.isString() ? parseDate(v.toString()) : std::nullopt;
        if (!d) return fail(QStringLiteral("\"startedAt\" is not a date like 2026-03-01T09:30:05Z"));
        m.startedAt = *d;
    }
    for (auto [key, field] : {std::pair{"language", &m.language}, std::pair{"formatID", &m.formatID},
                              std::pair{"failureReason", &m.failureReason}}) {
        if (!present(key)) continue;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString()) return fail(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
        *field = v.toString();
    }
    m.sampleRate = 16000;
    if (present("sampleRate")) {
        auto v = integer("sampleRate");
        if (!v) return fail(QStringLiteral("\"sampleRate\" is not an integer"));
        m.sampleRate = *v;
    }
    if (present("failedAt")) {
        const QJsonValue v = o.value(QLatin1String("failedAt"));
        auto d = v.isString() ? parseDate(v.toString()) : std::nullopt;
        if (!d) return fail(QStringLiteral("\"failedAt\" is not a date like 2026-03-01T09:30:05Z"));
        m.failedAt = *d;
    }
    return m;
}

// ---- Folder -----------------------------------------------------------------------------

QString MeetingAudioBuffer::defaultApplicationSupportDirectory() {
    return Paths::programSupportDirectory();
}

QString MeetingAudioBuffer::spillDirectory(const QString& applicationSupportDirectory) {
    const QString dir = QDir::cleanPath(applicationSupportDirectory + QStringLiteral("/MeetingSpills"));
    ensureDirectory(dir);
    // Linux desktops have no per-folder backup flag; the cache-directory tag is the convention
    // backup tools (tar, borg, restic and others) honour for "leave this folder out".
    const QString tag = dir + QStringLiteral("/CACHEDIR.TAG");
    if (!exists(tag)) {
        static const QByteArray content =
            "Signature: 8a477f597d28d172789f06886806bc55\n"
            "# This folder holds unfinished Murmurbridge session recordings.\n"
            "# Backup tools that honour this tag leave it out.\n";
        const int fd = createPrivateFile(tag);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            if (!writeAll(fd, content.constData(), content.size(), 0, &error)) {
                ::close(fd);
                removeFile(tag);
            } else {
                ::close(fd);
            }
        }
        if (error != 0 && error != EEXIST)
            log().error("🎙 MeetingAudioBuffer: could not exclude spill dir from backup: {}", errnoText(error));
    }
    return dir;
}

QString MeetingAudioBuffer::sideFileURL(const QString& audioURL) {
    const QFileInfo info(audioURL);
    const QString base = info.fileName();
    const qsizetype dot = base.lastIndexOf(u'.');
    const QString stem = dot > 0 ? base.left(dot) : base;
    return info.path() + u'/' + stem + QStringLiteral(".json");
}

// ---- Life ---------------------------------------------------------------------------------

MeetingAudioBuffer::MeetingAudioBuffer(const QString& directory, const SpillMetadata& metadata, FaultInjectors faults)
    : faults_(std::move(faults)) {
    fileURL_ = QDir::cleanPath(directory) + QStringLiteral("/meeting-") +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".pcm");
    // Created empty with its final mode before anything is written; the outcome shows at the open.
    const int created = createPrivateFile(fileURL_);
    if (created >= 0) ::close(created);

    if (faults_.openWriteHandle && faults_.openWriteHandle()) {
        writeFd_ = -1;
        errno = EACCES;
    } else {
        // No O_APPEND: every block is written at its own offset.
        writeFd_ = ::open(native(fileURL_).constData(), O_WRONLY | O_CLOEXEC);
    }
    if (writeFd_ < 0) log().error("🎙 MeetingAudioBuffer: failed to open write handle: {}", errnoText(errno));

    writeSideFile(metadata);
    startWriter();
    log().info("🎙 MeetingAudioBuffer created at {}", pub(QFileInfo(fileURL_).fileName()));
}

MeetingAudioBuffer::MeetingAudioBuffer(const Recovering& recovering) {
    fileURL_ = recovering.audioURL;
    totalBytesWritten_ = fileSize(fileURL_).value_or(0);
    startWriter();
    log().info("🎙 MeetingAudioBuffer attached for recovery: {} ({} bytes)", pub(QFileInfo(fileURL_).fileName()),
               totalBytesWritten_);
}

MeetingAudioBuffer::~MeetingAudioBuffer() {
    {
        std::lock_guard guard(stateLock_);
        stopping_ = true;
    }
    writerWake_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (writeFd_ >= 0) ::close(writeFd_);
}

void MeetingAudioBuffer::startWriter() {
    writerRunning_ = true;
    writer_ = std::thread([this] {
        ensureThreadSignalStack();
        writerLoop();
    });
}

// ---- Writer -------------------------------------------------------------------------------

void MeetingAudioBuffer::writerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(stateLock_);
            writerWake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            // Even when stopping, what was accepted is written first: nothing appended is lost.
            if (queue_.empty()) {
                writerRunning_ = false;
                progress_.notify_all();
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        switch (job.kind) {
        case Job::Kind::write:
            runWrite(job);
            break;
        case Job::Kind::flush:
            // Every write queued before has run; now the file goes to storage.
            if (writeFd_ >= 0 && ::fdatasync(writeFd_) != 0)
                log().error("🎙 MeetingAudioBuffer: synchronize failed: {}", errnoText(errno));
            break;
        case Job::Kind::closeKeeping:
        case Job::Kind::closeForDelete:
            if (writeFd_ >= 0) {
                if (::close(writeFd_) != 0) {
                    const QString e = errnoText(errno);
                    if (job.kind == Job::Kind::closeKeeping)
                        log().error("🎙 MeetingAudioBuffer: close (keep) failed: {}", e);
                    else
                        log().error("🎙 MeetingAudioBuffer: close failed: {}", e);
                }
                writeFd_ = -1;
            }
            break;
        }
        if (job.done) job.done();
    }
}

void MeetingAudioBuffer::runWrite(Job& job) {
    const qint64 length = qint64(job.bytes.size());
    bool written = false;
    if (writeFd_ >= 0) {
        int error = 0;
        if (faults_.write && faults_.write(job.offset, length)) {
            error = EIO;
        } else {
            // At its own offset: a block that failed before leaves a hole that reads as silence
            // instead of moving every later sample.
            written = writeAll(writeFd_, job.bytes.data(), length, job.offset, &error);
        }
        if (!written) log().error("🎙 MeetingAudioBuffer: write failed: {}", errnoText(error));
    } else {
        log().error("🎙 MeetingAudioBuffer: append dropped — no write handle (open failed)");
    }
    {
        std::lock_guard guard(stateLock_);
        residentByteCount_ -= length;
        if (written)
            totalBytesWritten_ += length;
        else
            writeFailed_ = true;
    }
    progress_.notify_all();
}

void MeetingAudioBuffer::runOnWriter(Job::Kind kind) {
    std::promise<void> finished;
    std::future<void> f = finished.get_future();
    Job job;
    job.kind = kind;
    job.done = [&finished] { finished.set_value(); };
    {
        std::lock_guard guard(stateLock_);
        if (!writerRunning_) return;
        queue_.push_back(std::move(job));
    }
    writerWake_.notify_one();
    f.wait();
}

void MeetingAudioBuffer::append(const qint16* samples, qint64 byteCount) {
    if (byteCount <= 0 || !samples) return;
    if (byteCount % 2 != 0) {
        // Half a sample would shift every later sample by one byte.
        log().error("🎙 MeetingAudioBuffer: append of an odd byte count ({}) — the last byte is dropped", byteCount);
        --byteCount;
        if (byteCount == 0) return;
    }
    Job job;
    job.bytes.assign(reinterpret_cast<const char*>(samples), reinterpret_cast<const char*>(samples) + byteCount);
    {
        std::lock_guard guard(stateLock_);
        job.offset = acceptedBytes_;
        acceptedBytes_ += byteCount;
        residentByteCount_ += byteCount;
        queue_.push_back(std::move(job));
    }
    writerWake_.notify_one();
}

void MeetingAudioBuffer::synchronize() { runOnWriter(Job::Kind::flush); }

void MeetingAudioBuffer::closeKeepingFile() { runOnWriter(Job::Kind::closeKeeping); }

void MeetingAudioBuffer::deleteFile() {
    runOnWriter(Job::Kind::closeForDelete);
    if (exists(fileURL_)) {
        int error = 0;
        if (!removeFile(fileURL_, &error)) {
            // The side file stays beside the audio file, so the next launch still finds the pair.
            log().error("🎙 MeetingAudioBuffer: deleteFile failed: {}", errnoText(error));
            return;
        }
        log().info("🎙 MeetingAudioBuffer deleted spill file");
    }
    removeFile(sideFileURL(fileURL_));
}

// ---- Reading -------------------------------------------------------------------------------

void MeetingAudioBuffer::countReadFailure(bool countsFailure) {
    if (!countsFailure) return;
    std::lock_guard guard(stateLock_);
    ++readErrorCount_;
}

std::vector<float> MeetingAudioBuffer::readChunk(SampleRange range, bool countsFailure) {
    if (range.lowerBound < 0 || range.upperBound <= range.lowerBound) return {};
    std::function<bool(SampleRange)> injector;
    {
        std::lock_guard guard(stateLock_);
        injector = readFaultInjector_;
    }
    if (injector && injector(range)) {
        log().error("🎙 MeetingAudioBuffer: readChunk fault injected for range {}..<{}", range.lowerBound,
                    range.upperBound);
        countReadFailure(countsFailure);
        return {};
    }

    constexpr qint64 maxSample = std::numeric_limits<qint64>::max() / 2;
    const qint64 upper = std::min(range.upperBound, maxSample);
    const qint64 byteOffset = range.lowerBound * 2;
    const qint64 byteLength = (upper - range.lowerBound) * 2;

    {
        // Never overtake the writer: bytes already appended are read only once written.
        std::unique_lock guard(stateLock_);
        const qint64 needed = std::min(byteOffset + byteLength, acceptedBytes_);
        progress_.wait(guard, [&] { return acceptedBytes_ - residentByteCount_ >= needed || !writerRunning_; });
        if (acceptedBytes_ - residentByteCount_ < needed) {
            guard.unlock();
            log().error("🎙 MeetingAudioBuffer: readChunk of {}..<{} gave up — the writer stopped before writing it",
                        range.lowerBound, range.upperBound);
            countReadFailure(countsFailure);
            return {};
        }
    }

    const int fd = ::open(native(fileURL_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log().error("🎙 MeetingAudioBuffer: failed to open read handle");
        countReadFailure(countsFailure);
        return {};
    }
    // Ask for no more than the file holds, so an absurd range cannot exhaust memory.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        log().error("🎙 MeetingAudioBuffer: readChunk failed: {}", errnoText(errno));
        countReadFailure(countsFailure);
        ::close(fd);
        return {};
    }
    const qint64 wanted = std::clamp<qint64>(qint64(st.st_size) - byteOffset, 0, byteLength);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(wanted));
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd, bytes.data() + got, std::size_t(wanted - got), off_t(byteOffset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            log().error("🎙 MeetingAudioBuffer: readChunk failed: {}", errnoText(errno));
            countReadFailure(countsFailure);
            ::close(fd);
            return {};
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    if (got == 0) return {};  // nothing written there yet
    if (got < byteLength)
        log().error("🎙 MeetingAudioBuffer: readChunk hit EOF early — requested {} bytes at offset {}, got {}",
                    byteLength, byteOffset, got);

    std::vector<float> samples(static_cast<std::size_t>(got / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const qint16 v = qint16(quint16(bytes[2 * i]) | (quint16(bytes[2 * i + 1]) << 8));
        samples[i] = float(v) / 32768.0f;
    }
    return samples;
}

void MeetingAudioBuffer::setReadFaultInjector(std::function<bool(SampleRange)> injector) {
    std::lock_guard guard(stateLock_);
    readFaultInjector_ = std::move(injector);
}

qint64 MeetingAudioBuffer::residentByteCount() const {
    std::lock_guard guard(stateLock_);
    return residentByteCount_;
}

qint64 MeetingAudioBuffer::totalBytesWritten() const {
    std::lock_guard guard(stateLock_);
    return totalBytesWritten_;
}

qint64 MeetingAudioBuffer::readErrorCount() const {
    std::lock_guard guard(stateLock_);
    return readErrorCount_;
}

bool MeetingAudioBuffer::writeFailed() const {
    std::lock_guard guard(stateLock_);
    return writeFailed_;
}

// ---- Side file ----------------------------------------------------------------------------

void MeetingAudioBuffer::writeSideFile(const SpillMetadata& metadata) const {
    const QString target = sideFileURL(fileURL_);
    const QFileInfo info(target);
    // Hidden while it is being written, so a crash in between leaves nothing the scan lists.
    const QString temp = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".") +
                         QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp");
    const QByteArray json = metadata.encode();
    const int fd = createPrivateFile(temp);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        bool ok = writeAll(fd, json.constData(), json.size(), 0, &error);
        if (ok && ::fsync(fd) != 0) {
            error = errno;
            ok = false;
        }
        ::close(fd);
        if (ok && ::rename(native(temp).constData(), native(target).constData()) != 0) {
            error = errno;
            ok = false;
        }
        if (!ok) removeFile(temp);
        else error = 0;
    }
    if (error != 0) log().error("🎙 MeetingAudioBuffer: sidecar write failed: {}", errnoText(error));
}

MeetingAudioBuffer::SpillMetadata MeetingAudioBuffer::readSideFileOrFresh() const {
    const QDateTime current = now();
    if (auto m = decodedSideFile(fileURL_, current)) return *m;
    return SpillMetadata::fresh(current);
}

void MeetingAudioBuffer::updateMetadata(const std::optional<QString>& language, const std::optional<QString>& formatID) {
    SpillMetadata m = readSideFileOrFresh();
    if (language) m.language = language;
    if (formatID) m.formatID = formatID;
    writeSideFile(m);
}

void MeetingAudioBuffer::keepAfterFailure(const QString& reason, const QDateTime& at) {
    const QString redacted = redactSensitiveText(reason);
    SpillMetadata m = readSideFileOrFresh();
    m.failureReason = redacted;
    m.failedAt = QDateTime::fromSecsSinceEpoch(at.toSecsSinceEpoch(), Qt::UTC);
    writeSideFile(m);
    log().error("🎙 MeetingAudioBuffer: spill KEPT after transcription failure — {}", pub(redacted));
}

MeetingAudioBuffer::OrphanedSpill MeetingAudioBuffer::makeOrphanedSpill() const {
    OrphanedSpill spill;
    spill.audioURL = fileURL_;
    spill.byteCount = fileSize(fileURL_).value_or(totalBytesWritten() & ~qint64(1));
    spill.metadata = decodedSideFile(fileURL_, now());
    return spill;
}

// ---- Folder scan and discards ---------------------------------------------------------------

std::vector<MeetingAudioBuffer::OrphanedSpill> MeetingAudioBuffer::scanOrphanedSpills(const QString& directory,
                                                                                      const QSet<QString>& excluding,
                                                                                      const QDateTime& now,
                                                                                      double retentionSeconds) {
    bool listed = false;
    const QFileInfoList entries = listSpillFolder(directory, &listed);
    if (!listed) return {};
    QSet<QString> excluded;
    for (const QString& p : excluding) excluded.insert(cleanAbsolute(p));

    std::vector<OrphanedSpill> found;
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != QLatin1String("pcm")) continue;
        const QString audio = QDir::cleanPath(entry.absoluteFilePath());
        if (excluded.contains(audio)) continue;
        QDateTime modified;
        const std::optional<qint64> size = fileSize(audio, &modified);
        if (!size) {
            log().error("🎙 MeetingAudioBuffer: spill size unreadable — keeping the file");
            continue;
        }
        if (*size == 0) {
            removeFile(audio);
            removeFile(sideFileURL(audio));
            continue;
        }
        const std::optional<SpillMetadata> metadata = decodedSideFile(audio, now);
        const QDateTime reference = metadata ? metadata->startedAt : modified;
        if (retentionSeconds > 0 && reference.isValid() &&
            double(reference.msecsTo(now)) / 1000.0 > retentionSeconds) {
            log().error("🎙 MeetingAudioBuffer: spill older than retention — reclaimed");
            removeFile(audio);
            removeFile(sideFileURL(audio));
            continue;
        }
        found.push_back({audio, metadata, *size});
    }
    std::sort(found.begin(), found.end(), [](const OrphanedSpill& a, const OrphanedSpill& b) {
        return QFileInfo(a.audioURL).fileName() < QFileInfo(b.audioURL).fileName();
    });
    return found;
}

void MeetingAudioBuffer::discard(const OrphanedSpill& spill) {
    removeFile(spill.audioURL);
    removeFile(sideFileURL(spill.audioURL));
    log().info("🎙 MeetingAudioBuffer: discarded recovered spill on user request");
}

qint64 MeetingAudioBuffer::discardAll(const QString& directory, const QSet<QString>& except) {
    bool listed = false;
    const QFileInfoList entries = listSpillFolder(directory, &listed);
    if (!listed) return 0;
    QSet<QString> protectedNames;
    for (const QString& p : except) protectedNames.insert(QFileInfo(p).fileName());
    qint64 removed = 0;
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != QLatin1String("pcm") || protectedNames.contains(entry.fileName())) continue;
        const QString audio = entry.absoluteFilePath();
        int error = 0;
        if (removeFile(audio, &error))
            ++removed;
        else
            log().error("🎙 MeetingAudioBuffer: discardAll failed for a spill: {}", errnoText(error));
        removeFile(sideFileURL(audio));
    }
    log().info("🎙 MeetingAudioBuffer: discarded {} recovered spill(s) on user request", removed);
    return removed;
}

}  // namespace mb
