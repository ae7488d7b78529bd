#!/usr/bin/python3
# Writes edit_reference.inc and rgb_pattern.png: Pillow's answers for the image editing
# tests. Run from this folder:  /usr/bin/python3 make_edit_reference.py
#
# Pillow's rows run from the top and the scene graph's from the bottom, so every image is
# flipped top to bottom on its way in and out (FLIP_TOP_BOTTOM); x stays.
#   crop     Image.crop over the pixel box the cut-out covers
#   split    Image.crop of each layer of a three-layer image stored as one tall image
#   mix      the blend written out per pixel on Pillow's bands (ImageMath cannot keep floats
#            per band through to 8 bits the way the writer rounds)
#   sharpen  ImageFilter.Kernel 3 x 3 [0 -1 0, -1 5 -1, 0 -1 0], scale 1: Pillow clamps to
#            0..255 and keeps the border pixels, as the filter does
#   convert  Image.convert("RGBA") of the PNG written here
from PIL import Image, ImageFilter

W, H = 9, 7

def pattern(w, h, seed):
    im = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            v = (x * 53 + y * 97 + seed * 31) % 256
            im.putpixel((x, y), (v, (v * 7 + 13) % 256, (x * 29 + y * y * 5 + seed) % 256, (x * 41 + y * 17 + seed * 3) % 256))
    return im

def bottom_up(im):
    return im.transpose(Image.FLIP_TOP_BOTTOM)

def flat(im):
    return ", ".join("%d" % c for y in range(im.height) for x in range(im.width) for c in im.getpixel((x, y)))

source = pattern(W, H, 1)          # top-down, as Pillow holds it
other = pattern(W, H, 2)
up = bottom_up(source)             # bottom-up, as the tests hold it

out = open("edit_reference.inc", "w")
out.write("// Made by make_edit_reference.py (Pillow %s); do not edit.\n" % Image.__version__)
out.write("constexpr int kEditW = %d, kEditH = %d;\n" % (W, H))
out.write("const uint8_t kEditSource[] = {%s};\n" % flat(up))
out.write("const uint8_t kEditOther[] = {%s};\n" % flat(bottom_up(other)))

# Crop: columns 2..6, rows 1..4 counted from the bottom (box in Pillow's top-down rows).
c0, r0, cw, rh = 2, 1, 5, 4
box = (c0, H - (r0 + rh), c0 + cw, H - r0)
out.write("constexpr int kCropColumn = %d, kCropRow = %d, kCropW = %d, kCropH = %d;\n" % (c0, r0, cw, rh))
out.write("const uint8_t kCropped[] = {%s};\n" % flat(bottom_up(source.crop(box))))

# Sharpen.
sharp = source.filter(ImageFilter.Kernel((3, 3), [0, -1, 0, -1, 5, -1, 0, -1, 0], scale=1, offset=0))
out.write("const uint8_t kSharpened[] = {%s};\n" % flat(bottom_up(sharp)))

# Mix `other` into `source` with factor 0.75: f = alpha_s * 0.75, colour (1 - f) d + f s,
# alpha max(f, alpha_d); each component rounded to the nearest of 255 steps.
def mix(d, s, a):
    res = Image.new("RGBA", d.size)
    for y in range(d.height):
        for x in range(d.width):
            dp = [c / 255 for c in d.getpixel((x, y))]
            sp = [c / 255 for c in s.getpixel((x, y))]
            f = sp[3] * a
            col = [(1 - f) * dp[i] + f * sp[i] for i in range(3)] + [max(f, dp[3])]
            res.putpixel((x, y), tuple(int(round(c * 255)) for c in col))
    return res
out.write("const uint8_t kMixed[] = {%s};\n" % flat(bottom_up(mix(source, other, 0.75))))

# Split: three layers, each a pattern of its own seed.
layers = [pattern(4, 3, 10 + k) for k in range(3)]
tall = Image.new("RGBA", (4, 9))
for k, layer in enumerate(layers):
    tall.paste(layer, (0, 3 * k))
out.write("const uint8_t kLayers[] = {%s};\n" % ", ".join(flat(bottom_up(tall.crop((0, 3 * k, 4, 3 * k + 3)))) for k in range(3)))

# An RGB PNG and what convert("RGBA") makes of it.
rgb = Image.new("RGB", (5, 4))
for y in range(4):
    for x in range(5):
        rgb.putpixel((x, y), (10 + 40 * x, 20 + 50 * y, 30 + 7 * x * y))
rgb.save("rgb_pattern.png")
out.write("const uint8_t kRgbPatternRgba[] = {%s};\n" % flat(bottom_up(Image.open("rgb_pattern.png").convert("RGBA"))))
out.close()
