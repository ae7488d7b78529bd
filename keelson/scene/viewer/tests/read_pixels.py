"""Prints the RGB of pixels of an image as Pillow reads them: read_pixels.py FILE X,Y ...
(X and Y may be negative, counted from the right and bottom edges)."""
import sys

from PIL import Image

image = Image.open(sys.argv[1]).convert("RGB")
width, height = image.size
for place in sys.argv[2:]:
    x, y = (int(v) for v in place.split(","))
    print("%d,%d %d %d %d" % ((x, y) + image.getpixel((x % width, y % height))))
