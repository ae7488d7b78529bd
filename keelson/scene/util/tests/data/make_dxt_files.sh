#!/bin/sh
# Writes the DXT1 samples with ImageMagick's DDS encoder (no mipmaps). Run from this folder:
#   sh make_dxt_files.sh
convert -size 8x8 plasma:fractal -seed 7 -define dds:compression=dxt1 -define dds:mipmaps=0 dxt1_8x8.dds
convert -size 6x6 gradient:orange-navy -swirl 90 -define dds:compression=dxt1 -define dds:mipmaps=0 dxt1_6x6.dds
