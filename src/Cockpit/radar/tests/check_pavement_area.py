"""The ground radar's tessellated pavement area against shapely's area of the same ring.

    check_pavement_area.py TESTS OUT_FILE

Runs the tessellation test of the test program TESTS, which writes the triangles' summed
area and the ring's texels into OUT_FILE, and compares the area with shapely's polygon area
of the ring within 1e-6 of it.
"""
import os
import subprocess
import sys

from shapely.geometry import Polygon

tests, out = sys.argv[1:3]
if os.path.exists(out):
    os.remove(out)
result = subprocess.run([tests, "--gtest_filter=GroundRadarTest.TessellatedPavementsCoverTheirRings"],
                        capture_output=True, text=True, timeout=300,
                        env=dict(os.environ, AV_PAVEMENT_RING_FILE=out))
assert result.returncode == 0, result.stdout[-3000:]
with open(out) as f:
    lines = f.read().split("\n")
area = float(lines[0].split()[1])
ring = [tuple(float(v) for v in line.split()) for line in lines[1:] if line.strip()]
assert len(ring) > 10, ring
reference = Polygon(ring).area
print("tessellated", area, "shapely", reference)
assert abs(area - reference) <= 1e-6 * reference, (area, reference)
print("ok")
