"""A region of a screenshot against a picture of the same state, scaled to the region.

    compare_region.py SHOT.png PICTURE.png X Y W H

The picture is sampled bilinearly at each pixel's centre, as the panel samples its texture, and
both are compared as luminance (0 to 255). Off edges (where the scaled picture's 3 x 3
neighbourhood varies by at most 2 levels) every pixel must be within one level of the
picture's; on edges, where the two filters part, a lit pixel of the region (a third of its
brightest or more: the panel tints textures with the scene's light) must lie within one
pixel of a pixel of the picture at least half that bright, and the reverse. Prints the counts; fails otherwise.
"""
import os
import sys

from PIL import Image, ImageFilter

shot, picture = sys.argv[1], sys.argv[2]
x, y, w, h = (int(v) for v in sys.argv[3:7])
region = Image.open(shot).convert("RGB").crop((x, y, x + w, y + h)).convert("L")
source = Image.open(picture).convert("RGB")
# Plain bilinear sampling at each pixel's centre, as the panel samples the texture (no
# averaging over the texels between, which a resize would do).
expected = source.transform((w, h), Image.AFFINE, (source.width / w, 0, 0, 0, source.height / h, 0),
                            resample=Image.BILINEAR).convert("L")
spread = ImageFilter.MaxFilter(3), ImageFilter.MinFilter(3)
high, low = expected.filter(spread[0]), expected.filter(spread[1])
got, want, hi, lo = region.load(), expected.load(), high.load(), low.load()

flat = off = 0
for j in range(h):
    for i in range(w):
        if hi[i, j] - lo[i, j] <= 2:
            flat += 1
            if abs(got[i, j] - want[i, j]) > 1:
                off += 1


def lit(image, part=3):
    """The pixels above a part of the image's brightest: the panel tints its textures with
    the light of the scene, so the region may be dimmer than the picture."""
    px = image.load()
    level = max(1, image.getextrema()[1] // part)
    return {(i, j) for j in range(h) for i in range(w) if px[i, j] >= level}


def unmatched(a, b):
    return [p for p in a if not any((p[0] + di, p[1] + dj) in b for di in (-1, 0, 1) for dj in (-1, 0, 1))]


if os.environ.get("ND_COMPARE_KEEP"):
    region.save(os.path.join(os.environ["ND_COMPARE_KEEP"], "region.png"))
    expected.save(os.path.join(os.environ["ND_COMPARE_KEEP"], "expected.png"))
# A lit pixel must meet a pixel at least half as bright in the other (threshold borders).
lit_got, lit_want = lit(region), lit(expected)
stray, missing = unmatched(lit_got, lit(expected, 6)), unmatched(lit_want, lit(region, 6))
print("flat %d off-by-more-than-one %d lit %d/%d stray %d missing %d" %
      (flat, off, len(lit_got), len(lit_want), len(stray), len(missing)))
ok = flat > w * h // 2 and off == 0 and len(lit_want) > 20 and not stray and not missing
sys.exit(0 if ok else 1)
