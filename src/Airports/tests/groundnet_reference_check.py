#!/usr/bin/env python3
"""Taxi routing and the ground-network reader against independent tools.

Generates 30 x 30 grids of taxi nodes (jittered, so that shortest routes are unique) with
parkings and a row of on-runway nodes, joined by arcs in both directions less a few, and
asks `nav-probe groundroute FILE FROM TO --dump` for routes. The references:
- networkx's Dijkstra over the same arcs, weight = the chord between the ends' earth-centred
  positions + 10000 entering a parking + 1000 entering an on-runway node: the probe's cost
  equals it within 1e-6 m, its path is networkx's where the shortest is unique, and its
  reported length is the chord length along that path;
- GeographicLib's CartConvert for the earth-centred positions (the chords) and GeodSolve -i
  for the segments' initial courses (within 1e-7 degrees);
- the coordinates as the file writes them ("N52 18.123"), read back to 1e-6 degrees, and a
  hand-written file with the hemisphere letters in both cases, names and radii.

Usage: groundnet_reference_check.py NAV_PROBE GRID_FILE
       groundnet_reference_check.py --write GRID_FILE     (writes the shipped grid, seed 71)
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import networkx

SIDE = 30
SPACING_DEG = 0.0004
ORIGIN = (52.30, 4.75)


def coordinate(value, positive, negative, width):
    letter = positive if value >= 0 else negative
    value = abs(value)
    degrees = int(value)
    minutes = (value - degrees) * 60.0
    return "%s%0*d %.6f" % (letter, width, degrees, minutes)


def written_degrees(text):
    """The degrees a coordinate text stands for, as the reader must read it."""
    sign = -1.0 if text[0] in "SsWw" else 1.0
    whole, minutes = text[1:].split(" ")
    return sign * (float(whole) + float(minutes) / 60.0)


def grid(seed):
    rng = random.Random(seed)
    nodes = {}
    for r in range(SIDE):
        for c in range(SIDE):
            lat = ORIGIN[0] + r * SPACING_DEG + rng.uniform(-0.1, 0.1) * SPACING_DEG
            lon = ORIGIN[1] + c * SPACING_DEG * 1.6 + rng.uniform(-0.1, 0.1) * SPACING_DEG
            nodes[r * SIDE + c] = (coordinate(lat, "N", "S", 2), coordinate(lon, "E", "W", 3))
    parkings = set(rng.sample(range(SIDE, SIDE * SIDE), 60))
    runway = {(SIDE // 2) * SIDE + c for c in range(SIDE)} - parkings
    arcs = []
    for r in range(SIDE):
        for c in range(SIDE):
            a = r * SIDE + c
            for dr, dc in ((0, 1), (1, 0), (1, 1)):
                if r + dr >= SIDE or c + dc >= SIDE:
                    continue
                b = (r + dr) * SIDE + c + dc
                if (dr, dc) == (1, 1) and rng.random() < 0.7:
                    continue
                for begin, end in ((a, b), (b, a)):
                    if rng.random() < 0.06:
                        continue
                    arcs.append((begin, end))
    return nodes, parkings, runway, arcs


def write_grid(path, nodes, parkings, runway, arcs):
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<groundnet>\n  <version>1</version>\n'
                '  <frequencies>\n    <GROUND>12190</GROUND>\n    <TOWER>11810</TOWER>\n  </frequencies>\n'
                '  <parkingList>\n')
        for i in sorted(parkings):
            lat, lon = nodes[i]
            f.write('    <Parking index="%d" type="gate" name="G" number="%d" lat="%s" lon="%s" '
                    'heading="90" radius="30"/>\n' % (i, i, lat, lon))
        f.write('  </parkingList>\n  <TaxiNodes>\n')
        for i in sorted(nodes):
            if i in parkings:
                continue
            lat, lon = nodes[i]
            f.write('    <node index="%d" lat="%s" lon="%s" isOnRunway="%d" holdPointType="none"/>\n'
                    % (i, lat, lon, 1 if i in runway else 0))
        f.write('  </TaxiNodes>\n  <TaxiWaySegments>\n')
        for a, b in arcs:
            f.write('    <arc begin="%d" end="%d" isPushBackRoute="0" name="A"/>\n' % (a, b))
        f.write('  </TaxiWaySegments>\n</groundnet>\n')


def read_grid(path):
    """Nodes, parkings, runway nodes and arcs of a grid file this script wrote."""
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    nodes, parkings, runway, arcs = {}, set(), set(), []
    for p in root.iter("Parking"):
        i = int(p.get("index"))
        nodes[i] = (p.get("lat"), p.get("lon"))
        parkings.add(i)
    for n in root.iter("node"):
        i = int(n.get("index"))
        nodes[i] = (n.get("lat"), n.get("lon"))
        if n.get("isOnRunway") == "1":
            runway.add(i)
    for a in root.iter("arc"):
        arcs.append((int(a.get("begin")), int(a.get("end"))))
    return nodes, parkings, runway, arcs


def run_tool(command, lines):
    out = subprocess.run(command, input="".join(lines), capture_output=True, text=True, check=True)
    return [list(map(float, line.split())) for line in out.stdout.splitlines()]


def probe(nav_probe, *args):
    run = subprocess.run([nav_probe, *args], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("nav-probe %s failed: %s %s" % (" ".join(args), run.stdout, run.stderr))
    return run.stdout.splitlines()


def check_grid(nav_probe, path, pairs):
    failures = 0
    nodes, parkings, runway, arcs = read_grid(path)
    order = sorted(nodes)
    degrees = {i: (written_degrees(nodes[i][0]), written_degrees(nodes[i][1])) for i in order}
    cart = dict(zip(order, run_tool(["CartConvert", "-p", "9"],
                                    ["%r %r 0\n" % degrees[i] for i in order])))

    def chord(a, b):
        return math.dist(cart[a], cart[b])

    graph = networkx.DiGraph()
    for a, b in arcs:
        penalty = (10000.0 if b in parkings else 0.0) + (1000.0 if b in runway else 0.0)
        graph.add_edge(a, b, weight=chord(a, b) + penalty)

    lines = probe(nav_probe, "groundroute", path, str(pairs[0][0]), str(pairs[0][1]), "--dump")
    dumped = {int(l.split()[1]): (float(l.split()[2]), float(l.split()[3])) for l in lines if l.startswith("node ")}
    for i, (lat, lon) in degrees.items():
        if i not in dumped or abs(dumped[i][0] - lat) > 1e-6 or abs(dumped[i][1] - lon) > 1e-6:
            print("FAIL node %d read as %s, written %.7f %.7f" % (i, dumped.get(i), lat, lon))
            failures += 1
    segments = [l.split() for l in lines if l.startswith("segment ")]
    if len(segments) != len(arcs):
        print("FAIL %d segments for %d arcs" % (len(segments), len(arcs)))
        failures += 1
    courses = run_tool(["GeodSolve", "-i", "-p", "12"],
                       ["%r %r %r %r\n" % (degrees[int(s[2])] + degrees[int(s[3])]) for s in segments])
    for s, geodesic in zip(segments, courses):
        a, b = int(s[2]), int(s[3])
        heading, length = float(s[5]), float(s[7])
        azimuth = geodesic[0] % 360.0
        if abs((heading - azimuth + 180.0) % 360.0 - 180.0) > 1e-7 or abs(length - chord(a, b)) > 1e-6:
            print("FAIL segment %d->%d heading %.9f length %.6f; GeodSolve %.9f, chord %.6f"
                  % (a, b, heading, length, azimuth, chord(a, b)))
            failures += 1

    for start, end in pairs:
        lines = probe(nav_probe, "groundroute", path, str(start), str(end))
        try:
            expected = networkx.dijkstra_path_length(graph, start, end)
        except (networkx.NetworkXNoPath, networkx.NodeNotFound):
            if not lines[0].startswith("none"):
                print("FAIL %d->%d: no route expected, got %s" % (start, end, lines))
                failures += 1
            continue
        words = lines[0].split()
        length, cost = float(words[6]), float(words[8])
        path_nodes = [int(n) for n in lines[1].split()[1:]]
        physical = sum(chord(a, b) for a, b in zip(path_nodes, path_nodes[1:]))
        if abs(cost - expected) > 1e-6 or abs(length - physical) > 1e-6:
            print("FAIL %d->%d cost %.6f length %.6f; networkx %.6f, chords %.6f"
                  % (start, end, cost, length, expected, physical))
            failures += 1
        shortest = list(networkx.all_shortest_paths(graph, start, end, weight="weight"))
        if len(shortest) == 1 and shortest[0] != path_nodes:
            print("FAIL %d->%d path %s, networkx %s" % (start, end, path_nodes, shortest[0]))
            failures += 1
    return failures


HAND_WRITTEN = """<?xml version="1.0"?>
<groundnet>
  <version>2</version>
  <parkingList>
    <Parking index="1" name="A" number="12" lat="N52 18.123" lon="E004 45.000" radius="18M" heading="45"/>
    <Parking index="2" name="B" lat="S33 56.000" lon="W018 36.000"/>
    <Parking index="3" name="C" lat="s33 56.000" lon="w018 36.000"/>
  </parkingList>
  <TaxiNodes>
    <node index="4" lat="N52 18.200" lon="E004 45.100"/>
  </TaxiNodes>
  <TaxiWaySegments>
    <arc begin="1" end="4"/><arc begin="4" end="1"/><arc begin="2" end="4"/><arc begin="3" end="4"/>
  </TaxiWaySegments>
</groundnet>
"""


def check_hand_written(nav_probe, tmp):
    failures = 0
    path = os.path.join(tmp, "hand.groundnet.xml")
    with open(path, "w") as f:
        f.write(HAND_WRITTEN)
    lines = probe(nav_probe, "groundroute", path, "1", "4", "--dump")
    expected = {
        "version": "version 2",
        "1": "node 1 52.302050 4.750000 parking A12 radius 18 heading 45",
        "2": "node 2 -33.933333 -18.600000 parking B radius 1 heading 0",
        "3": "node 3 -33.933333 -18.600000 parking C radius 1 heading 0",
    }
    for key, want in expected.items():
        found = [l for l in lines if l.startswith(want)]
        if not found:
            print("FAIL hand-written file: no line starting %r in %s" % (want, lines))
            failures += 1
    return failures


def main():
    if sys.argv[1] == "--write":
        write_grid(sys.argv[2], *grid(71))
        return 0
    nav_probe, shipped = sys.argv[1:3]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="groundnet-check-") as tmp:
        failures += check_hand_written(nav_probe, tmp)
        failures += check_grid(nav_probe, shipped, [(0, SIDE * SIDE - 1), (SIDE - 1, SIDE * (SIDE - 1)), (17, 450)])
        rng = random.Random(2071)
        for seed in (7, 8):
            path = os.path.join(tmp, "grid-%d.groundnet.xml" % seed)
            write_grid(path, *grid(seed))
            pairs = [(rng.randrange(SIDE * SIDE), rng.randrange(SIDE * SIDE)) for _ in range(5)]
            failures += check_grid(nav_probe, path, pairs)
    print("ok" if failures == 0 else "%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
