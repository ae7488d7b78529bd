#!/bin/sh
# Draws the default splash picture (data/Textures/Splash1.png) with ImageMagick: an evening
# sky over the sea and a runway running toward the horizon, its centre line and edge bars.
# Run from the source tree's root; the picture is committed, so builds never need this.
set -e
out=${1:-data/Textures/Splash1.png}
convert -size 1280x720 gradient:'#22406e-#e9b27a' \
  -fill '#1d3b4f' -draw 'rectangle 0,430 1280,720' \
  -fill '#3a4a2c' -draw 'polygon 0,470 1280,455 1280,720 0,720' \
  -fill '#2b2b2e' -draw 'polygon 610,432 670,432 1060,720 220,720' \
  -fill '#e8e8e8' -draw 'polygon 637,440 643,440 646,470 634,470' \
  -draw 'polygon 632,500 648,500 652,545 628,545' \
  -draw 'polygon 624,590 656,590 662,660 618,660' \
  -draw 'polygon 612,432 616,432 232,720 222,720' \
  -draw 'polygon 664,432 668,432 1058,720 1048,720' \
  -fill '#f6e7b0' -draw 'circle 980,300 980,330' \
  -alpha off -depth 8 -strip "$out"
