#!/usr/bin/env python3
"""Writes the program's PNG pictures into resources/png/.

The shadows and the background tile are given pixel by pixel (grey level and
alpha); the check box, folder and arrow are drawn here with 4 x 4
supersampling, two frames side by side (normal, selected or ticked), in the
sizes the picture table expects. Icon 101 is the application's own icon.
Standard library only: run it again after changing a drawing and commit the
PNG files it writes.
"""
import math
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "png")


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples, 8 bits each."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ---- pictures given pixel by pixel -------------------------------------------------

def horizontal(columns, height):
    """Every row the same: columns of (grey, alpha)."""
    row = [(g, g, g, a) for g, a in columns]
    return len(columns), height, [list(row) for _ in range(height)]


def vertical(rows, width):
    """Every column the same: rows of (grey, alpha)."""
    return width, len(rows), [[(g, g, g, a)] * width for g, a in rows]


def pairs(text):
    return [tuple(int(part, 16) for part in item.split("/")) for item in text.split()]


SMALL = {
    1310: horizontal(pairs("00/C7 0A/9F 13/77 1D/4F 27/27"), 5),
    1311: horizontal(pairs("00/C7 04/B3 0A/9F 0F/8B 13/77 17/63 1D/4F 23/3B 27/27 28/13"), 5),
    1312: horizontal(pairs("20/28 1A/50 11/78 0A/A0 00/C8"), 5),
    1313: horizontal(pairs("1A/14 20/28 1E/3C 1A/50 14/64 11/78 0F/8C 0A/A0 03/B4 00/C8"), 5),
    1331: vertical(pairs("41/F7 4D/D6 59/B4 65/93 71/71 7C/50 85/2E 95/0C") + [(0, 0)] * 2, 5),
    1330: vertical(pairs("41/F7 48/E7 4D/D6 53/C5 59/B4 5F/A4 65/93 6A/82 71/71 78/60 7C/50 "
                         "82/3F 85/2E 8D/1D 95/0C") + [(0, 0)] * 5, 10),
    1328: horizontal([(g, 0xFF) for g in (0xA2, 0xA2, 0xCC, 0xCC, 0xA2, 0xA2)], 5),
    1329: horizontal([(g, 0xFF) for g in [0xA2] * 4 + [0xCC] * 4 + [0xA2] * 4], 5),
}


# ---- a tiny supersampling rasteriser ----------------------------------------------

def inside_round_rect(x, y, l, t, r, b, radius):
    if x < l or x > r or y < t or y > b:
        return False
    cx = min(max(x, l + radius), r - radius)
    cy = min(max(y, t + radius), b - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def inside_polygon(x, y, points):
    hit = False
    n = len(points)
    for i in range(n):
        x1, y1 = points[i]
        x2, y2 = points[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            if x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
    return hit


def near_polyline(x, y, points, width, closed=False):
    segments = list(zip(points, points[1:] + (points[:1] if closed else [])))
    for (x1, y1), (x2, y2) in segments:
        dx, dy = x2 - x1, y2 - y1
        length2 = dx * dx + dy * dy
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / length2))
        if (x - x1 - t * dx) ** 2 + (y - y1 - t * dy) ** 2 <= (width / 2) ** 2:
            return True
    return False


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def vgrad(top, bottom, y0, y1):
    """A colour function: a vertical gradient between two design rows."""
    def colour(x, y):
        t = 0.0 if y1 == y0 else max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return lerp(top, bottom, t) + (1.0,)
    return colour


def solid(rgb, alpha=1.0):
    return lambda x, y: tuple(rgb) + (alpha,)


def render(width, height, design_w, design_h, layers):
    """layers: (inside(x, y), colour(x, y) -> (r, g, b, a)) in design units,
    painted in order with 'over' compositing, 4 x 4 samples per pixel."""
    sx, sy = design_w / width, design_h / height
    rows = []
    n = 4
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for j in range(n):
                for i in range(n):
                    x = (px + (i + 0.5) / n) * sx
                    y = (py + (j + 0.5) / n) * sy
                    c = [0.0, 0.0, 0.0, 0.0]
                    for inside, colour in layers:
                        if inside(x, y):
                            r, g, b, a = colour(x, y)
                            c = [r * a + c[0] * (1 - a), g * a + c[1] * (1 - a),
                                 b * a + c[2] * (1 - a), a + c[3] * (1 - a)]
                    for k in range(4):
                        acc[k] += c[k]
            a = acc[3] / (n * n)
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(min(255.0, acc[k] / (n * n) / a))) for k in range(3))
                           + (int(round(a * 255)),))
        rows.append(row)
    return rows


def side_by_side(left, right):
    return [a + b for a, b in zip(left, right)]


# Design frame: 37 x 34 units; both sets scale it.
DW, DH = 37.0, 34.0
GREY_TOP, GREY_BOTTOM, GREY_EDGE = (214, 214, 214), (140, 140, 140), (72, 72, 72)
LIGHT_TOP, LIGHT_BOTTOM, LIGHT_EDGE = (255, 255, 255), (178, 178, 178), (48, 48, 48)


def gloss(shape_inside, top, bottom):
    """A white sheen over the upper part of a shape."""
    mid = top + (bottom - top) * 0.5
    return (lambda x, y: shape_inside(x, y) and y < mid,
            lambda x, y: (255, 255, 255, 0.45 * (1 - (y - top) / (mid - top))))


def check_box_layers(ticked):
    l, t, r, b, rad = 7.5, 6.0, 29.5, 28.0, 4.0
    box = lambda x, y: inside_round_rect(x, y, l, t, r, b, rad)
    inner = lambda x, y: inside_round_rect(x, y, l + 1.6, t + 1.6, r - 1.6, b - 1.6, rad - 1.2)
    layers = [(box, solid((96, 96, 96))),
              (inner, vgrad((250, 250, 250), (196, 196, 196), t, b)),
              gloss(inner, t, b)]
    if ticked:
        tick = [(12.0, 17.0), (16.8, 22.5), (26.0, 9.5)]
        layers.append((lambda x, y: near_polyline(x, y, tick, 5.0), solid((16, 64, 150))))
        layers.append((lambda x, y: near_polyline(x, y, tick, 3.2),
                       vgrad((90, 160, 245), (24, 92, 200), 9.0, 23.0)))
    return layers


def folder_layers(selected):
    top, bottom, edge = (LIGHT_TOP, LIGHT_BOTTOM, LIGHT_EDGE) if selected else (GREY_TOP, GREY_BOTTOM, GREY_EDGE)
    back = lambda x, y: (inside_round_rect(x, y, 5.5, 6.5, 17.0, 12.0, 1.8)
                         or inside_round_rect(x, y, 5.5, 9.0, 31.5, 28.0, 2.0))
    back_inner = lambda x, y: (inside_round_rect(x, y, 6.7, 7.7, 15.8, 12.0, 1.0)
                               or inside_round_rect(x, y, 6.7, 10.2, 30.3, 26.8, 1.2))
    front = lambda x, y: inside_round_rect(x, y, 5.5, 13.5, 31.5, 28.0, 2.0)
    front_inner = lambda x, y: inside_round_rect(x, y, 6.7, 14.7, 30.3, 26.8, 1.2)
    darker = tuple(int(c * 0.82) for c in top)
    return [(back, solid(edge)), (back_inner, vgrad(darker, tuple(int(c * 0.8) for c in bottom), 6.5, 28)),
            (front, solid(edge)), (front_inner, vgrad(top, bottom, 13.5, 28.0)),
            gloss(front_inner, 13.5, 28.0)]


def arrow_layers(selected):
    top, bottom, edge = (LIGHT_TOP, LIGHT_BOTTOM, LIGHT_EDGE) if selected else (GREY_TOP, GREY_BOTTOM, GREY_EDGE)
    outline = [(18.5, 4.0), (30.0, 16.0), (23.5, 16.0), (23.5, 24.0), (13.5, 24.0), (13.5, 16.0), (7.0, 16.0)]
    arrow = lambda x, y: inside_polygon(x, y, outline)
    tray = lambda x, y: inside_round_rect(x, y, 7.0, 26.0, 30.0, 30.5, 1.5)
    tray_inner = lambda x, y: inside_round_rect(x, y, 8.2, 27.2, 28.8, 29.3, 0.8)
    return [(lambda x, y: arrow(x, y) or near_polyline(x, y, outline, 2.4, closed=True), solid(edge)),
            (arrow, vgrad(top, bottom, 4.0, 24.0)), gloss(arrow, 4.0, 24.0),
            (tray, solid(edge)), (tray_inner, vgrad(top, bottom, 26.0, 30.5))]


def two_frames(total_w, height, layers_for):
    frame = total_w // 2
    return side_by_side(render(frame, height, DW, DH, layers_for(False)),
                        render(frame, height, DW, DH, layers_for(True)))


def icon(size):
    d = 64.0
    bg = lambda x, y: inside_round_rect(x, y, 2, 2, 62, 62, 12)
    arrow = [(32, 9), (51, 30), (39.5, 30), (39.5, 45), (24.5, 45), (24.5, 30), (13, 30)]
    return render(size, size, d, d, [
        (bg, vgrad((70, 140, 230), (24, 74, 160), 2, 62)),
        gloss(bg, 2, 62),
        (lambda x, y: inside_polygon(x, y, arrow), solid((255, 255, 255))),
        (lambda x, y: inside_round_rect(x, y, 13, 49, 51, 55, 2.5), solid((255, 255, 255))),
    ])


def main():
    os.makedirs(OUT, exist_ok=True)
    pictures = {}
    for rid, (w, h, px) in SMALL.items():
        pictures[rid] = (w, h, px)
    drawn = {1304: (74, 34, check_box_layers), 1305: (150, 69, check_box_layers),
             1326: (74, 34, folder_layers), 1322: (150, 69, folder_layers),
             1327: (74, 34, arrow_layers), 1323: (150, 69, arrow_layers)}
    for rid, (w, h, layers) in drawn.items():
        pictures[rid] = (w, h, two_frames(w, h, layers))
    pictures[101] = (64, 64, icon(64))
    for rid, (w, h, px) in sorted(pictures.items()):
        assert len(px) == h and all(len(row) == w for row in px), rid
        write_png(os.path.join(OUT, "%d.png" % rid), w, h, px)
        print("wrote %d.png (%dx%d)" % (rid, w, h))


if __name__ == "__main__":
    sys.exit(main())
