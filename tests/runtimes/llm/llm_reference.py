#!/usr/bin/env python3
"""Independent float64 forward pass of the Qwen3.5 and Gemma 3 text models of an MLX 4-bit
snapshot, one token at a time (the recurrent form of the Gated DeltaNet).

usage: llm_reference.py SNAPSHOT_DIR TOKENS(comma-separated) GENERATE OUT_DIR
writes OUT_DIR/logits.f32 (every prompt position's logits), tokens.txt (the greedy
continuation), steps.f32 (the logits after each of those tokens), state.f32 (the first linear-attention layer's state after the prompt)."""
import json
import os
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    n = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + n])
    out = {}
    for name, t in header.items():
        if name == "__metadata__":
            continue
        b, e = t["data_offsets"]
        raw = data[8 + n + b:8 + n + e]
        dt = t["dtype"]
        if dt == "BF16":
            a = (np.frombuffer(raw, dtype=np.uint16).astype(np.uint32) << 16).view(np.float32)
        elif dt == "F32":
            a = np.frombuffer(raw, dtype=np.float32)
        elif dt == "U32":
            a = np.frombuffer(raw, dtype=np.uint32)
        else:
            raise ValueError(dt)
        out[name] = a.reshape(t["shape"])
    return out


def load(folder):
    index = os.path.join(folder, "model.safetensors.index.json")
    files = sorted(set(json.load(open(index))["weight_map"].values())) if os.path.exists(index) else ["model.safetensors"]
    tensors = {}
    for f in files:
        tensors.update(read_safetensors(os.path.join(folder, f)))
    return tensors


def dequant(t, base):
    w = t[base + ".weight"]
    rows = w.shape[0]
    shifts = np.arange(8, dtype=np.uint32) * 4
    codes = ((w[:, :, None] >> shifts) & 15).reshape(rows, -1).astype(np.float64)
    s = np.repeat(t[base + ".scales"].astype(np.float64), 64, axis=1)
    b = np.repeat(t[base + ".biases"].astype(np.float64), 64, axis=1)
    return s * codes + b


def rms(x, w, eps):
    return x / np.sqrt(np.mean(x * x) + eps) * w


def rope(x, dims, pos, theta):
    half = dims // 2
    inv = theta ** (-2.0 * np.arange(half) / dims)
    ang = pos * inv
    c, s = np.cos(ang), np.sin(ang)
    y = x.copy()
    a, b = x[:half], x[half:dims]
    y[:half] = a * c - b * s
    y[half:dims] = b * c + a * s
    return y


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def main():
    folder, tokens, generate, out = sys.argv[1], [int(v) for v in sys.argv[2].split(",")], int(sys.argv[3]), sys.argv[4]
    top = json.load(open(os.path.join(folder, "config.json")))
    c = top.get("text_config", top)
    t = load(folder)
    P = "language_model."
    qwen = c["model_type"].startswith("qwen3_5")
    D, H, KV, hd = c["hidden_size"], c["num_attention_heads"], c["num_key_value_heads"], c["head_dim"]
    eps = c["rms_norm_eps"]
    kinds = c["layer_types"]
    shift = 0.0 if qwen else 1.0
    E = dequant(t, P + "model.embed_tokens")
    Wout = E if c["tie_word_embeddings"] else dequant(t, P + "lm_head")
    norm = lambda name: t[P + name].astype(np.float64) + shift
    layers = []
    for i in range(c["num_hidden_layers"]):
        p = "model.layers.%d." % i
        L = {"kind": kinds[i], "in": norm(p + "input_layernorm.weight"), "post": norm(p + "post_attention_layernorm.weight"),
             "gate": dequant(t, P + p + "mlp.gate_proj"), "up": dequant(t, P + p + "mlp.up_proj"),
             "down": dequant(t, P + p + "mlp.down_proj")}
        if not qwen:
            L["preff"] = norm(p + "pre_feedforward_layernorm.weight")
            L["postff"] = norm(p + "post_feedforward_layernorm.weight")
        if kinds[i] == "linear_attention":
            for k in ("in_proj_qkv", "in_proj_z", "in_proj_b", "in_proj_a", "out_proj"):
                L[k] = dequant(t, P + p + "linear_attn." + k)
            L["conv"] = t[P + p + "linear_attn.conv1d.weight"].astype(np.float64)[:, :, 0]
            L["dt"] = t[P + p + "linear_attn.dt_bias"].astype(np.float64)
            L["A"] = t[P + p + "linear_attn.A_log"].astype(np.float64)
            L["gn"] = t[P + p + "linear_attn.norm.weight"].astype(np.float64)
        else:
            for k in ("q_proj", "k_proj", "v_proj", "o_proj"):
                L[k] = dequant(t, P + p + "self_attn." + k)
            L["qn"] = norm(p + "self_attn.q_norm.weight")
            L["kn"] = norm(p + "self_attn.k_norm.weight")
        layers.append(L)
    finaln = norm("model.norm.weight")

    if qwen:
        Hk, Hv, Dk, Dv, K = (c["linear_num_key_heads"], c["linear_num_value_heads"], c["linear_key_head_dim"],
                             c["linear_value_head_dim"], c["linear_conv_kernel_dim"])
        rp = c["rope_parameters"]
        theta, rot = rp["rope_theta"], int(round(rp["partial_rotary_factor"] * hd))
        scale = hd ** -0.5
    else:
        rot = hd
        scale = c["query_pre_attn_scalar"] ** -0.5
        window = c["sliding_window"]
        # sqrt(hidden) rounded to bfloat16, as the model computes it.
        u = int(np.array([np.sqrt(D)], dtype=np.float32).view(np.uint32)[0])
        u = (u + 0x7FFF + ((u >> 16) & 1)) & 0xFFFF0000
        embed_scale = float(np.array([u], dtype=np.uint32).view(np.float32)[0])

    cache = [dict(k=[], v=[], conv=None, S=None) for _ in layers]

    def step(tok, pos):
        h = E[tok].copy()
        if not qwen:
            h = h * embed_scale
        for i, L in enumerate(layers):
            x = rms(h, L["in"], eps)
            st = cache[i]
            if L["kind"] == "linear_attention":
                u_ = L["in_proj_qkv"] @ x
                z = (L["in_proj_z"] @ x).reshape(Hv, Dv)
                b = L["in_proj_b"] @ x
                a = L["in_proj_a"] @ x
                if st["conv"] is None:
                    st["conv"] = np.zeros((K - 1, u_.shape[0]))
                    st["S"] = np.zeros((Hv, Dk, Dv))
                win = np.vstack([st["conv"], u_[None, :]])
                y = np.sum(win.T * L["conv"], axis=1)
                st["conv"] = win[1:]
                y = y * sigmoid(y)
                kd = Hk * Dk
                q = y[:kd].reshape(Hk, Dk)
                k = y[kd:2 * kd].reshape(Hk, Dk)
                v = y[2 * kd:].reshape(Hv, Dv)
                q = q / np.sqrt(np.sum(q * q, axis=1, keepdims=True) + 1e-6) / np.sqrt(Dk)
                k = k / np.sqrt(np.sum(k * k, axis=1, keepdims=True) + 1e-6)
                beta = sigmoid(b)
                g = -np.exp(L["A"]) * np.log1p(np.exp(a + L["dt"]))
                alpha = np.exp(g)
                o = np.zeros((Hv, Dv))
                r = Hv // Hk
                for hh in range(Hv):
                    S = st["S"][hh] * alpha[hh]
                    kk, qq = k[hh // r], q[hh // r]
                    m = S.T @ kk
                    d = beta[hh] * (v[hh] - m)
                    S = S + np.outer(kk, d)
                    st["S"][hh] = S
                    oo = S.T @ qq
                    o[hh] = rms(oo, L["gn"], eps) * (z[hh] * sigmoid(z[hh]))
                res = L["out_proj"] @ o.reshape(-1)
            else:
                sliding = L["kind"] == "sliding_attention"
                if qwen:
                    qg = (L["q_proj"] @ x).reshape(H, 2, hd)
                    q, gate = qg[:, 0], qg[:, 1]
                    th, pp = theta, pos
                else:
                    q = (L["q_proj"] @ x).reshape(H, hd)
                    th = c["rope_local_base_freq"] if sliding else c["rope_theta"]
                    pp = pos if sliding else pos / c["rope_scaling"]["factor"]
                k = (L["k_proj"] @ x).reshape(KV, hd)
                v = (L["v_proj"] @ x).reshape(KV, hd)
                q = np.stack([rope(rms(q[j], L["qn"], eps), rot, pp, th) for j in range(H)])
                k = np.stack([rope(rms(k[j], L["kn"], eps), rot, pp, th) for j in range(KV)])
                st["k"].append(k)
                st["v"].append(v)
                Ks, Vs = np.stack(st["k"]), np.stack(st["v"])
                lo = max(0, pos - window + 1) if (not qwen and sliding) else 0
                o = np.zeros((H, hd))
                for j in range(H):
                    kvh = j // (H // KV)
                    sc = Ks[lo:, kvh] @ q[j] * scale
                    w = np.exp(sc - sc.max())
                    w /= w.sum()
                    o[j] = w @ Vs[lo:, kvh]
                if qwen:
                    o = o * sigmoid(gate)
                res = L["o_proj"] @ o.reshape(-1)
            if not qwen:
                res = rms(res, L["post"], eps)
            h = h + res
            x = rms(h, L["preff"] if not qwen else L["post"], eps)
            g_ = L["gate"] @ x
            act = 0.5 * g_ * (1 + np.tanh(np.sqrt(2 / np.pi) * (g_ + 0.044715 * g_ ** 3))) if not qwen else g_ * sigmoid(g_)
            res = L["down"] @ (act * (L["up"] @ x))
            if not qwen:
                res = rms(res, L["postff"], eps)
            h = h + res
        return Wout @ rms(h, finaln, eps)

    logits = []
    for pos, tok in enumerate(tokens):
        logits.append(step(tok, pos))
    os.makedirs(out, exist_ok=True)
    np.array(logits, dtype=np.float32).tofile(os.path.join(out, "logits.f32"))
    for st, L in zip(cache, layers):
        if L["kind"] == "linear_attention":
            st["S"].astype(np.float32).tofile(os.path.join(out, "state.f32"))
            break
    gen, steps = [], []
    last = logits[-1]
    pos = len(tokens)
    for _ in range(generate):
        nxt = int(np.argmax(last))
        gen.append(nxt)
        last = step(nxt, pos)
        steps.append(last)
        pos += 1
    with open(os.path.join(out, "tokens.txt"), "w") as f:
        f.write(" ".join(str(v) for v in gen) + "\n")
    np.array(steps, dtype=np.float32).reshape(-1).tofile(os.path.join(out, "steps.f32"))


if __name__ == "__main__":
    main()
