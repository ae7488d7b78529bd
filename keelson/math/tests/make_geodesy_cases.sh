#!/bin/sh
# Writes geodesy_cases.txt: reference answers of GeographicLib's command-line tools on
# WGS84 (Debian package geographiclib-tools) for a fixed set of positions.
#   inverse lat1 lon1 lat2 lon2 azi1 azi2 s12      (GeodSolve -i)
#   direct  lat1 lon1 azi1 s12 lat2 lon2 azi2      (GeodSolve)
#   cart    lat lon h x y z                        (CartConvert)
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
for c in inv: print('I %.12f %.12f %.12f %.12f' % c)
for c in dirs: print('D %.12f %.12f %.12f %.6f' % c)
for c in cart: print('C %.12f %.12f %.6f' % c)
PY
while read kind a b c d; do
  case $kind in
    I) echo "inverse $a $b $c $d $(echo "$a $b $c $d" | GeodSolve -i -p 9 -f | awk '{print $3, $6, $7}')" ;;
    D) echo "direct $a $b $c $d $(echo "$a $b $c $d" | GeodSolve -p 9 -f | awk '{print $4, $5, $6}')" ;;
    C) echo "cart $a $b $c $(echo "$a $b $c" | CartConvert -p 9)" ;;
  esac
done < /tmp/geodesy_inputs.$$
rm -f /tmp/geodesy_inputs.$$
