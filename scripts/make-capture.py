#!/usr/bin/env python3
"""Makes a captured PR4 read-back signal to try pr4eye --input on.

Random data are written as transitions of alternating sign; each transition
reads back as the PR4 dipulse sinc(u) + sinc(u - 1) (u in bit periods), so the
signal is band limited to half the bit rate, as an ideal PR4 channel makes it.
It is sampled at a rate that is no whole multiple of the bit rate, with a
slow wander of the bit clock (a spindle's speed), then scaled, offset and
given white noise, as a scope or a spin stand would record it.

  scripts/make-capture.py capture.wav          16-bit WAV at 48 kHz
  scripts/make-capture.py capture.csv          a scope's CSV: preamble, time, volts
  scripts/make-capture.py capture.f32          raw little-endian floats

Standard library only.
"""

import argparse
import array
import math
import random
import sys
import wave

SPAN = 16  # bits either side; the dipulse falls off as 1/u^2


def synthesise(args):
    rng = random.Random(args.seed)
    transitions = []
    sign = -1.0
    for _ in range(args.bits):
        if rng.getrandbits(1):
            sign = -sign
            transitions.append(sign)
        else:
            transitions.append(0.0)
    count = int(args.bits * args.samples_per_bit)
    wander_amplitude = args.wander * args.wander_bits / (2 * math.pi)
    samples = []
    for n in range(count):
        # Bit time of sample n, on the wandering clock.
        u = n / args.samples_per_bit
        u += wander_amplitude * math.sin(2 * math.pi * u / args.wander_bits)
        s = math.sin(math.pi * u) / math.pi  # sin(pi (u - j)) = (-1)^j sin(pi u)
        centre = round(u)
        value = 0.0
        for k in range(max(0, centre - SPAN), min(args.bits, centre + SPAN + 1)):
            d = transitions[k]
            if d == 0.0:
                continue
            for j in (k, k + 1):  # the dipulse's two unit samples
                x = u - j
                value += d * (1.0 if x == 0 else (s if j % 2 == 0 else -s) / x)
        samples.append(args.offset + args.gain * value + rng.gauss(0.0, args.noise))
    return samples


def write(path, samples, sample_rate):
    if path.endswith(".wav"):
        peak = max(abs(v) for v in samples)
        scale = 32767 / peak * 0.9
        pcm = array.array("h", (int(round(v * scale)) for v in samples))
        if sys.byteorder != "little":
            pcm.byteswap()
        with wave.open(path, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(int(sample_rate))
            out.writeframes(pcm.tobytes())
    elif path.endswith(".csv"):
        with open(path, "w") as out:
            out.write("Model,make-capture.py\nSource,CH1\n\nTime (s),Voltage (V)\n")
            for n, v in enumerate(samples):
                out.write(f"{n / sample_rate:.9e},{v:+.6f}\n")
    elif path.endswith(".f32"):
        data = array.array("f", samples)
        if sys.byteorder != "little":
            data.byteswap()
        with open(path, "wb") as out:
            data.tofile(out)
    else:
        sys.exit("make-capture.py: name the file .wav, .csv or .f32")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--bits", type=int, default=8000)
    parser.add_argument("--samples-per-bit", type=float, default=7.37)
    parser.add_argument("--gain", type=float, default=0.41)
    parser.add_argument("--offset", type=float, default=0.13)
    parser.add_argument("--noise", type=float, default=0.02, help="standard deviation per sample")
    parser.add_argument("--wander", type=float, default=0.002, help="peak relative frequency deviation")
    parser.add_argument("--wander-bits", type=float, default=3000, help="period of the wander in bits")
    parser.add_argument("--sample-rate", type=float, default=None, help="Hz (48000 for WAV, 1e9 otherwise)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rate = args.sample_rate or (48000.0 if args.output.endswith(".wav") else 1e9)
    write(args.output, synthesise(args), rate)


if __name__ == "__main__":
    main()
