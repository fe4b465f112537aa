#!/usr/bin/env python3
"""Writes the two sample palette files beside this script. Each is 1024 raw
bytes: red, green, blue and a spare 0 for the 256 colour indices. Only the
indices the eye picture uses are set: 2 (crosshairs), 10 (border) and the
trace ramp 96..127 (intensity 0..31); every other entry is black."""
import colorsys
import os

def palette(ramp, border, crosshair):
    data = bytearray(1024)
    def put(index, rgb):
        data[4 * index:4 * index + 3] = bytes(max(0, min(255, round(c))) for c in rgb)
    for i in range(32):
        put(96 + i, ramp(i))
    put(2, crosshair)
    put(10, border)
    return bytes(data)

# A warm phosphor: amber that dims and reddens a little as it fades.
def amber(i):
    f = i / 31
    return (255 * f ** 0.8, 176 * f ** 1.1, 40 * f ** 2)

# Colour-graded: fresh traces white-hot yellow, older ones orange, red,
# magenta and finally violet as they fade out.
def spectrum(i):
    if i == 0:
        return (0, 0, 0)
    age = (31 - i) / 30
    hue = (60 - 150 * age) % 360 / 360
    r, g, b = colorsys.hsv_to_rgb(hue, 0.45 + 0.55 * age, 0.3 + 0.7 * (i / 31) ** 0.7)
    return (255 * r, 255 * g, 255 * b)

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "amber.pal"), "wb") as f:
    f.write(palette(amber, border=(255, 150, 0), crosshair=(140, 80, 0)))
with open(os.path.join(here, "spectrum.pal"), "wb") as f:
    f.write(palette(spectrum, border=(170, 170, 170), crosshair=(110, 110, 110)))
