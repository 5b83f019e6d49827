#!/usr/bin/env python3
"""Reference forward pass of a Whisper model in NumPy, written from the published
model definition, for the runtime's tests.

usage: whisper_reference.py MODEL SAMPLES TOKENS OUT_DIR
  MODEL    a ggml Whisper file
  SAMPLES  raw little-endian float32 samples at 16 kHz
  TOKENS   comma-separated decoder input tokens
writes to OUT_DIR (raw float32): mel.f32 (n_mels x frames of the whole signal),
encoder.f32 (1500 x n_audio_state for the first 30 s window) and
logits.f32 (len(TOKENS) x n_vocab, the logits after each token).
"""
import math
import os
import struct
import sys

import numpy as np

BLOCK = {2: 18, 3: 20, 6: 22, 7: 24, 8: 34}


def half(buf):
    return np.frombuffer(buf, dtype="<f2").astype(np.float64)


def dequantize(type_id, raw, count):
    if type_id == 0:
        return np.frombuffer(raw, dtype="<f4").astype(np.float64)
    if type_id == 1:
        return half(raw)
    blocks = np.frombuffer(raw, dtype=np.uint8).reshape(count // 32, BLOCK[type_id])
    d = half(blocks[:, 0:2].tobytes())[:, None]
    if type_id in (3, 7):
        m = half(blocks[:, 2:4].tobytes())[:, None]
    if type_id in (2, 3):
        qs = blocks[:, 2:18] if type_id == 2 else blocks[:, 4:20]
        levels = np.concatenate([qs & 0x0F, qs >> 4], axis=1).astype(np.float64)
        return ((levels - 8) * d if type_id == 2 else levels * d + m).reshape(-1)
    if type_id in (6, 7):
        start = 2 if type_id == 6 else 4
        qh = blocks[:, start:start + 4].copy().view("<u4")[:, 0].astype(np.uint64)
        qs = blocks[:, start + 4:start + 20]
        bits = ((qh[:, None] >> np.arange(32, dtype=np.uint64)[None, :]) & 1).astype(np.int64)
        levels = np.concatenate([qs & 0x0F, qs >> 4], axis=1).astype(np.int64) | (bits << 4)
        levels = levels.astype(np.float64)
        return ((levels - 16) * d if type_id == 6 else levels * d + m).reshape(-1)
    if type_id == 8:
        q = blocks[:, 2:34].copy().view(np.int8).astype(np.float64)
        return (q * d).reshape(-1)
    raise ValueError("unknown type %d" % type_id)


def read_model(path):
    data = open(path, "rb").read()
    off = 0

    def i32():
        nonlocal off
        v = struct.unpack_from("<i", data, off)[0]
        off += 4
        return v

    assert i32() == 0x67676D6C
    names = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
             "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
    hp = {n: i32() for n in names}
    n_mel, n_fft = i32(), i32()
    filters = np.frombuffer(data, dtype="<f4", count=n_mel * n_fft, offset=off).astype(np.float64).reshape(n_mel, n_fft)
    off += 4 * n_mel * n_fft
    for _ in range(i32()):
        length = i32()
        off += length
    tensors = {}
    while off < len(data):
        n_dims, name_len, type_id = i32(), i32(), i32()
        ne = [i32() for _ in range(n_dims)]
        name = data[off:off + name_len].decode()
        off += name_len
        count = int(np.prod(ne))
        size = count * 4 if type_id == 0 else count * 2 if type_id == 1 else count // 32 * BLOCK[type_id]
        values = dequantize(type_id, data[off:off + size], count)
        off += size
        tensors[name] = values.reshape(list(reversed(ne)))  # slowest-varying first, as in the definition
    return hp, filters, tensors


def log_mel(samples, filters):
    n_fft, hop = 400, 160
    audio = np.concatenate([samples.astype(np.float64), np.zeros(16000 * 30)])
    padded = np.pad(audio, (n_fft // 2, n_fft // 2), mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)  # periodic Hann
    frames = 1 + (len(padded) - n_fft) // hop
    idx = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    spectrum = np.fft.rfft(padded[idx] * window, axis=1)
    power = np.abs(spectrum[:-1]) ** 2  # the last frame is dropped
    mel = filters @ power.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


_erf = np.frompyfunc(math.erf, 1, 1)


def gelu(x):
    return 0.5 * x * (1.0 + _erf(x / math.sqrt(2.0)).astype(np.float64))


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def conv1d(x, w, b, stride):
    # x: (in, time), w: (out, in, 3), padding 1.
    xp = np.pad(x, ((0, 0), (1, 1)))
    t_out = (x.shape[1] + 2 - 3) // stride + 1
    out = np.zeros((w.shape[0], t_out))
    for k in range(3):
        out += w[:, :, k] @ xp[:, k:k + stride * (t_out - 1) + 1:stride]
    return out + b.reshape(-1, 1)


def attention(t, prefix, x, xa, n_head, causal):
    q = x @ t[prefix + ".query.weight"].T + t[prefix + ".query.bias"]
    k = xa @ t[prefix + ".key.weight"].T
    v = xa @ t[prefix + ".value.weight"].T + t[prefix + ".value.bias"]
    n_state = q.shape[1]
    d = n_state // n_head
    out = np.zeros_like(q)
    for h in range(n_head):
        s = slice(h * d, (h + 1) * d)
        scores = (q[:, s] @ k[:, s].T) / math.sqrt(d)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        scores = np.exp(scores - scores.max(axis=1, keepdims=True))
        scores /= scores.sum(axis=1, keepdims=True)
        out[:, s] = scores @ v[:, s]
    return out @ t[prefix + ".out.weight"].T + t[prefix + ".out.bias"]


def mlp(t, prefix, x):
    h = gelu(x @ t[prefix + ".mlp.0.weight"].T + t[prefix + ".mlp.0.bias"])
    return h @ t[prefix + ".mlp.2.weight"].T + t[prefix + ".mlp.2.bias"]


def encoder(hp, t, mel_window):
    x = gelu(conv1d(mel_window, t["encoder.conv1.weight"], t["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"], 2)).T
    x = x + t["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = "encoder.blocks.%d" % i
        h = layer_norm(x, t[p + ".attn_ln.weight"], t[p + ".attn_ln.bias"])
        x = x + attention(t, p + ".attn", h, h, hp["n_audio_head"], False)
        x = x + mlp(t, p, layer_norm(x, t[p + ".mlp_ln.weight"], t[p + ".mlp_ln.bias"]))
    return layer_norm(x, t["encoder.ln_post.weight"], t["encoder.ln_post.bias"])


def decoder(hp, t, tokens, xa):
    emb = t["decoder.token_embedding.weight"]
    x = emb[tokens] + t["decoder.positional_embedding"][: len(tokens)]
    for i in range(hp["n_text_layer"]):
        p = "decoder.blocks.%d" % i
        h = layer_norm(x, t[p + ".attn_ln.weight"], t[p + ".attn_ln.bias"])
        x = x + attention(t, p + ".attn", h, h, hp["n_text_head"], True)
        h = layer_norm(x, t[p + ".cross_attn_ln.weight"], t[p + ".cross_attn_ln.bias"])
        x = x + attention(t, p + ".cross_attn", h, xa, hp["n_text_head"], False)
        x = x + mlp(t, p, layer_norm(x, t[p + ".mlp_ln.weight"], t[p + ".mlp_ln.bias"]))
    x = layer_norm(x, t["decoder.ln.weight"], t["decoder.ln.bias"])
    return x @ emb.T  # the output projection is the token embedding


def main():
    model, samples_path, tokens_text, out_dir = sys.argv[1:5]
    hp, filters, t = read_model(model)
    for name in ("encoder.conv1.bias", "encoder.conv2.bias"):
        t[name] = t[name].reshape(-1)
    samples = np.fromfile(samples_path, dtype="<f4")
    mel = log_mel(samples, filters)
    mel.astype("<f4").tofile(os.path.join(out_dir, "mel.f32"))
    window = mel[:, :3000]
    xa = encoder(hp, t, window)
    xa.astype("<f4").tofile(os.path.join(out_dir, "encoder.f32"))
    tokens = [int(v) for v in tokens_text.split(",")]
    decoder(hp, t, tokens, xa).astype("<f4").tofile(os.path.join(out_dir, "logits.f32"))


if __name__ == "__main__":
    main()
