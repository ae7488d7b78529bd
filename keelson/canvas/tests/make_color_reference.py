#!/usr/bin/python3
# The colour the canvas pixel test expects for "rgba(0,128,255,0.5)": Pillow's reading of
# its rgb part, with the alpha 0.5 as a byte (128):
#   /usr/bin/python3 make_color_reference.py > data/color_reference.txt
from PIL import ImageColor

r, g, b = ImageColor.getrgb("rgb(0,128,255)")
print(r, g, b, 128)
