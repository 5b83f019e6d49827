#!/usr/bin/env python3
"""How far the runtime's greedy tokens follow the float64 reference on one model, per kernel path.

usage: token_agreement.py WHISPER_BENCH MODEL WAV [--bf16] PATH...
  WHISPER_BENCH  the whisper_bench binary (its --tokens mode)
  MODEL          a ggml Whisper file (e.g. written by whisper_bench --write-models DIR --stddev 0.02)
  WAV            16 kHz mono 16-bit audio, repeated to fill the whole 30 s window (so that no
                 timestamp lies past the audio and ends the window early)
  --bf16         also decode with the reference's encoder products rounded to bfloat16 (as
                 the tile unit rounds them), for processors without one to run
  PATH           MB_GGML_CPU values to run our decoder under (avx512, vnni, amx, ...), the
                 encoder allowed every faster product (WHISPER_BENCH_ENCODER=reduced), or
                 CPU:ENCODER for another encoder precision (vnni:exact is the runtime's
                 default, vnni:bfloat16 rounds to bfloat16 where there are AVX-512 BF16)
TOKEN_AGREEMENT_KEEP=DIR keeps each model's float64 reference in DIR for later runs.
Prints, per path, the steps that agree before the first difference, the reference's
top-two gap at that step, and the first near-tie (gap or timestamp-rule margin below 1e-3
of the logit scale), where any choice is a coin toss. Then, fed the reference's tokens,
how far each path's logits lie from the reference's (largest difference over the logit
scale, worst and median step) beside the reference's smallest top-two gap: a path keeps
the tokens with room to spare when its logits move far less than the gaps are wide.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "..", "..", "tests", "runtimes", "whisper_reference.py")


def prompt_for(model):
    with open(model, "rb") as f:
        n_vocab = int(np.frombuffer(f.read(8), dtype="<i4")[1])
    if n_vocab == 51864:
        return "50257"
    transcribe = 50259 + (n_vocab - 50259 - 6 - 1501) + 1
    return "50258,50259,%d" % transcribe


def reference(model, samples, extra):
    """The greedy steps (token, gap, scale, margin) and their raw logits, kept in
    $TOKEN_AGREEMENT_KEEP (a folder) when set, and read from there on later runs."""
    keep = os.environ.get("TOKEN_AGREEMENT_KEEP")
    kept = None
    if keep:
        # Named after the whole path: models of different folders often share a file name.
        kept = os.path.join(keep, os.path.abspath(model).strip(os.sep).replace(os.sep, "_") + "".join(extra) + ".reference.npz")
        if os.path.exists(kept):
            with np.load(kept) as f:
                return [(int(a), float(b), float(c), float(d)) for a, b, c, d in f["steps"]], f["logits"]
    steps, logits = compute_reference(model, samples, extra)
    if kept:
        np.savez(kept, steps=np.array(steps, dtype=np.float64), logits=logits)
    return steps, logits


def compute_reference(model, samples, extra):
    with tempfile.NamedTemporaryFile("r", suffix=".txt") as out:
        subprocess.run([sys.executable, REFERENCE, "--greedy", model, samples, prompt_for(model), "48", out.name] + extra,
                       check=True)
        steps = [(int(a), float(b), float(c), float(d)) for a, b, c, d in (line.split() for line in out if line.strip())]
        logits = np.fromfile(out.name + ".logits.f32", dtype="<f4").reshape(len(steps), -1)
        os.unlink(out.name + ".logits.f32")
        return steps, logits


def logit_error(ours, ref):
    """Per step, the largest logit difference over the reference's logit scale."""
    return np.abs(ours.astype(np.float64) - ref).max(axis=1) / np.abs(ref).max(axis=1)


def near_tie(steps):
    for i, (_, gap, scale, margin) in enumerate(steps):
        if gap < 1e-3 * scale or margin < 1e-3 * scale:
            return i
    return None


def agreement(ours, steps):
    tokens = [s[0] for s in steps]
    eot = 50256 if prompt_for.n_vocab == 51864 else 50257
    if tokens and tokens[-1] == eot:
        tokens = tokens[:-1]
    n = 0
    while n < min(len(ours), len(tokens)) and ours[n] == tokens[n]:
        n += 1
    same = n == len(tokens) == len(ours)
    return n, same


def main():
    bench, model, wav = sys.argv[1:4]
    rest = sys.argv[4:]
    bf16 = "--bf16" in rest
    paths = [p for p in rest if p != "--bf16"]
    with open(model, "rb") as f:
        prompt_for.n_vocab = int(np.frombuffer(f.read(8), dtype="<i4")[1])
    with wave.open(wav) as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    pcm = np.tile(pcm, -(-480000 // len(pcm)))[:480000]
    with tempfile.NamedTemporaryFile(suffix=".f32") as samples, tempfile.NamedTemporaryFile(suffix=".wav") as filled:
        with wave.open(filled.name, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(pcm.tobytes())
        wav = filled.name
        (pcm.astype(np.float32) / 32768.0).astype("<f4").tofile(samples.name)
        runs = {"float64": reference(model, samples.name, [])}
        if bf16:
            runs["float64, bf16 encoder products"] = reference(model, samples.name, ["--bf16-encoder"])
        exact, exact_logits = runs["float64"]
        fed = prompt_for(model).split(",") + [str(s[0]) for s in exact[:-1]]
        ours, errors = {}, {}
        for name, (_, logits) in runs.items():
            if name != "float64":
                errors[name] = logit_error(logits, exact_logits)
        for path in paths:
            cpu, _, precision = path.partition(":")
            env = dict(os.environ, MB_GGML_CPU=cpu, WHISPER_BENCH_ENCODER=precision or "reduced")
            out = subprocess.run([bench, "--tokens", model, wav], env=env, check=True, capture_output=True, text=True)
            ours["ours, " + path] = [int(v) for v in out.stdout.split()]
            with tempfile.NamedTemporaryFile(suffix=".f32") as logits:
                subprocess.run([bench, "--logits", model, wav, ",".join(fed), logits.name], env=env, check=True)
                mine = np.fromfile(logits.name, dtype="<f4").reshape(len(fed), -1)[len(fed) - len(exact):]
            errors["ours, " + path] = logit_error(mine, exact_logits)
    runs = {name: steps for name, (steps, _) in runs.items()}
    tie = near_tie(exact)
    print("model %s: reference %d steps, first near-tie %s" % (os.path.basename(model), len(exact),
                                                                "none" if tie is None else "at step %d" % tie))
    print("  reference tokens: %s" % " ".join(str(s[0]) for s in exact))
    rows = [(name, [s[0] for s in steps]) for name, steps in runs.items() if name != "float64"]
    rows += list(ours.items())
    for name, tokens in rows:
        n, same = agreement(tokens, exact)
        if same:
            verdict = "all %d agree" % n
        else:
            gap = exact[n][1] / exact[n][2] if n < len(exact) else float("nan")
            verdict = "first %d agree; step %d differs (reference gap %.2g of the scale)" % (n, n, gap)
        print("  %-34s %s" % (name, verdict))
    gaps = [gap / scale for _, gap, scale, _ in exact]
    print("  smallest reference top-two gap: %.3g of the logit scale (step %d)" % (min(gaps), int(np.argmin(gaps))))
    for name, error in errors.items():
        print("  %-34s logits off by up to %.3g of the scale (median step %.3g)" % (name, error.max(), np.median(error)))


if __name__ == "__main__":
    main()
