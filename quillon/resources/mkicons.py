#!/usr/bin/env python3
"""Draws the studio's small project-tree and status icons (PNG) and the busy
animation (GIF).

Plain Python, no imaging library: run it after changing a shape or a colour and
commit the output next to it. Every icon is a coloured disc with a white mark.
The tool-bar icons are hand-written SVG files in icons/ (a rounded tile with a
white glyph, 40 x 40), not drawn here.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, w, h, pixel):
    rows = b""
    for y in range(h):
        rows += b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w))
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def cover(inside, x, y, n=3):
    """Fraction of the pixel (x, y) inside the shape, by n x n samples."""
    hit = 0
    for i in range(n):
        for j in range(n):
            if inside(x + (i + 0.5) / n, y + (j + 0.5) / n):
                hit += 1
    return hit / (n * n)


MARKS = {
    "dot": lambda u, v: u * u + v * v < 0.12,
    "ring": lambda u, v: 0.10 < u * u + v * v < 0.22,
    "bar": lambda u, v: abs(u) < 0.5 and abs(v) < 0.14,
    "vbar": lambda u, v: abs(v) < 0.5 and abs(u) < 0.14,
    "cross": lambda u, v: (abs(u) < 0.45 and abs(v) < 0.12) or (abs(v) < 0.45 and abs(u) < 0.12),
    "play": lambda u, v: -0.3 < u < 0.45 and abs(v) < (0.45 - u) * 0.6,
    "square": lambda u, v: abs(u) < 0.32 and abs(v) < 0.32,
    "bang": lambda u, v: (abs(u) < 0.1 and -0.5 < v < 0.15) or (u * u + (v - 0.35) ** 2 < 0.015),
    "lines": lambda u, v: abs(u) < 0.45 and any(abs(v - k) < 0.07 for k in (-0.3, 0.0, 0.3)),
    "arrow": lambda u, v: (abs(u) < 0.1 and -0.1 < v < 0.5) or (v < 0 and abs(u) < (v + 0.5) * 0.9 and v > -0.5),
    "left": lambda u, v: -0.45 < u < 0.35 and abs(v) < (u + 0.45) * 0.6,
    "right": lambda u, v: -0.35 < u < 0.45 and abs(v) < (0.45 - u) * 0.6,
    "x": lambda u, v: max(abs(u), abs(v)) < 0.42 and (abs(u - v) < 0.16 or abs(u + v) < 0.16),
    "twobars": lambda u, v: abs(v) < 0.48 and (abs(u + 0.22) < 0.08 or abs(u - 0.22) < 0.08),
    "wave": lambda u, v: abs(u) < 0.5 and abs(v + 0.3 * math.sin(u * 2 * math.pi)) < 0.1,
    "down": lambda u, v: (abs(u) < 0.1 and -0.5 < v < 0.1) or (v > 0 and abs(u) < (0.5 - v) * 0.9 and v < 0.5),
    "disk": lambda u, v: (abs(u) < 0.4 and abs(v) < 0.4) and not (abs(u) < 0.22 and -0.4 < v < -0.1)
    and not (abs(u) < 0.26 and 0.12 < v < 0.3),
    "none": lambda u, v: False,
}


def icon(name, colour, mark, size=40):
    r = size / 2.0
    def disc(px, py):
        return (px - r) ** 2 + (py - r) ** 2 < (r - 1) ** 2
    def white(px, py):
        return MARKS[mark]((px - r) / r, (py - r) / r)
    def pixel(x, y):
        a = cover(disc, x, y)
        if a == 0:
            return (0, 0, 0, 0)
        m = cover(white, x, y)
        c = tuple(int(colour[k] * (1 - m) + 255 * m) for k in range(3))
        return c + (int(255 * a),)
    png(os.path.join(HERE, name), size, size, pixel)


def gif(path, size=64, frames=8):
    """An animated GIF: eight dots on a circle, one bright dot going round."""
    palette = [(255, 255, 255), (200, 210, 225), (59, 65, 89), (238, 125, 79)]
    def frame_pixels(k):
        out = []
        for y in range(size):
            for x in range(size):
                idx = 0
                for d in range(frames):
                    ang = 2 * math.pi * d / frames
                    cx = size / 2 + size * 0.34 * math.cos(ang)
                    cy = size / 2 + size * 0.34 * math.sin(ang)
                    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 < (size * 0.08) ** 2:
                        idx = 3 if d == k else (2 if (k - d) % frames == 1 else 1)
                out.append(idx)
        return out
    def lzw(pixels):
        # Minimum code size 2: clear 4, end 5. A clear before every pair of
        # literals keeps every code 3 bits wide.
        codes = []
        for i in range(0, len(pixels), 2):
            codes.append(4)
            codes.extend(pixels[i:i + 2])
        codes.append(5)
        bits = 0
        nbits = 0
        out = bytearray()
        for c in codes:
            bits |= c << nbits
            nbits += 3
            while nbits >= 8:
                out.append(bits & 0xFF)
                bits >>= 8
                nbits -= 8
        if nbits:
            out.append(bits & 0xFF)
        blocks = bytearray()
        for i in range(0, len(out), 255):
            part = out[i:i + 255]
            blocks.append(len(part))
            blocks += part
        blocks.append(0)
        return bytes(blocks)
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", size, size, 0xF1, 0, 0)
    for c in palette:
        data += bytes(c)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for k in range(frames):
        data += b"\x21\xF9\x04\x05" + struct.pack("<H", 10) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        data += b"\x02" + lzw(frame_pixels(k))
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


BLUE, GREEN, RED, ORANGE, GREY, DARK, TEAL, PURPLE = (
    (52, 120, 198), (46, 160, 90), (210, 60, 60), (238, 125, 79),
    (150, 155, 165), (59, 65, 89), (30, 150, 160), (125, 90, 180))

PROJECT = [
    ("func", DARK, "square"), ("paramsettiong", BLUE, "lines"), ("debug", TEAL, "play"),
    ("appguild", PURPLE, "dot"), ("application", DARK, "square"), ("busSetting", BLUE, "cross"),
    ("appPosProj", GREEN, "dot"),
]
PARAMS = [
    ("write", ORANGE, "arrow"), ("resize", BLUE, "bar"), ("clearmode", GREY, "lines"),
    ("add", GREEN, "cross"), ("search", BLUE, "ring"), ("refresh", TEAL, "ring"),
    ("import", PURPLE, "arrow"), ("export", DARK, "arrow"),
]
# The debug page's tool buttons and the jog dialog's direction buttons.
DEBUG = [
    ("select", TEAL, "dot"), ("run", GREEN, "play"), ("stop", RED, "square"), ("clean", GREY, "x"),
    ("point", BLUE, "dot"), ("save", DARK, "disk"), ("importFile", PURPLE, "down"),
    ("onlyplot", TEAL, "wave"), ("cursor", ORANGE, "twobars"), ("back", BLUE, "left"),
    ("farward", BLUE, "right"), ("large", GREEN, "cross"), ("small", GREEN, "bar"),
]
JOG = [("moveBack", BLUE, "left"), ("moveForward", BLUE, "right")]
STATUS = [
    ("normalStatus", GREY, "none"), ("runStatus", GREEN, "none"),
    ("faultStatus", RED, "none"), ("warnStatus", ORANGE, "none"),
]

if __name__ == "__main__":
    for name, colour, mark in PROJECT:
        icon(os.path.join("icons", name + ".png"), colour, mark)
    for name, colour, mark in STATUS + PARAMS:
        icon(os.path.join("icons", name + ".png"), colour, mark, size=24)
    for name, colour, mark in DEBUG:
        icon(os.path.join("icons", name + ".png"), colour, mark, size=32)
    for name, colour, mark in JOG:
        icon(os.path.join("icons", name + ".png"), colour, mark, size=24)
    icon(os.path.join("images", "logo.png"), DARK, "ring", size=64)
    gif(os.path.join(HERE, "icons", "loading.gif"))
