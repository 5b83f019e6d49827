#pragma once

#include <cstdint>

namespace mb {

// What the decoding rules need of a model: encode the window at a mel frame, then
// feed tokens one at a time and read the logits. Tests stand in crafted logits.
class WhisperDecoderBackend {
public:
    virtual ~WhisperDecoderBackend() = default;
    virtual void encodeWindow(int64_t startFrame) = 0;
    virtual void resetDecoder() = 0;
    // n_vocab logits after the token (valid until the next call) or nullptr when not wanted.
    virtual const float* decode(int32_t token, bool wantLogits) = 0;
};

}  // namespace mb
