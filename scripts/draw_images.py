#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the player's sixteen PNG images into img/ (or the folder given as the first argument),
and the application icon into its icons/ subfolder: PNGs for the hicolor theme, an SVG and the
Windows .ico.

Every picture is painted with solid shapes on a canvas SCALE times larger than the file, then
box-filtered down with premultiplied alpha, which gives clean anti-aliased edges. Shapes are
plain geometry (no fonts), and the PNG writer adds no time or text chunks, so every run writes
the same bytes. Needs Debian's python3-pil: run it as /usr/bin/python3 scripts/draw_images.py.

about.png lives in img/bundle-only/: it goes into the compiled bundle but not into the folder
installed beside the program; github.png is in img/ but not in the bundle.
"""

import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageMath

SCALE = 4

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
INK = (34, 34, 34)  # the palette icons' dark grey
RED = (214, 38, 38)


class Canvas:
    """Premultiplied RGB + alpha at SCALE times the final size; coordinates are in final pixels."""

    def __init__(self, w, h, background=None):
        self.w, self.h = w, h
        size = (w * SCALE, h * SCALE)
        bg = background or (0, 0, 0)
        self.ch = [Image.new("L", size, c if background else 0) for c in bg]
        self.alpha = Image.new("L", size, 255 if background else 0)

    def mask(self):
        return Image.new("L", self.alpha.size, 0)

    def paint(self, colour, mask):
        """Lays `colour` over the canvas with coverage `mask` (an L image of canvas size)."""
        for i, c in enumerate(colour):
            self.ch[i] = Image.composite(Image.new("L", mask.size, c), self.ch[i], mask)
        self.alpha = Image.composite(Image.new("L", mask.size, 255), self.alpha, mask)

    def shape(self, colour, draw_fn):
        m = self.mask()
        draw_fn(Draw(m))
        self.paint(colour, m)

    def over(self, chans, alpha, box):
        """Lays premultiplied `chans`/`alpha` (canvas-scale images) over the canvas at `box`."""
        x, y = box[0] * SCALE, box[1] * SCALE
        sub = (x, y, x + alpha.width, y + alpha.height)
        keep = ImageChops.invert(alpha)
        for i in range(3):
            region = self.ch[i].crop(sub)
            self.ch[i].paste(ImageChops.add(chans[i], ImageChops.multiply(region, keep)), sub[:2])
        region = self.alpha.crop(sub)
        self.alpha.paste(ImageChops.add(alpha, ImageChops.multiply(region, keep)), sub[:2])

    def reflect(self, top, bottom, strength):
        """Mirrors the rows just above `top` into rows top..bottom, fading from `strength` to 0."""
        rows = (bottom - top) * SCALE
        src = (0, top * SCALE - rows, self.w * SCALE, top * SCALE)
        fade = Image.linear_gradient("L").resize((self.w * SCALE, rows), Image.BILINEAR)
        fade = ImageChops.invert(fade).point(lambda v: v * strength // 255)
        flip = lambda im: im.crop(src).transpose(Image.FLIP_TOP_BOTTOM)
        chans = [ImageChops.multiply(flip(c), fade) for c in self.ch]
        self.over(chans, ImageChops.multiply(flip(self.alpha), fade), (0, top))

    def final(self):
        """Downsamples to the file's size; returns (r, g, b, a) straight-alpha L images."""
        size = (self.w, self.h)
        a = self.alpha.resize(size, Image.BOX)
        out = []
        for c in self.ch:
            p = c.resize(size, Image.BOX)
            out.append(ImageMath.eval("convert(min((p * 255 + a / 2) / max(a, 1), 255), 'L')", p=p, a=a))
        return out + [a]


class Draw:
    """ImageDraw on a canvas-scale mask, taking final-pixel coordinates."""

    def __init__(self, mask):
        self.d = ImageDraw.Draw(mask)

    @staticmethod
    def s(pts):
        return [(x * SCALE, y * SCALE) for x, y in pts]

    def disc(self, cx, cy, r, fill=255):
        self.d.ellipse([(cx - r) * SCALE, (cy - r) * SCALE, (cx + r) * SCALE, (cy + r) * SCALE], fill=fill)

    def ellipse(self, x0, y0, x1, y1, fill=255):
        self.d.ellipse([x0 * SCALE, y0 * SCALE, x1 * SCALE, y1 * SCALE], fill=fill)

    def poly(self, pts, fill=255):
        self.d.polygon(self.s(pts), fill=fill)

    def rect(self, x0, y0, x1, y1, fill=255, radius=0):
        box = [x0 * SCALE, y0 * SCALE, x1 * SCALE, y1 * SCALE]
        if radius:
            self.d.rounded_rectangle(box, radius * SCALE, fill=fill)
        else:
            self.d.rectangle(box, fill=fill)

    def stroke(self, x0, y0, x1, y1, width, fill=255, round_ends=True):
        """A straight bar of `width` from (x0, y0) to (x1, y1)."""
        dx, dy = x1 - x0, y1 - y0
        n = math.hypot(dx, dy)
        ox, oy = -dy / n * width / 2, dx / n * width / 2
        self.poly([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)], fill)
        if round_ends:
            self.disc(x0, y0, width / 2, fill)
            self.disc(x1, y1, width / 2, fill)

    def ring(self, cx, cy, r_out, r_in, fill=255):
        self.disc(cx, cy, r_out, fill)
        self.disc(cx, cy, r_in, 0)

    def arc(self, cx, cy, r, width, start, end, fill=255):
        """A ring segment of centre radius `r`, clockwise from `start` to `end` degrees (0 = east)."""
        ro = r + width / 2
        box = [(cx - ro) * SCALE, (cy - ro) * SCALE, (cx + ro) * SCALE, (cy + ro) * SCALE]
        self.d.arc(box, start, end, fill=fill, width=round(width * SCALE))


# --- writers -----------------------------------------------------------------------------------


def save(im, path, **kw):
    im.save(path, "PNG", optimize=False, **kw)


def write_la(canvas, path):
    r, g, b, a = canvas.final()
    # the canvases for grey files only ever hold grey, so any channel is the grey value
    save(Image.merge("LA", (r, a)), path)


def write_rgba(canvas, path):
    save(Image.merge("RGBA", canvas.final()), path)


def write_rgb(canvas, path):
    r, g, b, _ = canvas.final()
    save(Image.merge("RGB", (r, g, b)), path)


def write_palette(canvas, colour, path):
    """One colour at 256 opacities: palette entry i is `colour` with alpha i (tRNS)."""
    a = canvas.final()[3]
    im = Image.frombytes("P", a.size, a.tobytes())  # the opacity is the palette index
    im.putpalette(list(colour) * 256)
    save(im, path, transparency=bytes(range(256)), bits=8)


# --- the pictures --------------------------------------------------------------------------


def logo():
    """The capital O of the name as an outline letter: dark contours on a light ground."""
    c = Canvas(34, 45, background=(246, 244, 236))
    cx, cy = 17, 22.5

    def letter(d):
        # the letter's outer and inner contours, each a thin dark line
        d.ellipse(cx - 14.5, cy - 19.5, cx + 14.5, cy + 19.5)
        d.ellipse(cx - 12.5, cy - 17.5, cx + 12.5, cy + 17.5, fill=0)
        d.ellipse(cx - 7.5, cy - 12.0, cx + 7.5, cy + 12.0)
        d.ellipse(cx - 5.5, cy - 10.0, cx + 5.5, cy + 10.0, fill=0)

    c.shape((216, 208, 190), lambda d: (d.ellipse(cx - 13.5, cy - 18.5, cx + 13.5, cy + 18.5),
                                        d.ellipse(cx - 6.5, cy - 11.0, cx + 6.5, cy + 11.0, fill=0)))
    c.shape((28, 30, 38), letter)
    return c


def plus():
    c = Canvas(76, 76)
    c.shape(BLACK, lambda d: (d.rect(32, 12, 44, 64, radius=3), d.rect(12, 32, 64, 44, radius=3)))
    return c


def waste_bin():
    c = Canvas(76, 76)

    def draw(d):
        d.rect(30, 8, 46, 16, radius=3)  # handle
        d.rect(33, 11, 43, 16, fill=0)
        d.rect(14, 15, 62, 22, radius=2)  # lid
        d.poly([(18, 25), (58, 25), (54, 68), (22, 68)])  # body
        for x in (29, 38, 47):  # slits
            d.rect(x - 2, 31, x + 2, 62, fill=0, radius=2)

    c.shape(BLACK, draw)
    return c


def glyph_disc(size, glyph, centre=None, radius=None, reflection=False):
    """A black disc with a white glyph; `glyph(d, cx, cy, r)` draws the glyph's mask."""
    c = Canvas(size, size)
    cx = size / 2
    cy = centre if centre is not None else size / 2
    r = radius if radius is not None else size / 2 - 1
    c.shape(BLACK, lambda d: d.disc(cx, cy, r))
    c.shape(WHITE, lambda d: glyph(d, cx, cy, r))
    if reflection:
        top = int(cy + r) + 2
        c.reflect(top, size, 90)
    return c


def cross(d, cx, cy, r):
    k = r * 0.36
    w = r * 0.2
    d.stroke(cx - k, cy - k, cx + k, cy + k, w)
    d.stroke(cx - k, cy + k, cx + k, cy - k, w)


def triangle(d, cx, cy, r):
    h = r * 0.5
    d.poly([(cx - h * 0.7, cy - h), (cx + h * 1.05, cy), (cx - h * 0.7, cy + h)])


def bars(d, cx, cy, r):
    h, w, g = r * 0.48, r * 0.2, r * 0.14
    d.rect(cx - g - w, cy - h, cx - g, cy + h, radius=w * 0.2)
    d.rect(cx + g, cy - h, cx + g + w, cy + h, radius=w * 0.2)


def square(d, cx, cy, r):
    h = r * 0.4
    d.rect(cx - h, cy - h, cx + h, cy + h, radius=h * 0.12)


def letter_i(d, cx, cy, r):
    w = r * 0.18
    d.disc(cx, cy - r * 0.42, w * 0.68)
    d.rect(cx - w / 2, cy - r * 0.2, cx + w / 2, cy + r * 0.52, radius=w * 0.2)


def player_button(glyph):
    return glyph_disc(128, glyph, centre=54, radius=51, reflection=True)


def skip(direction, colour):
    """Two triangles and a bar: direction -1 for  |<<  and +1 for  >>|."""
    c = Canvas(76, 76)
    cy, h, tw, bw = 38, 20, 22, 7

    def draw(d):
        if direction > 0:
            x = 10
            for _ in range(2):
                d.poly([(x, cy - h), (x + tw, cy), (x, cy + h)])
                x += tw
            d.rect(x + 1, cy - h, x + 1 + bw, cy + h, radius=1.5)
        else:
            x = 66
            for _ in range(2):
                d.poly([(x, cy - h), (x - tw, cy), (x, cy + h)])
                x -= tw
            d.rect(x - 1 - bw, cy - h, x - 1, cy + h, radius=1.5)

    c.shape(colour, draw)
    return c


def circular_arrow():
    """A clockwise circular arrow: a ring open at the top right, with its head pointing on."""
    size = 512
    c = Canvas(size, size)
    cx = cy = size / 2
    r, w = 170, 56
    gap_start, gap_end = -78, -22  # degrees, clockwise from east; the arrow ends at gap_start

    def draw(d):
        d.arc(cx, cy, r, w, gap_end, gap_start + 360)
        # the head: a triangle at the end of the arc, pointing along the clockwise tangent
        a = math.radians(gap_start)
        px, py = cx + r * math.cos(a), cy + r * math.sin(a)
        tx, ty = -math.sin(a), math.cos(a)  # clockwise tangent in screen coordinates
        nx, ny = math.cos(a), math.sin(a)
        hl, hw = 104, 68
        back = 4
        bx, by = px - tx * back, py - ty * back
        d.poly([(bx + nx * hw, by + ny * hw), (bx + tx * hl, by + ty * hl), (bx - nx * hw, by - ny * hw)])

    c.shape(INK, draw)
    return c


def prohibition():
    size = 670
    c = Canvas(size, size)
    cx = cy = size / 2
    ro, ri = 325, 255
    k = ri / math.sqrt(2)

    def draw(d):
        d.ring(cx, cy, ro, ri)
        d.stroke(cx - k, cy - k, cx + k, cy + k, 70, round_ends=False)

    c.shape(RED, draw)
    return c


def speaker(d):
    d.rect(5, 18, 13, 30, radius=1)
    d.poly([(11, 18), (22, 8), (22, 40), (11, 30)])


def with_volume():
    c = Canvas(48, 48)

    def draw(d):
        speaker(d)
        for r in (8, 15):
            d.arc(22, 24, r, 3.4, -48, 48)

    c.shape(INK, draw)
    return c


def without_volume():
    c = Canvas(48, 48)

    def draw(d):
        speaker(d)
        d.stroke(29, 18, 41, 30, 3.4)
        d.stroke(29, 30, 41, 18, 3.4)

    c.shape(INK, draw)
    return c


def exit_sign():
    """A bracket open to the right and an arrow leaving through its opening."""
    c = Canvas(32, 32)

    def draw(d):
        w = 2.6
        d.rect(4, 4, 4 + w, 28)
        d.rect(4, 4, 18, 4 + w)
        d.rect(4, 28 - w, 18, 28)
        d.rect(17 - w, 4, 17, 10)
        d.rect(17 - w, 22, 17, 28)
        d.rect(10, 14.6, 22, 17.4)
        d.poly([(21, 9.5), (29, 16), (21, 22.5)])

    c.shape(INK, draw)
    return c


def cat_badge():
    """A small cat's head and shoulders, white on a dark disc, with dark eyes."""
    c = Canvas(32, 32)
    dark = (36, 41, 46)
    c.shape(dark, lambda d: d.disc(16, 16, 15))

    def cat(d):
        d.ellipse(7, 9.5, 25, 22.5)  # head
        d.poly([(7.6, 14), (8.2, 5.2), (13.5, 9.8)])  # ears
        d.poly([(24.4, 14), (23.8, 5.2), (18.5, 9.8)])
        d.ellipse(10, 20, 22, 34)  # shoulders, cut by the disc's edge below

    c.shape(WHITE, cat)
    c.shape(dark, lambda d: (d.ellipse(11.2, 14, 13.8, 17.6), d.ellipse(18.2, 14, 20.8, 17.6)))
    # keep the badge round: nothing of the cat outside the disc
    edge = c.mask()
    Draw(edge).disc(16, 16, 15)
    c.alpha = ImageChops.multiply(c.alpha, edge)
    c.ch = [ImageChops.multiply(ch, edge) for ch in c.ch]
    return c


# --- the application icon: the logo's outlined O on a square tile --------------------------------

APP_ID = "io.github.orlune.Orlune"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64, 256)
GROUND = (246, 244, 236)  # the logo's light ground
BEIGE = (216, 208, 190)  # the fill between the logo's contours
DARK = (28, 30, 38)  # the logo's contour lines
EDGE = (196, 188, 168)

# Geometry on a 256-unit square: the tile, then the O's two contours as centre-line ellipses
# (half-axes) with the logo's proportions, five units for each of the logo's pixels.
TILE = (12, 12, 244, 244, 44)  # x0, y0, x1, y1, corner radius
TILE_EDGE = 4
O_CENTRE = 128
O_OUTER = (67.5, 92.5)
O_INNER = (32.5, 55.0)
O_LINE = 10


def app_icon(size):
    """The square icon at `size` px; the lines stay at least 1.25 px wide at small sizes."""
    c = Canvas(size, size)
    k = size / 256
    line = max(O_LINE * k, 1.25)
    edge = max(TILE_EDGE * k, 1.0)
    x0, y0, x1, y1, r = (v * k for v in TILE)
    m = O_CENTRE * k
    c.shape(EDGE, lambda d: d.rect(x0, y0, x1, y1, radius=r))
    c.shape(GROUND, lambda d: d.rect(x0 + edge, y0 + edge, x1 - edge, y1 - edge, radius=r - edge))

    def oval(d, axes, grow, fill=255):
        rx, ry = axes[0] * k + grow, axes[1] * k + grow
        d.ellipse(m - rx, m - ry, m + rx, m + ry, fill=fill)

    c.shape(BEIGE, lambda d: (oval(d, O_OUTER, 0), oval(d, O_INNER, 0, fill=0)))

    def contours(d):
        for axes in (O_OUTER, O_INNER):
            oval(d, axes, line / 2)
            oval(d, axes, -line / 2, fill=0)

    c.shape(DARK, contours)
    return c


def app_icon_svg():
    """The same icon as SVG text on the 256-unit square."""
    hexc = lambda c: "#%02x%02x%02x" % c
    x0, y0, x1, y1, r = TILE
    e = TILE_EDGE
    m = O_CENTRE

    def ellipse_path(rx, ry):
        return "M%g %gA%g %g 0 1 0 %g %gA%g %g 0 1 0 %g %gZ" % (m - rx, m, rx, ry, m + rx, m, rx, ry, m - rx, m)

    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
        '  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>' % (x0, y0, x1 - x0, y1 - y0, r, hexc(EDGE)),
        '  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>'
        % (x0 + e, y0 + e, x1 - x0 - 2 * e, y1 - y0 - 2 * e, r - e, hexc(GROUND)),
        '  <path fill="%s" fill-rule="evenodd" d="%s%s"/>' % (hexc(BEIGE), ellipse_path(*O_OUTER), ellipse_path(*O_INNER)),
    ]
    for rx, ry in (O_OUTER, O_INNER):
        lines.append('  <ellipse cx="%g" cy="%g" rx="%g" ry="%g" fill="none" stroke="%s" stroke-width="%g"/>'
                     % (m, m, rx, ry, hexc(DARK), O_LINE))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def write_ico(pngs, path):
    """A Windows icon holding the given PNG files (size -> bytes) as its images."""
    import struct

    head = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, data = b"", b""
    for size, png in sorted(pngs.items()):
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    with open(path, "wb") as f:
        f.write(head + entries + data)


def draw_app_icons(folder):
    os.makedirs(folder, exist_ok=True)
    pngs = {}
    for size in ICON_SIZES:
        path = os.path.join(folder, "%s-%d.png" % (APP_ID, size))
        write_rgba(app_icon(size), path)
        with open(path, "rb") as f:
            pngs[size] = f.read()
    with open(os.path.join(folder, APP_ID + ".svg"), "w", newline="\n") as f:
        f.write(app_icon_svg())
    write_ico({s: pngs[s] for s in ICO_SIZES}, os.path.join(folder, "Orlune.ico"))


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "img")
    out = sys.argv[1] if len(sys.argv) > 1 else root
    only = os.path.join(out, "bundle-only")
    os.makedirs(only, exist_ok=True)
    draw_app_icons(os.path.join(out, "icons"))
    p = lambda name: os.path.join(out, name)

    write_rgb(logo(), p("Orlune.png"))
    write_la(plus(), p("addlist.png"))
    write_la(waste_bin(), p("removelist.png"))
    write_la(glyph_disc(201, cross), p("clear.png"))
    write_la(player_button(triangle), p("play.png"))
    write_la(player_button(bars), p("pause.png"))
    write_la(player_button(square), p("stop.png"))
    write_rgba(skip(-1, BLACK), p("fastback.png"))
    write_la(skip(+1, BLACK), p("fastforward.png"))
    write_palette(circular_arrow(), INK, p("withloop.png"))
    write_rgba(prohibition(), p("withoutloop.png"))
    write_palette(with_volume(), INK, p("withvolume.png"))
    write_palette(without_volume(), INK, p("withoutvolume.png"))
    write_palette(exit_sign(), INK, p("exit.png"))
    write_la(glyph_disc(1100, letter_i), os.path.join(only, "about.png"))
    write_rgba(cat_badge(), p("github.png"))


if __name__ == "__main__":
    main()
