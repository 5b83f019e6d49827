#!/usr/bin/env python3
"""Where the encoder's bfloat16 rounding moves a model's greedy tokens, stage by stage, in float64.

usage: encoder_rounding.py MODEL WAV [VARIANT...]
  MODEL    a ggml Whisper file (e.g. whisper_bench --write-models DIR --stddev 0.25 --embedding 1 base)
  WAV      16 kHz mono 16-bit audio, repeated to fill the 30 s window
  VARIANT  which roundings to apply (every one below when none is named)

Each variant rounds some factors of the encoder's products to bfloat16 as the runtime's bfloat16
path does ("bfloat16" rounds all of them: the linear maps' inputs and weights, attention's queries
and keys, its weights and values) or splits a factor into two bfloat16 terms (about 16 bits), the
rest exact. Prints, per variant, the
encoder output's RMS error over its spread, then, with the reference's own greedy tokens fed to
the decoder, the largest logit error over the logit scale and the steps whose best token (under
the timestamp rules) differs from the reference's, with the reference's top-two gap there.
"""
import importlib.util
import os
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("ref", os.path.join(HERE, "..", "..", "tests", "runtimes", "whisper_reference.py"))
ref = importlib.util.module_from_spec(spec)
spec.loader.exec_module(ref)

bf16 = ref.bf16


def split(x):
    """Two bfloat16 terms whose sum carries about 16 bits of x."""
    hi = bf16(x)
    return hi + bf16(x - hi)


# Per variant: how the linear maps' inputs and weights, attention's queries and keys (scores),
# and its weights and values are rounded, per stage of a block ("qkv", "out", "fc1", "fc2").
EXACT, ROUND, SPLIT = (lambda x: x), bf16, split
VARIANTS = {
    "exact": {},
    "bfloat16": {"in": ROUND, "w": ROUND, "scores": ROUND, "values": ROUND},
    "linear": {"in": ROUND, "w": ROUND},
    "linear inputs": {"in": ROUND},
    "linear weights": {"w": ROUND},
    "qkv": {"in": ROUND, "w": ROUND, "stages": ("qkv",)},
    "out": {"in": ROUND, "w": ROUND, "stages": ("out",)},
    "fc1": {"in": ROUND, "w": ROUND, "stages": ("fc1",)},
    "fc2": {"in": ROUND, "w": ROUND, "stages": ("fc2",)},
    "attention": {"scores": ROUND, "values": ROUND},
    "scores": {"scores": ROUND},
    "values": {"values": ROUND},
    "split inputs": {"in": SPLIT, "w": ROUND, "scores": ROUND, "values": ROUND},
    "split inputs, split scores": {"in": SPLIT, "w": ROUND, "scores": SPLIT, "values": ROUND},
    "split inputs+weights, split scores": {"in": SPLIT, "w": SPLIT, "scores": SPLIT, "values": ROUND},
    "split weights, split scores": {"in": ROUND, "w": SPLIT, "scores": SPLIT, "values": ROUND},
    "split all": {"in": SPLIT, "w": SPLIT, "scores": SPLIT, "values": SPLIT},
}


def encoder(hp, t, mel, v):
    def product(stage, x, name):
        if "stages" in v and stage not in v["stages"]:
            return x @ t[name].T
        return v.get("in", EXACT)(x) @ v.get("w", EXACT)(t[name]).T

    x = ref.gelu(ref.conv1d(mel, t["encoder.conv1.weight"], t["encoder.conv1.bias"], 1))
    x = ref.gelu(ref.conv1d(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"], 2)).T
    x = x + t["encoder.positional_embedding"]
    heads = hp["n_audio_head"]
    for i in range(hp["n_audio_layer"]):
        p = "encoder.blocks.%d." % i
        h = ref.layer_norm(x, t[p + "attn_ln.weight"], t[p + "attn_ln.bias"])
        q = product("qkv", h, p + "attn.query.weight") + t[p + "attn.query.bias"]
        k = product("qkv", h, p + "attn.key.weight")
        val = product("qkv", h, p + "attn.value.weight") + t[p + "attn.value.bias"]
        d = q.shape[1] // heads
        q = q / np.sqrt(d)
        out = np.zeros_like(q)
        scores_mode = v.get("scores", EXACT)
        for hh in range(heads):
            s = slice(hh * d, (hh + 1) * d)
            scores = scores_mode(q[:, s]) @ scores_mode(k[:, s]).T
            e = np.exp(scores - scores.max(axis=1, keepdims=True))
            total = e.sum(axis=1, keepdims=True)
            out[:, s] = (v.get("values", EXACT)(e) @ v.get("values", EXACT)(val[:, s])) / total
        x = x + product("out", out, p + "attn.out.weight") + t[p + "attn.out.bias"]
        h = ref.layer_norm(x, t[p + "mlp_ln.weight"], t[p + "mlp_ln.bias"])
        h = ref.gelu(product("fc1", h, p + "mlp.0.weight") + t[p + "mlp.0.bias"])
        x = x + product("fc2", h, p + "mlp.2.weight") + t[p + "mlp.2.bias"]
    return ref.layer_norm(x, t["encoder.ln_post.weight"], t["encoder.ln_post.bias"])


def best_tokens(hp, logits, prompt_len, tokens, steps):
    """The best token of each of `steps` steps under the timestamp rules, the reference's tokens before it."""
    eot, tb = ref.special_tokens(hp["n_vocab"])
    out = []
    for i in range(min(steps, logits.shape[0] - prompt_len + 1)):
        l, _ = ref.timestamp_rules(logits[prompt_len - 1 + i], tokens[:i], eot, tb)
        out.append(int(np.argmax(l)))
    return out


def main():
    model, wav_path = sys.argv[1:3]
    names = sys.argv[3:] or list(VARIANTS)
    hp, filters, t = ref.read_model(model)
    with wave.open(wav_path) as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    pcm = np.tile(pcm, -(-480000 // len(pcm)))[:480000]
    samples = pcm.astype(np.float32) / 32768.0
    mel = ref.log_mel(samples, filters)[:, :3000]
    if hp["n_vocab"] == 51864:
        prompt = [50257]
    else:
        prompt = [50258, 50259, 50259 + (hp["n_vocab"] - 50259 - 6 - 1501) + 1]
    xa_ref = encoder(hp, t, mel, VARIANTS["exact"])
    lines, _ = ref.greedy(hp, t, xa_ref, prompt, 48, 30.0)
    steps = [(int(a), float(b), float(c)) for a, b, c, _ in (line.split() for line in lines)]
    tokens = [s[0] for s in steps]
    eot, _ = ref.special_tokens(hp["n_vocab"])
    fed = tokens[:-1] if tokens[-1] == eot else tokens
    ref_logits = ref.decoder(hp, t, prompt + fed, xa_ref)
    scale = np.abs(ref_logits[len(prompt) - 1:]).max(axis=1)
    print("model %s: %d reference steps, smallest top-two gap %.3g (step %d), logit scale about %.0f" % (
        os.path.basename(model), len(steps), min(s[1] for s in steps), int(np.argmin([s[1] for s in steps])),
        np.median(scale)))
    spread = xa_ref.std()
    for name in names:
        xa = xa_ref if name == "exact" else encoder(hp, t, mel, VARIANTS[name])
        enc_rms = np.sqrt(((xa - xa_ref) ** 2).mean()) / spread
        all_logits = ref.decoder(hp, t, prompt + fed, xa)
        err = np.abs(all_logits - ref_logits)[len(prompt) - 1:].max(axis=1)
        chosen = best_tokens(hp, all_logits, len(prompt), fed, len(steps))
        wrong = [(i, steps[i][1]) for i in range(min(len(chosen), len(steps))) if chosen[i] != steps[i][0]]
        print("  %-36s encoder RMS %.2e of its spread; logits off by up to %.3f (median %.3f); steps that differ: %s" % (
            name, enc_rms, err.max(), np.median(err),
            ", ".join("%d (gap %.2f)" % w for w in wrong[:6]) or "none"), flush=True)


if __name__ == "__main__":
    main()
