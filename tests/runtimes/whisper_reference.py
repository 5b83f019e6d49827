#!/usr/bin/env python3
"""Reference forward pass of a Whisper model in NumPy (float64), written from the published
model definition, for the runtime's tests.

usage: whisper_reference.py MODEL SAMPLES TOKENS OUT_DIR
  MODEL    a ggml Whisper file
  SAMPLES  raw little-endian float32 samples at 16 kHz
  TOKENS   comma-separated decoder input tokens
writes to OUT_DIR (raw float32): mel.f32 (n_mels x frames of the whole signal),
encoder.f32 (1500 x n_audio_state for the first 30 s window) and
logits.f32 (len(TOKENS) x n_vocab, the logits after each token).

usage: whisper_reference.py --greedy MODEL SAMPLES PROMPT STEPS OUT_FILE [--bf16-encoder]
  decodes the first 30 s window greedily from PROMPT (comma-separated) for at most STEPS
  tokens under the timestamp rules below, and writes one line per step to OUT_FILE:
  "token gap scale margin" - the chosen token, the gap between the two best filtered
  logits, the largest raw logit magnitude and, where the timestamp-probability rule
  was weighed, how far it was from deciding the other way (else "inf").
  --bf16-encoder rounds both factors of every encoder product to bfloat16 first.
  The raw logits of every step go to OUT_FILE.logits.f32 (steps x n_vocab float32).
"""
import math
import mmap
import os
import struct
import sys

# One thread: the decoder's many small products lose more to hand-overs than they gain,
# and the tests run other work beside it (set OPENBLAS_NUM_THREADS to override).
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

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


class Tensors(dict):
    """The tensors of a mapped model file, each converted to float64 when first read. The
    encoder blocks' weights are converted again at every use rather than kept: the
    largest models would not fit in memory as float64."""

    def __init__(self, data, specs):
        super().__init__()
        self.data, self.specs = data, specs

    def __missing__(self, name):
        type_id, off, size, ne = self.specs[name]
        count = int(np.prod(ne))
        values = dequantize(type_id, self.data[off:off + size], count)
        values = values.reshape(list(reversed(ne)))  # slowest-varying first, as in the definition
        if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
            values = values.reshape(-1)
        if not name.startswith("encoder.blocks."):
            self[name] = values
        return values


def read_model(path):
    with open(path, "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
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
    specs = {}
    while off < len(data):
        n_dims, name_len, type_id = i32(), i32(), i32()
        ne = [i32() for _ in range(n_dims)]
        name = data[off:off + name_len].decode()
        off += name_len
        count = int(np.prod(ne))
        size = count * 4 if type_id == 0 else count * 2 if type_id == 1 else count // 32 * BLOCK[type_id]
        specs[name] = (type_id, off, size, ne)
        off += size
    return hp, filters, Tensors(data, specs)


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


def erf(z):
    # The Maclaurin series below |z| = 3 (about 1e-13 absolute after cancellation), the
    # continued fraction of erfc from there to 6; beyond 6, erf is 1 to double precision.
    a = np.abs(z)
    out = np.ones_like(a)
    small = a < 3.0
    s = a[small]
    z2 = s * s
    series = np.zeros_like(s)
    z2 = -z2
    for n in range(52, -1, -1):
        series *= z2
        series += 1.0 / (math.factorial(n) * (2 * n + 1))
    out[small] = series * s * (2.0 / math.sqrt(math.pi))
    mid = (a >= 3.0) & (a < 6.0)
    m = a[mid]
    fraction = np.zeros_like(m)
    for n in range(120, 0, -1):
        fraction = (n / 2.0) / (m + fraction)
    out[mid] = 1.0 - np.exp(-m * m) / math.sqrt(math.pi) / (m + fraction)
    return np.sign(z) * out


def gelu(x):
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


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


def bf16(x):
    # Round to nearest even at 8 bits of mantissa, as the tile products do.
    u = x.astype(np.float32).view(np.uint32).astype(np.uint64)
    u = (u + 0x7FFF + ((u >> 16) & 1)) & 0xFFFF0000
    return u.astype(np.uint32).view(np.float32).astype(np.float64)


def exact(x, w):
    return x @ w.T


def rounded(x, w):
    return bf16(x) @ bf16(w).T


def attention(t, prefix, x, xa, n_head, causal, product=exact, kv=None):
    q = product(x, t[prefix + ".query.weight"]) + t[prefix + ".query.bias"]
    if kv is None:
        kv = cross_kv(t, prefix, xa, product)
    k, v = kv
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
    return product(out, t[prefix + ".out.weight"]) + t[prefix + ".out.bias"]


def cross_kv(t, prefix, xa, product=exact):
    return (product(xa, t[prefix + ".key.weight"]),
            product(xa, t[prefix + ".value.weight"]) + t[prefix + ".value.bias"])


def mlp(t, prefix, x, product=exact):
    h = gelu(product(x, t[prefix + ".mlp.0.weight"]) + t[prefix + ".mlp.0.bias"])
    return product(h, t[prefix + ".mlp.2.weight"]) + t[prefix + ".mlp.2.bias"]


def encoder(hp, t, mel_window, product=exact):
    x = gelu(conv1d(mel_window, t["encoder.conv1.weight"], t["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"], 2)).T
    x = x + t["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = "encoder.blocks.%d" % i
        h = layer_norm(x, t[p + ".attn_ln.weight"], t[p + ".attn_ln.bias"])
        x = x + attention(t, p + ".attn", h, h, hp["n_audio_head"], False, product)
        x = x + mlp(t, p, layer_norm(x, t[p + ".mlp_ln.weight"], t[p + ".mlp_ln.bias"]), product)
    return layer_norm(x, t["encoder.ln_post.weight"], t["encoder.ln_post.bias"])


def decoder(hp, t, tokens, xa, cross=None, last_only=False):
    emb = t["decoder.token_embedding.weight"]
    x = emb[tokens] + t["decoder.positional_embedding"][: len(tokens)]
    for i in range(hp["n_text_layer"]):
        p = "decoder.blocks.%d" % i
        h = layer_norm(x, t[p + ".attn_ln.weight"], t[p + ".attn_ln.bias"])
        x = x + attention(t, p + ".attn", h, h, hp["n_text_head"], True)
        h = layer_norm(x, t[p + ".cross_attn_ln.weight"], t[p + ".cross_attn_ln.bias"])
        x = x + attention(t, p + ".cross_attn", h, xa, hp["n_text_head"], False, kv=cross[i] if cross else None)
        x = x + mlp(t, p, layer_norm(x, t[p + ".mlp_ln.weight"], t[p + ".mlp_ln.bias"]))
    if last_only:
        x = x[-1:]
    x = layer_norm(x, t["decoder.ln.weight"], t["decoder.ln.bias"])
    return x @ emb.T  # the output projection is the token embedding


def special_tokens(n_vocab):
    if n_vocab == 51864:
        eot, translate = 50256, 50357
    else:
        eot, translate = 50257, 50259 + (n_vocab - 50259 - 6 - 1501)
    return eot, translate + 6  # end-of-text, first timestamp


def log_sum_exp(v):
    m = v.max()
    return -np.inf if m == -np.inf else m + math.log(np.exp(v - m).sum())


def timestamp_rules(logits, sampled, eot, tb):
    """Filters one step's logits; returns them and the margin of the timestamp-probability rule."""
    l = logits.copy()
    l[eot + 1:tb] = -np.inf  # special tokens other than end-of-text
    last_ts = len(sampled) >= 1 and sampled[-1] >= tb
    penultimate_ts = len(sampled) < 2 or sampled[-2] >= tb
    if last_ts:
        if penultimate_ts:
            l[tb:] = -np.inf  # after a pair (or a first timestamp) comes text
        else:
            l[:eot] = -np.inf  # a timestamp after text is closed by another or the end
    stamps = [v for v in sampled if v >= tb]
    if stamps:
        l[tb:stamps[-1]] = -np.inf  # never back (repeating the last one is allowed)
    norm = log_sum_exp(l)
    ts_logprob = log_sum_exp(l[tb:]) - norm
    text_logprob = l[:tb].max() - norm
    margin = abs(ts_logprob - text_logprob) if np.isfinite(ts_logprob) and np.isfinite(text_logprob) else np.inf
    if ts_logprob > text_logprob:
        l[:tb] = -np.inf
    return l, margin


def greedy(hp, t, xa, prompt, steps, window_seconds):
    eot, tb = special_tokens(hp["n_vocab"])
    cross = [cross_kv(t, "decoder.blocks.%d.cross_attn" % i, xa) for i in range(hp["n_text_layer"])]
    sampled, lines, raw = [], [], []
    for _ in range(steps):
        logits = decoder(hp, t, prompt + sampled, xa, cross, last_only=True)[0]
        raw.append(logits.astype("<f4"))
        scale = np.abs(logits).max()
        l, margin = timestamp_rules(logits, sampled, eot, tb)
        order = np.argsort(-l, kind="stable")
        token = int(order[0])
        gap = l[order[0]] - l[order[1]] if np.isfinite(l[order[1]]) else np.inf
        lines.append("%d %.9g %.9g %.9g" % (token, gap, scale, margin))
        if token == eot:
            break
        sampled.append(token)
        if token >= tb and (token - tb) * 0.02 > window_seconds:
            break  # a timestamp past the audio ends the window
    return lines, np.array(raw)


def main():
    if sys.argv[1] == "--greedy":
        model, samples_path, prompt_text, steps, out_file = sys.argv[2:7]
        product = rounded if "--bf16-encoder" in sys.argv[7:] else exact
        hp, filters, t = read_model(model)
        samples = np.fromfile(samples_path, dtype="<f4")
        window = log_mel(samples, filters)[:, :3000]
        xa = encoder(hp, t, window, product)
        window_seconds = min(3000, len(samples) // 160) * 0.01
        lines, raw = greedy(hp, t, xa, [int(v) for v in prompt_text.split(",")], int(steps), window_seconds)
        with open(out_file, "w") as f:
            f.write("\n".join(lines) + "\n")
        raw.tofile(out_file + ".logits.f32")
        return
    model, samples_path, tokens_text, out_dir = sys.argv[1:5]
    hp, filters, t = read_model(model)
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
