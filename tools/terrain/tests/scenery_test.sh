#!/bin/sh
# The public 3" grid around K18I end to end: written as an ESRI grid (GDAL reports it as
# 403 x 344 cells of 3"), converted into tiles, and the ground the tile index reader loads
# equals GDAL's own reading of the grid at cell centres of a tile.
#   scenery_test.sh DEM_FROM_NPZ VANESIM_TERRAIN TILE_PROBE WORKDIR
set -eu
npz=/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz
dem_from_npz=$1 converter=$2 probe=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
/usr/bin/python3 "$dem_from_npz" jacksboro "$npz" "$work/k18i.asc"
gdalinfo "$work/k18i.asc" | grep -E "^Size is 403, 344$"
gdalinfo "$work/k18i.asc" | grep -E "^Pixel Size = \(0.00083333333[0-9]*,-0.00083333333[0-9]*\)$"
"$converter" --dem "$work/k18i.asc" --area -84.414,36.446,-84.078,36.733 --out "$work/Scenery"
stg="$work/Scenery/Terrain/w090n30/w085n36/1564586.stg"
test -f "$stg"
# Cell centres of the grid that are points of the tile's mesh: its points lie 3" apart from
# the tile's corner at 84.5 W, 36.625 N, and so do the grid's cell centres.
for pt in "-84.375 36.6875" "-84.3 36.7" "-84.4 36.65"; do
  lon=${pt% *} lat=${pt#* }
  want=$(gdallocationinfo -valonly -geoloc "$work/k18i.asc" "$lon" "$lat")
  got=$("$probe" "$stg" --elevation="$lon,$lat" | sed -n 's/^elevation at .*: \(.*\) m$/\1/p')
  echo "ground at $lon $lat: $got (grid $want)"
  awk -v a="$got" -v b="$want" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 0.5) }'
done
echo "scenery test passed"
