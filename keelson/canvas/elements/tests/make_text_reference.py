#!/usr/bin/python3
# Reference metrics of DejaVu Sans at 32 pixels as FreeType gives them through Pillow, for
# text_test.cpp and the canvas pixel test:
#   /usr/bin/python3 make_text_reference.py /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf > data/text_reference.txt
# Each line: key value. ink_* is the ink box of "Hello" drawn by ImageDraw.text with its
# left end of the baseline (anchor "ls") at (ink_anchor_x, ink_anchor_y) of a 256 x 128
# picture, as getbbox() gives it (right and bottom one past the last inked pixel).
import sys
from PIL import Image, ImageDraw, ImageFont

font = ImageFont.truetype(sys.argv[1], 32)
print("hello_length", font.getlength("Hello"))
print("abc_length", font.getlength("abc"))
x, y = 40, 80
image = Image.new("L", (256, 128), 0)
ImageDraw.Draw(image).text((x, y), "Hello", font=font, fill=255, anchor="ls")
left, top, right, bottom = image.getbbox()
print("ink_anchor_x", x)
print("ink_anchor_y", y)
print("ink_left", left)
print("ink_top", top)
print("ink_right", right)
print("ink_bottom", bottom)
