#!/bin/sh
# Writes geodesy_cases.txt: reference answers of GeographicLib's command-line tools on
# WGS84 (Debian package geographiclib-tools) for a fixed set of positions.
#   inverse lat1 lon1 lat2 lon2 azi1 azi2 s12      (GeodSolve -i)
#   direct  lat1 lon1 azi1 s12 lat2 lon2 azi2      (GeodSolve)
#   cart    lat lon h x y z                        (CartConvert)
#   geod    x y z lat lon h                        (CartConvert -r)
# Run from this folder: sh make_geodesy_cases.sh > geodesy_cases.txt
set -e
python3 - <<'PY' > /tmp/geodesy_inputs.$$
import random
random.seed(20261221)
inv = [(0, 0, 0, 1), (0, 0, 1, 0), (51.4775, -0.4614, 40.6398, -73.7789),
       (-33.9461, 151.1772, 37.6189, -122.3750), (89.5, 10, -89.5, -170.5),
       (10, 179.9, -10, -179.9), (60, -170, 60, 170), (-45, 30, -45, 31),
       (0, 0, 0, 179), (1, 0, -1, 170), (30, 0, -30, 150), (70, 20, 71, 21)]
for _ in range(150):
    lat1 = random.uniform(-89.9, 89.9); lon1 = random.uniform(-180, 180)
    lat2 = random.uniform(-89.9, 89.9); lon2 = random.uniform(-180, 180)
    # keep away from the near-antipodal zone
    if abs(lat1 + lat2) < 3 and abs(abs(lon1 - lon2) - 180) < 15: continue
    inv.append((lat1, lon1, lat2, lon2))
dirs = [(0, 0, 90, 100000), (45, 10, 0, 1e6), (-60, -120, 225, 5e6), (10, 170, 80, 2e6),
        (89, 0, 180, 200000), (0, 0, 45, 19e6)]
for _ in range(100):
    dirs.append((random.uniform(-89, 89), random.uniform(-180, 180), random.uniform(0, 360),
                 random.uniform(1, 19.9e6)))
cart = [(0, 0, 0), (90, 0, 0), (-90, 0, 100), (45, 45, 1000), (10, -170, -400), (89.999, 1, 5000),
        (0.0001, 0.0001, 35786000)]
for _ in range(60):
    cart.append((random.uniform(-90, 90), random.uniform(-180, 180), random.uniform(-10000, 100000)))
# Every longitude, the +-180 seam and its neighbours included, both ways.
for lon in range(-180, 181, 15):
    cart.append((random.uniform(-89, 89), lon, random.uniform(-500, 12000)))
for lon in (180, -180, 179.9999999, -179.9999999, 179.99999999999, -179.99999999999):
    cart.append((random.uniform(-89, 89), lon, random.uniform(-500, 12000)))
geod = [(-6378137, 0, 0), (-6378137, 0.3, 0), (-6378137, -0.3, 0), (-4e6, 1e-3, 4.9e6),
        (-4e6, -1e-3, -4.9e6), (-1e7, 5, 2e6), (6378137, 0, 0), (0, 6378137, 0), (0, -6378137, 0),
        (1e-3, 0, 6356752.3142), (-1e-3, 1e-3, -6356752.3142)]
for lon in range(-180, 180, 10):
    import math
    r = random.uniform(6.3e6, 6.5e6); lat = math.radians(random.uniform(-85, 85)); l = math.radians(lon)
    geod.append((r * math.cos(lat) * math.cos(l), r * math.cos(lat) * math.sin(l), r * math.sin(lat)))
for _ in range(40):
    geod.append(tuple(random.uniform(-7e6, 7e6) for _ in range(3)))
for c in inv: print('I %.12f %.12f %.12f %.12f' % c)
for c in dirs: print('D %.12f %.12f %.12f %.6f' % c)
for c in cart: print('C %.12f %.12f %.6f' % c)
for c in geod: print('G %.6f %.6f %.6f' % c)
PY
while read kind a b c d; do
  case $kind in
    I) echo "inverse $a $b $c $d $(echo "$a $b $c $d" | GeodSolve -i -p 9 -f | awk '{print $3, $6, $7}')" ;;
    D) echo "direct $a $b $c $d $(echo "$a $b $c $d" | GeodSolve -p 9 -f | awk '{print $4, $5, $6}')" ;;
    C) echo "cart $a $b $c $(echo "$a $b $c" | CartConvert -p 9)" ;;
    G) echo "geod $a $b $c $(echo "$a $b $c" | CartConvert -r -p 9)" ;;
  esac
done < /tmp/geodesy_inputs.$$
rm -f /tmp/geodesy_inputs.$$
