#!/usr/bin/env python3
"""Synthesises the program's two cue sounds, Tink.wav and Pop.wav (44.1 kHz, mono, 16-bit).

Tink: a short bright tick, two inharmonic partials with a fast decay.
Pop:  a short low pop, a sine gliding down from 620 Hz to 170 Hz with a soft decay.
Run it in this folder to make the files again; the output is deterministic.
"""
import math
import struct
import wave

RATE = 44100


def write(name, samples):
    with wave.open(name, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, round(s * 32767)))) for s in samples))


def tink():
    n = int(RATE * 0.14)
    out = []
    for i in range(n):
        t = i / RATE
        attack = min(1.0, t / 0.002)
        body = 0.55 * math.sin(2 * math.pi * 2637 * t) * math.exp(-t / 0.035)
        ring = 0.30 * math.sin(2 * math.pi * 3951 * t) * math.exp(-t / 0.020)
        out.append(0.9 * attack * (body + ring))
    return out


def pop():
    n = int(RATE * 0.11)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        f = 170 + (620 - 170) * math.exp(-t / 0.018)
        phase += 2 * math.pi * f / RATE
        attack = min(1.0, t / 0.003)
        out.append(0.85 * attack * math.sin(phase) * math.exp(-t / 0.030))
    return out


write("Tink.wav", tink())
write("Pop.wav", pop())
