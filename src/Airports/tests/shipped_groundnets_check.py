#!/usr/bin/env python3
"""The shipped ground networks of CYVR, CYYJ and KBLI against their sources and their plan.

- tools/make_groundnets.py writes them (as `make scenery` does) and --check finds a fresh run
  the same;
- each file reads as XML, every arc joins known nodes and goes both ways;
- with networkx: every gate reaches every on-runway node; each gate's push-back node is its
  neighbour; between each runway and the taxiway the route passes a hold point;
- the hold points lie 90 m and the parallel taxiway's nodes the ICAO separation of the
  airport's code letter (168/176/182.5 m) from the runway's centre line, within 0.5 m.

With NAV_PROBE, the program flies an AI aircraft's flight from CYVR to CYYJ over them
(`nav-probe aiflight CYVR CYYJ --scenery DIR`): legs 1 to 9 in order, a gate of the network
taken at the push-back and at the taxi-in, the push-back to its node, taxi legs along
network nodes, and the aircraft
parked within 1 km of CYYJ's reference point.

Usage: shipped_groundnets_check.py SOURCE_DIR [NAV_PROBE]
"""
import math
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import networkx

EARTH_R = 6371008.8
SEPARATION = {'CYVR': 182.5, 'CYYJ': 176.0, 'KBLI': 176.0}


def degrees(text):
    sign = -1.0 if text[0] in 'SsWw' else 1.0
    whole, minutes = text[1:].split(' ')
    return sign * (float(whole) + float(minutes) / 60.0)


def to_xyz(lat, lon):
    p, l = math.radians(lat), math.radians(lon)
    return (EARTH_R * math.cos(p) * math.cos(l), EARTH_R * math.cos(p) * math.sin(l), EARTH_R * math.sin(p))


def distance(a, b):
    """Great-circle distance (m) on the sphere the script works on."""
    pa, pb = to_xyz(*a), to_xyz(*b)
    chord = math.sqrt(sum((pa[i] - pb[i]) ** 2 for i in range(3)))
    return 2 * EARTH_R * math.asin(chord / (2 * EARTH_R))


def check(path, airport, failures):
    root = ET.parse(path).getroot()
    nodes, parkings = {}, {}
    for n in root.iter('node'):
        nodes[int(n.get('index'))] = (degrees(n.get('lat')), degrees(n.get('lon')), n.get('isOnRunway') == '1',
                                      n.get('holdPointType'))
    for p in root.iter('Parking'):
        parkings[int(p.get('index'))] = int(p.get('pushBackRoute'))
        nodes[int(p.get('index'))] = (degrees(p.get('lat')), degrees(p.get('lon')), False, 'parking')
    graph = networkx.DiGraph()
    for a in root.iter('arc'):
        b, e = int(a.get('begin')), int(a.get('end'))
        if b not in nodes or e not in nodes:
            failures.append('%s: arc %d-%d to an unknown node' % (airport, b, e))
        graph.add_edge(b, e)
    for b, e in graph.edges:
        if not graph.has_edge(e, b):
            failures.append('%s: arc %d-%d one way only' % (airport, b, e))
    runway_nodes = [i for i, n in nodes.items() if n[2]]
    if not parkings or not runway_nodes:
        failures.append('%s: no gates or no runway' % airport)
        return
    # Routes with the hold points taken out: no gate may reach a runway without passing one.
    no_holds = graph.copy()
    no_holds.remove_nodes_from([i for i, n in nodes.items() if n[3] == 'normal'])
    for gate, push_back in parkings.items():
        if not graph.has_edge(gate, push_back):
            failures.append('%s: gate %d is not next to its push-back node %d' % (airport, gate, push_back))
        reach = networkx.descendants(graph, gate)
        missing = [r for r in runway_nodes if r not in reach]
        if missing:
            failures.append('%s: gate %d reaches no route to runway nodes %s' % (airport, gate, missing[:5]))
        bypass = [r for r in runway_nodes if r in networkx.descendants(no_holds, gate)]
        if bypass:
            failures.append('%s: gate %d reaches runway nodes %s without a hold point' % (airport, gate, bypass[:5]))
    # Each exit runs straight out from the runway: its hold point 90 m from the runway node,
    # the taxiway node beyond it the separation.
    for i, n in nodes.items():
        if n[3] != 'normal':
            continue
        ends = list(graph.successors(i))
        on = [e for e in ends if nodes[e][2]]
        off = [e for e in ends if not nodes[e][2]]
        if len(on) != 1 or len(off) != 1:
            failures.append('%s: hold point %d is not between one runway node and one taxiway node' % (airport, i))
            continue
        d = distance(n[:2], nodes[on[0]][:2])
        if abs(d - 90.0) > 0.5:
            failures.append('%s: hold point %d %.2f m from the centre line' % (airport, i, d))
        d = distance(nodes[off[0]][:2], nodes[on[0]][:2])
        if abs(d - SEPARATION[airport]) > 0.5:
            failures.append('%s: taxiway node %d %.2f m from the centre line (%.1f)' % (airport, off[0], d,
                                                                                       SEPARATION[airport]))


def fly(nav_probe, scenery, failures):
    with tempfile.TemporaryDirectory() as home:
        run = subprocess.run([nav_probe, '--home', home, 'aiflight', 'CYVR', 'CYYJ', '--scenery', scenery],
                             capture_output=True, text=True, timeout=600)
    legs = [line.split() for line in run.stdout.splitlines() if line.startswith('t ')]
    end = [line.split() for line in run.stdout.splitlines() if line.startswith('end ')]
    if run.returncode != 0 or not end:
        failures.append('aiflight: exit %d\n%s' % (run.returncode, run.stdout[-2000:]))
        return
    numbers = [int(f[3]) for f in legs]
    if numbers != list(range(1, 10)):
        failures.append('aiflight: legs %s' % numbers)
        return
    by_leg = {int(f[3]): f for f in legs}
    for leg in (1, 8):
        if not by_leg[leg][-1].startswith('G'):
            failures.append('aiflight: no gate at leg %d: %s' % (leg, ' '.join(by_leg[leg])))
    if 'PushBackPoint' not in by_leg[1][10]:
        failures.append('aiflight: no push-back along the network: %s' % ' '.join(by_leg[1]))
    for leg in (2, 8):
        if not by_leg[leg][10].isdigit():
            failures.append('aiflight: leg %d does not start at a network node: %s' % (leg, ' '.join(by_leg[leg])))
    if float(end[0][8]) > 1000:
        failures.append('aiflight: ended %s m from CYYJ' % end[0][8])


def main(source_dir, nav_probe=None):
    failures = []
    script = os.path.join(source_dir, 'tools', 'make_groundnets.py')
    with tempfile.TemporaryDirectory() as out:
        for _ in range(2):
            run = subprocess.run([sys.executable, script, '--out', out], capture_output=True, text=True)
            if run.returncode != 0:
                failures.append('make_groundnets.py: ' + run.stderr.strip())
        run = subprocess.run([sys.executable, script, '--out', out, '--check'], capture_output=True, text=True)
        if run.returncode != 0:
            failures.append('make_groundnets.py --check after a run: ' + run.stderr.strip())
        for airport in sorted(SEPARATION):
            path = os.path.join(out, 'Airports', airport[0], airport[1], airport[2], airport + '.groundnet.xml')
            check(path, airport, failures)
        if nav_probe:
            fly(nav_probe, out, failures)
    for f in failures:
        print('FAIL', f)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:3]))
