#!/usr/bin/env python3
"""Reference forward pass of a Parakeet TDT model in NumPy, written from the model's
published description, for the runtime's tests.

usage: parakeet_reference.py MODEL SAMPLES OUT_DIR
  MODEL    a GGUF Parakeet TDT file
  SAMPLES  raw little-endian float32 samples at 16 kHz
writes to OUT_DIR (raw float32 unless noted): features.f32 (L x bins), subsampled.f32
(T x d), block0.f32 (T x d, after the first block), encoded.f32 (T x d), pred0.f32 (the
projected predictor output at the start state), joint0.f32 (logits at frame 0 from the
start state), and tokens.txt (one "id frame duration" line per emitted token).
"""
import os
import struct
import sys

import numpy as np


def read_gguf(path):
    raw = open(path, "rb").read()
    pos = 0

    def take(fmt):
        nonlocal pos
        v = struct.unpack_from("<" + fmt, raw, pos)
        pos += struct.calcsize("<" + fmt)
        return v[0]

    def string():
        nonlocal pos
        n = take("Q")
        s = raw[pos:pos + n].decode("utf-8")
        pos += n
        return s

    scalar = {0: "B", 1: "b", 2: "H", 3: "h", 4: "I", 5: "i", 6: "f", 7: "?", 10: "Q", 11: "q", 12: "d"}

    def value(t):
        if t == 8:
            return string()
        if t == 9:
            et = take("I")
            n = take("Q")
            return [value(et) for _ in range(n)]
        return take(scalar[t])

    assert raw[:4] == b"GGUF"
    pos = 4
    take("I")
    n_tensors = take("Q")
    n_kv = take("Q")
    meta = {}
    for _ in range(n_kv):
        k = string()
        meta[k] = value(take("I"))
    infos = []
    for _ in range(n_tensors):
        name = string()
        nd = take("I")
        ne = [take("Q") for _ in range(nd)]
        t = take("I")
        off = take("Q")
        infos.append((name, ne, t, off))
    start = (pos + 31) // 32 * 32
    tensors = {}
    for name, ne, t, off in infos:
        count = int(np.prod(ne))
        p = start + off
        if t == 0:
            a = np.frombuffer(raw, "<f4", count, p).astype(np.float64)
        elif t == 1:
            a = np.frombuffer(raw, "<f2", count, p).astype(np.float64)
        elif t == 8:
            blocks = np.frombuffer(raw, np.uint8, count // 32 * 34, p).reshape(-1, 34)
            d = blocks[:, :2].copy().view("<f2").astype(np.float64)
            q = blocks[:, 2:].copy().view(np.int8).astype(np.float64)
            a = (q * d).reshape(-1)
        else:
            raise ValueError(t)
        tensors[name] = a.reshape(list(reversed(ne)))  # PyTorch order
    return meta, tensors


def features(x, fb, preemph):
    n = len(x)
    y = np.concatenate([x[:1], x[1:] - preemph * x[:-1]])
    padded = np.concatenate([np.zeros(256), y, np.zeros(256)])
    F = 1 + n // 160
    j = np.arange(400)
    w = 0.5 - 0.5 * np.cos(2 * np.pi * j / 399)
    win = np.zeros(512)
    win[56:456] = w
    frames = np.stack([padded[160 * t:160 * t + 512] * win for t in range(F)])
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    logmel = np.log(power @ fb.T + 2.0 ** -24)
    L = n // 160
    v = logmel[:L]
    mu = v.mean(axis=0)
    sd = np.sqrt(((v - mu) ** 2).sum(axis=0) / (L - 1))
    return (v - mu) / (sd + 1e-5)


def conv2d_s2(x, w, b, groups):
    # x: (C_in, H, W); w: (C_out, C_in/groups, 3, 3); stride 2, padding 1
    cin, H, W = x.shape
    cout = w.shape[0]
    Ho, Wo = (H + 1) // 2, (W + 1) // 2
    xp = np.zeros((cin, H + 2, W + 2))
    xp[:, 1:H + 1, 1:W + 1] = x
    out = np.zeros((cout, Ho, Wo))
    for a in range(3):
        for c in range(3):
            patch = xp[:, a:a + 2 * Ho:2, c:c + 2 * Wo:2]
            if groups == 1:
                out += np.einsum("oi,ihw->ohw", w[:, :, a, c], patch)
            else:
                out += w[:, 0, a, c][:, None, None] * patch
    return out + b[:, None, None]


def layer_norm(x, w, b):
    mu = x.mean(axis=-1, keepdims=True)
    var = ((x - mu) ** 2).mean(axis=-1, keepdims=True)
    return (x - mu) / np.sqrt(var + 1e-5) * w + b


def silu(x):
    return x / (1 + np.exp(-x))


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def rel_pe(T, d):
    r = np.arange(T - 1, -T, -1, dtype=np.float64)
    m = np.arange(d // 2)
    omega = np.exp(-2 * m * np.log(10000.0) / d)
    pe = np.zeros((2 * T - 1, d))
    pe[:, 0::2] = np.sin(r[:, None] * omega)
    pe[:, 1::2] = np.cos(r[:, None] * omega)
    return pe


def block(x, W, p, H):
    T, d = x.shape
    hd = d // H
    g = lambda n: W[p + n]
    x = x + 0.5 * (silu(layer_norm(x, g("norm_feed_forward1.weight"), g("norm_feed_forward1.bias"))
                        @ g("feed_forward1.linear1.weight").T) @ g("feed_forward1.linear2.weight").T)
    y = layer_norm(x, g("norm_self_att.weight"), g("norm_self_att.bias"))
    q = (y @ g("self_attn.linear_q.weight").T).reshape(T, H, hd)
    k = (y @ g("self_attn.linear_k.weight").T).reshape(T, H, hd)
    v = (y @ g("self_attn.linear_v.weight").T).reshape(T, H, hd)
    pos = (rel_pe(T, d) @ g("self_attn.linear_pos.weight").T).reshape(2 * T - 1, H, hd)
    u, vb = g("self_attn.pos_bias_u"), g("self_attn.pos_bias_v")
    ctx = np.zeros((T, H, hd))
    for h in range(H):
        content = (q[:, h] + u[h]) @ k[:, h].T
        B = (q[:, h] + vb[h]) @ pos[:, h].T  # column c <-> r = T-1-c
        i = np.arange(T)[:, None]
        j = np.arange(T)[None, :]
        s = (content + B[i, T - 1 - i + j]) / np.sqrt(hd)
        s = np.exp(s - s.max(axis=1, keepdims=True))
        s /= s.sum(axis=1, keepdims=True)
        ctx[:, h] = s @ v[:, h]
    x = x + ctx.reshape(T, d) @ g("self_attn.linear_out.weight").T
    y = layer_norm(x, g("norm_conv.weight"), g("norm_conv.bias"))
    a = y @ g("conv.pointwise_conv1.weight").T
    glu = a[:, :d] * sigmoid(a[:, d:])
    kw = g("conv.depthwise_conv.weight")[:, 0, :]  # (d, K)
    K = kw.shape[1]
    gp = np.concatenate([np.zeros((K // 2, d)), glu, np.zeros((K // 2, d))])
    z = sum(gp[t:t + T] * kw[:, t] for t in range(K))
    z = (z - g("conv.batch_norm.running_mean")) / np.sqrt(g("conv.batch_norm.running_var") + 1e-5) \
        * g("conv.batch_norm.weight") + g("conv.batch_norm.bias")
    x = x + silu(z) @ g("conv.pointwise_conv2.weight").T
    x = x + 0.5 * (silu(layer_norm(x, g("norm_feed_forward2.weight"), g("norm_feed_forward2.bias"))
                        @ g("feed_forward2.linear1.weight").T) @ g("feed_forward2.linear2.weight").T)
    return layer_norm(x, g("norm_out.weight"), g("norm_out.bias"))


def main():
    model, samples_path, out = sys.argv[1:4]
    meta, W = read_gguf(model)
    x = np.fromfile(samples_path, "<f4").astype(np.float64)
    feats = features(x, W["preprocessor.fb"], meta["asr.preprocessor.preemph"])
    save = lambda name, a: np.asarray(a, "<f4").tofile(os.path.join(out, name))
    save("features.f32", feats)

    pre = "encoder.pre_encode."
    s = feats[None]
    s = np.maximum(conv2d_s2(s, W[pre + "conv.0.weight"], W[pre + "conv.0.bias"], 1), 0)
    s = conv2d_s2(s, W[pre + "conv.2.weight"], W[pre + "conv.2.bias"], s.shape[0])
    s = np.maximum(np.einsum("oi,ihw->ohw", W[pre + "conv.3.weight"][:, :, 0, 0], s) + W[pre + "conv.3.bias"][:, None, None], 0)
    s = conv2d_s2(s, W[pre + "conv.5.weight"], W[pre + "conv.5.bias"], s.shape[0])
    s = np.maximum(np.einsum("oi,ihw->ohw", W[pre + "conv.6.weight"][:, :, 0, 0], s) + W[pre + "conv.6.bias"][:, None, None], 0)
    C, T, F = s.shape
    u = s.transpose(1, 0, 2).reshape(T, C * F)
    h = u @ W[pre + "out.weight"].T + W[pre + "out.bias"]
    if meta["asr.encoder.xscaling"]:
        h = h * np.sqrt(h.shape[1])
    save("subsampled.f32", h)
    H = meta["asr.encoder.n_heads"]
    for n in range(meta["asr.encoder.n_layers"]):
        h = block(h, W, "encoder.layers.%d." % n, H)
        if n == 0:
            save("block0.f32", h)
    save("encoded.f32", h)

    layers = meta["asr.rnnt.pred_num_layers"]
    hidden = meta["asr.rnnt.pred_hidden"]
    lstm = "decoder.prediction.dec_rnn.lstm."

    def step(state, inp):
        hs, cs = state
        nh, nc = [], []
        for l in range(layers):
            gates = W[lstm + "ih_l%d.weight" % l] @ inp + W[lstm + "ih_l%d.bias" % l] \
                + W[lstm + "hh_l%d.weight" % l] @ hs[l] + W[lstm + "hh_l%d.bias" % l]
            i, f, gg, o = np.split(gates, 4)
            c = sigmoid(f) * cs[l] + sigmoid(i) * np.tanh(gg)
            hh = sigmoid(o) * np.tanh(c)
            nh.append(hh)
            nc.append(c)
            inp = hh
        p = W["joint.pred.weight"] @ nh[-1] + W["joint.pred.bias"]
        return (nh, nc), p

    zero = [np.zeros(hidden) for _ in range(layers)]
    state, p = step((zero, list(zero)), np.zeros(meta["asr.rnnt.pred_embed_dim"]))
    save("pred0.f32", p)
    enc = h @ W["joint.enc.weight"].T + W["joint.enc.bias"]
    V = meta["asr.rnnt.vocab_size"]
    blank = meta["asr.rnnt.blank_id"]
    durations = meta["asr.tdt.durations"]
    max_symbols = meta["asr.rnnt.max_symbols_per_step"]

    def joint(t, p):
        return W["joint.joint_net.2.weight"] @ np.maximum(enc[t] + p, 0) + W["joint.joint_net.2.bias"]

    save("joint0.f32", joint(0, p))
    lines = []
    t = same = 0
    while t < T:
        logits = joint(t, p)
        k = int(np.argmax(logits[:V]))
        d = durations[int(np.argmax(logits[V:]))]
        if k == blank:
            t += max(d, 1)
            same = 0
            continue
        lines.append("%d %d %d" % (k, t, d))
        state, p = step(state, W["decoder.prediction.embed.weight"][k])
        same += 1
        if d > 0:
            t += d
            same = 0
        elif same >= max_symbols:
            t += 1
            same = 0
    with open(os.path.join(out, "tokens.txt"), "w") as f:
        f.write("\n".join(lines) + ("\n" if lines else ""))


if __name__ == "__main__":
    main()
