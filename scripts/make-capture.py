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

A head's read-back, not yet equalised, and written data of a known pattern:

  scripts/make-capture.py head.csv --pulse lorentzian --density 2.5 \
      --pattern prbs15 --preamble-bits 200 --sector-bits 4000

There each transition reads back as the Lorentzian pulse
1 / (1 + (2 (u - 1/2) / density)^2), positive transitions scaled by
1 + asymmetry and negative ones by 1 - asymmetry. --pattern writes a PRBS
(ITU-T O.150 polynomial, from the all-ones state) as NRZ data, and
--preamble-bits a 2T preamble (NRZ 1100 repeated) at the start of every
sector of --sector-bits bits (or of the capture).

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


POLYNOMIALS = {"prbs7": (7, 6), "prbs15": (15, 14), "prbs23": (23, 18), "prbs31": (31, 28)}


def prbs(name, count):
    """The PRBS of x^n + x^k + 1 from the all-ones state, a bit a shift."""
    n, k = POLYNOMIALS[name]
    state = (1 << n) - 1
    bits = []
    for _ in range(count):
        bit = ((state >> (n - 1)) ^ (state >> (k - 1))) & 1
        state = ((state << 1) | bit) & ((1 << n) - 1)
        bits.append(bit)
    return bits


def is_plain(args):
    """The first kind of capture above: its samples stay as they always were."""
    return (args.pulse == "pr4" and args.pattern == "random" and not args.preamble_bits
            and args.asymmetry == 0.0)


def synthesise_written(args):
    """Any pulse, any written data: each transition's pulse summed in turn."""
    rng = random.Random(args.seed)
    if args.pattern == "random":
        bits = [rng.getrandbits(1) for _ in range(args.bits)]
    else:
        bits = prbs(args.pattern, args.bits)
    if args.preamble_bits:
        sector = args.sector_bits or args.bits
        for i in range(args.bits):
            if i % sector < args.preamble_bits:
                bits[i] = 1 if (i % sector) % 4 < 2 else 0
    steps = []  # (bit of the transition, its signed size)
    previous = 0
    for i, b in enumerate(bits):
        if b != previous:
            steps.append((i, (1 + args.asymmetry) if b else -(1 - args.asymmetry)))
        previous = b
    if args.pulse == "lorentzian":
        half_width = args.density / 2
        span = max(SPAN, int(16 * args.density))

        def pulse(t):
            x = (t - 0.5) / half_width
            return 1.0 / (1.0 + x * x)
    else:
        order = {"pr4": 1, "epr4": 2, "e2pr4": 3}[args.pulse]
        g = [math.comb(order, m) / order for m in range(order + 1)]
        span = 4 * SPAN

        def pulse(t):
            total = 0.0
            for m, gm in enumerate(g):
                x = t - m
                total += gm if abs(x) < 1e-12 else gm * math.sin(math.pi * x) / (math.pi * x)
            return total

    count = int(args.bits * args.samples_per_bit)
    wander_amplitude = args.wander * args.wander_bits / (2 * math.pi)
    samples = []
    first = 0  # the first step within reach
    for n in range(count):
        u = n / args.samples_per_bit
        u += wander_amplitude * math.sin(2 * math.pi * u / args.wander_bits)
        while first < len(steps) and steps[first][0] < u - span:
            first += 1
        value = 0.0
        j = first
        while j < len(steps) and steps[j][0] <= u + span:
            value += steps[j][1] * pulse(u - steps[j][0])
            j += 1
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
    parser.add_argument("--pulse", choices=["pr4", "epr4", "e2pr4", "lorentzian"], default="pr4",
                        help="a transition's read-back: a target's samples joined by sinc, or a head's Lorentzian")
    parser.add_argument("--density", type=float, default=2.5, help="Lorentzian PW50 in bit periods")
    parser.add_argument("--asymmetry", type=float, default=0.0,
                        help="positive transitions scaled by 1 + A, negative ones by 1 - A")
    parser.add_argument("--pattern", choices=["random", *POLYNOMIALS], default="random",
                        help="the written NRZ data")
    parser.add_argument("--preamble-bits", type=int, default=0, help="a 2T preamble at each sector's start")
    parser.add_argument("--sector-bits", type=int, default=0, help="bits a sector (default: one sector)")
    args = parser.parse_args()
    if args.bits < 1 or args.samples_per_bit < 2 or args.density <= 0 or not -1 < args.asymmetry < 1:
        sys.exit("make-capture.py: needs --bits >= 1, --samples-per-bit >= 2, --density > 0, -1 < --asymmetry < 1")
    rate = args.sample_rate or (48000.0 if args.output.endswith(".wav") else 1e9)
    write(args.output, synthesise(args) if is_plain(args) else synthesise_written(args), rate)


if __name__ == "__main__":
    main()
