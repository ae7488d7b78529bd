#!/usr/bin/env python3
"""Writes the reference of the scissor pixel test with python3-cairo:

  /usr/bin/python3 make_scissor_reference.py data/scissor_reference.png

A 64x48 black image; the element's clip box rect(10, 50, 40, 20) (x 20, y 10, 30 x 30)
as a cairo rectangle, clipped, and painted white.
"""
import sys

import cairo

surface = cairo.ImageSurface(cairo.FORMAT_RGB24, 64, 48)
cr = cairo.Context(surface)
cr.set_source_rgb(0, 0, 0)
cr.paint()
cr.rectangle(20, 10, 30, 30)
cr.clip()
cr.set_source_rgb(1, 1, 1)
cr.paint()
surface.write_to_png(sys.argv[1])
