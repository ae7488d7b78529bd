#!/usr/bin/env python3
"""Airway routing against an independent shortest path.

Writes a synthetic airway network of 2000 points (each joined to its three nearest
neighbours), stores it with `nav-probe add-airways`, and asks `nav-probe airway-route` for
routes between pairs of points. The reference is networkx's Dijkstra over the same segments,
with lengths from GeographicLib's GeodSolve -i: the probe must give the same points (less the
two ends, which are the route's own waypoints) and the same length. A position more than
800 nm from every point has no route.

Usage: route_reference_check.py NAV_PROBE
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import networkx

NODES = 2000
NEIGHBOURS = 3
PAIRS = 6


def network(rng):
    points = [(rng.uniform(30.0, 55.0), rng.uniform(-120.0, -70.0)) for _ in range(NODES)]
    edges = set()
    for i, (lat, lon) in enumerate(points):
        def rough(j):
            dlat = points[j][0] - lat
            dlon = (points[j][1] - lon) * math.cos(math.radians(lat))
            return dlat * dlat + dlon * dlon
        nearest = sorted((j for j in range(NODES) if j != i), key=rough)[:NEIGHBOURS]
        for j in nearest:
            edges.add((min(i, j), max(i, j)))
    return points, sorted(edges)


def geodesic_lengths(points, edges):
    text = "".join("%.12f %.12f %.12f %.12f\n" % (points[a] + points[b]) for a, b in edges)
    out = subprocess.run(["GeodSolve", "-i", "-p", "9"], input=text, capture_output=True, text=True, check=True)
    return [float(line.split()[2]) for line in out.stdout.splitlines()]


def ident(i):
    return "W%04d" % i


def probe(nav_probe, home, *args):
    return subprocess.run([nav_probe, "--home", home] + list(args), capture_output=True, text=True)


def main():
    nav_probe = sys.argv[1]
    rng = random.Random(68)
    points, edges = network(rng)
    lengths = geodesic_lengths(points, edges)
    graph = networkx.Graph()
    for (a, b), length in zip(edges, lengths):
        graph.add_edge(a, b, weight=length)

    with tempfile.TemporaryDirectory(prefix="airway-route-") as tmp:
        awy = os.path.join(tmp, "awy.dat")
        with open(awy, "w") as f:
            f.write("I\n640 synthetic network\n")
            for n, (a, b) in enumerate(edges):
                f.write("%s %.9f %.9f %s %.9f %.9f 2 180 450 J%d\n"
                        % (ident(a), points[a][0], points[a][1], ident(b), points[b][0], points[b][1], n // 10))
            f.write("99\n")
        home = os.path.join(tmp, "home")
        stored = probe(nav_probe, home, "add-airways", awy)
        if stored.returncode != 0:
            print(stored.stdout, stored.stderr)
            return 1

        component = max(networkx.connected_components(graph), key=len)
        members = sorted(component)
        failures = 0
        for _ in range(PAIRS):
            start, goal = rng.sample(members, 2)
            reference = networkx.dijkstra_path(graph, start, goal)
            total = networkx.path_weight(graph, reference, "weight")
            run = probe(nav_probe, home, "airway-route", ident(start), ident(goal), "--level", "2")
            lines = run.stdout.splitlines()
            route = [line.split()[0] for line in lines[1:-1]]
            length = float(lines[-1].split()[3]) if lines and lines[-1].startswith("points") else -1.0
            expected = [ident(i) for i in reference[1:-1]]
            same = run.returncode == 0 and route == expected and abs(length - total) < 1e-3 * max(1.0, total / 1e6)
            print("%s -> %s: %d points, %.3f m (reference %.3f m) %s"
                  % (ident(start), ident(goal), len(route), length, total, "same" if same else "DIFFERENT"))
            if not same:
                print("  probe:     ", " ".join(route), run.stderr[-500:])
                print("  reference: ", " ".join(expected))
                failures += 1

        far = probe(nav_probe, home, "airway-route", "-60,100", ident(members[0]), "--level", "2")
        if far.returncode != 1 or "no route" not in far.stdout:
            print("a position far from every point gave:", far.stdout, far.stderr[-500:])
            failures += 1
        else:
            print("a position 800 nm from every point: no route")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
