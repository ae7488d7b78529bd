#!/usr/bin/env python3
"""Writes the ground networks of the airports the AI traffic uses, from the runway ends of the
OurAirports open data (tools/sources/ourairports/runways.csv.gz, public domain):

    data/Scenery/Airports/C/Y/V/CYVR.groundnet.xml   Vancouver International
    data/Scenery/Airports/C/Y/Y/CYYJ.groundnet.xml   Victoria International
    data/Scenery/Airports/K/B/L/KBLI.groundnet.xml   Bellingham International

The layout is a plan of our own, not the real airport's: each open runway gets nodes along its
centre line (on the runway) and a parallel taxiway on one side at the runway-to-taxiway
separation of ICAO Annex 14 (Volume I, Table 3-1, instrument runways of code number 3 or 4:
168 m for code letter C, 176 m for D, 182.5 m for E; tools/sources/groundnets/README.md). Exits
join the runway to the taxiway at both ends and every ~900 m between, each with a hold point on
the taxiway side at the runway-holding-position distance of Table 3-2 (90 m for code numbers
3 and 4). The first runway's taxiway has an apron on its far side: a lane of push-back nodes
and gates facing it, each gate with its push-back node. The taxiways of other runways join the
first one's at their nearest nodes. Every segment goes both ways.

    tools/make_groundnets.py           write the files under data/Scenery/Airports
    tools/make_groundnets.py --check   exit 1 when a written file differs from a fresh run
    tools/make_groundnets.py --out DIR write under DIR/Airports

Standard library only; the output is the same byte for byte on every run.
"""
import argparse
import csv
import gzip
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generated_files import write_or_check  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, 'tools', 'sources', 'ourairports', 'runways.csv.gz')

# Airport, the side of its first runway the taxiway lies on (+1 right of the runway's low-end
# heading, -1 left), code letter, gates, and the ATC frequencies of our plan in 10 kHz units
# (ground: start-up first, then taxi; tower).
AIRPORTS = {
    'CYVR': {'side': -1, 'code': 'E', 'gates': 12, 'ground': [12170, 12190], 'tower': [11870]},
    'CYYJ': {'side': -1, 'code': 'D', 'gates': 6, 'ground': [12190, 12170], 'tower': [11910]},
    'KBLI': {'side': 1, 'code': 'D', 'gates': 6, 'ground': [12170, 12180], 'tower': [12460]},
}
SEPARATION_M = {'C': 168.0, 'D': 176.0, 'E': 182.5}   # runway to parallel taxiway centre lines
HOLDING_M = 90.0                                        # runway centre line to holding position
GATE_RADIUS_M = {'C': 20.0, 'D': 30.0, 'E': 40.0}
EXIT_SPACING_M = 900.0
RUNWAY_NODE_SPACING_M = 300.0
EARTH_R = 6371008.8


def destination(lat, lon, heading_deg, dist_m):
    """The point dist_m from (lat, lon) on the initial course heading_deg, on a sphere (the
    distances here are a few kilometres, so the sphere is well within a metre)."""
    p1, l1, th = math.radians(lat), math.radians(lon), math.radians(heading_deg)
    d = dist_m / EARTH_R
    p2 = math.asin(math.sin(p1) * math.cos(d) + math.cos(p1) * math.sin(d) * math.cos(th))
    l2 = l1 + math.atan2(math.sin(th) * math.sin(d) * math.cos(p1), math.cos(d) - math.sin(p1) * math.sin(p2))
    return math.degrees(p2), math.degrees(l2)


def distance(a, b):
    p1, p2 = math.radians(a[0]), math.radians(b[0])
    dp, dl = p2 - p1, math.radians(b[1] - a[1])
    h = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * EARTH_R * math.asin(math.sqrt(h))


def course(a, b):
    p1, p2 = math.radians(a[0]), math.radians(b[0])
    dl = math.radians(b[1] - a[1])
    y = math.sin(dl) * math.cos(p2)
    x = math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl)
    return math.degrees(math.atan2(y, x)) % 360


def coordinate(value, positive, negative):
    hemisphere = positive if value >= 0 else negative
    value = abs(value)
    degrees = int(value)
    minutes = (value - degrees) * 60
    if round(minutes, 4) >= 60:
        degrees, minutes = degrees + 1, 0.0
    return '%s%d %.4f' % (hemisphere, degrees, minutes)


def read_runways(path):
    """Open runways with both ends, by airport, longest first."""
    out = {}
    with gzip.open(path, 'rt', encoding='utf-8', newline='') as f:
        for row in csv.DictReader(f):
            ident = row['airport_ident']
            if ident not in AIRPORTS or row['closed'] == '1':
                continue
            try:
                le = (float(row['le_latitude_deg']), float(row['le_longitude_deg']))
                he = (float(row['he_latitude_deg']), float(row['he_longitude_deg']))
            except ValueError:
                continue
            out.setdefault(ident, []).append({'le': le, 'he': he, 'name': row['le_ident'] + '/' + row['he_ident']})
    for runways in out.values():
        runways.sort(key=lambda r: (-distance(r['le'], r['he']), r['name']))
    return out


class Network:
    def __init__(self):
        self.nodes = []      # (index, lat, lon, on runway, hold type)
        self.parkings = []   # (index, lat, lon, heading, radius, name, push-back node)
        self.arcs = set()
        self.next_index = 0

    def node(self, pos, on_runway=False, hold='none'):
        index = self.next_index
        self.next_index += 1
        self.nodes.append((index, pos[0], pos[1], on_runway, hold))
        return index

    def parking(self, pos, heading, radius, name, push_back):
        index = self.next_index
        self.next_index += 1
        self.parkings.append((index, pos[0], pos[1], heading, radius, name, push_back))
        return index

    def join(self, a, b):
        if a != b:
            self.arcs.add((a, b))
            self.arcs.add((b, a))

    def chain(self, indices):
        for a, b in zip(indices, indices[1:]):
            self.join(a, b)

    def position(self, index):
        for n in self.nodes:
            if n[0] == index:
                return n[1], n[2]
        raise KeyError(index)

    def xml(self, airport):
        lines = ['<?xml version="1.0"?>',
                 '<!-- %s ground network, made by tools/make_groundnets.py from the OurAirports runway ends. -->'
                 % airport,
                 '<groundnet>', '  <version>1</version>', '  <frequencies>']
        spec = AIRPORTS[airport]
        lines += ['    <GROUND>%d</GROUND>' % f for f in spec['ground']]
        lines += ['    <TOWER>%d</TOWER>' % f for f in spec['tower']]
        lines += ['  </frequencies>', '  <parkingList>']
        for index, lat, lon, heading, radius, name, push_back in self.parkings:
            lines.append('    <Parking index="%d" type="gate" name="%s" lat="%s" lon="%s" heading="%.1f" '
                         'radius="%g" pushBackRoute="%d"/>'
                         % (index, name, coordinate(lat, 'N', 'S'), coordinate(lon, 'E', 'W'), heading, radius,
                            push_back))
        lines += ['  </parkingList>', '  <TaxiNodes>']
        for index, lat, lon, on_runway, hold in self.nodes:
            lines.append('    <node index="%d" lat="%s" lon="%s" isOnRunway="%d" holdPointType="%s"/>'
                         % (index, coordinate(lat, 'N', 'S'), coordinate(lon, 'E', 'W'), 1 if on_runway else 0,
                            hold))
        lines += ['  </TaxiNodes>', '  <TaxiWaySegments>']
        for a, b in sorted(self.arcs):
            lines.append('    <arc begin="%d" end="%d" isPushBackRoute="0" name="Route"/>' % (a, b))
        lines += ['  </TaxiWaySegments>', '</groundnet>', '']
        return '\n'.join(lines)


def build(airport, runways):
    spec = AIRPORTS[airport]
    net = Network()
    separation = SEPARATION_M[spec['code']]
    first_taxiway = []
    for number, rwy in enumerate(runways):
        le, he = rwy['le'], rwy['he']
        length = distance(le, he)
        heading = course(le, he)
        side = spec['side'] if number == 0 else -spec['side']
        offset = (heading + 90 * side) % 360
        steps = max(1, int(round(length / RUNWAY_NODE_SPACING_M)))
        along = [length * i / steps for i in range(steps + 1)]
        centre = [destination(le[0], le[1], heading, d) for d in along]
        runway_nodes = [net.node(p, on_runway=True) for p in centre]
        net.chain(runway_nodes)
        taxiway = [net.node(destination(p[0], p[1], offset, separation)) for p in centre]
        net.chain(taxiway)
        # Exits at both ends and about every EXIT_SPACING_M, each with its hold point.
        every = max(1, int(round(EXIT_SPACING_M / RUNWAY_NODE_SPACING_M)))
        exits = sorted(set(list(range(0, steps + 1, every)) + [steps]))
        for i in exits:
            hold = net.node(destination(centre[i][0], centre[i][1], offset, HOLDING_M), hold='normal')
            net.chain([runway_nodes[i], hold, taxiway[i]])
        if number == 0:
            first_taxiway = taxiway
            add_apron(net, spec, centre, taxiway, heading, offset, separation)
        else:
            # Join this taxiway's ends to the nearest nodes of the first one.
            for end in (taxiway[0], taxiway[-1]):
                pos = net.position(end)
                nearest = min(first_taxiway, key=lambda n: (distance(pos, net.position(n)), n))
                net.join(end, nearest)
    return net


def add_apron(net, spec, centre, taxiway, heading, offset, separation):
    """A lane 100 m beyond the taxiway with push-back nodes, and gates 60 m beyond the lane
    facing it, spread over the middle of the runway's length, the lane joined to the taxiway
    at its ends."""
    gates = spec['gates']
    radius = GATE_RADIUS_M[spec['code']]
    le = centre[0]
    length = distance(centre[0], centre[-1])
    spacing = max(2.5 * radius, 60.0)
    span = spacing * (gates - 1)
    start = (length - span) / 2
    lane = []
    for g in range(gates):
        base = destination(le[0], le[1], heading, start + g * spacing)
        lane.append(net.node(destination(base[0], base[1], offset, separation + 100), hold='PushBack'))
    net.chain(lane)
    facing = offset  # nose in, toward the terminal; pushed back toward the lane
    for g, push_back in enumerate(lane):
        base = destination(le[0], le[1], heading, start + g * spacing)
        gate = net.parking(destination(base[0], base[1], offset, separation + 160), facing, radius,
                           'G%d' % (g + 1), push_back)
        net.join(gate, push_back)
    # The lane's ends join the taxiway where the gates begin and end.
    for g in (0, gates - 1):
        base = destination(le[0], le[1], heading, start + g * spacing)
        link = net.node(destination(base[0], base[1], offset, separation + 50))
        taxi = destination(base[0], base[1], offset, separation)
        nearest = min(taxiway, key=lambda n: (distance(taxi, net.position(n)), n))
        net.chain([lane[g], link, nearest])


def output_path(out_dir, airport):
    return os.path.join(out_dir, 'Airports', airport[0], airport[1], airport[2], airport + '.groundnet.xml')


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--out', default=os.path.join(ROOT, 'data', 'Scenery'))
    parser.add_argument('--check', action='store_true')
    parser.add_argument('--source', default=SOURCE)
    args = parser.parse_args(argv)
    runways = read_runways(args.source)
    files = {}
    for airport in sorted(AIRPORTS):
        if airport not in runways:
            print('make_groundnets: no open runway for %s in %s' % (airport, args.source), file=sys.stderr)
            return 2
        files[output_path(args.out, airport)] = build(airport, runways[airport]).xml(airport)
    return write_or_check(files, args.check, 'tools/make_groundnets.py')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
