#!/usr/bin/env python3
"""Draws the pictures the window paints and the program's icons.

Writes bitmaps/c-nc.bmp, bitmaps/c-n.bmp, bitmaps/c-p.bmp, bitmaps/torva_5.bmp,
windows/res/torva.ico and windows/res/torva_small.ico below the repository root. Standard library
only and no fonts from the system, so every machine writes the same bytes.
The written files are committed and are what the program ships: after changing
a drawing, run this and commit the script and its outputs together.

    tools/art/make_art.py [--preview DIR]

--preview also writes PPM images to look at: each picture, the icons over the
window colour, and a mock of the window's table with the pictures in place.
"""

import argparse
import math
import os
import struct

WINDOW = (212, 208, 200)
BLACK = (0, 0, 0)
NAVY = (22, 50, 98)
ORANGE = (214, 96, 24)
WHITE = (255, 255, 255)

SUPERSAMPLE = 5


# ---------------------------------------------------------------- shapes
# Each shape has a bounding box (x0, y0, x1, y1) and inside(x, y) in pixel
# coordinates, y downwards. Pixel (i, j) covers [i, i+1) x [j, j+1).

class Rect:
    def __init__(self, x0, y0, x1, y1):
        self.box = (x0, y0, x1, y1)

    def inside(self, x, y):
        x0, y0, x1, y1 = self.box
        return x0 <= x < x1 and y0 <= y < y1


class Ellipse:
    def __init__(self, cx, cy, rx, ry):
        self.c = (cx, cy, rx, ry)
        self.box = (cx - rx, cy - ry, cx + rx, cy + ry)

    def inside(self, x, y):
        cx, cy, rx, ry = self.c
        dx = (x - cx) / rx
        dy = (y - cy) / ry
        return dx * dx + dy * dy <= 1.0


class Capsule:
    """A segment drawn with a round pen of the given width."""

    def __init__(self, p0, p1, width):
        self.p0, self.p1, self.r = p0, p1, width / 2.0
        r = self.r
        self.box = (min(p0[0], p1[0]) - r, min(p0[1], p1[1]) - r,
                    max(p0[0], p1[0]) + r, max(p0[1], p1[1]) + r)

    def inside(self, x, y):
        (ax, ay), (bx, by) = self.p0, self.p1
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        t = 0.0 if length2 == 0 else ((x - ax) * dx + (y - ay) * dy) / length2
        t = min(1.0, max(0.0, t))
        ex, ey = ax + t * dx - x, ay + t * dy - y
        return ex * ex + ey * ey <= self.r * self.r


class Polygon:
    def __init__(self, points):
        self.points = points
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.box = (min(xs), min(ys), max(xs), max(ys))

    def inside(self, x, y):
        result = False
        pts = self.points
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result


class Union:
    def __init__(self, shapes):
        self.shapes = shapes
        self.box = (min(s.box[0] for s in shapes), min(s.box[1] for s in shapes),
                    max(s.box[2] for s in shapes), max(s.box[3] for s in shapes))

    def inside(self, x, y):
        return any(s.inside(x, y) for s in self.shapes)


class Minus:
    """The part of one shape outside another."""

    def __init__(self, keep, cut):
        self.keep, self.cut = keep, cut
        self.box = keep.box

    def inside(self, x, y):
        return self.keep.inside(x, y) and not self.cut.inside(x, y)


class Clip:
    """The part of one shape inside another."""

    def __init__(self, shape, window):
        self.shape, self.window = shape, window
        self.box = shape.box

    def inside(self, x, y):
        return self.shape.inside(x, y) and self.window.inside(x, y)


def polyline(points, width):
    return [Capsule(points[i], points[i + 1], width) for i in range(len(points) - 1)]


def arc_points(cx, cy, rx, ry, deg0, deg1, steps=None):
    """Points along an elliptic arc; 0 degrees is to the right, 90 is down."""
    if steps is None:
        steps = max(4, int(abs(deg1 - deg0) / 10))
    pts = []
    for k in range(steps + 1):
        a = math.radians(deg0 + (deg1 - deg0) * k / steps)
        pts.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return pts


# ---------------------------------------------------------------- canvas

class Canvas:
    """RGBA pixels as floats, 0..255 colour and 0..1 alpha."""

    def __init__(self, width, height, background=None):
        self.width, self.height = width, height
        if background is None:
            self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]
        else:
            self.px = [[float(c) for c in background] + [1.0] for _ in range(width * height)]

    def blend(self, i, j, colour, alpha):
        if alpha <= 0.0 or not (0 <= i < self.width and 0 <= j < self.height):
            return
        p = self.px[j * self.width + i]
        out_a = alpha + p[3] * (1.0 - alpha)
        for k in range(3):
            p[k] = (colour[k] * alpha + p[k] * p[3] * (1.0 - alpha)) / out_a
        p[3] = out_a

    def fill(self, shapes, colour):
        """Paints the union of the shapes, anti-aliased by supersampling."""
        if not shapes:
            return
        x0 = max(0, int(math.floor(min(s.box[0] for s in shapes))))
        y0 = max(0, int(math.floor(min(s.box[1] for s in shapes))))
        x1 = min(self.width, int(math.ceil(max(s.box[2] for s in shapes))) + 1)
        y1 = min(self.height, int(math.ceil(max(s.box[3] for s in shapes))) + 1)
        n = SUPERSAMPLE
        offsets = [(k + 0.5) / n for k in range(n)]
        for j in range(y0, y1):
            row = [s for s in shapes if s.box[1] <= j + 1 and s.box[3] >= j]
            if not row:
                continue
            for i in range(x0, x1):
                near = [s for s in row if s.box[0] <= i + 1 and s.box[2] >= i]
                if not near:
                    continue
                hits = 0
                for oy in offsets:
                    y = j + oy
                    for ox in offsets:
                        x = i + ox
                        for s in near:
                            if s.inside(x, y):
                                hits += 1
                                break
                self.blend(i, j, colour, hits / (n * n))

    def set_pixel(self, i, j, colour):
        if 0 <= i < self.width and 0 <= j < self.height:
            self.px[j * self.width + i] = [float(c) for c in colour] + [1.0]

    def rgb_rows(self, background=WINDOW):
        """Rows of (r, g, b) bytes, top row first, flattened over background."""
        rows = []
        for j in range(self.height):
            row = []
            for i in range(self.width):
                r, g, b, a = self.px[j * self.width + i]
                row.append(tuple(int(round(c * a + bg * (1.0 - a)))
                                 for c, bg in zip((r, g, b), background)))
            rows.append(row)
        return rows

    def rgba_rows(self):
        rows = []
        for j in range(self.height):
            row = []
            for i in range(self.width):
                r, g, b, a = self.px[j * self.width + i]
                alpha = int(round(a * 255))
                if alpha == 0:
                    row.append((0, 0, 0, 0))
                else:
                    row.append((int(round(r)), int(round(g)), int(round(b)), alpha))
            rows.append(row)
        return rows


# ---------------------------------------------------------------- file formats

def bmp24_bytes(rows):
    """An uncompressed 24-bit bottom-up BMP with a BITMAPINFOHEADER."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += bytes(stride - len(line))
        pixels += line
    offset = 14 + 40
    file_header = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(pixels),
                       2835, 2835, 0, 0)
    return file_header + info + bytes(pixels)


def and_mask_bytes(opaque_rows):
    """The 1-bit AND mask, bottom-up, rows padded to 32 bits; 1 = transparent."""
    width = len(opaque_rows[0])
    stride = ((width + 31) // 32) * 4
    out = bytearray()
    for row in reversed(opaque_rows):
        line = bytearray(stride)
        for i, opaque in enumerate(row):
            if not opaque:
                line[i // 8] |= 0x80 >> (i % 8)
        out += line
    return bytes(out)


def ico_bytes(width, height, bit_count, palette, xor_bytes, mask_bytes):
    """A one-image ICO holding a BITMAPINFOHEADER image (height doubled for the mask)."""
    header = struct.pack('<IiiHHIIiiII', 40, width, 2 * height, 1, bit_count, 0,
                         len(xor_bytes) + len(mask_bytes), 0, 0,
                         len(palette) if palette else 0, 0)
    palette_bytes = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in palette or [])
    image = header + palette_bytes + xor_bytes + mask_bytes
    colour_count = 0  # 0 stands for 256 colours or more
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', width % 256, height % 256, colour_count, 0, 1,
                        bit_count, len(image), 6 + 16)
    return directory + entry + image


def ico32_bytes(canvas):
    rows = canvas.rgba_rows()
    xor = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask = and_mask_bytes([[a > 0 for _, _, _, a in row] for row in rows])
    return ico_bytes(canvas.width, canvas.height, 32, None, bytes(xor), mask)


def ico8_bytes(pixel_rows, colours):
    """pixel_rows holds colour keys, '.' for transparent; colours maps keys to RGB."""
    keys = sorted(colours)
    palette = [(0, 0, 0)] + [colours[k] for k in keys]
    palette += [(0, 0, 0)] * (256 - len(palette))
    index = {k: n + 1 for n, k in enumerate(keys)}
    width = len(pixel_rows[0])
    stride = (width + 3) & ~3
    xor = bytearray()
    for row in reversed(pixel_rows):
        line = bytearray(stride)
        for i, key in enumerate(row):
            # Transparent pixels keep index 0 (black): black XOR the screen leaves it unchanged.
            line[i] = 0 if key == '.' else index[key]
        xor += line
    mask = and_mask_bytes([[key != '.' for key in row] for row in pixel_rows])
    return ico_bytes(width, len(pixel_rows), 8, palette, bytes(xor), mask)


def ppm_bytes(rows):
    out = bytearray(b'P6\n%d %d\n255\n' % (len(rows[0]), len(rows)))
    for row in rows:
        for pixel in row:
            out += bytes(pixel[:3])
    return bytes(out)


# ---------------------------------------------------------------- small pixel font

PIXEL_FONT = {
    'C': ['.###.',
          '#...#',
          '#....',
          '#....',
          '#....',
          '#...#',
          '.###.'],
    'N': ['#...#',
          '#...#',
          '##..#',
          '#.#.#',
          '#..##',
          '#...#',
          '#...#'],
    'P': ['####.',
          '#...#',
          '#...#',
          '####.',
          '#....',
          '#....',
          '#....'],
}


def pixel_text_width(text):
    return 6 * len(text) - 1


def draw_pixel_text(canvas, x, y, text, colour):
    for n, ch in enumerate(text):
        for dy, line in enumerate(PIXEL_FONT[ch]):
            for dx, cell in enumerate(line):
                if cell == '#':
                    canvas.set_pixel(x + 6 * n + dx, y + dy, colour)


# ---------------------------------------------------------------- wiring pictures

TERMINALS = ['C', 'NC', 'N', 'P']
TERMINAL_X = [15, 35, 55, 75]
BLOCK_TOP, BLOCK_BOTTOM = 13, 33
WIRE_Y = 42

BLOCK_GREEN = (40, 128, 72)
BLOCK_EDGE = (20, 76, 40)
SCREW = (205, 205, 200)
SCREW_EDGE = (90, 90, 90)
WIRE = (200, 28, 28)
LABEL_IDLE = (120, 120, 120)


def wiring_picture(target):
    """A four-way terminal block with a link from C to the target terminal."""
    canvas = Canvas(90, 50, WHITE)
    border = (128, 128, 128)
    for i in range(90):
        canvas.set_pixel(i, 0, border)
        canvas.set_pixel(i, 49, border)
    for j in range(50):
        canvas.set_pixel(0, j, border)
        canvas.set_pixel(89, j, border)

    linked = {'C', target}
    for name, x in zip(TERMINALS, TERMINAL_X):
        colour = BLACK if name in linked else LABEL_IDLE
        draw_pixel_text(canvas, x - pixel_text_width(name) // 2, 3, name, colour)

    canvas.fill([Rect(4, BLOCK_TOP, 86, BLOCK_BOTTOM)], BLOCK_EDGE)
    canvas.fill([Rect(5, BLOCK_TOP + 1, 85, BLOCK_BOTTOM - 1)], BLOCK_GREEN)
    for x in TERMINAL_X:
        cx, cy = x + 0.5, (BLOCK_TOP + BLOCK_BOTTOM) / 2.0 - 1.5
        canvas.fill([Ellipse(cx, cy, 6.0, 6.0)], SCREW_EDGE)
        canvas.fill([Ellipse(cx, cy, 5.0, 5.0)], SCREW)
        canvas.fill([Capsule((cx - 3.5, cy + 3.5), (cx + 3.5, cy - 3.5), 1.6)], SCREW_EDGE)
        canvas.fill([Rect(x - 2, BLOCK_BOTTOM - 3, x + 3, BLOCK_BOTTOM)], (12, 40, 20))

    x0 = TERMINAL_X[0] + 0.5
    x1 = TERMINAL_X[TERMINALS.index(target)] + 0.5
    top = BLOCK_BOTTOM - 2.0
    corner = 4.0
    link = [(x0, top), (x0, WIRE_Y - corner)]
    link += arc_points(x0 + corner, WIRE_Y - corner, corner, corner, 180, 90, 6)
    link += arc_points(x1 - corner, WIRE_Y - corner, corner, corner, 90, 0, 6)
    link += [(x1, top)]
    canvas.fill(polyline(link, 3.4), WIRE)
    return canvas


# ---------------------------------------------------------------- the mark: a T turning

def mark_shapes(cx, cy, radius):
    """A navy disc with a bold white T, ringed by an orange arrow of rotation.

    Returns (disc, tee, arrow) shape lists, scaled to the outer radius."""
    ring_r = radius * 0.87
    ring_w = radius * 0.17
    disc_r = radius * 0.66
    disc = [Ellipse(cx, cy, disc_r, disc_r)]

    bar_h = radius * 0.22
    stem_w = radius * 0.24
    half_w = radius * 0.44
    top = cy - radius * 0.40
    bottom = cy + radius * 0.44
    tee = [Rect(cx - half_w, top, cx + half_w, top + bar_h),
           Rect(cx - stem_w / 2, top, cx + stem_w / 2, bottom)]

    start, end = -60.0, 235.0
    arrow = polyline(arc_points(cx, cy, ring_r, ring_r, start, end, 60), ring_w)
    # The head points along the direction of travel (clockwise on screen).
    a = math.radians(end)
    tip_angle = math.radians(end + 28)
    tip = (cx + ring_r * math.cos(tip_angle), cy + ring_r * math.sin(tip_angle))
    spread = ring_w * 1.55
    nx, ny = math.cos(a), math.sin(a)
    base = (cx + ring_r * nx, cy + ring_r * ny)
    arrow.append(Polygon([(base[0] + spread * nx, base[1] + spread * ny),
                          tip,
                          (base[0] - spread * nx, base[1] - spread * ny)]))
    return disc, tee, arrow


def draw_mark(canvas, cx, cy, radius):
    disc, tee, arrow = mark_shapes(cx, cy, radius)
    canvas.fill(arrow, ORANGE)
    canvas.fill(disc, NAVY)
    canvas.fill(tee, WHITE)


# ---------------------------------------------------------------- logo lettering

def letter_shapes(ch, x, top, height, stroke):
    """Bold geometric capitals for the word TORVA. Returns (shapes, advance)."""
    h = height
    s = stroke
    if ch == 'T':
        w = h * 0.74
        return [Rect(x, top, x + w, top + s),
                Rect(x + (w - s) / 2, top, x + (w + s) / 2, top + h)], w
    if ch == 'O':
        w = h * 0.88
        cx, cy = x + w / 2, top + h / 2
        return [Minus(Ellipse(cx, cy, w / 2, h / 2),
                      Ellipse(cx, cy, w / 2 - s * 1.05, h / 2 - s * 0.92))], w
    if ch == 'R':
        w = h * 0.72
        bowl_bottom = top + h * 0.56
        ry = (bowl_bottom - top) / 2
        rx = w * 0.46
        cx, cy = x + w - rx, top + ry
        outer = [Rect(x, top, cx, bowl_bottom), Ellipse(cx, cy, rx, ry)]
        inner = [Rect(x + s, top + s, cx, bowl_bottom - s),
                 Ellipse(cx, cy, rx - s * 1.05, ry - s)]
        shapes = [Rect(x, top, x + s, top + h)]
        shapes += [Minus(o, Union(inner)) for o in outer]
        leg_x = x + w * 0.38
        dx = w - (leg_x - x)
        slant = s * math.hypot(dx, h - (bowl_bottom - top)) / (h - (bowl_bottom - top))
        shapes.append(Polygon([(leg_x, bowl_bottom - s), (leg_x + slant, bowl_bottom - s),
                               (x + w + 0.02 * h, top + h), (x + w + 0.02 * h - slant, top + h)]))
        return shapes, w
    if ch in 'VA':
        w = h * 0.84
        b = s * 0.55
        slant = s * math.hypot(w / 2 - b, h) / h
        notch = h * (w / 2 - slant) / (w / 2 - b)
        if ch == 'V':
            shape = Polygon([(x, top), (x + slant, top), (x + w / 2, top + notch),
                             (x + w - slant, top), (x + w, top),
                             (x + w / 2 + b, top + h), (x + w / 2 - b, top + h)])
            return [shape], w
        bottom = top + h
        shape = Polygon([(x + w / 2 - b, top), (x + w / 2 + b, top), (x + w, bottom),
                         (x + w - slant, bottom), (x + w / 2, bottom - notch),
                         (x + slant, bottom), (x, bottom)])
        bar_top = top + h * 0.62
        outline = Polygon([(x + w / 2 - b, top), (x + w / 2 + b, top), (x + w, bottom), (x, bottom)])
        bar = Clip(Rect(x, bar_top, x + w, bar_top + s * 0.8), outline)
        return [shape, bar], w
    raise ValueError(ch)


# ---------------------------------------------------------------- small stroke font
# Lower-case letters as pen strokes in units: baseline y = 0, x-height y = -7,
# ascender -10, descender 3. Each glyph is (width, [polyline, ...]).

def _bowl(x=0.0):
    return arc_points(x + 3, -3.5, 3, 3.5, 0, 360, 36)


STROKE_FONT = {
    ' ': (2.5, []),
    'o': (6, [_bowl()]),
    'a': (6, [_bowl(), [(6, -7), (6, 0)]]),
    'd': (6, [_bowl(), [(6, -10), (6, 0)]]),
    'p': (6, [_bowl(), [(0, -7), (0, 3)]]),
    'g': (6, [_bowl(), [(6, -7), (6, 1)] + arc_points(3, 1, 3, 2, 0, 150, 10)]),
    'e': (6, [[(0.2, -3.5), (6, -3.5)] + arc_points(3, -3.5, 3, 3.5, 0, -310, 30)]),
    'm': (8, [[(0, -7), (0, 0)],
              arc_points(2, -5, 2, 2, 180, 360, 10) + [(4, 0)],
              arc_points(6, -5, 2, 2, 180, 360, 10) + [(8, 0)]]),
    'r': (3.6, [[(0, -7), (0, 0)], arc_points(3.2, -4.2, 3.2, 2.8, 180, 285, 8)]),
    't': (3.6, [[(1.2, -9.5), (1.2, -1.4)] + arc_points(2.8, -1.4, 1.6, 1.4, 180, 90, 5),
                [(-0.4, -7), (3.6, -7)]]),
    's': (5.4, [arc_points(2.8, -5.25, 2.6, 1.75, -20, -270, 14) +
                arc_points(2.7, -1.75, 2.7, 1.75, -90, 160, 14)]),
}
STROKE_GAP = 2.3


def stroke_text_width(text, unit):
    return unit * (sum(STROKE_FONT[c][0] for c in text) + STROKE_GAP * (len(text) - 1))


def stroke_text_shapes(text, x, baseline, unit, pen, tracking=0.0):
    shapes = []
    for ch in text:
        width, strokes = STROKE_FONT[ch]
        for line in strokes:
            pts = [(x + px * unit, baseline + py * unit) for px, py in line]
            shapes += polyline(pts, pen)
        x += (width + STROKE_GAP) * unit + tracking
    return shapes


# ---------------------------------------------------------------- the logo

def logo_picture():
    canvas = Canvas(352, 95, WINDOW)
    draw_mark(canvas, 47.5, 47.5, 42)

    left, top, height, stroke = 100.0, 10.0, 54.0, 12.5
    gap = 6.0
    x = left
    word = []
    for ch in 'TORVA':
        shapes, advance = letter_shapes(ch, x, top, height, stroke)
        word += shapes
        x += advance + gap
    right = x - gap
    canvas.fill(word, NAVY)

    canvas.fill([Rect(left, top + height + 6, right, top + height + 8)], ORANGE)

    subtitle = 'motor speed programmer'
    unit = 1.22
    natural = stroke_text_width(subtitle, unit)
    tracking = (right - left - natural) / (len(subtitle) - 1)
    canvas.fill(stroke_text_shapes(subtitle, left, 88.0, unit, 1.75, tracking), (50, 50, 50))
    return canvas


# ---------------------------------------------------------------- icons

def large_icon():
    canvas = Canvas(32, 32)
    draw_mark(canvas, 16.0, 16.0, 15.6)
    return canvas


# The 16-pixel icon is drawn by hand: at this size the arrow of the large icon
# turns to noise, so it keeps the badge alone, ringed in orange, in whole pixels.
SMALL_ICON = [
    '.....oooooo.....',
    '...oonnnnnnoo...',
    '..onnnnnnnnnno..',
    '.onnnnnnnnnnnno.',
    '.onnwwwwwwwwnno.',
    'onnnwwwwwwwwnnno',
    'onnnnnnwwnnnnnno',
    'onnnnnnwwnnnnnno',
    'onnnnnnwwnnnnnno',
    'onnnnnnwwnnnnnno',
    'onnnnnnwwnnnnnno',
    '.onnnnnwwnnnnno.',
    '.onnnnnwwnnnnno.',
    '..onnnnnnnnnno..',
    '...oonnnnnnoo...',
    '.....oooooo.....',
]
SMALL_COLOURS = {'o': ORANGE, 'n': NAVY, 'w': WHITE}


# ---------------------------------------------------------------- main

def root_dir():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def window_mock(pictures):
    """The top part of the window: logo, grid lines, the three rows with their pictures."""
    rows = [[WINDOW] * 390 for _ in range(370)]

    def paste(canvas, x, y):
        for j, row in enumerate(canvas.rgb_rows()):
            for i, pixel in enumerate(row):
                rows[y + j][x + i] = pixel

    paste(pictures['torva_5'], 10, 5)
    for name, y in (('c-nc', 185), ('c-n', 245), ('c-p', 305)):
        paste(pictures[name], 20, y)
    for y in (180, 240, 300, 360):
        for x in range(5, 380):
            rows[y][x] = BLACK
    for x in (180, 260, 320, 380):
        for y in range(100, 361):
            rows[y][x] = BLACK
    for x in range(180, 381):
        rows[100][x] = BLACK
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--preview', metavar='DIR', help='also write PPM previews into DIR')
    args = parser.parse_args()

    root = root_dir()
    pictures = {
        'c-nc': wiring_picture('NC'),
        'c-n': wiring_picture('N'),
        'c-p': wiring_picture('P'),
        'torva_5': logo_picture(),
    }
    for name, canvas in pictures.items():
        write(os.path.join(root, 'bitmaps', name + '.bmp'), bmp24_bytes(canvas.rgb_rows()))

    icon = large_icon()
    write(os.path.join(root, 'windows', 'res', 'torva.ico'), ico32_bytes(icon))
    write(os.path.join(root, 'windows', 'res', 'torva_small.ico'), ico8_bytes(SMALL_ICON, SMALL_COLOURS))

    if args.preview:
        for name, canvas in pictures.items():
            write(os.path.join(args.preview, name + '.ppm'), ppm_bytes(canvas.rgb_rows()))
        write(os.path.join(args.preview, 'icon32.ppm'), ppm_bytes(icon.rgb_rows()))
        small = [[SMALL_COLOURS.get(k, WINDOW) for k in row] for row in SMALL_ICON]
        write(os.path.join(args.preview, 'icon16.ppm'), ppm_bytes(small))
        write(os.path.join(args.preview, 'window.ppm'), ppm_bytes(window_mock(pictures)))


if __name__ == '__main__':
    main()
