#!/usr/bin/env python3
"""Writes the desktop icons of Ferrovox into resources/icons/.

The same artwork as picture 101 (the window icon, drawn by make-pictures.py):
a blue rounded square with a white arrow over a white tray. PNG files in the
hicolor sizes 16 to 512 are rendered by make-pictures.py's rasteriser; the
scalable SVG states the same shapes in the same 64-unit design frame.
Standard library only: run it again after changing the drawing and commit
what it writes.
"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "icons")
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)

spec = importlib.util.spec_from_file_location("pictures", os.path.join(HERE, "make-pictures.py"))
pictures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(pictures)

# The shapes of pictures.icon(), in its 64-unit design frame.
SVG = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <defs>
    <linearGradient id="body" x1="0" y1="2" x2="0" y2="62" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#468ce6"/>
      <stop offset="1" stop-color="#184aa0"/>
    </linearGradient>
    <linearGradient id="sheen" x1="0" y1="2" x2="0" y2="32" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.45"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </linearGradient>
    <clipPath id="upper"><rect x="0" y="0" width="64" height="32"/></clipPath>
  </defs>
  <rect x="2" y="2" width="60" height="60" rx="12" fill="url(#body)"/>
  <rect x="2" y="2" width="60" height="60" rx="12" fill="url(#sheen)" clip-path="url(#upper)"/>
  <polygon points="32,9 51,30 39.5,30 39.5,45 24.5,45 24.5,30 13,30" fill="#ffffff"/>
  <rect x="13" y="49" width="38" height="6" rx="2.5" fill="#ffffff"/>
</svg>
"""


def main():
    scalable = os.path.join(OUT, "scalable")
    os.makedirs(scalable, exist_ok=True)
    with open(os.path.join(scalable, "ferrovox.svg"), "w", encoding="utf-8") as f:
        f.write(SVG)
    for size in SIZES:
        folder = os.path.join(OUT, "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        pictures.write_png(os.path.join(folder, "ferrovox.png"), size, size, pictures.icon(size))
        print("wrote %dx%d/ferrovox.png" % (size, size))


if __name__ == "__main__":
    main()
