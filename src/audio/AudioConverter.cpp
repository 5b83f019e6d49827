#include "audio/AudioConverter.h"

#include <samplerate.h>

#include <cmath>

namespace mb {

namespace {
// Band-limited sinc with a passband of about 90 % of the output's Nyquist frequency:
// speech keeps everything up to 7 kHz and nothing above 8 kHz folds back in.
constexpr int converterType = SRC_SINC_MEDIUM_QUALITY;
}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(double in, double out) {
    if (!(in > 0) || !(out > 0) || !std::isfinite(in) || !std::isfinite(out)) return nullptr;
    const double ratio = out / in;
    if (!src_is_valid_ratio(ratio)) return nullptr;
    void* state = nullptr;
    if (in != out) {
        int error = 0;
        state = src_new(converterType, 1, &error);
        if (!state) return nullptr;
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(in, out, state));
}

AudioConverter::AudioConverter(double in, double out, void* state) : inputRate_(in), outputRate_(out), state_(state) {}

AudioConverter::~AudioConverter() {
    if (state_) src_delete(static_cast<SRC_STATE*>(state_));
}

uint32_t AudioConverter::outputCapacity(uint32_t inputFrames) const {
    return uint32_t(std::ceil(outputRate_ / inputRate_ * double(inputFrames))) + 1;
}

bool AudioConverter::convert(const float* input, uint32_t frames, std::vector<int16_t>& out) {
    out.clear();
    if (frames == 0) return true;
    if (!state_) {
        out.resize(frames);
        src_float_to_short_array(input, out.data(), int(frames));
        return true;
    }
    scratch_.resize(outputCapacity(frames));
    SRC_DATA data{};
    data.data_in = input;
    data.input_frames = long(frames);
    data.src_ratio = outputRate_ / inputRate_;
    data.end_of_input = 0;
    size_t produced = 0;
    // One call normally takes the whole buffer; should the filter hand out more than the
    // capacity, the rest of the input goes through in a further call instead of being lost.
    for (int pass = 0; pass < 16; ++pass) {
        data.data_out = scratch_.data() + produced;
        data.output_frames = long(scratch_.size() - produced);
        if (src_process(static_cast<SRC_STATE*>(state_), &data) != 0) {
            out.clear();
            return false;
        }
        produced += size_t(data.output_frames_gen);
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames <= 0) break;
        scratch_.resize(scratch_.size() + outputCapacity(uint32_t(data.input_frames)));
    }
    out.resize(produced);
    src_float_to_short_array(scratch_.data(), out.data(), int(produced));
    return true;
}

void AudioConverter::reset() {
    if (state_) src_reset(static_cast<SRC_STATE*>(state_));
}

}  // namespace mb
