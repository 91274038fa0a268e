"""Renders lines of text into a PNG the way a desktop draws UI text:
DejaVu Sans, anti-aliased, dark grey on white.

    render_text.py LINES.txt PIXELS OUT.png [WIDTH] [FONT.ttf]
"""
import sys

from PIL import Image, ImageDraw, ImageFont

lines = [line.rstrip("\n") for line in open(sys.argv[1]) if line.strip()]
px = int(sys.argv[2])
out = sys.argv[3]
width = int(sys.argv[4]) if len(sys.argv) > 4 else 1200
path = sys.argv[5] if len(sys.argv) > 5 else "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
font = ImageFont.truetype(path, px)
step = round(px * 1.7)
img = Image.new("RGB", (width, 48 + step * len(lines)), "white")
draw = ImageDraw.Draw(img)
for i, line in enumerate(lines):
    draw.text((24, 24 + i * step), line, font=font, fill=(30, 30, 30))
img.save(out)
