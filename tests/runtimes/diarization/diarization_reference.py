#!/usr/bin/env python3
"""Reference speaker diarization of a Nemotron 3 Diarization model in NumPy (float64),
written from the model's published description, for the runtime's tests.

usage: diarization_reference.py MODEL SAMPLES OUT_DIR CHUNK RIGHT FIFO UPDATE [...]
  MODEL    a GGUF file of the model
  SAMPLES  raw little-endian float32 samples at 16 kHz
  then one or more geometries of four numbers (chunk, right context, FIFO, update period)
writes to OUT_DIR (raw float32): features.f32 (M x mel), embeddings.f32 (T x d), block0.f32
(T x d: layer 0 on the normalised embeddings of one call over every row), onecall.f32
(8T x speakers: probabilities of one call over every row), and per geometry g:
chunked{g}.f32 (M x speakers), cache{g}.f32 (the final cache rows x d) and calls{g}.txt
(one "rows cache fifo" line per call).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "parakeet"))
from parakeet_reference import layer_norm, read_gguf, sigmoid  # noqa: E402


def features(x, fb, preemph):
    n = len(x)
    y = np.concatenate([x[:1], x[1:] - preemph * x[:-1]])
    padded = np.concatenate([np.zeros(256), y, np.zeros(256)])
    frames = n // 160 + 1
    window = np.zeros(512)
    window[56:456] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 399)
    index = np.arange(frames)[:, None] * 160 + np.arange(512)[None, :]
    power = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** 2
    mel = np.log(power @ fb.T + 2.0 ** -24)
    mel[n // 160:] = 0.0  # only whole hops are valid
    return mel


def stack(mel, W, up):
    M, F = mel.shape
    T = -(-M // up)
    padded = np.zeros((T * up, F))
    padded[:M] = mel
    return padded.reshape(T, up * F) @ W["encoder.pre_encode.proj.weight"].T


def rope(x, theta_base):
    L, H, hd = x.shape
    half = hd // 2
    inv = theta_base ** (-2.0 * np.arange(half) / hd)
    ang = np.arange(L)[:, None] * inv[None, :]
    c, s = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * c - b * s, b * c + a * s], axis=-1)


def gelu(z):
    from math import erf
    return 0.5 * z * (1.0 + np.vectorize(erf)(z / np.sqrt(2.0)))


def block(x, W, p, H, base):
    L, d = x.shape
    hd = d // H
    g = lambda n: W[p + n]
    y = layer_norm(x, g("norm1.weight"), g("norm1.bias"))
    qkv = y @ g("attn.w_qkv.weight").T
    q = rope(qkv[:, :d].reshape(L, H, hd), base)
    k = rope(qkv[:, d:2 * d].reshape(L, H, hd), base)
    v = qkv[:, 2 * d:].reshape(L, H, hd)
    ctx = np.zeros((L, H, hd))
    for h in range(H):
        s = q[:, h] @ k[:, h].T / np.sqrt(hd)
        s = np.exp(s - s.max(axis=1, keepdims=True))
        s /= s.sum(axis=1, keepdims=True)
        ctx[:, h] = s @ v[:, h]
    x = x + ctx.reshape(L, d) @ g("attn.out_proj.weight").T + g("attn.out_proj.bias")
    y = layer_norm(x, g("norm2.weight"), g("norm2.bias"))
    m = gelu(y @ g("ffn.net.0.weight").T + g("ffn.net.0.bias")) @ g("ffn.net.3.weight").T + g("ffn.net.3.bias")
    return x + m


def network(E, W, hp):
    x = layer_norm(E, W["encoder.embed_norm.weight"], W["encoder.embed_norm.bias"])
    for i in range(hp["layers"]):
        x = block(x, W, "encoder.layers.%d." % i, hp["heads"], hp["base"])
    x = layer_norm(x, W["encoder.final_norm.weight"], W["encoder.final_norm.bias"])
    y = x @ W["encoder_proj.weight"].T + W["encoder_proj.bias"]
    L, h = y.shape
    conv = W["subpixel_upsample.weight"]  # (out, in, 3)
    yp = np.concatenate([np.zeros((1, h)), y, np.zeros((1, h))])
    u = W["subpixel_upsample.bias"] + sum(yp[k:k + L] @ conv[:, :, k].T for k in range(3))
    z = u.reshape(L * hp["up"], h)
    z = np.maximum(z, 0) @ W["head.first_hidden_to_hidden.weight"].T + W["head.first_hidden_to_hidden.bias"]
    logits = np.maximum(z, 0) @ W["head.single_hidden_to_spks.weight"].T + W["head.single_hidden_to_spks.bias"]
    return sigmoid(logits)


def compress(emb, probs, sil_emb, hp):
    N, K = probs.shape
    S, sil = hp["cache"], hp["sil"]
    budget = S // K - sil
    tau = hp["tau"]
    log_sil = np.log(np.maximum(1 - probs, tau)).sum(axis=1, keepdims=True)
    scores = np.log(np.maximum(probs, tau)) - np.log(np.maximum(1 - probs, tau)) + log_sil - np.log(0.5)
    scores[probs <= 0.5] = -np.inf
    for k in range(K):
        if (scores[:, k] > 0).sum() >= int(np.floor(budget * hp["min_pos"])):
            scores[scores[:, k] <= 0, k] = -np.inf
    scores[S:] += hp["latest"]
    for rate, boost in ((hp["strong"], 2 * np.log(2)), (hp["weak"], np.log(2))):
        n = int(np.floor(budget * rate))
        for k in range(K):
            top = np.argsort(-scores[:, k], kind="stable")[:n]
            scores[top, k] += boost
    scores = np.concatenate([scores, np.full((sil, K), np.inf)])
    flat = scores.T.reshape(-1)
    pick = np.argsort(-flat, kind="stable")[:S]
    sentinel = flat.size
    pick = np.sort(np.where(flat[pick] == -np.inf, sentinel, pick))
    rows = np.where(pick == sentinel, N, pick % (N + sil))
    all_emb = np.concatenate([emb, np.repeat(sil_emb[None, :], sil, axis=0)])
    all_probs = np.concatenate([probs, np.zeros((sil, K))])
    return all_emb[rows], all_probs[rows]


def chunked(E, M, W, hp, C, R, F, U, log):
    T, d = E.shape
    up, K = hp["up"], hp["speakers"]
    cache, cache_p, fifo = np.zeros((0, d)), np.zeros((0, K)), np.zeros((0, d))
    compressed = False
    out = []
    for s in range(0, T, C):
        chunk = E[s:min(s + C, T)]
        ahead = E[s + C:min(s + C + R, T)]
        nc, nf, nk = len(cache), len(fifo), len(chunk)
        log.append("%d %d %d" % (nc + nf + nk + len(ahead), nc, nf))
        p = network(np.concatenate([cache, fifo, chunk, ahead]), W, hp)
        out.append(p[up * (nc + nf):up * (nc + nf + nk)])
        P = p.reshape(-1, up, K).mean(axis=1)
        q = np.concatenate([fifo, chunk])
        if len(q) > F:
            pop = min(max(U, len(q) - F), len(q))
            cand = np.concatenate([cache, q[:pop]])
            cand_p = np.concatenate([cache_p if compressed else P[:nc], P[nc:nc + pop]])
            if len(cand) > hp["cache"]:
                cand, cand_p = compress(cand, cand_p, W["learnable_sil_emb"], hp)
                compressed = True
            cache, cache_p = cand, cand_p
            fifo = q[pop:]
        else:
            fifo = q
    return np.concatenate(out)[:M], cache


def main():
    model, samples, out = sys.argv[1:4]
    geometries = [list(map(int, sys.argv[i:i + 4])) for i in range(4, len(sys.argv), 4)]
    meta, W = read_gguf(model)
    e = "sortformer.encoder."
    sc = "sortformer.scoring."
    hp = {
        "layers": meta[e + "n_layers"], "heads": meta[e + "n_heads"], "base": meta[e + "rope_base"],
        "up": meta["sortformer.upsample_factor"], "speakers": meta["sortformer.num_speakers"],
        "cache": meta["sortformer.streaming.spkcache_len"], "sil": meta[sc + "spkcache_sil_frames_per_spk"],
        "tau": meta[sc + "pred_score_threshold"], "latest": meta[sc + "scores_boost_latest"],
        "strong": meta[sc + "strong_boost_rate"], "weak": meta[sc + "weak_boost_rate"],
        "min_pos": meta[sc + "min_pos_scores_rate"],
    }
    x = np.fromfile(samples, "<f4").astype(np.float64)
    mel = features(x, W["preprocessor.fb"], meta["sortformer.preprocessor.preemph"])
    E = stack(mel, W, hp["up"])
    save = lambda name, a: np.asarray(a, "<f4").tofile(os.path.join(out, name))
    save("features.f32", mel)
    save("embeddings.f32", E)
    x0 = layer_norm(E, W["encoder.embed_norm.weight"], W["encoder.embed_norm.bias"])
    save("block0.f32", block(x0, W, "encoder.layers.0.", hp["heads"], hp["base"]))
    save("onecall.f32", network(E, W, hp))
    for g, (C, R, F, U) in enumerate(geometries):
        log = []
        probs, cache = chunked(E, len(mel), W, hp, C, R, F, U, log)
        save("chunked%d.f32" % g, probs)
        save("cache%d.f32" % g, cache)
        with open(os.path.join(out, "calls%d.txt" % g), "w") as f:
            f.write("\n".join(log) + "\n")


if __name__ == "__main__":
    main()
