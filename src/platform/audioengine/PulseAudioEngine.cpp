/*
 * Records from a PulseAudio source on a threaded main loop owned by Impl, and passes fixed-length
 * mono float buffers to the tap. start() connects the context, looks the source up, opens a record
 * stream and waits until it is ready; from then on the read callback collects bytes and deliver()
 * cuts them into buffers. The loop's lock guards the shared state, and callers wait on the loop
 * while its callbacks signal them. Server events or a failing stream lead to
 * configurationChanged(), which stops the recording and queues the handler to the application's
 * thread.
 */
#include "platform/audioengine/PulseAudioEngine.h"

#include "platform/audiodevices/QtAudioDeviceSystem.h"

#include <QAudioDevice>
#include <QCoreApplication>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace mb {

namespace {

const QString domain = QStringLiteral("PulseAudio");

// Lists the formats that firstChannelAsFloat() can decode, so the two must change together. For
// any other format startStream() asks the server for floats instead.
bool sampleFormatSupported(pa_sample_format_t f) {
    return f == PA_SAMPLE_U8 || f == PA_SAMPLE_S16LE || f == PA_SAMPLE_S32LE || f == PA_SAMPLE_FLOAT32LE;
}

// The first channel of interleaved samples, as floats in [-1, 1).
void firstChannelAsFloat(const char* data, uint32_t frames, pa_sample_format_t format, size_t stride, float* out) {
    // The stride is the size of a whole frame, so each step lands on the first channel's sample:
    // with 16-bit stereo it is 4 bytes, and the second channel's 2 bytes are skipped.
    for (uint32_t i = 0; i < frames; ++i) {
        const char* s = data + size_t(i) * stride;
        switch (format) {
        // Unsigned bytes are centred on 128: 0 gives -1, 128 gives 0 and 192 gives 0.5.
        case PA_SAMPLE_U8: out[i] = (float(uint8_t(*s)) - 128.0f) / 128.0f; break;
        case PA_SAMPLE_S16LE: {
            int16_t v;
            // memcpy reads the sample without needing the byte pointer to be aligned for its type.
            // A value of 16384 becomes 0.5.
            std::memcpy(&v, s, 2);
            out[i] = float(v) / 32768.0f;
            break;
        }
        case PA_SAMPLE_S32LE: {
            int32_t v;
            std::memcpy(&v, s, 4);
            // Divides in double, which holds every 32-bit integer exactly, so rounding happens
            // just once, in the conversion to float.
            out[i] = float(double(v) / 2147483648.0);
            break;
        }
        case PA_SAMPLE_FLOAT32LE: std::memcpy(&out[i], s, 4); break;
        default: out[i] = 0; break;
        }
    }
}

AudioEngineError errorFrom(int code, const QString& what) {
    return AudioEngineError{code, domain, QStringLiteral("%1: %2").arg(what, QString::fromUtf8(pa_strerror(code)))};
}

// The observer of configuration changes, reached from the main thread after the engine may be gone.
struct HandlerSlot {
    // Guards the handler between the thread that sets it and the queued call that copies it. The
    // slot is held by shared_ptr, so a queued call keeps it alive after Impl is destroyed.
    std::mutex mutex;
    std::function<void()> handler;
};

}  // namespace

struct PulseAudioEngine::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool timedOut = false;

    // The source to record from: the server's default input, or the one the device list chose.
    bool followsDefault = true;
    // Used for the look-up while followsDefault is false. setInputDevice() sets both together, and
    // nothing turns followsDefault back on.
    QByteArray chosenName;
    // What the last look-up found: the source's name and its own sample format (invalid: none).
    QByteArray deviceName;
    pa_sample_spec deviceSpec{PA_SAMPLE_INVALID, 0, 0};
    // Why that look-up reached no server (its refusal or its absence); none when it did.
    std::optional<AudioEngineError> lookupError;

    // Touched on the audio thread with the loop's lock held, elsewhere under the same lock.
    uint32_t bufferFrames = 4096;
    Tap tap;
    // The format requested for the stream. It differs from deviceSpec when the source's own sample
    // format is one we do not decode.
    pa_sample_spec spec{};
    uint32_t sourceIndex = PA_INVALID_INDEX;
    // Raw bytes received but not yet handed to the tap; less than one tap buffer is carried over
    // to the next read.
    std::vector<char> pending;
    std::vector<float> floats;
    // Set once a change has been reported for the current stream, and cleared by the next
    // successful start.
    bool reported = false;

    // Atomic because isRunning() reads it without the loop's lock.
    std::atomic<bool> running{false};
    std::shared_ptr<HandlerSlot> slot = std::make_shared<HandlerSlot>();

    Impl() {
        loop = pa_threaded_mainloop_new();
        if (loop) {
            pa_threaded_mainloop_set_name(loop, "mb-audio");
            if (pa_threaded_mainloop_start(loop) < 0) {
                // A loop whose thread did not start is dropped, so a null loop stands for both
                // failures. start() then returns an error and look-ups find no source.
                pa_threaded_mainloop_free(loop);
                loop = nullptr;
            }
        }
    }

    ~Impl() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        closeStream();
        if (context) {
            // The callbacks are detached before the disconnect, so that tearing the connection
            // down does not call back into an object being destroyed.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        // The lock must be released before the stop, which joins the loop's thread; that thread
        // needs the lock to finish.
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // --- waiting on the loop, bounded in time (the lock is held) ---

    static void signalLoop(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->timedOut = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // Waits until done() holds or the time limit passes. The wait gives up the loop's lock while
    // it sleeps, which lets the callbacks run and change what done() looks at. It must be called
    // off the loop's thread, since that thread has to do the signalling.
    template <class Done> bool waitUntil(Done done) {
        timedOut = false;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        struct timeval tv;
        pa_gettimeofday(&tv);
        // The limit of 5000 ms becomes 5,000,000 microseconds, added to the current time because
        // the timer takes an absolute time.
        pa_timeval_add(&tv, pa_usec_t(connectTimeoutMs) * PA_USEC_PER_MSEC);
        pa_time_event* timer = api->time_new(api, &tv, &Impl::signalLoop, this);
        while (!done() && !timedOut) pa_threaded_mainloop_wait(loop);
        // The timer is freed on both outcomes, or it could fire during a later wait and end it
        // early. done() is then asked once more, so a result that arrives together with the
        // timeout still counts as success.
        api->time_free(timer);
        return done();
    }

    // --- connection ---

    static void contextState(pa_context*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(userdata)->loop, 0);
    }

    std::optional<AudioEngineError> connectContext() {
        // A ready connection is reused, so repeated look-ups and starts cost no new handshake. One
        // in any other state is discarded and replaced.
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return std::nullopt;
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Murmurbridge");
        if (!context) return errorFrom(PA_ERR_INTERNAL, QStringLiteral("No connection to the sound server"));
        pa_context_set_state_callback(context, &Impl::contextState, this);
        // The null server name selects the default server, and the flag keeps the client library
        // from launching one when none is running.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return errorFrom(pa_context_errno(context), QStringLiteral("No connection to the sound server"));
        // Stops waiting on a failed state too, so a refusal is reported at once with the context's
        // own error. Only a state that stays undecided uses up the time limit and becomes
        // PA_ERR_TIMEOUT.
        const bool ready = waitUntil([&] {
            const auto s = pa_context_get_state(context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!ready || pa_context_get_state(context) != PA_CONTEXT_READY)
            return errorFrom(ready ? pa_context_errno(context) : PA_ERR_TIMEOUT, QStringLiteral("No connection to the sound server"));
        // Events are requested once per connection, not per stream; serverEvent() ignores them
        // while nothing is running.
        pa_context_set_subscribe_callback(context, &Impl::serverEvent, this);
        pa_operation_unref(pa_context_subscribe(
            context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr));
        return std::nullopt;
    }

    // --- the stream ---

    static void streamState(pa_stream* s, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        pa_threaded_mainloop_signal(self->loop, 0);
        // The signal above serves startStream(), which waits for the stream to settle. The running
        // check separates a failure during opening, which startStream() returns as an error, from
        // the loss of a live stream, which is reported as a change.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && self->running) self->configurationChanged();
    }

    static void streamRead(pa_stream* s, size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            // Zero bytes means the queue is empty, and then there is no fragment to drop.
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
            if (data) self->pending.insert(self->pending.end(), static_cast<const char*>(data), static_cast<const char*>(data) + n);
            else self->pending.insert(self->pending.end(), n, '\0');  // a hole in the stream is silence
            // Peeking does not consume: without the drop the next peek would return the same
            // fragment again.
            pa_stream_drop(s);
        }
        self->deliver();
    }

    // Hands over as many whole tap buffers as pending holds. With 4096 frames of 16-bit stereo a
    // buffer is 16384 bytes, so 20000 pending bytes give one call and leave 3616 for the next
    // read. The tap runs here on the audio thread with the loop's lock held, so a slow tap holds
    // up the callers of the engine too.
    void deliver() {
        const size_t frameBytes = pa_frame_size(&spec);
        const size_t bufferBytes = size_t(bufferFrames) * frameBytes;
        // A tap length of zero would otherwise make the loop below run without advancing.
        if (bufferBytes == 0) return;
        size_t at = 0;
        floats.resize(bufferFrames);
        // Checking running on each pass ends delivery as soon as it is cleared. Bytes that arrive
        // before startStream() sets it stay in pending and go out with a later read.
        while (pending.size() - at >= bufferBytes && running) {
            firstChannelAsFloat(pending.data() + at, bufferFrames, spec.format, frameBytes, floats.data());
            if (tap) tap(AudioInputBuffer{floats.data(), bufferFrames});
            at += bufferBytes;
        }
        // Erases once after the loop instead of after each buffer, so the remainder is moved to
        // the front a single time.
        if (at) pending.erase(pending.begin(), pending.begin() + qsizetype(at));
    }

    void closeStream() {
        // Cleared first, and the callbacks are detached before the disconnect, so that a
        // deliberate close is not taken for a configuration change.
        running = false;
        if (!stream) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        // Leftover bytes must not reach the next stream, whose format may differ.
        pending.clear();
        sourceIndex = PA_INVALID_INDEX;
    }

    // --- looking the source up (the lock is held) ---

    struct Lookup {
        // Lives on the stack of resolveDevice() and is the target of the callbacks below, so no
        // request may outlive it; await() sees to that.
        Impl* self;
        bool done = false;
        QByteArray name;
        pa_sample_spec spec{PA_SAMPLE_INVALID, 0, 0};
    };

    static void lookupServer(pa_context*, const pa_server_info* info, void* userdata) {
        auto* l = static_cast<Lookup*>(userdata);
        // A null info means the request failed. The name then stays empty and resolveDevice()
        // finds no source, but done is still set so that the waiter wakes.
        if (info && info->default_source_name) l->name = info->default_source_name;
        l->done = true;
        pa_threaded_mainloop_signal(l->self->loop, 0);
    }

    static void lookupSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* l = static_cast<Lookup*>(userdata);
        // A monitor plays back what the machine outputs: never a microphone.
        if (!eol && info && info->monitor_of_sink == PA_INVALID_INDEX) l->spec = info->sample_spec;
        // The callback runs once for the source and again with eol set, negative when the look-up
        // failed. Only that last call completes the request.
        if (eol) {
            l->done = true;
            pa_threaded_mainloop_signal(l->self->loop, 0);
        }
    }

    template <class Start> bool await(Lookup& l, Start start) {
        l.done = false;
        pa_operation* op = start();
        if (!op) return false;
        const bool finished = waitUntil([&] { return l.done; });
        // After a timeout the request is still pending and points at the caller's Lookup.
        // Cancelling keeps its callback from writing there after the return.
        if (!finished) pa_operation_cancel(op);
        pa_operation_unref(op);
        return finished;
    }

    // Finds the source and its format; an unreachable server or a missing source leaves none.
    void resolveDevice() {
        // Earlier results are cleared first, so each early return below leaves an empty name and
        // an invalid format, which the callers read as no input.
        deviceName.clear();
        deviceSpec = {PA_SAMPLE_INVALID, 0, 0};
        lookupError.reset();
        if (!loop) return;
        lookupError = connectContext();
        if (lookupError) return;
        Lookup l{this, false, {}, {PA_SAMPLE_INVALID, 0, 0}};
        l.name = chosenName;
        // The server is asked for its default only when no device was chosen; otherwise the chosen
        // name goes straight to the source look-up.
        if (followsDefault && !await(l, [&] { return pa_context_get_server_info(context, &Impl::lookupServer, &l); })) return;
        if (l.name.isEmpty()) return;
        if (!await(l, [&] { return pa_context_get_source_info_by_name(context, l.name.constData(), &Impl::lookupSource, &l); }))
            return;
        // Still invalid when the source does not exist or is a monitor, as lookupSource() then
        // stores no format.
        if (!pa_sample_spec_valid(&l.spec)) return;
        deviceName = l.name;
        deviceSpec = l.spec;
    }

    // --- the stream ---

    std::optional<AudioEngineError> startStream() {
        // The server's own refusal (access, authentication) is the error, not a missing input.
        if (auto refused = loop ? connectContext() : std::nullopt) return refused;
        // Looks the source up afresh, so a start uses the default input of this moment and not the
        // one an earlier inputFormat() saw. The connection made above is reused while it is ready.
        resolveDevice();
        if (deviceName.isEmpty())
            return AudioEngineError{AudioEngineStatus::noConnection, domain, QStringLiteral("No audio input is connected")};
        // The source's own rate and channels; its sample format when we read it, floats otherwise.
        spec = deviceSpec;
        if (!sampleFormatSupported(spec.format)) spec.format = PA_SAMPLE_FLOAT32LE;

        pa_channel_map map;
        // The extending variant fills in auxiliary positions where no default layout exists for
        // the channel count, instead of failing.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream = pa_stream_new(context, "Microphone", &spec, &map);
        if (!stream) return errorFrom(pa_context_errno(context), QStringLiteral("The input stream could not be made"));
        pa_stream_set_state_callback(stream, &Impl::streamState, this);
        pa_stream_set_read_callback(stream, &Impl::streamRead, this);
        pa_buffer_attr attr;
        // The value -1 leaves a field to the server. Only fragsize matters here besides maxlength,
        // as the other three apply to playback: for 16-bit stereo it is 1024 * 4 = 4096 bytes.
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(fragmentFrames * pa_frame_size(&spec));
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, deviceName.constData(), &attr, flags) < 0) {
            // The error code is read before the stream is closed, since later calls on the context
            // may replace it.
            const int code = pa_context_errno(context);
            closeStream();
            return errorFrom(code, QStringLiteral("The input could not be opened"));
        }
        const bool settled = waitUntil([&] {
            const auto st = pa_stream_get_state(stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        });
        if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
            const int code = settled ? pa_context_errno(context) : PA_ERR_TIMEOUT;
            closeStream();
            return errorFrom(code, QStringLiteral("The input could not be opened"));
        }
        // Lets serverEvent() pick out the events of this source from those of all the others.
        sourceIndex = pa_stream_get_device_index(stream);
        reported = false;
        // Set only when the stream is ready and the fields that the callbacks compare against are
        // filled in.
        running = true;
        return std::nullopt;
    }

    // --- watching the configuration (audio thread) ---

    static void serverEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!self->running) return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER && self->followsDefault) {
            // The event does not say what changed, so the server is asked for its current default
            // and serverInfo() compares the names. Releasing our reference does not cancel the
            // request.
            pa_operation_unref(pa_context_get_server_info(c, &Impl::serverInfo, self));
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && index == self->sourceIndex) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) self->configurationChanged();
            else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE)
                pa_operation_unref(pa_context_get_source_info_by_index(c, index, &Impl::sourceInfo, self));
        }
    }

    static void serverInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!info || !self->running) return;
        const QByteArray now = info->default_source_name ? QByteArray(info->default_source_name) : QByteArray();
        if (now != self->deviceName) self->configurationChanged();
    }

    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol || !info || !self->running) return;
        // Compared with deviceSpec and not with spec: for a source whose format was replaced by
        // floats, spec would differ on every event, even if only the volume changed.
        if (!pa_sample_spec_equal(&info->sample_spec, &self->deviceSpec)) self->configurationChanged();
    }

    // The device's configuration changed under a running stream: stop, and tell the main thread once.
    void configurationChanged() {
        // Cleared before the disconnect, which may call streamState() again; that would otherwise
        // lead back here. The stream is disconnected but kept, because this can run inside its own
        // callback; closeStream() releases it later.
        running = false;
        if (stream && PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        if (reported) return;
        reported = true;
        std::shared_ptr<HandlerSlot> s = slot;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [s] {
                std::function<void()> fn;
                {
                    std::lock_guard lock(s->mutex);
                    // The handler is copied and then called without the mutex, so it may itself
                    // set or remove the handler without a deadlock.
                    fn = s->handler;
                }
                if (fn) fn();
            },
            Qt::QueuedConnection);
    }
};

namespace {
// Runs f with the loop's lock held.
template <class F> auto locked(PulseAudioEngine::Impl& impl, F f) {
    // The guard releases the lock on every way out of f, after the return value has been built.
    // With a null loop nothing is locked, and f still runs.
    struct Guard {
        pa_threaded_mainloop* l;
        ~Guard() {
            if (l) pa_threaded_mainloop_unlock(l);
        }
    } guard{impl.loop};
    if (impl.loop) pa_threaded_mainloop_lock(impl.loop);
    return f();
}
}  // namespace

PulseAudioEngine::PulseAudioEngine() : impl_(std::make_shared<Impl>()) {}

// Empties the slot first, so a change already queued but not yet run finds no handler.
PulseAudioEngine::~PulseAudioEngine() { setConfigurationChangeHandler({}); }

int32_t PulseAudioEngine::setInputDevice(AudioDeviceID id) {
    const auto device = QtAudioDeviceRegistry::shared().device(id);
    if (!device) return AudioEngineStatus::badDevice;
    // Only stores the choice. It takes effect at the next look-up, by inputFormat() or start(); an
    // open stream stays on its source.
    locked(*impl_, [&] {
        impl_->chosenName = device->id();
        impl_->followsDefault = false;
    });
    return AudioEngineStatus::ok;
}

AudioStreamFormat PulseAudioEngine::inputFormat() {
    return locked(*impl_, [&] {
        impl_->resolveDevice();
        const pa_sample_spec& s = impl_->deviceSpec;
        // No usable source gives a format with rate 0 and 0 channels.
        if (impl_->deviceName.isEmpty()) return AudioStreamFormat{};
        AudioStreamFormat out;
        out.sampleRate = s.rate;
        out.channelCount = s.channels;
        out.description = QStringLiteral("%1 Hz, %2 ch, %3")
                              .arg(s.rate)
                              .arg(s.channels)
                              .arg(QString::fromLatin1(pa_sample_format_to_string(s.format)));
        return out;
    });
}

std::optional<AudioEngineError> PulseAudioEngine::inputLookupError() {
    return locked(*impl_, [&] { return impl_->lookupError; });
}

void PulseAudioEngine::installTap(uint32_t bufferFrames, Tap tap) {
    // Delivery holds the same lock, so the tap and its length change together between reads. For
    // the same reason no tap call is in progress once removeTap() returns.
    locked(*impl_, [&] {
        impl_->bufferFrames = bufferFrames;
        impl_->tap = std::move(tap);
    });
}

void PulseAudioEngine::removeTap() {
    locked(*impl_, [&] { impl_->tap = nullptr; });
}

void PulseAudioEngine::prepare() {}

std::optional<AudioEngineError> PulseAudioEngine::start() {
    if (!impl_->loop) return errorFrom(PA_ERR_INTERNAL, QStringLiteral("The audio thread could not be started"));
    return locked(*impl_, [&] {
        // A start on a running engine closes the old stream first, so a failed start leaves the
        // engine stopped.
        impl_->closeStream();
        return impl_->startStream();
    });
}

void PulseAudioEngine::stop() {
    locked(*impl_, [&] { impl_->closeStream(); });
}

bool PulseAudioEngine::isRunning() const { return impl_->running; }

void PulseAudioEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->slot->mutex);
    impl_->slot->handler = std::move(handler);
}

AudioEngineFactory PulseAudioEngine::factory() {
    return [] { return std::make_unique<PulseAudioEngine>(); };
}

}  // namespace mb
