#!/usr/bin/env python3
"""Draws the CANopen tool's artwork: the 40 small icons of the dark style sheet
(icons/), the option-button pictures (bo.png, para.png, download.png), the
logo (logo.png) and the window icon (menu.ico).

Plain Python, no imaging library: run it after changing a shape or a colour and
commit the output next to it. Shapes are given as functions of the pixel's
centre in a box of side 1 (u, v from 0 to 1) and drawn with 4 x 4 samples per
pixel for smooth edges.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The theme's base colours.
TEXT = (239, 240, 241)      # #eff0f1
FIELD = (35, 38, 41)        # #232629
PANEL = (49, 54, 59)        # #31363b
ACCENT = (61, 174, 233)     # #3daee9
HOVER = (24, 70, 93)        # #18465d
BORDER = (118, 121, 124)    # #76797C
CYAN = (96, 205, 255)       # option-button text
BACK = (25, 35, 45)


def png_bytes(w, h, pixel):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows += bytes(pixel(x, y))
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def render(w, h, layers):
    """layers: list of (colour, inside(u, v)) painted in order, u, v in [0, 1]
    over the width and height. Returns pixel(x, y) -> RGBA."""
    n = 4
    cache = {}
    def pixel(x, y):
        if (x, y) in cache:
            return cache[(x, y)]
        r = g = b = a = 0.0
        for colour, inside in layers:
            hit = 0
            for i in range(n):
                for j in range(n):
                    if inside((x + (i + 0.5) / n) / w, (y + (j + 0.5) / n) / h):
                        hit += 1
            cov = hit / (n * n)
            if cov == 0:
                continue
            ca = (colour[3] / 255.0 if len(colour) > 3 else 1.0) * cov
            # "over" compositing in premultiplied form
            r = colour[0] * ca + r * (1 - ca)
            g = colour[1] * ca + g * (1 - ca)
            b = colour[2] * ca + b * (1 - ca)
            a = ca + a * (1 - ca)
        if a <= 0:
            out = (0, 0, 0, 0)
        else:
            out = (int(r / a + 0.5), int(g / a + 0.5), int(b / a + 0.5), int(a * 255 + 0.5))
        cache[(x, y)] = out
        return out
    return pixel


def save(rel, w, h, layers):
    path = os.path.join(HERE, rel)
    with open(path, "wb") as f:
        f.write(png_bytes(w, h, render(w, h, layers)))


# Shape helpers, all in the unit box.
def rect(x0, y0, x1, y1):
    return lambda u, v: x0 <= u <= x1 and y0 <= v <= y1


def rrect(x0, y0, x1, y1, r):
    def inside(u, v):
        if not (x0 <= u <= x1 and y0 <= v <= y1):
            return False
        cx = min(max(u, x0 + r), x1 - r)
        cy = min(max(v, y0 + r), y1 - r)
        return (u - cx) ** 2 + (v - cy) ** 2 <= r * r
    return inside


def ring_rect(x0, y0, x1, y1, r, t):
    outer = rrect(x0, y0, x1, y1, r)
    inner = rrect(x0 + t, y0 + t, x1 - t, y1 - t, max(r - t, 0))
    return lambda u, v: outer(u, v) and not inner(u, v)


def disc(cx, cy, r):
    return lambda u, v: (u - cx) ** 2 + (v - cy) ** 2 <= r * r


def ring(cx, cy, r, t):
    return lambda u, v: (r - t) ** 2 <= (u - cx) ** 2 + (v - cy) ** 2 <= r * r


def segment(x0, y0, x1, y1, t):
    def inside(u, v):
        dx, dy = x1 - x0, y1 - y0
        L = dx * dx + dy * dy
        k = 0 if L == 0 else max(0, min(1, ((u - x0) * dx + (v - y0) * dy) / L))
        px, py = x0 + k * dx, y0 + k * dy
        return (u - px) ** 2 + (v - py) ** 2 <= (t / 2) ** 2
    return inside


def union(*shapes):
    return lambda u, v: any(s(u, v) for s in shapes)


def triangle(p0, p1, p2):
    def side(a, b, u, v):
        return (b[0] - a[0]) * (v - a[1]) - (b[1] - a[1]) * (u - a[0])
    def inside(u, v):
        s0, s1, s2 = side(p0, p1, u, v), side(p1, p2, u, v), side(p2, p0, u, v)
        return (s0 >= 0 and s1 >= 0 and s2 >= 0) or (s0 <= 0 and s1 <= 0 and s2 <= 0)
    return inside


def rotate(shape, quarter_turns):
    def inside(u, v):
        for _ in range(quarter_turns % 4):
            u, v = v, 1 - u
        return shape(u, v)
    return inside


def dim(c, alpha=255):
    return c + (alpha,)


# The 40 style-sheet icons.
CHECK = union(segment(0.25, 0.52, 0.43, 0.70, 0.14), segment(0.43, 0.70, 0.76, 0.32, 0.14))
DASH = rect(0.25, 0.44, 0.75, 0.56)


def checkbox(name, mark, state):
    frame = {"": BORDER, "_disabled": (80, 82, 85), "_focus": ACCENT}[state]
    fill = FIELD
    tick = {"": TEXT, "_disabled": BORDER, "_focus": TEXT}[state]
    layers = [(fill, rrect(0.06, 0.06, 0.94, 0.94, 0.12)),
              (frame, ring_rect(0.06, 0.06, 0.94, 0.94, 0.12, 0.09))]
    if mark:
        layers.append((tick, mark))
    save("icons/checkbox_%s%s.png" % (name, state), 16, 16, layers)


def radio(name, checked, state):
    frame = {"": BORDER, "_disabled": (80, 82, 85), "_focus": ACCENT}[state]
    dot = {"": TEXT, "_disabled": BORDER, "_focus": TEXT}[state]
    layers = [(FIELD, disc(0.5, 0.5, 0.44)), (frame, ring(0.5, 0.5, 0.44, 0.09))]
    if checked:
        layers.append((dot, disc(0.5, 0.5, 0.2)))
    save("icons/radio_%s%s.png" % (name, state), 16, 16, layers)


ARROW_UP = triangle((0.5, 0.22), (0.88, 0.72), (0.12, 0.72))


def arrows():
    for turns, name in ((0, "up"), (1, "right"), (2, "down"), (3, "left")):
        for state, colour in (("", TEXT), ("_disabled", BORDER)):
            save("icons/%s_arrow%s.png" % (name, state), 9, 9, [(colour, rotate(ARROW_UP, turns))])


def branches():
    line = BORDER
    closed = triangle((0.35, 0.25), (0.75, 0.5), (0.35, 0.75))
    opened = triangle((0.25, 0.35), (0.75, 0.35), (0.5, 0.75))
    save("icons/branch_closed.png", 9, 9, [(BORDER, closed)])
    save("icons/branch_closed_focus.png", 9, 9, [(ACCENT, closed)])
    save("icons/branch_open.png", 9, 9, [(BORDER, opened)])
    save("icons/branch_open_focus.png", 9, 9, [(ACCENT, opened)])
    save("icons/branch_end.png", 20, 20, [(line, union(rect(0.48, 0, 0.53, 0.52), rect(0.48, 0.47, 1, 0.53)))])
    save("icons/branch_more.png", 20, 20, [(line, union(rect(0.48, 0, 0.53, 1), rect(0.48, 0.47, 1, 0.53)))])
    save("icons/vline.png", 20, 20, [(line, rect(0.48, 0, 0.53, 1))])


def window_marks():
    cross = union(segment(0.25, 0.25, 0.75, 0.75, 0.12), segment(0.75, 0.25, 0.25, 0.75, 0.12))
    save("icons/close.png", 16, 16, [(TEXT, cross)])
    save("icons/close_hover.png", 16, 16, [(HOVER, rrect(0, 0, 1, 1, 0.15)), (TEXT, cross)])
    undock = union(ring_rect(0.18, 0.32, 0.68, 0.82, 0.04, 0.09), rect(0.32, 0.18, 0.82, 0.27),
                   rect(0.73, 0.18, 0.82, 0.68))
    save("icons/undock.png", 16, 16, [(TEXT, undock)])
    save("icons/undock_hover.png", 16, 16, [(HOVER, rrect(0, 0, 1, 1, 0.15)), (TEXT, undock)])
    dots = union(*[disc(x, y, 0.08) for x, y in ((0.8, 0.8), (0.8, 0.5), (0.5, 0.8), (0.8, 0.2),
                                                 (0.5, 0.5), (0.2, 0.8))])
    save("icons/sizegrip.png", 12, 12, [(BORDER, dots)])
    grip = union(*[disc(0.5, y, 0.1) for y in (0.2, 0.4, 0.6, 0.8)])
    save("icons/hmovetoolbar.png", 10, 40, [(BORDER, grip)])
    save("icons/vmovetoolbar.png", 40, 10, [(BORDER, rotate(grip, 1))])
    save("icons/hsepartoolbar.png", 10, 40, [(BORDER, rect(0.45, 0.1, 0.6, 0.9))])
    save("icons/vsepartoolbar.png", 40, 10, [(BORDER, rect(0.1, 0.45, 0.9, 0.6))])
    save("icons/transparent.png", 8, 8, [])


def sheet_icons():
    for state in ("", "_disabled", "_focus"):
        checkbox("checked", CHECK, state)
        checkbox("unchecked", None, state)
        checkbox("indeterminate", DASH, state)
        radio("checked", True, state)
        radio("unchecked", False, state)
    arrows()
    branches()
    window_marks()


# The option buttons' pictures (48 x 48, on the dark button background).
def page_icons():
    tile = rrect(0.04, 0.04, 0.96, 0.96, 0.16)
    def wave(u, v):
        y = 0.5 - 0.26 * math.sin((u - 0.14) / 0.72 * 2 * math.pi)
        return 0.14 <= u <= 0.86 and abs(v - y) < 0.05
    axes = union(rect(0.12, 0.16, 0.16, 0.86), rect(0.12, 0.82, 0.88, 0.86))
    save("bo.png", 48, 48, [(dim(HOVER), tile), (CYAN, axes), (TEXT, wave)])
    lines = union(*[rect(0.36, y - 0.035, 0.82, y + 0.035) for y in (0.3, 0.5, 0.7)])
    bullets = union(*[disc(0.22, y, 0.06) for y in (0.3, 0.5, 0.7)])
    save("para.png", 48, 48, [(dim(HOVER), tile), (TEXT, lines), (CYAN, bullets)])
    arrow = union(rect(0.45, 0.16, 0.55, 0.5), triangle((0.28, 0.46), (0.72, 0.46), (0.5, 0.68)))
    tray = union(rect(0.18, 0.6, 0.25, 0.84), rect(0.75, 0.6, 0.82, 0.84), rect(0.18, 0.78, 0.82, 0.84))
    save("download.png", 48, 48, [(dim(HOVER), tile), (CYAN, tray), (TEXT, arrow)])


# The logo: a motor shaft mark beside the letters "CAN" drawn as bars.
def mark_layers(x0, y0, s, w, h):
    def sq(shape):
        return lambda u, v: shape((u * w - x0) / s, (v * h - y0) / s)
    return [((59, 65, 89), sq(rrect(0, 0, 1, 1, 0.18))),
            (ACCENT, sq(disc(0.5, 0.5, 0.32))),
            ((59, 65, 89), sq(disc(0.5, 0.5, 0.16))),
            (ACCENT, sq(rect(0.46, 0.12, 0.54, 0.36)))]


def logo():
    w, h = 160, 80
    layers = mark_layers(8, 12, 56, w, h)
    def px(shape):
        return lambda u, v: shape(u * w, v * h)
    c = lambda u, v: (((u - 92) ** 2 + (v - 40) ** 2) <= 16 ** 2 and ((u - 92) ** 2 + (v - 40) ** 2) >= 10 ** 2
                      and not (u > 100 and abs(v - 40) < 9))
    a = union(segment(112, 56, 122, 24, 6), segment(122, 24, 132, 56, 6), segment(116, 46, 128, 46, 5))
    n = union(segment(138, 56, 138, 24, 6), segment(138, 24, 152, 56, 6), segment(152, 56, 152, 24, 6))
    layers.append((TEXT, px(union(c, a, n))))
    save("logo.png", w, h, layers)


def ico():
    """menu.ico: the shaft mark at 32 x 32 as a 32-bit BMP icon (with its AND mask)."""
    size = 32
    pixel = render(size, size, mark_layers(0, 0, size, size, size))
    xor = bytearray()
    for y in range(size - 1, -1, -1):  # bottom-up
        for x in range(size):
            r, g, b, a = pixel(x, y)
            xor += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    andmask = bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    image = header + bytes(xor) + andmask
    data = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22) + image
    with open(os.path.join(HERE, "menu.ico"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    os.makedirs(os.path.join(HERE, "icons"), exist_ok=True)
    sheet_icons()
    page_icons()
    logo()
    ico()
