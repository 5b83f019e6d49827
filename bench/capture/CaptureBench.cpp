// Costs of the capture path; run by hand, not by CI:
//   build/bin/bench_capture                    converter and input tap
//   (under scripts/test-sound-server's server) also a real 10 s capture from the sound server
#include "audio/AudioConverter.h"
#include "audio/AudioRecorder.h"
#include "audio/MeetingAudioBuffer.h"
#include "platform/audioengine/fakes/FakeAudioEngine.h"
#include "platform/audioengine/PulseAudioEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

using namespace mb;

namespace {
constexpr uint32_t frames = 4096;
constexpr double inRate = 48000;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

float toneAndNoise(uint64_t i) {
    const uint32_t x = uint32_t(i * 2654435761u);
    const float noise = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23) * 0.05f;
    return 0.4f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / inRate)) + noise;
}

void runStart(AudioRecorder& recorder) {
    QEventLoop loop;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            co_await recorder.startRecording();
        } catch (const std::exception& e) {
            fprintf(stderr, "start failed: %s\n", e.what());
        }
        loop.quit();
    };
    auto t = task();
    loop.exec();
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
}  // namespace

// One 4,096-frame buffer of 48 kHz interleaved stereo float: take the first channel and
// convert it to 16 kHz mono Int16, as the input tap does.
static void BM_Convert48kStereoTo16kMono(benchmark::State& state) {
    std::vector<float> input(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) input[2 * i] = input[2 * i + 1] = toneAndNoise(i);
    auto converter = AudioConverter::make(inRate, 16000);
    std::vector<float> channel0(frames);
    std::vector<int16_t> out;
    for (auto _ : state) {
        for (uint32_t i = 0; i < frames; ++i) channel0[i] = input[2 * i];
        converter->convert(channel0.data(), frames, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(double(frames) / inRate * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert48kStereoTo16kMono);

// The whole input tap for one buffer (count, level, detector, conversion, append; in a session
// also the spill's queue), driven by hand through a recorder over a fake engine.
static void BM_InputTapPerBuffer(benchmark::State& state) {
    const bool meeting = state.range(0) != 0;
    QTemporaryDir dir;
    auto world = std::make_shared<FakeAudioEngine::World>();
    world->signal = toneAndNoise;
    AudioRecorder recorder(FakeAudioEngine::factory(world));
    recorder.spillDirectory = [&] { return dir.path(); };
    if (meeting) recorder.setMode(RecordingMode::meeting);
    runStart(recorder);
    FakeAudioEngine& engine = *world->latest();
    engine.setFeeding(false);
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) engine.deliver();
    const double cpu = processCpuSeconds() - cpu0;
    const double audioSeconds = double(frames) / inRate * double(state.iterations());
    state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / audioSeconds;
    if (meeting) {
        auto spill = recorder.stopMeetingRecording();
        if (spill) spill->deleteFile();
    } else {
        recorder.stopRecording();
    }
}
BENCHMARK(BM_InputTapPerBuffer)->Arg(0)->Arg(1)->ArgNames({"meeting"});

// A real 10 s capture from the sound server: the process's CPU time per second of audio,
// including the server connection's thread.
static void BM_RealCaptureCpuPerSecond(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("MB_TEST_PULSE_SINK")) {
        state.SkipWithError("needs the private PulseAudio server (eval \"$(scripts/test-sound-server start)\")");
        return;
    }
    for (auto _ : state) {
        AudioRecorder recorder(PulseAudioEngine::factory());
        runStart(recorder);
        const double cpu0 = processCpuSeconds();
        spin(10000);
        const double cpu = processCpuSeconds() - cpu0;
        const QByteArray wav = recorder.stopRecording();
        state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / 10.0;
        state.counters["captured_s"] = double(wav.size() - 44) / 32000.0;
    }
}
BENCHMARK(BM_RealCaptureCpuPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
