#!/usr/bin/env python3
"""Writes the AI traffic's aircraft and vessel models as AC3D text files:

    data/AI/Aircraft/regional_turboprop/Models/regional_turboprop.ac
    data/AI/Aircraft/narrow_body/Models/narrow_body.ac
    data/AI/Aircraft/wide_body/Models/wide_body.ac
    data/AI/Ships/ferry/Models/ferry.ac
    data/AI/Ships/carrier/Models/carrier.ac
    data/AI/Ships/frigate/Models/frigate.ac
    data/AI/Vehicles/tug/Models/tug.ac
    data/AI/Vehicles/cart/Models/cart.ac
    data/AI/Aircraft/jet_trainer/Models/jet_trainer.ac
    data/AI/Weather/cumulonimbus/Models/cumulonimbus.ac
    data/AI/Weather/cumulus/Models/cumulus.ac
    data/AI/Submodels/canister/Models/canister.ac

Each is a plain shape seen from a distance: a fuselage of eight-sided rings (nose cone,
cylinder, tail cone), a tapered swept wing, a tailplane and a fin, and the engines (nacelles
under the wing with a propeller disc for the turboprop, which has its wing on top). The sizes
are the records' of data/AI/Aircraft/performancedb.xml and their sources in its README: span
28.4 / 35.8 / 64.8 m, length 32.8 / 39.5 / 73.9 m. The frame is the models' usual one: x aft
from the nose, y right, z up, in metres, the wheels' ground contact at z = 0; the
fuselage's underside stands 1.2 / 1.8 / 2.6 m above the ground so the engines clear it.

    tools/make_ai_models.py            write the files under data/
    tools/make_ai_models.py --check    exit 1 when a written file differs from a fresh run
    tools/make_ai_models.py --out DIR  write under DIR

The vessels are hulls in plan (a pointed bow widening to the beam, a square stern) from the
keel up to the deck edge, with their superstructure as boxes, their waterline at z = 0 and
the bow at the origin: the ferry 130 m long, 27 m in the beam, drawing 5.5 m; the carrier 300
m with a 76 m wide flight deck 20 m above the water (its scenario's deck spots and landing
aid stand on it) and the island to starboard; the frigate 130 m by 15 m. The apron vehicles
are boxes on four wheels standing on z = 0, their front at the origin: a baggage tug 3.6 m
long with its cab, and a baggage cart 3.2 m long with its canopy.

The formation demo's wingmen fly the jet trainer, a two-seat jet 11.2 m long with a 9.4 m
wing and its engine in the fuselage (nacelle-less: only a tail pipe), drawn like the traffic
aircraft; its tanker is the wide body. The weather demo's storm cell is a cumulonimbus seen
from afar: an eight-sided column 4.6 km across from its base (the model's origin) to 8 km,
under an anvil 9 km across up to 10 km; a thermal is marked by the cumulus cap over its top,
1.2 km across and 600 m tall from its base at the origin.

Standard library only; the output is the same byte for byte on every run.
"""
import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generated_files import write_or_check  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# length, fuselage diameter, span, root and tip chord, sweep (deg), wing x, wing height
# (fraction of the diameter), engines per side, propeller, tail span, fin height.
TYPES = {
    'regional_turboprop': dict(length=32.8, diameter=2.7, span=28.4, root=3.0, tip=1.4, sweep=3, wing_x=12.5,
                               wing_z=0.95, ground=1.2, engines=1, propeller=4.1, tail_span=8.8, fin=4.8, livery=(0.9, 0.9, 0.95)),
    'narrow_body': dict(length=39.5, diameter=3.8, span=35.8, root=7.0, tip=1.6, sweep=25, wing_x=14.0, wing_z=0.15, ground=1.8,
                        engines=1, propeller=0, tail_span=14.4, fin=6.0, livery=(0.95, 0.95, 0.95)),
    'wide_body': dict(length=73.9, diameter=6.2, span=64.8, root=13.0, tip=3.0, sweep=31, wing_x=26.0, wing_z=0.15, ground=2.6,
                      engines=1, propeller=0, tail_span=21.5, fin=9.5, livery=(0.92, 0.94, 0.97)),
}


class Mesh:
    def __init__(self, name, material):
        self.name, self.material = name, material
        self.verts, self.faces = [], []

    def quad_strip(self, ring_a, ring_b):
        base_a = len(self.verts)
        self.verts += ring_a
        base_b = len(self.verts)
        self.verts += ring_b
        n = len(ring_a)
        for i in range(n):
            j = (i + 1) % n
            self.faces.append([base_a + i, base_b + i, base_b + j, base_a + j])

    def polygon(self, points):
        base = len(self.verts)
        self.verts += points
        self.faces.append(list(range(base, base + len(points))))

    def box(self, lo, hi):
        (x0, y0, z0), (x1, y1, z1) = lo, hi
        v = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0), (x0, y0, z1), (x1, y0, z1), (x1, y1, z1),
             (x0, y1, z1)]
        base = len(self.verts)
        self.verts += v
        for f in ((0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)):
            self.faces.append([base + i for i in f])

    def text(self):
        out = ['OBJECT poly', 'name "%s"' % self.name, 'numvert %d' % len(self.verts)]
        # AC3D's frame: x right, y up, z toward the viewer; ours is x aft, y right, z up.
        out += ['%.4f %.4f %.4f' % (y, z, x) for x, y, z in self.verts]
        out.append('numsurf %d' % len(self.faces))
        for f in self.faces:
            out += ['SURF 0x10', 'mat %d' % self.material, 'refs %d' % len(f)]
            out += ['%d 0 0' % i for i in f]
        out.append('kids 0')
        return out


def ring(x, radius, zc, sides=8):
    return [(x, radius * math.cos(2 * math.pi * k / sides), zc + radius * math.sin(2 * math.pi * k / sides))
            for k in range(sides)]


def fuselage(t):
    m = Mesh('fuselage', 0)
    r, zc, L = t['diameter'] / 2, t['diameter'] / 2 + t['ground'], t['length']
    stations = [(0.0, 0.05), (0.04 * L, 0.6), (0.1 * L, 1.0), (0.72 * L, 1.0), (0.92 * L, 0.45), (L, 0.12)]
    rings = [ring(x, r * f, zc + (0.25 * r if x > 0.72 * L else 0) * (x - 0.72 * L) / (0.28 * L)) for x, f in stations]
    for a, b in zip(rings, rings[1:]):
        m.quad_strip(a, b)
    m.polygon(list(reversed(rings[0])))
    m.polygon(rings[-1])
    return m


def surface(name, material, x_root, y_root, z, span_half, root, tip, sweep, mirror=True, vertical=False):
    m = Mesh(name, material)
    thickness = 0.12 * root
    tip_x = x_root + span_half * math.tan(math.radians(sweep))
    for side in ((1, -1) if mirror else (1,)):
        def p(x, s, dz):
            if vertical:
                return (x, 0.0 + dz, z + s)
            return (x, side * (y_root + s), z + dz)
        root_le, root_te = p(x_root, 0, 0), p(x_root + root, 0, 0)
        tip_le, tip_te = p(tip_x, span_half, 0), p(tip_x + tip, span_half, 0)
        top = [(a[0], a[1], a[2] + thickness / 2) if not vertical else (a[0], a[1] + thickness / 2, a[2])
               for a in (root_le, root_te, tip_te, tip_le)]
        bottom = [(a[0], a[1], a[2] - thickness / 2) if not vertical else (a[0], a[1] - thickness / 2, a[2])
                  for a in (root_le, root_te, tip_te, tip_le)]
        m.polygon(top if side > 0 else list(reversed(top)))
        m.polygon(list(reversed(bottom)) if side > 0 else bottom)
        m.polygon([bottom[0], top[0], top[3], bottom[3]][:: side if not vertical else 1])
        m.polygon([bottom[1], bottom[2], top[2], top[1]][:: side if not vertical else 1])
    return m


def engines(t):
    m = Mesh('engines', 2)
    zc = t['diameter'] / 2 + t['ground']
    wing_z = zc + (t['wing_z'] - 0.5) * t['diameter']
    y = 0.34 * t['span'] / 2
    x = t['wing_x'] + y * math.tan(math.radians(t['sweep']))
    d = 0.45 * t['diameter'] if not t['propeller'] else 0.3 * t['diameter']
    length = 1.4 * t['root'] if t['propeller'] else 0.75 * t['root']
    z = wing_z - d / 2 - (0.2 if not t['propeller'] else 0.0)
    for side in (1, -1):
        cx = x - 0.35 * length
        m.quad_strip(ring(cx, d / 2, z), ring(cx + length, d / 2 * 0.8, z))
        if t['propeller']:
            r = t['propeller'] / 2
            m.polygon([(cx - 0.2, side * y + r * math.cos(2 * math.pi * k / 12), z + r * math.sin(2 * math.pi * k / 12))
                       for k in range(12)])
    return m


def gear(t):
    m = Mesh('gear', 3)
    y = 0.12 * t['span'] / 2 + t['diameter'] / 2 * 0.5
    x_main = t['wing_x'] + 0.6 * t['root']
    for side in (1, -1):
        m.box((x_main - 0.5, side * y - 0.4, 0.0), (x_main + 0.5, side * y + 0.4, t['ground'] + 0.4))
    m.box((0.12 * t['length'] - 0.3, -0.25, 0.0), (0.12 * t['length'] + 0.3, 0.25, t['ground'] + 0.4))
    return m


def model(t):
    zc = t['diameter'] / 2 + t['ground']
    wing_z = zc + (t['wing_z'] - 0.5) * t['diameter']
    L = t['length']
    parts = [
        fuselage(t),
        surface('wing', 1, t['wing_x'], t['diameter'] / 2 * 0.9, wing_z, t['span'] / 2 - t['diameter'] / 2 * 0.9,
                t['root'], t['tip'], t['sweep']),
        surface('tailplane', 1, 0.86 * L, 0.3, zc + 0.2 * t['diameter'], t['tail_span'] / 2 - 0.3, 0.09 * L * 0.45,
                0.04 * L * 0.45, t['sweep'] + 5),
        surface('fin', 1, 0.8 * L, 0, zc + 0.3 * t['diameter'], t['fin'], 0.13 * L * 0.55, 0.05 * L * 0.55,
                t['sweep'] + 12, mirror=False, vertical=True),
        engines(t),
        gear(t),
    ]
    r, g, b = t['livery']
    lines = ['AC3Db',
             'MATERIAL "livery" rgb %.2f %.2f %.2f  amb %.2f %.2f %.2f  emis 0 0 0  spec 0.4 0.4 0.4  shi 40  trans 0'
             % (r, g, b, r * 0.4, g * 0.4, b * 0.4),
             'MATERIAL "wing" rgb 0.75 0.77 0.8  amb 0.3 0.3 0.32  emis 0 0 0  spec 0.3 0.3 0.3  shi 32  trans 0',
             'MATERIAL "engine" rgb 0.6 0.62 0.65  amb 0.24 0.25 0.26  emis 0 0 0  spec 0.5 0.5 0.5  shi 64  trans 0',
             'MATERIAL "gear" rgb 0.15 0.15 0.15  amb 0.06 0.06 0.06  emis 0 0 0  spec 0.1 0.1 0.1  shi 8  trans 0',
             'OBJECT world', 'kids %d' % len(parts)]
    for p in parts:
        lines += p.text()
    return '\n'.join(lines) + '\n'


# length, beam, draft, freeboard, bow length (fraction), superstructure boxes
# ((x0, y0, z0), (x1, y1, z1)) over the deck, hull and superstructure colours.
VESSELS = {
    'ferry': dict(length=130.0, beam=27.0, draft=5.5, freeboard=6.0, bow=0.18,
                  boxes=[((25.0, -12.0, 6.0), (110.0, 12.0, 14.0)), ((30.0, -11.0, 14.0), (100.0, 11.0, 20.0)),
                         ((30.0, -13.5, 20.0), (38.0, 13.5, 24.0)), ((70.0, -3.0, 20.0), (78.0, 3.0, 30.0))],
                  hull=(0.1, 0.2, 0.45), upper=(0.95, 0.95, 0.95)),
    'carrier': dict(length=300.0, beam=40.0, draft=11.0, freeboard=17.0, bow=0.15,
                    boxes=[((0.0, -38.0, 17.0), (300.0, 30.0, 20.0)), ((120.0, 30.0, 17.0), (165.0, 38.0, 45.0)),
                           ((135.0, 31.0, 45.0), (150.0, 37.0, 55.0))],
                    hull=(0.45, 0.47, 0.5), upper=(0.35, 0.36, 0.38)),
    'frigate': dict(length=130.0, beam=15.0, draft=5.0, freeboard=7.0, bow=0.25,
                    boxes=[((40.0, -6.0, 7.0), (95.0, 6.0, 14.0)), ((50.0, -4.0, 14.0), (70.0, 4.0, 24.0)),
                           ((78.0, -2.0, 14.0), (84.0, 2.0, 20.0))],
                    hull=(0.5, 0.52, 0.55), upper=(0.55, 0.57, 0.6)),
}


def hull(v):
    m = Mesh('hull', 0)
    L, half, bow = v['length'], v['beam'] / 2, v['bow'] * v['length']
    outline = [(0.0, 0.0), (bow * 0.4, half * 0.7), (bow, half), (L, half), (L, -half), (bow, -half),
               (bow * 0.4, -half * 0.7)]
    low = [(x, y * 0.85, -v['draft']) for x, y in outline]
    top = [(x, y, v['freeboard']) for x, y in outline]
    n = len(outline)
    for i in range(n):
        j = (i + 1) % n
        m.polygon([low[i], low[j], top[j], top[i]])
    m.polygon(list(reversed(top)))
    m.polygon(low)
    return m


def vessel(v):
    upper = Mesh('superstructure', 1)
    for lo, hi in v['boxes']:
        upper.box(lo, hi)
    lines = ['AC3Db']
    for name, (r, g, b) in (('hull', v['hull']), ('upper', v['upper'])):
        lines.append('MATERIAL "%s" rgb %.2f %.2f %.2f  amb %.2f %.2f %.2f  emis 0 0 0  spec 0.2 0.2 0.2  shi 16  trans 0'
                     % (name, r, g, b, r * 0.4, g * 0.4, b * 0.4))
    parts = [hull(v), upper]
    lines += ['OBJECT world', 'kids %d' % len(parts)]
    for p in parts:
        lines += p.text()
    return '\n'.join(lines) + '\n'


# body length, width, height above the wheels, wheel size, upper boxes, body and upper colours.
VEHICLES = {
    'tug': dict(length=3.6, width=1.7, body=0.9, wheel=0.5, boxes=[((2.2, -0.8, 1.4), (3.4, 0.8, 2.2))],
                colour=(0.95, 0.75, 0.1), upper=(0.2, 0.2, 0.22)),
    'cart': dict(length=3.2, width=1.5, body=0.7, wheel=0.4,
                 boxes=[((0.1, -0.75, 1.1), (3.1, 0.75, 1.15)), ((0.1, -0.75, 1.15), (0.2, 0.75, 2.0)),
                        ((3.0, -0.75, 1.15), (3.1, 0.75, 2.0)), ((0.1, -0.75, 2.0), (3.1, 0.75, 2.05))],
                 colour=(0.55, 0.57, 0.6), upper=(0.2, 0.35, 0.6)),
}


def vehicle(v):
    body = Mesh('body', 0)
    w, L, h = v['width'] / 2, v['length'], v['wheel']
    body.box((0.0, -w, h * 0.6), (L, w, h * 0.6 + v['body']))
    wheels = Mesh('wheels', 2)
    for x in (0.15 * L, 0.85 * L):
        for side in (-1, 1):
            wheels.box((x - h / 2, side * w - 0.1, 0.0), (x + h / 2, side * w + 0.1, h))
    upper = Mesh('upper', 1)
    for lo, hi in v['boxes']:
        upper.box(lo, hi)
    lines = ['AC3Db']
    for name, (r, g, b) in (('body', v['colour']), ('upper', v['upper']), ('tyre', (0.1, 0.1, 0.1))):
        lines.append('MATERIAL "%s" rgb %.2f %.2f %.2f  amb %.2f %.2f %.2f  emis 0 0 0  spec 0.2 0.2 0.2  shi 16  trans 0'
                     % (name, r, g, b, r * 0.4, g * 0.4, b * 0.4))
    parts = [body, upper, wheels]
    lines += ['OBJECT world', 'kids %d' % len(parts)]
    for p in parts:
        lines += p.text()
    return '\n'.join(lines) + '\n'


# The wingmen's aircraft: not traffic, so no performance record sizes it.
JET_TRAINER = dict(length=11.2, diameter=1.4, span=9.4, root=2.6, tip=1.1, sweep=18, wing_x=4.2, wing_z=0.2, ground=1.0,
                   engines=0, propeller=0, tail_span=4.2, fin=2.2, livery=(0.85, 0.1, 0.1))


def jet_trainer(t):
    """The traffic aircraft's shape without wing engines: the engine sits in the fuselage."""
    text = model(t)
    # Drop the engines object (its nacelles hang under the wing): the last but one part.
    lines = text.split('\n')
    start = lines.index('name "engines"') - 1
    end = lines.index('kids 0', start) + 1
    lines = lines[:start] + lines[end:]
    lines[lines.index('OBJECT world') + 1] = 'kids 5'
    return '\n'.join(lines)


def column(name, material, radius, z0, z1, sides=8):
    """An upright prism of `sides` faces from z0 to z1 about the z axis."""
    m = Mesh(name, material)
    low = [(radius * math.cos(2 * math.pi * k / sides), radius * math.sin(2 * math.pi * k / sides), z0)
           for k in range(sides)]
    high = [(x, y, z1) for x, y, _ in low]
    for k in range(sides):
        j = (k + 1) % sides
        m.polygon([low[k], low[j], high[j], high[k]])
    m.polygon(list(reversed(low)))
    m.polygon(high)
    return m


def cloud(parts, colours):
    lines = ['AC3Db']
    for name, (r, g, b) in colours:
        lines.append('MATERIAL "%s" rgb %.2f %.2f %.2f  amb %.2f %.2f %.2f  emis 0 0 0  spec 0 0 0  shi 0  trans 0.2'
                     % (name, r, g, b, r * 0.6, g * 0.6, b * 0.6))
    lines += ['OBJECT world', 'kids %d' % len(parts)]
    for p in parts:
        lines += p.text()
    return '\n'.join(lines) + '\n'


def cumulonimbus():
    return cloud([column('tower', 0, 2300.0, 0.0, 8000.0), column('anvil', 1, 4500.0, 8000.0, 10000.0)],
                 (('base', (0.35, 0.37, 0.42)), ('anvil', (0.8, 0.82, 0.86))))


def cumulus():
    return cloud([column('cap', 0, 600.0, 0.0, 400.0), column('top', 0, 350.0, 400.0, 600.0)],
                 (('cloud', (0.95, 0.95, 0.97)),))


def canister():
    """The supply canister aircraft drop: a drum with a parachute pack on top, 1.2 m long."""
    drum = Mesh('drum', 0)
    drum.box((-0.6, -0.25, -0.25), (0.6, 0.25, 0.25))
    pack = Mesh('pack', 1)
    pack.box((-0.2, -0.15, 0.25), (0.2, 0.15, 0.4))
    lines = ['AC3Db']
    for name, (r, g, b) in (('drum', (0.25, 0.4, 0.2)), ('pack', (0.9, 0.45, 0.1))):
        lines.append('MATERIAL "%s" rgb %.2f %.2f %.2f  amb %.2f %.2f %.2f  emis 0 0 0  spec 0.2 0.2 0.2  shi 16  trans 0'
                     % (name, r, g, b, r * 0.4, g * 0.4, b * 0.4))
    lines += ['OBJECT world', 'kids 2']
    for m in (drum, pack):
        lines += m.text()
    return '\n'.join(lines) + '\n'


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--out', default=os.path.join(ROOT, 'data'))
    parser.add_argument('--check', action='store_true')
    args = parser.parse_args(argv)
    files = {os.path.join(args.out, 'AI', 'Aircraft', name, 'Models', name + '.ac'): model(TYPES[name])
             for name in TYPES}
    files.update({os.path.join(args.out, 'AI', 'Ships', name, 'Models', name + '.ac'): vessel(VESSELS[name])
                  for name in VESSELS})
    files.update({os.path.join(args.out, 'AI', 'Vehicles', name, 'Models', name + '.ac'): vehicle(VEHICLES[name])
                  for name in VEHICLES})
    files[os.path.join(args.out, 'AI', 'Submodels', 'canister', 'Models', 'canister.ac')] = canister()
    files[os.path.join(args.out, 'AI', 'Aircraft', 'jet_trainer', 'Models', 'jet_trainer.ac')] = jet_trainer(JET_TRAINER)
    files[os.path.join(args.out, 'AI', 'Weather', 'cumulonimbus', 'Models', 'cumulonimbus.ac')] = cumulonimbus()
    files[os.path.join(args.out, 'AI', 'Weather', 'cumulus', 'Models', 'cumulus.ac')] = cumulus()
    return write_or_check(files, args.check, 'tools/make_ai_models.py')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
