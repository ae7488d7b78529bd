#!/bin/sh
# Writes the stream reader's sample files with ImageMagick. Run from this folder:
#   sh make_stream_files.sh
for ext in png jpg gif tif bmp; do
    convert -size 6x5 gradient:red-blue "stream_sample.$ext"
done
