#!/usr/bin/env python3
"""Draws the launcher's own artwork (Python standard library only) into a folder:
window backgrounds, the game resources button strips, the dialog backgrounds and the
window icon. Every picture is painted from shapes and noise; no lettering is baked in (the
window draws its captions itself). Usage: draw_art.py OUTPUT_FOLDER"""
import concurrent.futures
import math
import os
import struct
import sys

W, H = 1152, 768

# The window's opaque body; everything outside stays transparent (the window's shape).
BODY = (150, 262, 1122, 724, 22)
CREST = (372, 256, 92)  # the moon crest rising above the body: centre x, y, radius
GOLD = (214, 172, 96)
GOLD_DARK = (120, 88, 40)


def clamp(v, lo=0.0, hi=255.0):
    return lo if v < lo else hi if v > hi else v


def smooth(edge0, edge1, x):
    t = clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def hash2(ix, iy, seed):
    n = (ix * 374761393 + iy * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65535.0


def value_noise(x, y, seed):
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a, b = hash2(ix, iy, seed), hash2(ix + 1, iy, seed)
    c, d = hash2(ix, iy + 1, seed), hash2(ix + 1, iy + 1, seed)
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy


def fbm(x, y, seed, octaves=3):
    total, amp, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += value_noise(x, y, seed + o * 17) * amp
        norm += amp
        x, y, amp = x * 2.03, y * 2.03, amp * 0.5
    return total / norm


def rounded_rect_distance(x, y, box):
    """Signed distance to a rounded rectangle (negative inside)."""
    x0, y0, x1, y1, r = box
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx, qy = abs(x + 0.5 - cx) - hx, abs(y + 0.5 - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


class Canvas:
    """Straight-alpha RGBA floats, drawn with "over"."""

    def __init__(self, w, h, color=(0, 0, 0), alpha=0.0):
        self.w, self.h = w, h
        n = w * h
        self.r = [float(color[0])] * n
        self.g = [float(color[1])] * n
        self.b = [float(color[2])] * n
        self.a = [alpha] * n

    def over(self, i, color, cov):
        if cov <= 0.0:
            return
        if cov > 1.0:
            cov = 1.0
        a0 = self.a[i]
        a = cov + a0 * (1.0 - cov)
        if a <= 0.0:
            return
        k0 = a0 * (1.0 - cov)
        self.r[i] = (color[0] * cov + self.r[i] * k0) / a
        self.g[i] = (color[1] * cov + self.g[i] * k0) / a
        self.b[i] = (color[2] * cov + self.b[i] * k0) / a
        self.a[i] = a

    def paint(self, box, shader):
        """shader(x, y) -> (colour, coverage) or None over the clipped box."""
        x0, y0, x1, y1 = [int(v) for v in box]
        x0, y0, x1, y1 = max(0, x0), max(0, y0), min(self.w, x1), min(self.h, y1)
        for y in range(y0, y1):
            row = y * self.w
            for x in range(x0, x1):
                res = shader(x, y)
                if res:
                    self.over(row + x, res[0], res[1])

    def rounded_rect(self, box, fill, border=None, width=1.5, glow=None):
        x0, y0, x1, y1, r = box
        pad = 12 if glow else 2

        def shader(x, y):
            d = rounded_rect_distance(x, y, box)
            if glow and d > 0:
                return glow[0], glow[1] * math.exp(-d / 5.0)
            if d > 0.5:
                return None
            cov = clamp(0.5 - d, 0.0, 1.0)
            if border and d > -width - 0.5:
                return border, cov
            col, alpha = fill(x, y) if callable(fill) else fill
            return col, cov * alpha
        self.paint((x0 - pad, y0 - pad, x1 + pad, y1 + pad), shader)

    def line(self, x0, y0, x1, y1, color, width=1.5, alpha=1.0):
        lx, ly = x1 - x0, y1 - y0
        length2 = lx * lx + ly * ly or 1.0

        def shader(x, y):
            px, py = x + 0.5 - x0, y + 0.5 - y0
            t = clamp((px * lx + py * ly) / length2, 0.0, 1.0)
            d = math.hypot(px - t * lx, py - t * ly) - width / 2.0
            return (color, alpha * clamp(0.5 - d, 0.0, 1.0)) if d < 0.5 else None
        pad = width + 2
        self.paint((min(x0, x1) - pad, min(y0, y1) - pad, max(x0, x1) + pad, max(y0, y1) + pad), shader)

    def disc(self, cx, cy, radius, color, alpha=1.0, ring=None):
        def shader(x, y):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy) - radius
            if d > 0.5:
                return None
            cov = clamp(0.5 - d, 0.0, 1.0)
            if ring and d > -ring[1]:
                return ring[0], cov
            return (color(x, y) if callable(color) else color), cov * alpha
        self.paint((cx - radius - 2, cy - radius - 2, cx + radius + 2, cy + radius + 2), shader)

    def bgra(self):
        out = bytearray(self.w * self.h * 4)
        for i in range(self.w * self.h):
            out[4 * i] = int(clamp(self.b[i] + 0.5))
            out[4 * i + 1] = int(clamp(self.g[i] + 0.5))
            out[4 * i + 2] = int(clamp(self.r[i] + 0.5))
            out[4 * i + 3] = int(clamp(self.a[i] * 255.0 + 0.5))
        return out


# --- the window background -------------------------------------------------------------

def ridge(x, seed, base, amplitude, scale):
    h = 0.0
    for k, (f, a) in enumerate(((1.0, 1.0), (2.3, 0.45), (5.1, 0.18), (11.7, 0.06))):
        h += a * math.sin(x / scale * f + seed * (k + 1.7)) + a * 0.6 * math.sin(x / scale * f * 1.37 + seed * 3.1 * (k + 1))
    return base - amplitude * h


def sky_colour(y):
    t = clamp((y - 160) / 400.0, 0.0, 1.0)
    top, mid, low = (14, 16, 38), (40, 26, 58), (92, 42, 58)
    if t < 0.6:
        k = t / 0.6
        return tuple(top[c] + (mid[c] - top[c]) * k for c in range(3))
    k = (t - 0.6) / 0.4
    return tuple(mid[c] + (low[c] - mid[c]) * k for c in range(3))


def draw_backdrop(cv, moon_colour):
    """Sky, clouds, stars, moon and three mountain ranges inside the body and the crest."""
    bx0, by0, bx1, by1, _ = BODY
    cx, cy, cr = CREST
    layers = [  # base line, amplitude, scale, colour, seed
        (470, 46, 130.0, (62, 44, 82), 1.3),
        (520, 40, 90.0, (38, 26, 50), 2.9),
        (575, 30, 60.0, (20, 14, 26), 4.4),
    ]
    ridges = [[ridge(x, s, b, a, sc) for x in range(W)] for (b, a, sc, _, s) in layers]

    def inside(x, y):
        d = rounded_rect_distance(x, y, BODY)
        dc = math.hypot(x + 0.5 - cx, y + 0.5 - cy) - cr
        return clamp(0.5 - min(d, dc), 0.0, 1.0)

    for y in range(int(cy - cr - 2), by1 + 1):
        sky = sky_colour(y)
        row = y * W
        for x in range(bx0 - 2, bx1 + 2):
            cov = inside(x, y)
            if cov <= 0.0:
                continue
            col = list(sky)
            # drifting cloud bands, lit faintly from the moon
            if y < 520:
                n = fbm(x / 150.0, y / 38.0, 7)
                band = smooth(0.52, 0.78, n) * (0.55 - 0.35 * abs((y - 380) / 200.0))
                moonlight = math.exp(-math.hypot(x - cx, y - cy) / 420.0)
                for c, tint in enumerate((150 + 60 * moonlight, 120 + 50 * moonlight, 150 + 30 * moonlight)):
                    col[c] += (tint - col[c]) * band * 0.5
            # the moon's halo
            dm = math.hypot(x - cx, y - cy)
            halo = 0.55 * math.exp(-max(dm - 52, 0) / 70.0)
            for c in range(3):
                col[c] += (moon_colour[c] - col[c]) * halo * 0.45
            # stars
            if y < 460 and hash2(x, y, 99) > 0.9965:
                s = hash2(x, y, 5) * 0.8 + 0.2
                for c in range(3):
                    col[c] += (255 - col[c]) * s * (1 - halo)
            # mountains, far to near, with mist in the valleys
            for k, (base, amp, sc, mcol, seed) in enumerate(layers):
                top = ridges[k][x]
                if y + 1 > top:
                    m = clamp(y + 1 - top, 0.0, 1.0)
                    depth = clamp((y - top) / 120.0, 0.0, 1.0)
                    shade = [mcol[c] * (1.0 - 0.35 * depth) for c in range(3)]
                    # rim light on the ridge facing the moon
                    rim = math.exp(-(y - top) / 3.0) * (0.5 if x < cx + 300 else 0.25) * (1 - k * 0.25)
                    for c in range(3):
                        shade[c] += (moon_colour[c] - shade[c]) * rim * 0.5
                    for c in range(3):
                        col[c] += (shade[c] - col[c]) * m
                    mist = smooth(0.0, 1.0, fbm(x / 90.0, y / 20.0, 31 + k)) * clamp((y - top) / 60.0, 0.0, 1.0) * 0.28
                    for c, mc in enumerate((120, 96, 130)):
                        col[c] += (mc - col[c]) * mist * (1 - k * 0.3)
            cv.r[row + x], cv.g[row + x], cv.b[row + x] = col
            cv.a[row + x] = cov
    # the moon itself, with soft craters
    def moon(x, y):
        n = fbm(x / 14.0, y / 14.0, 3)
        light = 0.92 + 0.08 * n - 0.12 * smooth(20, 60, math.hypot(x - cx + 18, y - cy + 14))
        return tuple(moon_colour[c] * light for c in range(3))
    cv.disc(cx, cy, 54, moon)
    return ridges


def draw_pagoda(cv, x, base):
    """A tiered tower standing on a ridge, in silhouette with lit windows."""
    dark = (16, 11, 22)
    tiers = 5
    for t in range(tiers):
        w = 44 - t * 7
        y = base - t * 24
        cv.rounded_rect((x - w / 2 + 6, y - 18, x + w / 2 - 6, y + 1, 1), (dark, 1.0))
        # a curved roof: wide eaves lifting at the tips
        def roof(px, py, w=w, y=y):
            u = (px + 0.5 - x) / (w / 2 + 9)
            if abs(u) > 1:
                return None
            lift = 5 * u * u * u * u
            top, bottom = y - 24 + 9 * abs(u) - lift, y - 17 - lift
            if py + 0.5 < top or py + 0.5 > bottom + 1:
                return None
            return dark, clamp(min(py + 1 - top, bottom + 1 - py - 0.5), 0.0, 1.0)
        cv.paint((x - w / 2 - 12, y - 34, x + w / 2 + 12, y - 14), roof)
        cv.rounded_rect((x - 2, y - 12, x + 2, y - 5, 1), ((255, 196, 120), 0.9))
    cv.line(x, base - tiers * 24 - 8, x, base - tiers * 24 - 28, dark, 2.5)


def draw_frame(cv):
    """Gold border on the body and the crest, with diamond studs at the corners."""
    bx0, by0, bx1, by1, br = BODY
    cx, cy, cr = CREST

    def shader(x, y):
        d = rounded_rect_distance(x, y, BODY)
        dc = math.hypot(x + 0.5 - cx, y + 0.5 - cy) - cr
        dd = min(d, dc)
        if dd > 0.5 or dd < -6.5:
            return None
        # outside edge gold, a dark groove, a thin inner gold line
        if dd > -2.5:
            t = clamp((y - 160) / 560.0)
            col = tuple(GOLD[c] * (1.1 - 0.35 * t) for c in range(3))
            return col, clamp(0.5 - dd, 0.0, 1.0)
        if dd > -4.0:
            return (20, 12, 10), 0.85
        return GOLD_DARK, clamp(dd + 6.5, 0.0, 1.0) * 0.9
    cv.paint((bx0 - 2, cy - cr - 2, bx1 + 2, by1 + 2), shader)
    for (sx, sy) in ((bx0 + 6, by0 + 6), (bx1 - 6, by0 + 6), (bx0 + 6, by1 - 6), (bx1 - 6, by1 - 6)):
        diamond(cv, sx, sy, 8, GOLD)


def diamond(cv, cx, cy, r, color):
    def shader(x, y):
        d = abs(x + 0.5 - cx) + abs(y + 0.5 - cy) - r
        if d > 0.7:
            return None
        light = 1.15 - 0.4 * ((y - cy + r) / (2.0 * r))
        return tuple(clamp(color[c] * light) for c in range(3)), clamp(0.7 - d, 0.0, 1.0)
    cv.paint((cx - r - 2, cy - r - 2, cx + r + 2, cy + r + 2), shader)


def panel(cv, box, alpha=0.78, header_line=None):
    """A dark glass panel with a gold hairline."""
    x0, y0, x1, y1, r = box
    cv.rounded_rect(box, lambda x, y: ((10 + 6 * (y - y0) / (y1 - y0), 9, 16), alpha), glow=((0, 0, 0), 0.45))
    cv.rounded_rect(box, ((0, 0, 0), 0.0), border=GOLD, width=1.2)
    cv.rounded_rect((x0 + 4, y0 + 4, x1 - 4, y1 - 4, max(r - 3, 2)), ((0, 0, 0), 0.0), border=GOLD_DARK, width=0.8)
    if header_line:
        hx0, hy, hx1 = header_line
        def shader(x, y):
            t = (x - hx0) / float(hx1 - hx0)
            fade = math.sin(math.pi * clamp(t, 0.0, 1.0)) ** 0.6
            return GOLD, fade * (0.9 if y == hy else 0.3)
        cv.paint((hx0, hy, hx1, hy + 2), shader)
        diamond(cv, hx0 + 2, hy + 1, 4, GOLD)


def start_plate(cv, box):
    """The Start button's face: crimson lacquer in a gold frame, glowing softly."""
    x0, y0, x1, y1 = box
    outer = (x0, y0, x1, y1, 16)
    cv.rounded_rect(outer, ((0, 0, 0), 0.0), glow=((255, 120, 90), 0.35))

    def lacquer(x, y):
        t = (y - y0) / float(y1 - y0)
        n = fbm(x / 40.0, y / 9.0, 55, 2)
        base = (206 - 96 * t + 16 * n, 42 - 22 * t + 6 * n, 62 - 28 * t + 8 * n)
        gloss = 0.35 * smooth(0.5, 0.0, t) if t < 0.5 else 0.0
        return tuple(base[c] + (255 - base[c]) * gloss * (0.6 if c else 0.45) for c in range(3)), 1.0
    cv.rounded_rect(outer, lacquer, border=GOLD, width=3.0)
    cv.rounded_rect((x0 + 6, y0 + 6, x1 - 6, y1 - 6, 11), ((0, 0, 0), 0.0), border=(255, 214, 150), width=0.9)
    for sx in (x0 + 16, x1 - 16):
        diamond(cv, sx, (y0 + y1) // 2, 6, (255, 216, 150))


def window_glyphs(cv):
    """Minimise and close marks at the top right."""
    light = (236, 210, 164)
    cv.line(1038, 297, 1052, 297, light, 2.0)
    cv.line(1075, 291, 1087, 303, light, 2.0)
    cv.line(1087, 291, 1075, 303, light, 2.0)


def draw_background(moon_colour, accent):
    cv = Canvas(W, H)
    ridges = draw_backdrop(cv, moon_colour)
    draw_pagoda(cv, 232, int(ridges[1][232]) + 6)
    # a band across the top right for the language, minimise and close buttons
    cv.rounded_rect((600, 274, 1110, 318, 10), lambda x, y: ((8, 8, 14), 0.55 * smooth(600, 700, x)))
    panel(cv, (619, 311, 1105, 567, 12), header_line=(640, 370, 1086))
    panel(cv, (164, 610, 762, 712, 12), alpha=0.82)
    # a groove under the progress bar
    cv.rounded_rect((252, 638, 562, 659, 10), ((0, 0, 0), 0.5))
    start_plate(cv, (774, 598, 1089, 700))
    window_glyphs(cv)
    draw_birds(cv)
    draw_frame(cv)
    # the crest's keystone: a small accent jewel on the frame above the moon
    diamond(cv, CREST[0], CREST[1] - CREST[2] + 2, 7, accent)
    return cv


def draw_birds(cv):
    """A few cranes crossing the sky towards the moon, in silhouette."""
    dark = (24, 18, 34)
    for (x, y, s) in ((470, 330, 9), (500, 312, 7), (528, 338, 6), (552, 322, 5), (446, 352, 6)):
        cv.line(x - s, y - s * 0.45, x, y, dark, 1.6)
        cv.line(x, y, x + s, y - s * 0.5, dark, 1.6)


# --- the game resources button and the dialog ------------------------------------------

def resources_button(cv, top, state, accent):
    """One 208 x 80 frame: a bronze plate (168 x 40 at 20, 20) with a pack pictogram."""
    x0, y0, x1, y1 = 20, top + 20, 188, top + 60
    fill_top = {0: (92, 62, 40), 1: (132, 90, 54), 2: (64, 42, 28)}[state]
    if state == 1:
        cv.rounded_rect((x0, y0, x1, y1, 10), ((0, 0, 0), 0.0), glow=((255, 190, 110), 0.55))

    def plate(x, y):
        t = (y - y0) / 40.0
        return tuple(fill_top[c] * (1.05 - 0.45 * t) for c in range(3)), 1.0
    cv.rounded_rect((x0, y0, x1, y1, 10), plate, border=GOLD, width=1.6)
    # the pictogram: three stacked gems
    cx, cy = 104, top + 40 + (1 if state == 2 else 0)
    for dx, col in ((-22, accent), (0, (120, 200, 255)), (22, (140, 230, 160))):
        diamond(cv, cx + dx, cy, 9, col)
    cv.line(x0 + 14, cy, cx - 36, cy, GOLD, 1.0, 0.7)
    cv.line(cx + 36, cy, x1 - 14, cy, GOLD, 1.0, 0.7)


def button_strip(frames, accents):
    cv = Canvas(208, 80 * frames)
    for f in range(frames):
        resources_button(cv, 80 * f, f % 3, accents[f // 3])
    return cv


def dialog_background(accent):
    w, h = 760, 490
    cv = Canvas(w, h)

    def body(x, y):
        n = fbm(x / 60.0, y / 60.0, 77, 2)
        t = y / float(h)
        return (22 + 10 * n - 6 * t, 18 + 8 * n - 6 * t, 28 + 10 * n - 4 * t), 0.97
    cv.rounded_rect((0, 0, w, h, 16), body, border=GOLD, width=2.0)
    cv.rounded_rect((6, 6, w - 6, h - 6, 12), ((0, 0, 0), 0.0), border=GOLD_DARK, width=0.8)
    cv.rounded_rect((16, 14, w - 16, 58, 8), ((40, 22, 30), 0.85))
    cv.line(30, 64, w - 30, 64, GOLD, 1.0, 0.7)
    diamond(cv, 30, 36, 6, accent)
    return cv


# --- the window icon ----------------------------------------------------------------------

def icon_image(size):
    cv = Canvas(size, size)
    c, r = size / 2.0, size / 2.0 - 0.5
    cv.disc(c, c, r, lambda x, y: (120 - 50 * y / size, 20, 40), ring=(GOLD, max(1.0, size / 14.0)))

    def crescent(x, y):
        d1 = math.hypot(x + 0.5 - c * 0.92, y + 0.5 - c * 0.95) - size * 0.30
        d2 = math.hypot(x + 0.5 - c * 1.12, y + 0.5 - c * 0.80) - size * 0.26
        d = max(d1, -d2)
        return ((255, 232, 180), clamp(0.5 - d, 0.0, 1.0)) if d < 0.5 else None
    cv.paint((0, 0, size, size), crescent)
    return cv


# --- files ----------------------------------------------------------------------------------

def tga_header(w, h, image_type):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, w, h, 32, 0x28)


def rle_encode(pixels):
    out = bytearray()
    n = len(pixels) // 4
    i = 0
    while i < n:
        run = 1
        while i + run < n and run < 128 and pixels[4 * (i + run):4 * (i + run) + 4] == pixels[4 * i:4 * i + 4]:
            run += 1
        if run > 1:
            out.append(0x80 | (run - 1))
            out += pixels[4 * i:4 * i + 4]
            i += run
            continue
        start = i
        i += 1
        while i < n and i - start < 128 and not (i + 1 < n and pixels[4 * i:4 * i + 4] == pixels[4 * (i + 1):4 * (i + 1) + 4]):
            i += 1
        out.append(i - start - 1)
        out += pixels[4 * start:4 * i]
    return bytes(out)


def write_tga(path, cv, rle):
    data = cv.bgra()
    with open(path, "wb") as f:
        f.write(tga_header(cv.w, cv.h, 10 if rle else 2))
        f.write(rle_encode(data) if rle else bytes(data))


def write_ico(path, sizes):
    images = []
    for s in sizes:
        cv = icon_image(s)
        px = cv.bgra()
        rows = [px[y * s * 4:(y + 1) * s * 4] for y in range(s)]
        xor = b"".join(reversed(rows))  # bottom-up
        mask_row = ((s + 31) // 32) * 4
        dib = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, len(xor), 0, 0, 0, 0) + xor + bytes(mask_row * s)
        images.append((s, dib))
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        offset = 6 + 16 * len(images)
        for s, dib in images:
            f.write(struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(dib), offset))
            offset += len(dib)
        for _, dib in images:
            f.write(dib)


CRIMSON, JADE = (230, 60, 80), (90, 200, 170)


def background_file(job):
    """One background, in its own process: each takes a while in pure Python."""
    path, moon, accent, rle = job
    write_tga(path, draw_background(moon, accent), rle=rle)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    crimson, jade = CRIMSON, JADE
    jobs = [(os.path.join(out, "bg_zh.tga"), (255, 236, 196), crimson, False),
            (os.path.join(out, "bg_en.tga"), (226, 232, 255), jade, True)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        list(pool.map(background_file, jobs))
    write_tga(os.path.join(out, "resources_button.tga"), button_strip(6, (crimson, (230, 150, 70))), rle=True)
    write_tga(os.path.join(out, "resources_button_en.tga"), button_strip(3, (jade,)), rle=True)
    write_tga(os.path.join(out, "resources_dialog.tga"), dialog_background(crimson), rle=True)
    write_tga(os.path.join(out, "resources_dialog_en.tga"), dialog_background(jade), rle=True)
    write_ico(os.path.join(out, "launcher.ico"), (16, 32, 48))


if __name__ == "__main__":
    main()
