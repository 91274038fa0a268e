"""Renders UI lines the way different desktops and browsers draw them, one
grey PNG per renderer and size, for measuring how small text is read.

    render_ui_text.py LINES.txt OUT_DIR [RENDERER ...] [--sizes 9,10,11,12,13,14]

Renderers (all by default):
  pango-hinted    Pango/cairo as GTK draws on X: hinted, grey anti-aliasing
  pango-unhinted  Pango/cairo without hinting, fractional glyph positions
  pango-dark      hinted Pango/cairo, light text on a dark panel
  chromium        a page in headless Chromium, font-size N px, normal line height
  pil             PIL/FreeType, dark grey on white
  imagemagick     ImageMagick text, saved as a 16-bit grey PNG
Files are OUT_DIR/RENDERER-Npx.png. Packages: python3-gi python3-gi-cairo
gir1.2-pango-1.0 python3-pil imagemagick chromium fonts-dejavu-core.
"""
import html
import os
import subprocess
import sys
import tempfile

FONT = "DejaVu Sans"
FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MARGIN = 12


def width_for(px):
    # Wide enough for the longest line with room to spare, as a panel would be.
    return 30 * px


def save_grey(image, path, bits=8):
    from PIL import Image

    grey = image.convert("L")
    if bits == 16:
        # PIL writes mode I;16 as a 16-bit grey PNG.
        wide = Image.new("I;16", grey.size)
        wide.putdata([v * 257 for v in grey.getdata()])
        wide.save(path)
    else:
        grey.save(path, optimize=True)


def pango(lines, px, path, hinted, dark):
    import gi

    gi.require_version("Pango", "1.0")
    gi.require_version("PangoCairo", "1.0")
    import cairo
    from gi.repository import Pango, PangoCairo
    from PIL import Image

    step = round(px * 1.5)  # a list row of a GTK window
    w, h = width_for(px), 2 * MARGIN + step * len(lines)
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
    cr = cairo.Context(surface)
    cr.set_source_rgb(*((0.17, 0.17, 0.17) if dark else (1, 1, 1)))
    cr.paint()
    options = cairo.FontOptions()
    options.set_antialias(cairo.ANTIALIAS_GRAY)
    options.set_hint_style(cairo.HINT_STYLE_SLIGHT if hinted else cairo.HINT_STYLE_NONE)
    options.set_hint_metrics(cairo.HINT_METRICS_ON if hinted else cairo.HINT_METRICS_OFF)
    PangoCairo.context_set_font_options(PangoCairo.create_context(cr), options)
    layout = PangoCairo.create_layout(cr)
    PangoCairo.context_set_font_options(layout.get_context(), options)
    layout.get_context().changed()
    desc = Pango.FontDescription.from_string(FONT)
    desc.set_absolute_size(px * Pango.SCALE)
    layout.set_font_description(desc)
    cr.set_source_rgb(*((0.93, 0.93, 0.93) if dark else (0.2, 0.2, 0.2)))
    for i, line in enumerate(lines):
        layout.set_text(line, -1)
        cr.move_to(MARGIN, MARGIN + i * step)
        PangoCairo.show_layout(cr, layout)
    surface.flush()
    image = Image.frombuffer("RGBA", (w, h), bytes(surface.get_data()), "raw", "BGRA", 0, 1)
    save_grey(image, path)


def chromium_all(lines, sizes, out):
    # One page holds every size side by side: a browser start costs seconds.
    from PIL import Image

    body = "".join(f"<div>{html.escape(line)}</div>" for line in lines)
    blocks, left = [], 0
    for px in sizes:
        style = f"position:absolute;top:0;left:{left}px;width:{width_for(px)}px;padding:{MARGIN}px;font:{px}px sans-serif"
        blocks.append(f"<section style='{style}'>{body}</section>")
        left += width_for(px) + 2 * MARGIN
    page = "<!doctype html><meta charset=utf-8><body style='margin:0;color:#222;background:#fff'>" + "".join(blocks)
    h = 2 * MARGIN + round(max(sizes) * 1.25) * len(lines) + 20
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "page.html")
        shot = os.path.join(tmp, "shot.png")
        with open(src, "w") as f:
            f.write(page)
        subprocess.run(
            [
                "/usr/bin/chromium",
                "--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--disable-dev-shm-usage",
                "--hide-scrollbars",
                "--force-device-scale-factor=1",
                f"--user-data-dir={tmp}/profile",
                f"--window-size={left},{h}",
                f"--screenshot={shot}",
                "file://" + src,
            ],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        image = Image.open(shot)
        left = 0
        for px in sizes:
            w = width_for(px) + 2 * MARGIN
            tall = 2 * MARGIN + round(px * 1.25) * len(lines)
            save_grey(image.crop((left, 0, left + w, tall)), os.path.join(out, f"chromium-{px}px.png"))
            left += w


def pil(lines, px, path):
    from PIL import Image, ImageDraw, ImageFont

    font = ImageFont.truetype(FONT_FILE, px)
    step = round(px * 1.4)
    image = Image.new("L", (width_for(px), 2 * MARGIN + step * len(lines)), 255)
    draw = ImageDraw.Draw(image)
    for i, line in enumerate(lines):
        draw.text((MARGIN, MARGIN + i * step), line, font=font, fill=40)
    save_grey(image, path)


def imagemagick(lines, px, path):
    from PIL import Image

    with tempfile.TemporaryDirectory() as tmp:
        shot = os.path.join(tmp, "shot.png")
        # label: lays the lines out at the font's own line spacing.
        subprocess.run(
            ["/usr/bin/convert", "-background", "white", "-fill", "#333", "-font", FONT_FILE, "-density", "72",
             "-pointsize", str(px), "-bordercolor", "white", "label:" + "\n".join(lines), "-border", str(MARGIN),
             shot],
            check=True,
        )
        image = Image.open(shot)
        if image.mode in ("I", "I;16"):
            # ImageMagick writes some pictures as 16-bit grey, which PIL's
            # conversion to 8 bits would clip to white.
            image = image.point(lambda v: v / 257).convert("L")
        save_grey(image, path, bits=16)


RENDERERS = {
    "pango-hinted": lambda lines, px, path: pango(lines, px, path, hinted=True, dark=False),
    "pango-unhinted": lambda lines, px, path: pango(lines, px, path, hinted=False, dark=False),
    "pango-dark": lambda lines, px, path: pango(lines, px, path, hinted=True, dark=True),
    "chromium": None,  # all sizes at once
    "pil": pil,
    "imagemagick": imagemagick,
}


def main(argv):
    sizes = [9, 10, 11, 12, 13, 14]
    args = []
    i = 0
    while i < len(argv):
        if argv[i] == "--sizes":
            sizes = [int(s) for s in argv[i + 1].split(",")]
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) < 2:
        sys.exit(__doc__)
    lines = [line.rstrip("\n") for line in open(args[0]) if line.strip()]
    out = args[1]
    names = args[2:] or list(RENDERERS)
    os.makedirs(out, exist_ok=True)
    for name in names:
        if name not in RENDERERS:
            sys.exit(f"unknown renderer {name}; one of {', '.join(RENDERERS)}")
        if name == "chromium":
            chromium_all(lines, sizes, out)
            continue
        for px in sizes:
            RENDERERS[name](lines, px, os.path.join(out, f"{name}-{px}px.png"))


if __name__ == "__main__":
    main(sys.argv[1:])
