#include "audio/AudioRecorder.h"

#include "audio/LegacyPercentileCriterion.h"
#include "audio/MeetingAudioBuffer.h"
#include "platform/audioengine/PulseAudioEngine.h"
#include "platform/log/Logger.h"
#include "platform/microphone/MicrophonePermission.h"
#include "platform/signals/ThreadSignalStack.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <coroutine>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "captured samples are appended in the host's byte order");

namespace mb {

namespace {

const Logger& log() { return Logger::audio(); }

// Milliseconds with no decimals and seconds with one, as the log lines show them.
QString ms(double seconds) { return QString::number(seconds * 1000.0, 'f', 0); }
QString oneDecimal(double v) { return QString::number(v, 'f', 1); }
QString optionalText(const std::optional<AudioDeviceID>& id) {
    return id ? QStringLiteral("Optional(%1)").arg(*id) : QStringLiteral("nil");
}

// Resumes a coroutine on the thread of the object: the recorder's state is the main thread's.
struct ResumeOn {
    QObject* context;
    bool await_ready() const { return QThread::currentThread() == context->thread(); }
    void await_suspend(std::coroutine_handle<> h) const {
        QMetaObject::invokeMethod(context, [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const {}
};

QString describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

// The in-memory capture: written by the tap, read and emptied by the recorder's operations.
struct CaptureBuffer {
    std::mutex lock;
    std::atomic<bool> isCollecting{false};
    QByteArray data;

    // A buffer still on its way when collecting ended stays out: a capture that was ended and
    // emptied (a cancelled start, a stop) stays empty.
    void append(const char* bytes, qsizetype count) {
        if (count <= 0) return;
        std::lock_guard guard(lock);
        if (!isCollecting) return;
        data.append(bytes, count);
    }
    // As append, then drops the oldest bytes beyond `kept` once twice that many are held, so
    // each byte is dropped once and the buffer never holds more than twice `kept`.
    void appendKeepingLast(const char* bytes, qsizetype count, qsizetype kept) {
        if (count <= 0) return;
        std::lock_guard guard(lock);
        data.append(bytes, count);
        if (data.size() > 2 * kept) data.remove(0, data.size() - kept);
    }
};

// What the tap reaches of the recorder while the recorder lives.
struct AudioRecorder::TapState {
    std::mutex modeLock;  // before the capture lock, never the reverse
    RecordingMode mode = RecordingMode::talk;
    std::shared_ptr<MeetingAudioBuffer> meetingBuffer;

    std::shared_ptr<CaptureBuffer> captureBuffer = std::make_shared<CaptureBuffer>();
    VADDetector vad{std::make_unique<LegacyPercentileCriterion>(100, 0.01f, 0.15f, 15)};

    std::atomic<int> tapCallbacksSinceStart{0};
    std::atomic<long> tapCallbackCount{0};
    std::atomic<double> lastTapLogTime{0};
    std::atomic<int> levelSampleCounter{0};
};

// The converter of one engine. Its lock only keeps a reset for a reused engine from meeting a
// conversion still in flight; the two never really overlap.
struct AudioRecorder::TapConverter {
    std::mutex lock;
    std::unique_ptr<AudioConverter> converter;

    void reset() {
        std::lock_guard guard(lock);
        converter->reset();
    }
};

struct AudioRecorder::BuiltEngine {
    std::unique_ptr<AudioEngine> engine;
    AudioStreamFormat format;
    std::shared_ptr<TapConverter> converter;
    std::exception_ptr error;
};

namespace {

// The tap's context, fixed when its engine is built.
struct TapContext {
    std::weak_ptr<AudioRecorder::TapState> recorder;
    std::shared_ptr<CaptureBuffer> buffer;
    double inputSampleRate = 0;
    int levelInterval = 1;
    std::function<void(float)> level;
    std::shared_ptr<AudioRecorder::TapConverter> converter;
    std::function<double()> clock;
};

float computeLevel(const AudioInputBuffer& b) {
    if (!b.channel0 || b.frameLength == 0) return 0;
    double sum = 0;
    for (uint32_t i = 0; i < b.frameLength; ++i) sum += double(b.channel0[i]) * double(b.channel0[i]);
    return float(std::min(1.0, std::sqrt(sum / double(b.frameLength))));
}

std::optional<std::vector<int16_t>> convertBuffer(const AudioInputBuffer& b, AudioRecorder::TapConverter& c) {
    if (!b.channel0) return std::nullopt;
    std::vector<int16_t> out;
    std::lock_guard guard(c.lock);
    out.reserve(c.converter->outputCapacity(b.frameLength));
    if (!c.converter->convert(b.channel0, b.frameLength, out)) return std::nullopt;
    return out;
}

void collectTapBuffer(const AudioInputBuffer& b, const TapContext& ctx, const std::shared_ptr<AudioRecorder::TapState>& recorder);

// On the audio thread, for each input buffer. A buffer counts once its audio is in the capture
// buffer: a health check that sees the callback finds its audio in the start's pre-roll.
void handleTapBuffer(const AudioInputBuffer& b, const TapContext& ctx) {
    const auto recorder = ctx.recorder.lock();
    collectTapBuffer(b, ctx, recorder);
    if (recorder) ++recorder->tapCallbacksSinceStart;
}

void collectTapBuffer(const AudioInputBuffer& b, const TapContext& ctx, const std::shared_ptr<AudioRecorder::TapState>& recorder) {
    if (!ctx.buffer->isCollecting) return;

    if (recorder) {
        const long count = ++recorder->tapCallbackCount;
        const double now = ctx.clock();
        const double since = now - recorder->lastTapLogTime;
        if (since >= 5.0) {
            log().debug("🎙 Tap summary: {} callbacks, last buffer={} bytes ({}s), interval={}s", count,
                        qint64(b.frameLength) * 2, oneDecimal(double(b.frameLength) / ctx.inputSampleRate),
                        oneDecimal(since));
            recorder->lastTapLogTime = now;
        }
        if (++recorder->levelSampleCounter >= ctx.levelInterval) {
            recorder->levelSampleCounter = 0;
            const float level = computeLevel(b);
            if (ctx.level) ctx.level(level);
            recorder->vad.process(level, double(ctx.levelInterval) * double(b.frameLength) / ctx.inputSampleRate);
        }
    }

    const auto converted = convertBuffer(b, *ctx.converter);
    if (!converted) return;  // this buffer is lost
    const auto* bytes = reinterpret_cast<const char*>(converted->data());
    const auto byteCount = qsizetype(converted->size() * 2);

    if (!recorder) return;
    std::lock_guard modeGuard(recorder->modeLock);
    if (recorder->mode == RecordingMode::meeting && recorder->meetingBuffer) {
        // The spill is the session's record: in memory only its last minutes stay.
        ctx.buffer->appendKeepingLast(bytes, byteCount, AudioRecorder::sessionBufferBytes);
        recorder->meetingBuffer->append(converted->data(), byteCount);
    } else {
        ctx.buffer->append(bytes, byteCount);
    }
}

}  // namespace

AudioRecorder::AudioRecorder(AudioEngineFactory engineFactory, QObject* parent)
    : QObject(parent),
      engineFactory_(std::move(engineFactory)),
      tap_(std::make_shared<TapState>()),
      startExecutor_(std::make_unique<QThreadPool>()) {
    absoluteClock = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    spillDirectory = [] { return MeetingAudioBuffer::spillDirectory(); };
    startExecutor_->setMaxThreadCount(1);
    startExecutor_->setExpiryTimeout(-1);
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, &AudioRecorder::releaseEngine);
}

AudioRecorder::AudioRecorder(QObject* parent) : AudioRecorder(PulseAudioEngine::factory(), parent) {}

AudioRecorder::~AudioRecorder() {
    shutdown();
    startExecutor_->waitForDone();
}

double AudioRecorder::now() const { return absoluteClock(); }

RecordingMode AudioRecorder::mode() const {
    std::lock_guard guard(tap_->modeLock);
    return tap_->mode;
}

void AudioRecorder::setMode(RecordingMode m) {
    std::lock_guard guard(tap_->modeLock);
    tap_->mode = m;
}

VADDetector& AudioRecorder::vad() { return tap_->vad; }

std::optional<QString> AudioRecorder::meetingSpillURL() const {
    std::lock_guard guard(tap_->modeLock);
    if (tap_->mode != RecordingMode::meeting || !tap_->meetingBuffer) return std::nullopt;
    return tap_->meetingBuffer->fileURL();
}

int AudioRecorder::tapCallbacksSinceStart() const { return tap_->tapCallbacksSinceStart; }

// --- start ---

QCoro::Task<void> AudioRecorder::startRecording(CancellationToken token) {
    const ResumeOn home{this};
    if (isRecording_) co_return;

    switch (microphoneAuthorization.access()) {
    case MicrophoneAccess::granted: break;
    case MicrophoneAccess::needsRequest: {
        const bool granted = co_await microphoneAuthorization.request();
        co_await home;
        if (!granted) throw AudioErrorException(AudioError::microphoneDenied);
        break;
    }
    case MicrophoneAccess::denied: throw AudioErrorException(AudioError::microphoneDenied);
    case MicrophoneAccess::restricted: throw AudioErrorException(AudioError::microphoneRestricted);
    }

    cancelIdleRelease();
    tap_->vad.reset();
    tap_->tapCallbackCount = 0;
    tap_->lastTapLogTime = now();

    const double t0 = now();
    log().debug("🎙 startRecording(): calling ensureEngineRunning (async)...");
    bool cold = false;
    std::exception_ptr failure;
    try {
        cold = co_await ensureEngineRunning(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        lastEngineStartupSeconds_ = now() - t0;
        preRollByteCount_ = 0;
        log().error("Failed to ensure audio engine running: {}", describe(failure));
        std::rethrow_exception(failure);
    }

    const double elapsed = now() - t0;
    log().debug("🎙 startRecording(): ensureEngineRunning returned in {}ms", ms(elapsed));

    const qint64 count = beginCapture(!cold, spillDirectory());
    preRollByteCount_ = count;
    const double preRoll = double(count) / CapturedAudioFormat::bytesPerSecond;
    lastEngineStartupSeconds_ = std::max(0.0, elapsed - preRoll);
    if (cold)
        log().info("🎙 Cold engine start: {}ms total, recovered {}ms of pre-roll, uncaptured gap {}ms", ms(elapsed),
                   ms(preRoll), ms(lastEngineStartupSeconds_));

    tap_->vad.reset();
    log().info("🎤 VAD config: silence={}s, sensitivity={}, callback={}", oneDecimal(tap_->vad.silenceSeconds()),
               oneDecimal(tap_->vad.sensitivityMultiplier()),
               QString::fromLatin1(tap_->vad.hasSilenceCallback() ? "SET" : "nil"));

    tap_->captureBuffer->isCollecting = true;
    isRecording_ = true;
    log().info("Recording started");
}

qint64 AudioRecorder::beginCapture(bool clearingBuffer, const QString& directory) {
    RecordingMode m;
    {
        std::lock_guard guard(tap_->modeLock);
        m = tap_->mode;
    }
    std::shared_ptr<MeetingAudioBuffer> spill;
    if (m == RecordingMode::meeting)
        spill = std::make_shared<MeetingAudioBuffer>(directory, MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc()));

    // The tap appends under the same lock: no buffer falls between the copy and the attachment.
    std::lock_guard guard(tap_->modeLock);
    QByteArray copy;
    {
        std::lock_guard captureGuard(tap_->captureBuffer->lock);
        if (clearingBuffer) tap_->captureBuffer->data.clear();
        copy = tap_->captureBuffer->data;
    }
    if (spill) {
        spill->append(reinterpret_cast<const qint16*>(copy.constData()), copy.size());
        tap_->meetingBuffer = spill;
    }
    return copy.size();
}

// --- engine ---

QCoro::Task<bool> AudioRecorder::ensureEngineRunning(CancellationToken token) {
    const ResumeOn home{this};
    log().debug("🎙 ensureEngineRunning() called (engine={}, running={}, selectedDevice={}, activeDevice={})",
                int(bool(engine_)), int(isEngineRunning()), optionalText(selectedDeviceID_), optionalText(activeDeviceID_));
    if (engine_) {
        const bool stale = !engine_->isRunning() || selectedDeviceID_ != activeDeviceID_;
        if (stale) {
            releaseEngine();
        } else {
            log().debug("🎙 Engine already running, reusing");
            converter_->reset();
            co_return false;
        }
    }

    const quint64 generation = shutdownGeneration_;
    auto& capture = *tap_->captureBuffer;
    auto clearCapture = [&] {
        std::lock_guard guard(capture.lock);
        capture.data.clear();
    };
    for (int attempt = 1; attempt <= maxEngineRetries; ++attempt) {
        co_await makeEngine();

        tap_->tapCallbacksSinceStart = 0;
        clearCapture();
        capture.isCollecting = true;

        const bool waited = co_await cancellableSleep(healthCheckWait, token);
        co_await home;
        if (!waited || generation != shutdownGeneration_) {
            capture.isCollecting = false;
            clearCapture();
            log().error("🎙 Health check wait interrupted ({}) — tearing down engine before rethrow",
                        QString::fromUtf8(CancellationError().what()));
            releaseEngine();
            throw CancellationError();
        }
        const int callbacks = tap_->tapCallbacksSinceStart;
        if (callbacks >= 1) {
            log().info("🎙 Health check passed (attempt {}): {} tap callbacks in 150ms", attempt, callbacks);
            co_return true;  // what came in meanwhile stays: the start's pre-roll
        }
        log().error("🎙 Health check FAILED (attempt {}): 0 tap callbacks in 150ms — mic not connected", attempt);
        capture.isCollecting = false;
        releaseEngine();

        if (attempt < maxEngineRetries) {
            const bool paused = co_await cancellableSleep(retryPause, token);
            co_await home;
            if (!paused || generation != shutdownGeneration_) throw CancellationError();
            log().info("🎙 Retrying engine start...");
        }
    }
    log().error("🎙 Engine health check failed after {} attempts — no audio flowing", maxEngineRetries);
    throw AudioErrorException(AudioError::noMicrophone);
}

QCoro::Task<void> AudioRecorder::makeEngine() {
    const quint64 generation = shutdownGeneration_;
    const std::optional<AudioDeviceID> device = selectedDeviceID_;

    // The engine is made, pointed at its device and started on the start's executor.
    auto promise = std::make_shared<QPromise<std::shared_ptr<BuiltEngine>>>();
    QFuture<std::shared_ptr<BuiltEngine>> future = promise->future();
    promise->start();
    startExecutor_->start([promise, factory = engineFactory_, device, held = inputFormat_.has_value(),
                           level = onAudioLevel_, tap = tap_, clock = absoluteClock] {
        ensureThreadSignalStack();
        promise->addResult(buildEngine(factory, device, held, level, tap, clock));
        promise->finish();
    });
    std::shared_ptr<BuiltEngine> built = co_await future;
    if (built->error) std::rethrow_exception(built->error);
    if (generation != shutdownGeneration_) {
        built->engine->removeTap();
        built->engine->stop();
        throw CancellationError();
    }

    inputFormat_ = built->format;
    targetFormatMade_ = true;
    converter_ = built->converter;  // replaces any converter still held
    engine_ = std::move(built->engine);
    activeDeviceID_ = device;

    QPointer<AudioRecorder> weak(this);
    engine_->setConfigurationChangeHandler([weak] {
        if (weak) weak->handleConfigurationChange();
    });
    configChangeObserved_ = true;
    log().info("Engine started");
}

std::shared_ptr<AudioRecorder::BuiltEngine> AudioRecorder::buildEngine(const AudioEngineFactory& factory,
                                                                       std::optional<AudioDeviceID> device,
                                                                       bool inputFormatHeld, std::function<void(float)> level,
                                                                       std::shared_ptr<TapState> tap,
                                                                       std::function<double()> clock) {
    auto built = std::make_shared<BuiltEngine>();
    try {
        log().debug("🎙 Creating new audio engine (PulseAudio)...");
        std::unique_ptr<AudioEngine> engine = factory();
        if (device) setInputDevice(*engine, *device);

        const AudioStreamFormat format = engine->inputFormat();
        log().debug("🎙 Input format: {}Hz, {}ch", pub(QString::number(format.sampleRate, 'f', 6)), format.channelCount);
        if (!(format.sampleRate > 0) || format.channelCount == 0) {
            // The sound server's refusal comes here, before any start: it is the answer to the
            // access check, kept for the permission views like a refused start.
            const std::optional<AudioEngineError> unreached = engine->inputLookupError();
            if (MicrophonePermission::statusFromCaptureStart(unreached) == MicrophonePermissionStatus::denied) {
                log().error("🎙 Input lookup refused by the sound server: code={}, description={}", unreached->code,
                            unreached->description);
                MicrophonePermission::noteCaptureStart(unreached);
                throw AudioErrorException(AudioError::microphoneDenied);
            }
            log().error("🎙 INVALID input format (sampleRate={}, channels={})", pub(QString::number(format.sampleRate, 'f', 6)),
                        format.channelCount);
            throw AudioErrorException(AudioError::noMicrophone);
        }
        if (!inputFormatHeld) log().info("Input: {}Hz, {}ch", qint64(format.sampleRate), format.channelCount);

        auto converter = std::make_shared<TapConverter>();
        converter->converter = AudioConverter::make(format.sampleRate, targetSampleRate);
        if (!converter->converter) {
            log().error("Cannot create converter {} → 16kHz mono", pub(format.description));
            throw AudioErrorException(AudioError::converterError);
        }

        TapContext ctx;
        ctx.recorder = tap;
        ctx.buffer = tap->captureBuffer;
        ctx.inputSampleRate = format.sampleRate;
        ctx.levelInterval = levelSampleInterval;
        ctx.level = std::move(level);
        ctx.converter = converter;
        ctx.clock = clock;
        engine->installTap(tapBufferFrames, [ctx](const AudioInputBuffer& b) { handleTapBuffer(b, ctx); });

        const double t1 = clock();
        log().debug("🎙 Preparing engine...");
        engine->prepare();
        log().debug("🎙 Engine prepared in {}ms", ms(clock() - t1));

        const double t2 = clock();
        log().debug("🎙 Starting engine...");
        const auto started = engine->start();
        MicrophonePermission::noteCaptureStart(started);
        if (const auto& error = started) {
            if (error->code == AudioEngineStatus::noConnection)
                log().error("🎙 Engine start FAILED: kAudioUnitErr_NoConnection (-10877) — input node not connected to audio "
                            "device. Domain: {}",
                            error->domain);
            else
                log().error("🎙 Engine start FAILED: code={}, domain={}, description={}", error->code, error->domain,
                            error->description);
            engine->removeTap();
            throw AudioEngineStartException(*error);
        }
        const double end = clock();
        log().debug("🎙 Engine started in {}ms (prepare+start={}ms)", ms(end - t2), ms(end - t1));

        built->engine = std::move(engine);
        built->format = format;
        built->converter = converter;
    } catch (...) {
        built->error = std::current_exception();
    }
    return built;
}

void AudioRecorder::setInputDevice(AudioEngine& engine, AudioDeviceID id) {
    if (!engine.hasInputUnit()) return;
    const int32_t status = engine.setInputDevice(id);
    if (status == AudioEngineStatus::ok) log().info("Set input device to {}", id);
    else log().error("Failed to set input device {}: {}", id, status);
}

void AudioRecorder::handleConfigurationChange() {
    if (!isRecording_) return;
    log().info("Configuration change detected during recording");
    if (onConfigurationChange_) onConfigurationChange_();
}

void AudioRecorder::scheduleIdleRelease() {
    idleTimer_.stop();
    idleTimer_.start(int(std::lround(idleTimeout * 1000.0)));
}

void AudioRecorder::cancelIdleRelease() { idleTimer_.stop(); }

void AudioRecorder::releaseEngine() {
    if (!engine_) return;
    engine_->setConfigurationChangeHandler({});
    configChangeObserved_ = false;
    tap_->captureBuffer->isCollecting = false;
    engine_->removeTap();
    engine_->stop();
    engine_.reset();
    activeDeviceID_.reset();
    converter_.reset();
    inputFormat_.reset();
    log().info("Engine stopped (mic released)");
}

// --- stops ---

QByteArray AudioRecorder::stopRecording() {
    std::shared_ptr<MeetingAudioBuffer> unconsumed;
    {
        std::lock_guard guard(tap_->modeLock);
        unconsumed = std::move(tap_->meetingBuffer);
        tap_->meetingBuffer.reset();
        tap_->mode = RecordingMode::talk;
    }
    if (unconsumed) {
        log().error("🎙 Talk stop found an unconsumed meeting spill — deleting it (#555)");
        unconsumed->deleteFile();
    }
    if (!isRecording_) return writeWAVHeader({}, targetSampleRate, targetChannels);

    tap_->captureBuffer->isCollecting = false;
    isRecording_ = false;
    QByteArray pcm;
    {
        std::lock_guard guard(tap_->captureBuffer->lock);
        pcm.swap(tap_->captureBuffer->data);
    }
    log().info("Stopped: {} bytes ({}s)", qint64(pcm.size()), oneDecimal(double(pcm.size()) / CapturedAudioFormat::bytesPerSecond));
    scheduleIdleRelease();

    const auto minimumBytes = qint64(std::llround(minimumRecordingDuration * CapturedAudioFormat::bytesPerSecond));
    if (pcm.size() >= minimumBytes) return writeWAVHeader(pcm, targetSampleRate, targetChannels);
    log().info("Too short, discarding");
    return writeWAVHeader({}, targetSampleRate, targetChannels);
}

std::shared_ptr<MeetingAudioBuffer> AudioRecorder::stopMeetingRecording() {
    tap_->captureBuffer->isCollecting = false;
    isRecording_ = false;
    scheduleIdleRelease();
    std::shared_ptr<MeetingAudioBuffer> spill;
    {
        std::lock_guard guard(tap_->modeLock);
        spill = std::move(tap_->meetingBuffer);
        tap_->meetingBuffer.reset();
        tap_->mode = RecordingMode::talk;
    }
    {
        std::lock_guard guard(tap_->captureBuffer->lock);
        tap_->captureBuffer->data.clear();
    }
    if (!spill) {
        log().info("Meeting stop called with no active meeting buffer");
        return nullptr;
    }
    spill->synchronize();
    log().info("Meeting stopped: {} samples spilled to disk", spill->totalBytesWritten() / 2);
    return spill;
}

std::vector<float> AudioRecorder::currentSamples() const {
    QByteArray copy;
    {
        std::lock_guard guard(tap_->captureBuffer->lock);
        copy = tap_->captureBuffer->data;
    }
    return floatSamples(copy);
}

void AudioRecorder::attachMeetingBuffer(std::shared_ptr<MeetingAudioBuffer> spill) {
    std::lock_guard guard(tap_->modeLock);
    tap_->meetingBuffer = std::move(spill);
    tap_->mode = RecordingMode::meeting;
}

std::shared_ptr<MeetingAudioBuffer> AudioRecorder::meetingBuffer() const {
    std::lock_guard guard(tap_->modeLock);
    return tap_->mode == RecordingMode::meeting ? tap_->meetingBuffer : nullptr;
}

QByteArray AudioRecorder::capturedPCM() const {
    std::lock_guard guard(tap_->captureBuffer->lock);
    return tap_->captureBuffer->data;
}

qint64 AudioRecorder::promoteToMeetingBuffer(std::shared_ptr<MeetingAudioBuffer> spill, qint64 fromByte) {
    // The tap appends under the mode lock: holding it (and then the capture lock, in the tap's
    // order) leaves no buffer between the last copy and the attachment.
    std::lock_guard guard(tap_->modeLock);
    qint64 handed = 0;
    {
        std::lock_guard captureGuard(tap_->captureBuffer->lock);
        const QByteArray& data = tap_->captureBuffer->data;
        const qint64 from = std::clamp<qint64>(fromByte, 0, data.size()) & ~qint64(1);
        handed = data.size() - from;
        if (spill && handed > 0) spill->append(reinterpret_cast<const qint16*>(data.constData() + from), handed);
    }
    tap_->meetingBuffer = std::move(spill);
    tap_->mode = RecordingMode::meeting;
    return handed;
}

void AudioRecorder::shutdown() {
    ++shutdownGeneration_;
    idleTimer_.stop();
    tap_->captureBuffer->isCollecting = false;
    isRecording_ = false;
    if (engine_) {
        engine_->setConfigurationChangeHandler({});
        engine_->removeTap();
        engine_->stop();
        engine_.reset();
    }
    configChangeObserved_ = false;
    activeDeviceID_.reset();
    converter_.reset();
    targetFormatMade_ = false;
    inputFormat_.reset();
}

}  // namespace mb
