#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace mb {

// Turns the float samples of an input buffer's first channel, at the input's rate, into the
// captured format (16-bit integers at 16 kHz). A resampler of libsamplerate carries its filter
// history from one buffer to the next, so consecutive buffers join without a seam; reset()
// forgets it for a new capture. Used by one thread at a time (the audio thread while capturing).
class AudioConverter {
public:
    // Nothing when no converter exists for these rates.
    static std::unique_ptr<AudioConverter> make(double inputSampleRate, double outputSampleRate);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    double inputSampleRate() const { return inputRate_; }
    double outputSampleRate() const { return outputRate_; }

    // Frames an output buffer needs for one input buffer: ⌈output rate ÷ input rate × frames⌉ + 1.
    uint32_t outputCapacity(uint32_t inputFrames) const;

    // Converts one buffer into out (resized to the frames produced). False when the
    // resampler reports an error; out is then empty.
    bool convert(const float* input, uint32_t frames, std::vector<int16_t>& out);
    void reset();

private:
    AudioConverter(double in, double out, void* state);
    double inputRate_;
    double outputRate_;
    void* state_;  // libsamplerate's SRC_STATE; null when the rates are equal
    std::vector<float> scratch_;
};

}  // namespace mb
