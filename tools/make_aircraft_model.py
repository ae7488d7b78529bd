#!/usr/bin/env python3
"""Writes the petrel's 3D model and the fallback glider as AC3D text files.

    tools/make_aircraft_model.py [--check] [DATA_FOLDER]

The petrel is built from the figures of data/Aircraft/petrel/README.md: span 10.9 m (two
panels of 2.3 + 2.95 m outside a 1.1 m fuselage, root chord 1.63 m tapering to 1.12 m,
dihedral 1.7 deg), fuselage 7.8 m from the propeller hub to the tail and 1.1 m wide,
horizontal tail 3.5 m span with 1.05 m root chord (taper 0.7) 4.55 m behind the wing's
leading edge, vertical tail 1.45 m high with 1.3 m root chord and 35 deg leading-edge sweep,
a two-bladed propeller of 1.9 m, nose wheel 1.1 m ahead of the wing's leading edge and main
wheels 2.4 m apart 0.8 m behind it. The frame is the flight model's: x aft, y right, z up in
metres from the wing's root leading edge, so the wheels touch at the flight model's contact
points (z = -0.95 m) and the propeller turns about the engine's thrust line (z = 0.29 m).

Each control surface is an object of its own ("left-aileron", "elevator", ...) with its
hinge line as a two-point line object named after it ("left-aileron-axis"). A hinge line
runs at one x, so the animation code takes its direction from the line's second point to
its first: the script writes each so that a positive deflection lowers the trailing edge
(the rudder's goes to the left).

The fin keeps its root chord, height and sweep; its trailing edge is vertical so that the
rudder ends at the fuselage's 7.8 m (the tip chord so follows from the sweep).

The lights are small emissive boxes: the rotating beacon above the fin ("beacon"), the red
and green navigation lights at the wing tips and the white one at the tail. The propeller
disc is a fan of triangles mapped in polar coordinates (s around, t outwards) onto
propeller-blur.png, drawn here too: a faint haze, even all the way round.

The cabin door and the master switch are objects of their own for the pointer; smoke.png is
the exhaust's particle image.

Standard library only (and texture_drawing.py of this folder). --check compares with the
files on disk and fails when they differ.
"""

import math
import os
import struct
import sys
import zlib

from instrument_scales import SCALES
from texture_drawing import clamp, png_bytes

# ---- Geometry helpers: model frame (x aft, y right, z up) --------------------------------


def ac_vertex(p):
    # The AC3D file's y axis is up: model (x, y, z) is file (x, z, -y).
    x, y, z = p
    return (x, z, -y)


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


class Solid:
    """A closed convex body as faces; each face is turned to face away from the centroid
    and faces of no area are dropped (a knife edge)."""

    def __init__(self, points, faces):
        self.points = points
        cx = sum(p[0] for p in points) / len(points)
        cy = sum(p[1] for p in points) / len(points)
        cz = sum(p[2] for p in points) / len(points)
        self.faces = []
        for face in faces:
            unique = []
            for i in face:
                if all(sub(points[i], points[j]) != (0.0, 0.0, 0.0) for j in unique):
                    unique.append(i)
            if len(unique) < 3:
                continue
            a, b, c = (points[i] for i in unique[:3])
            normal = cross(sub(b, a), sub(c, a))
            if dot(normal, normal) < 1e-18:
                continue
            mid = [sum(points[i][k] for i in unique) / len(unique) for k in range(3)]
            if dot(normal, sub(mid, (cx, cy, cz))) < 0:
                unique.reverse()
            self.faces.append(unique)


def hexa(corners):
    """Eight corners: the four of one end (in order round it), then the four of the other
    end in the same order."""
    faces = [[0, 1, 2, 3], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
    return Solid(corners, faces)


def section_loft(sections):
    """A body through rectangular sections (x, half width, z bottom, z top) along x."""
    solids = []
    for (x0, w0, b0, t0), (x1, w1, b1, t1) in zip(sections, sections[1:]):
        solids.append(hexa([(x0, -w0, b0), (x0, w0, b0), (x0, w0, t0), (x0, -w0, t0),
                            (x1, -w1, b1), (x1, w1, b1), (x1, w1, t1), (x1, -w1, t1)]))
    return solids


def plate(root_le, root_te, tip_le, tip_te, root_thick, tip_thick, te_thick=None):
    """A flat panel between a root and a tip chord line (points at the chord's bottom),
    thick at the leading edge and, when te_thick is given, tapering to it at the trailing edge."""
    def up(p, t):
        return (p[0], p[1], p[2] + t)

    rt = root_thick if te_thick is None else te_thick
    tt = tip_thick if te_thick is None else te_thick
    return hexa([root_le, root_te, up(root_te, rt), up(root_le, root_thick),
                 tip_le, tip_te, up(tip_te, tt), up(tip_le, tip_thick)])


def surface(hinge_a, hinge_b, chord, thick, direction=(1.0, 0.0, 0.0)):
    """A control surface from a hinge line (through the middle of its thickness) back along
    `direction` by `chord`, to a knife-edge trailing edge on the hinge line's level."""
    n = cross(sub(hinge_b, hinge_a), direction)
    length = math.sqrt(dot(n, n))
    n = (n[0] / length * thick / 2, n[1] / length * thick / 2, n[2] / length * thick / 2)
    te_a = tuple(hinge_a[k] + direction[k] * chord for k in range(3))
    te_b = tuple(hinge_b[k] + direction[k] * chord for k in range(3))
    ha_lo = tuple(hinge_a[k] - n[k] for k in range(3))
    ha_hi = tuple(hinge_a[k] + n[k] for k in range(3))
    hb_lo = tuple(hinge_b[k] - n[k] for k in range(3))
    hb_hi = tuple(hinge_b[k] + n[k] for k in range(3))
    return hexa([ha_lo, te_a, te_a, ha_hi, hb_lo, te_b, te_b, hb_hi])


def cylinder(center, radius, width, axis, sides=12):
    """A wheel or disc: a prism of `sides` round `axis` ("x" or "y") through `center`."""
    points = []
    for end in (-0.5, 0.5):
        for i in range(sides):
            a = 2 * math.pi * i / sides
            u, v = radius * math.cos(a), radius * math.sin(a)
            if axis == "y":
                points.append((center[0] + u, center[1] + end * width, center[2] + v))
            else:
                points.append((center[0] + end * width, center[1] + u, center[2] + v))
    faces = [list(range(sides)), list(range(sides, 2 * sides))]
    for i in range(sides):
        j = (i + 1) % sides
        faces.append([i, j, sides + j, sides + i])
    return Solid(points, faces)


def box(center, size):
    """A cube of edge `size` about `center`."""
    h = size / 2
    x, y, z = center
    return hexa([(x - h, y - h, z - h), (x + h, y - h, z - h), (x + h, y + h, z - h), (x - h, y + h, z - h),
                 (x - h, y - h, z + h), (x + h, y - h, z + h), (x + h, y + h, z + h), (x - h, y + h, z + h)])


def disc_fan(center, radius, sides):
    """A flat disc across x as triangles from the centre, each with texture coordinates (s the
    angle in turns, t the radius over `radius`): the points, the faces and their coordinates."""
    x, y, z = center
    points = [center] + [(x, y + radius * math.cos(2 * math.pi * i / sides), z + radius * math.sin(2 * math.pi * i / sides))
                         for i in range(sides)]
    faces, uvs = [], []
    for i in range(sides):
        faces.append([0, 1 + i, 1 + (i + 1) % sides])
        uvs.append([((i + 0.5) / sides, 0.0), (i / sides, 1.0), ((i + 1) / sides, 1.0)])
    return points, faces, uvs


def propeller_blur():
    """The disc's texture, 64 x 32: s goes round, t outwards. A faint even haze, the same all
    the way round, a little denser towards the tips where the blades sweep the widest and
    fading in from the hub and out at the rim: a turning propeller is a blur to the eye. (Two
    dark streaks that turned with the disc were painted elsewhere in every frame, across most
    of the pilot's view, and showed as heavy stripes.)"""
    width, height = 64, 32
    rows = []
    for j in range(height):
        t = (j + 0.5) / height
        fade = min(1.0, t / 0.2) * min(1.0, (1 - t) / 0.08)
        alpha = (0.08 + 0.07 * t) * fade
        rows.append(bytearray(bytes((55, 55, 60, clamp(255 * alpha))) * width))
    return png_bytes(width, height, rows, channels=4, level=0)


def turned_about_thrust_line(solid, degrees):
    """The solid turned about the thrust line (along x through z = THRUST_Z)."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    return Solid([(p[0], c * p[1] - s * (p[2] - THRUST_Z), THRUST_Z + s * p[1] + c * (p[2] - THRUST_Z))
                  for p in solid.points], [list(f) for f in solid.faces])


def halo_quads(centres, size):
    """Three squares crossed at right angles about each centre, mapped whole onto the halo."""
    points, faces, uvs = [], [], []
    h = size / 2
    for x, y, z in centres:
        for corners in (((0, -h, -h), (0, h, -h), (0, h, h), (0, -h, h)),
                        ((-h, 0, -h), (h, 0, -h), (h, 0, h), (-h, 0, h)),
                        ((-h, -h, 0), (h, -h, 0), (h, h, 0), (-h, h, 0))):
            base = len(points)
            points.extend((x + dx, y + dy, z + dz) for dx, dy, dz in corners)
            faces.append([base, base + 1, base + 2, base + 3])
            uvs.append([(0, 0), (1, 0), (1, 1), (0, 1)])
    return points, faces, uvs


def light_halo(size=32):
    """The lamps' glow: white, its alpha falling from a bright core to nothing at the rim."""
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            d = math.hypot(i + 0.5 - size / 2, j + 0.5 - size / 2) / (size / 2)
            alpha = 0.0 if d >= 1 else min(1.0, 0.15 / max(d, 0.05) ** 1.2) * (1 - d) ** 2
            row += bytes((255, 255, 255, clamp(255 * alpha)))
        rows.append(row)
    return png_bytes(size, size, rows, channels=4, level=0)


def mirror(solid):
    return Solid([(p[0], -p[1], p[2]) for p in solid.points], [list(f) for f in solid.faces])


# ---- AC3D writer ---------------------------------------------------------------------------


def fmt(v):
    text = "%.4f" % v
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


class ACFile:
    def __init__(self):
        self.materials = []
        self.objects = []

    def material(self, name, rgb, trans=0.0, shi=32, emis=(0, 0, 0), spec=0.3):
        self.materials.append((name, rgb, trans, shi, emis, spec))
        return len(self.materials) - 1

    def poly(self, name, solids, mat, two_sided=False):
        points, faces = [], []
        for solid in solids:
            base = len(points)
            points.extend(solid.points)
            faces.extend([[base + i for i in f] for f in solid.faces])
        self.objects.append(("two-sided" if two_sided else "poly", name, points, faces, mat, None))

    def textured(self, name, points, faces, uvs, mat, texture, two_sided=True):
        """Faces with a texture coordinate per corner (uvs parallel to faces), two-sided unless
        asked otherwise."""
        self.objects.append(("textured" if two_sided else "textured-one-sided", name, points, faces, mat,
                             (texture, uvs)))

    def line(self, name, a, b, mat):
        self.objects.append(("line", name, [a, b], [[0, 1]], mat, None))

    def text(self):
        out = ["AC3Db"]
        for name, rgb, trans, shi, emis, spec in self.materials:
            r, g, b = rgb
            out.append('MATERIAL "%s" rgb %s %s %s  amb %s %s %s  emis %s  spec %s  shi %d  trans %s'
                       % (name, fmt(r), fmt(g), fmt(b), fmt(r * 0.4), fmt(g * 0.4), fmt(b * 0.4),
                          " ".join(fmt(e) for e in emis), " ".join([fmt(spec)] * 3), shi, fmt(trans)))
        out.append("OBJECT world")
        out.append("kids %d" % len(self.objects))
        for kind, name, points, faces, mat, texturing in self.objects:
            out.append("OBJECT poly")
            out.append('name "%s"' % name)
            if texturing:
                out.append('texture "%s"' % texturing[0])
            out.append("numvert %d" % len(points))
            for p in points:
                out.append(" ".join(fmt(c) for c in ac_vertex(p)))
            out.append("numsurf %d" % len(faces))
            for n, face in enumerate(faces):
                out.append({"line": "SURF 0x02", "textured": "SURF 0x30", "two-sided": "SURF 0x30"}.get(kind, "SURF 0x10"))
                out.append("mat %d" % mat)
                out.append("refs %d" % len(face))
                for k, i in enumerate(face):
                    if texturing:
                        u, v = texturing[1][n][k]
                        out.append("%d %s %s" % (i, fmt(u), fmt(v)))
                    else:
                        out.append("%d 0 0" % i)
            out.append("kids 0")
        return "\n".join(out) + "\n"


# ---- The petrel ----------------------------------------------------------------------------

SPAN = 10.9
FUSELAGE_HALF = 0.55
INNER_PANEL = 2.3
ROOT_CHORD = 1.63
TIP_CHORD = 1.12
DIHEDRAL = math.radians(1.7)
HUB_X = -1.95
TAIL_X = HUB_X + 7.8
THRUST_Z = 0.29
WING_Z = 0.78            # the root chord line's underside
SWITCH_BASE = (-0.365, 0.42, 0.14)  # the master switch's pivot, at the panel's lower right
FIREWALL_X, COWL_TOP_Z, CABIN_AFT_X, SILL_Z = -0.69, 0.43, 1.7, 0.3
HTAIL_X, HTAIL_SPAN, HTAIL_CHORD, HTAIL_Z = 4.55, 3.5, 1.05, 0.3
FIN_X, FIN_HEIGHT, FIN_CHORD, FIN_SWEEP, FIN_Z = 4.55, 1.45, 1.3, math.radians(35.0), 0.45
PROP_RADIUS = 0.95
PROP_REST_DEG = 65.0     # the blades' angle from upright when the engine stands
GROUND_Z = -0.95
NOSE_WHEEL_X, MAIN_WHEEL_X, TRACK = -1.10, 0.80, 2.4
BEACON = (5.53, 0.0, 1.94)  # above the fin's tip
LANDING_LIGHT = (-0.05, -1.6, 0.8)  # in the left wing's leading edge
TAXI_LIGHT = (-0.05, -1.3, 0.8)

AILERON_CHORD, AILERON_FROM, AILERON_TO = 0.28, 3.10, 5.30
FLAP_CHORD = 0.40
ELEVATOR_CHORD = 0.35
RUDDER_CHORD = 0.35


def wing_z(y):
    return WING_Z + max(0.0, abs(y) - FUSELAGE_HALF) * math.tan(DIHEDRAL)


def wing_le(y):
    # A straight trailing edge at the root chord; the outer panel's leading edge sweeps back.
    outer = abs(y) - FUSELAGE_HALF - INNER_PANEL
    if outer <= 0:
        return 0.0
    return (ROOT_CHORD - TIP_CHORD) * outer / (SPAN / 2 - FUSELAGE_HALF - INNER_PANEL)


def wing_thick(y):
    return 0.2 - 0.06 * max(0.0, abs(y) - FUSELAGE_HALF) / (SPAN / 2 - FUSELAGE_HALF)


def wing_strip(y0, y1, x_te):
    """The fixed wing between two stations (y0 < y1, both on the right), back to x_te."""
    return plate((wing_le(y0), y0, wing_z(y0)), (x_te, y0, wing_z(y0)),
                 (wing_le(y1), y1, wing_z(y1)), (x_te, y1, wing_z(y1)), wing_thick(y0), wing_thick(y1))


def hinge(y, x):
    return (x, y, wing_z(y) + 0.5 * 0.06)


def slab(x0, x1, y0, y1, z0, z1):
    """An upright box between two stations, two sides and two heights."""
    return hexa([(x0, y0, z0), (x0, y1, z0), (x0, y1, z1), (x0, y0, z1),
                 (x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)])


def cabin_shell():
    """The cabin's floor and its side walls up to the sill, each a thin slab seen from both
    sides; in front the firewall (the cowling's back) closes it, behind the tail cone's front."""
    t = 0.02
    walls = [slab(FIREWALL_X, CABIN_AFT_X, side * FUSELAGE_HALF - t, side * FUSELAGE_HALF + t, -0.45, SILL_Z)
             for side in (-1, 1)]
    floor = slab(FIREWALL_X, CABIN_AFT_X, -FUSELAGE_HALF, FUSELAGE_HALF, -0.47, -0.43)
    return walls + [floor]


def flat(points):
    """One face through the points (in order round it)."""
    return Solid(points, [list(range(len(points)))])


def glass_panes():
    """The windshield from the glareshield's front edge up to the wing, and the side windows
    from the sill to the wing, as single faces turned into the cabin. Glass drawn from both
    sides is two coplanar faces at the same depth, which fight row by row where the pilot
    looks through them."""
    panes = [flat([(FIREWALL_X, -0.5, COWL_TOP_Z), (FIREWALL_X, 0.5, COWL_TOP_Z), (0.0, 0.54, WING_Z),
                   (0.0, -0.54, WING_Z)])]
    for side in (-1, 1):
        y = side * FUSELAGE_HALF
        pane = [(FIREWALL_X, y, SILL_Z), (CABIN_AFT_X, y, SILL_Z), (CABIN_AFT_X, y, WING_Z), (0.0, y, WING_Z),
                (FIREWALL_X, y, COWL_TOP_Z)]
        panes.append(flat(pane if side > 0 else pane[::-1]))
    return panes


def petrel():
    ac = ACFile()
    white = ac.material("white", (0.92, 0.92, 0.9))
    blue = ac.material("trim", (0.15, 0.25, 0.55))
    grey = ac.material("metal", (0.45, 0.45, 0.48), shi=64)
    black = ac.material("tyre", (0.06, 0.06, 0.06), shi=4)
    glass = ac.material("glass", (0.3, 0.4, 0.5), trans=0.85, shi=100)
    disc = ac.material("propeller-disc", (1, 1, 1), trans=0.0)
    line = ac.material("axis", (1, 0, 0))

    # Fuselage: cowling from the spinner's back to the firewall, cabin under the wing, tail
    # cone rising to the fin.
    # Fuselage: the cowling from the spinner's back to the firewall, the cabin's walls up to
    # the windows' sill and its floor, the tail cone from the rear bulkhead rising to the fin.
    # The cabin is open above the sill (glass all round, the wing as its roof) so that the
    # pilot sees out; the cowling's top runs from the spinner's to the glareshield's height, so
    # that the nose hides the ground only from about 5.5 degrees below the pilot's eye level.
    ac.poly("fuselage", section_loft([
        (HUB_X + 0.12, 0.25, THRUST_Z - 0.22, THRUST_Z + 0.12),
        (FIREWALL_X, 0.5, -0.25, COWL_TOP_Z),
    ]) + section_loft([
        (CABIN_AFT_X, FUSELAGE_HALF, -0.45, WING_Z),
        (TAIL_X - 0.02, 0.08, 0.2, 0.5),
    ]) + cabin_shell(), white)
    ac.poly("windshield", glass_panes(), glass)
    ac.poly("spinner", [Solid([(HUB_X, 0.0, THRUST_Z)] +
                              [(HUB_X + 0.14, 0.12 * math.cos(a), THRUST_Z + 0.12 * math.sin(a))
                               for a in (2 * math.pi * i / 8 for i in range(8))],
                              [[0, i, i % 8 + 1] for i in range(1, 9)] + [list(range(1, 9))])], grey)

    # Wing: the fixed panels, the flaps on the inner panels and the ailerons on the outer.
    half = SPAN / 2
    inner_end = FUSELAGE_HALF + INNER_PANEL
    right = [wing_strip(FUSELAGE_HALF, inner_end, ROOT_CHORD - FLAP_CHORD),
             wing_strip(inner_end, AILERON_FROM, ROOT_CHORD),
             wing_strip(AILERON_FROM, AILERON_TO, ROOT_CHORD - AILERON_CHORD),
             wing_strip(AILERON_TO, half, ROOT_CHORD)]
    centre = plate((0.0, -FUSELAGE_HALF, WING_Z), (ROOT_CHORD, -FUSELAGE_HALF, WING_Z),
                   (0.0, FUSELAGE_HALF, WING_Z), (ROOT_CHORD, FUSELAGE_HALF, WING_Z), 0.2, 0.2)
    ac.poly("wing", [centre] + right + [mirror(s) for s in right], white)
    # The struts from the fuselage's floor to the wing.
    strut = hexa([(0.35, 0.5, -0.3), (0.45, 0.5, -0.3), (0.45, 0.5, -0.28), (0.35, 0.5, -0.28),
                  (0.35, 2.6, wing_z(2.6)), (0.45, 2.6, wing_z(2.6)), (0.45, 2.6, wing_z(2.6) + 0.02),
                  (0.35, 2.6, wing_z(2.6) + 0.02)])
    ac.poly("struts", [strut, mirror(strut)], grey)

    # Ailerons and flaps: hinge lines written from the larger y to the smaller, so the axis
    # points to +y and a positive angle lowers the trailing edge on both sides.
    for side, sign in (("left", -1), ("right", 1)):
        for name, y0, y1, chord in (("aileron", AILERON_FROM, AILERON_TO, AILERON_CHORD),
                                    ("flap", FUSELAGE_HALF + 0.02, inner_end - 0.02, FLAP_CHORD)):
            x = ROOT_CHORD - chord
            a, b = hinge(sign * y0, x), hinge(sign * y1, x)
            ac.poly("%s-%s" % (side, name), [surface(a, b, chord, 0.06)], white if name == "flap" else blue)
            first, second = (a, b) if a[1] > b[1] else (b, a)
            ac.line("%s-%s-axis" % (side, name), first, second, line)

    # Horizontal tail and elevator (straight trailing edge).
    hz = HTAIL_Z
    tail_te = HTAIL_X + HTAIL_CHORD
    tip_le = tail_te - HTAIL_CHORD * 0.7
    stab = plate((HTAIL_X, 0.0, hz), (tail_te - ELEVATOR_CHORD, 0.0, hz),
                 (tip_le, HTAIL_SPAN / 2, hz), (tail_te - ELEVATOR_CHORD, HTAIL_SPAN / 2, hz), 0.08, 0.05)
    ac.poly("stabilizer", [stab, mirror(stab)], white)
    ex = tail_te - ELEVATOR_CHORD
    ea, eb = (ex, HTAIL_SPAN / 2, hz + 0.03), (ex, -HTAIL_SPAN / 2, hz + 0.03)
    ac.poly("elevator", [surface(eb, ea, ELEVATOR_CHORD, 0.06)], blue)
    ac.line("elevator-axis", ea, eb, line)

    # Fin and rudder: leading edge swept by 35 deg, trailing edge (the rudder's) vertical at
    # the tail. The rudder's hinge is written from the top down, so the axis points down and
    # a positive angle moves the trailing edge to the left.
    top_le = FIN_X + FIN_HEIGHT * math.tan(FIN_SWEEP)
    rx = TAIL_X - RUDDER_CHORD
    fin = hexa([(FIN_X, -0.04, FIN_Z), (rx, -0.04, FIN_Z), (rx, 0.04, FIN_Z), (FIN_X, 0.04, FIN_Z),
                (top_le, -0.03, FIN_Z + FIN_HEIGHT), (rx, -0.03, FIN_Z + FIN_HEIGHT), (rx, 0.03, FIN_Z + FIN_HEIGHT),
                (top_le, 0.03, FIN_Z + FIN_HEIGHT)])
    ac.poly("fin", [fin], white)
    ra, rb = (rx, 0.0, FIN_Z + FIN_HEIGHT), (rx, 0.0, FIN_Z)
    ac.poly("rudder", [surface(rb, ra, RUDDER_CHORD, 0.06)], blue)
    ac.line("rudder-axis", rb, ra, line)

    # Lights: the beacon above the fin, red to the left, green to the right, white at the tail.
    red = ac.material("light-red", (1, 0.1, 0.05), shi=0, emis=(1, 0.1, 0.05))
    green = ac.material("light-green", (0.1, 1, 0.3), shi=0, emis=(0.1, 1, 0.3))
    clear = ac.material("light-white", (1, 1, 0.95), shi=0, emis=(1, 1, 0.95))
    ac.poly("beacon", [box(BEACON, 0.06)], red)
    # The wing lights sit just ahead of the tips' leading edges, inside the span.
    tip_x, tip_z = wing_le(half) - 0.03, wing_z(half) + 0.07
    ac.poly("nav-light-left", [box((tip_x, -(half - 0.03), tip_z), 0.05)], red)
    ac.poly("nav-light-right", [box((tip_x, half - 0.03, tip_z), 0.05)], green)
    ac.poly("tail-light", [box((TAIL_X - 0.03, 0.0, 0.4), 0.05)], clear)
    # Each lamp's glow: three crossed squares of light-halo.png about it, so that it reads as
    # a point of light from any side and at any distance the lamp itself is too small to show.
    nav_left, nav_right = (tip_x, -(half - 0.03), tip_z), (tip_x, half - 0.03, tip_z)
    halo_red = ac.material("halo-red", (1, 0.15, 0.1), shi=0, emis=(1, 0.15, 0.1))
    halo_green = ac.material("halo-green", (0.15, 1, 0.35), shi=0, emis=(0.15, 1, 0.35))
    halo_white = ac.material("halo-white", (1, 1, 0.95), shi=0, emis=(1, 1, 0.95))
    for name, centres, size, mat in (("nav-light-left-halo", [nav_left], 0.7, halo_red),
                                     ("nav-light-right-halo", [nav_right], 0.7, halo_green),
                                     ("tail-light-halo", [(TAIL_X - 0.03, 0.0, 0.4)], 0.6, halo_white),
                                     ("beacon-halo", [BEACON], 0.9, halo_red),
                                     ("strobe-flash", [(nav_left[0] + 0.08, nav_left[1], nav_left[2]),
                                                       (nav_right[0] + 0.08, nav_right[1], nav_right[2]),
                                                       (TAIL_X + 0.02, 0.0, 0.45)], 1.6, halo_white),
                                     ("landing-light-lamp", [LANDING_LIGHT], 0.8, halo_white),
                                     ("taxi-light-lamp", [TAXI_LIGHT], 0.6, halo_white)):
        ac.textured(name, *halo_quads(centres, size), mat, "light-halo.png")
    # Between the strobes' and the beacon's flashes their timed switches show these specks
    # inside the wing tip.
    ac.poly("strobe-dark", [box((wing_le(half) + 0.4, half - 0.2, wing_z(half) + 0.08), 0.001)], white)
    ac.poly("beacon-dark", [box((wing_le(half) + 0.4, half - 0.3, wing_z(half) + 0.08), 0.001)], white)
    # The landing and taxi lights' beams where they meet the ground before the aircraft: light
    # volumes that the lights' own spot cones brighten. Each reaches past its cone and its
    # range, so that the beam's own fall-off shapes the lit patch, never the volume's edges.
    ac.poly("landing-light-volume", [flat([(-3.0, -9.0, GROUND_Z + 0.03), (-120.0, -40.0, GROUND_Z + 0.03),
                                           (-120.0, 40.0, GROUND_Z + 0.03), (-3.0, 9.0, GROUND_Z + 0.03)])], clear,
            two_sided=True)
    ac.poly("taxi-light-volume", [flat([(-2.0, -6.0, GROUND_Z + 0.02), (-50.0, -35.0, GROUND_Z + 0.02),
                                        (-50.0, 35.0, GROUND_Z + 0.02), (-2.0, 6.0, GROUND_Z + 0.02)])], clear,
            two_sided=True)

    # Propeller: two blades and the disc shown when it turns fast, about the thrust line.
    bx = HUB_X + 0.08
    blade = hexa([(bx - 0.02, -0.06, THRUST_Z), (bx + 0.02, -0.06, THRUST_Z), (bx + 0.02, 0.06, THRUST_Z),
                  (bx - 0.02, 0.06, THRUST_Z),
                  (bx - 0.01, -0.04, THRUST_Z + PROP_RADIUS), (bx + 0.01, -0.04, THRUST_Z + PROP_RADIUS),
                  (bx + 0.01, 0.04, THRUST_Z + PROP_RADIUS), (bx - 0.01, 0.04, THRUST_Z + PROP_RADIUS)])
    other = Solid([(p[0], -p[1], 2 * THRUST_Z - p[2]) for p in blade.points], [list(f) for f in blade.faces])
    # A stopped engine leaves its blades across the nose, not upright before the pilot's eyes.
    ac.poly("propeller", [turned_about_thrust_line(blade, PROP_REST_DEG), turned_about_thrust_line(other, PROP_REST_DEG)],
            black)
    # One-sided, towards the pilot and the chase view: a disc drawn from both sides is two
    # coplanar faces whose blended rows fight, heavy stripes across the pilot's view.
    ac.textured("propeller-disc", *disc_fan((bx, 0.0, THRUST_Z), PROP_RADIUS, 24), disc, "propeller-blur.png",
                two_sided=False)
    ac.line("propeller-axis", (HUB_X, 0.0, THRUST_Z), (TAIL_X / 2, 0.0, THRUST_Z), line)

    # Gear: wheels touching z = GROUND_Z, legs up to the fuselage.
    radius = 0.19
    wheels = [cylinder((NOSE_WHEEL_X, 0.0, GROUND_Z + radius), radius, 0.12, "y")]
    legs = [hexa([(NOSE_WHEEL_X - 0.03, -0.03, GROUND_Z + radius), (NOSE_WHEEL_X + 0.03, -0.03, GROUND_Z + radius),
                  (NOSE_WHEEL_X + 0.03, 0.03, GROUND_Z + radius), (NOSE_WHEEL_X - 0.03, 0.03, GROUND_Z + radius),
                  (NOSE_WHEEL_X - 0.03, -0.03, -0.2), (NOSE_WHEEL_X + 0.03, -0.03, -0.2),
                  (NOSE_WHEEL_X + 0.03, 0.03, -0.2), (NOSE_WHEEL_X - 0.03, 0.03, -0.2)])]
    for sign in (-1, 1):
        y = sign * TRACK / 2
        wheels.append(cylinder((MAIN_WHEEL_X, y, GROUND_Z + radius), radius, 0.14, "y"))
        inner = sign * (FUSELAGE_HALF - 0.05)
        legs.append(hexa([(MAIN_WHEEL_X - 0.04, y, GROUND_Z + radius), (MAIN_WHEEL_X + 0.04, y, GROUND_Z + radius),
                          (MAIN_WHEEL_X + 0.04, y, GROUND_Z + radius + 0.03),
                          (MAIN_WHEEL_X - 0.04, y, GROUND_Z + radius + 0.03),
                          (MAIN_WHEEL_X - 0.04, inner, -0.45), (MAIN_WHEEL_X + 0.04, inner, -0.45),
                          (MAIN_WHEEL_X + 0.04, inner, -0.42), (MAIN_WHEEL_X - 0.04, inner, -0.42)]))
    ac.poly("wheels", wheels, black)
    ac.poly("gear-legs", legs, grey)

    # What the pointer works: the cabin door on the left, hinged at its front edge (the
    # hinge written from the bottom up, so the axis points down and a positive angle swings
    # the door out), and the master switch, a lever on the panel turning about y.
    door_x0, door_x1, door_y, door_z0, door_z1 = 0.15, 1.15, -FUSELAGE_HALF - 0.015, -0.35, 0.6
    ac.poly("door", [hexa([(door_x0, door_y - 0.01, door_z0), (door_x0, door_y + 0.01, door_z0),
                           (door_x0, door_y + 0.01, door_z1), (door_x0, door_y - 0.01, door_z1),
                           (door_x1, door_y - 0.01, door_z0), (door_x1, door_y + 0.01, door_z0),
                           (door_x1, door_y + 0.01, door_z1), (door_x1, door_y - 0.01, door_z1)])], blue)
    ac.line("door-axis", (door_x0, door_y, door_z0), (door_x0, door_y, door_z1), line)
    sx, sy, sz = SWITCH_BASE
    ac.poly("master-switch", [hexa([(sx - 0.01, sy - 0.01, sz), (sx + 0.01, sy - 0.01, sz),
                                    (sx + 0.01, sy + 0.01, sz), (sx - 0.01, sy + 0.01, sz),
                                    (sx - 0.006, sy - 0.006, sz + 0.06), (sx + 0.006, sy - 0.006, sz + 0.06),
                                    (sx + 0.006, sy + 0.006, sz + 0.06), (sx - 0.006, sy + 0.006, sz + 0.06)])], black)
    animations = cockpit(ac)
    return ac.text(), animations

# ---- The cockpit ---------------------------------------------------------------------------
#
# The cabin's inside as the pilot sees it: the instrument panel, tilted back by PANEL_TILT so
# that its dials face the eye, and the glareshield above it. Points on the panel are given
# as (a, b, d): a to the right, b up the panel, d out of it towards the pilot, in metres from
# PANEL_ORIGIN. Each dial is a square of the faces' atlas (make_instrument_faces.py) and its
# needles are objects of their own, turned about the dial's centre.

PANEL_ORIGIN = (-0.42, 0.0, 0.28)
PANEL_TILT = math.radians(20.0)
PANEL_A, PANEL_B = (-0.53, 0.53), (-0.17, 0.13)
GLARESHIELD_AFT_X, GLARESHIELD_Z = -0.44, COWL_TOP_Z

# Dials: name, atlas cell (column, row, size in cells of 256 px), centre (a, b), radius.
DIALS = [
    ("airspeed", (0, 0, 1), (-0.095, 0.06), 0.04),
    ("attitude", (1, 0, 1), (0.0, 0.06), 0.04),
    ("altimeter", (2, 0, 1), (0.095, 0.06), 0.04),
    ("tachometer", (3, 0, 1), (0.205, 0.06), 0.036),
    ("turn-coordinator", (0, 1, 1), (-0.095, -0.035), 0.04),
    ("heading", (1, 1, 1), (0.0, -0.035), 0.04),
    ("vertical-speed", (2, 1, 1), (0.095, -0.035), 0.04),
    ("fuel-left", (6, 2, 0.5), (0.18, -0.03), 0.022),
    ("fuel-right", (7, 2, 0.5), (0.23, -0.03), 0.022),
    ("oil-pressure", (6, 3, 0.5), (0.18, -0.08), 0.022),
    ("ammeter", (7, 3, 0.5), (0.23, -0.08), 0.022),
]

# Needles: dial, name, property, scale (instrument_scales.py), length and half width as
# fractions of the dial's radius, height above the face.
NEEDLES = [
    ("airspeed", "airspeed-needle", "/instrumentation/airspeed-indicator/indicated-speed-kt", "airspeed",
     0.84, 0.05, 0.004),
    ("altimeter", "altimeter-needle-1000", "/instrumentation/altimeter/indicated-altitude-ft", "altimeter-1000",
     0.42, 0.09, 0.004),
    ("altimeter", "altimeter-needle-100", "/instrumentation/altimeter/indicated-altitude-ft", "altimeter-100",
     0.84, 0.05, 0.005),
    ("vertical-speed", "vsi-needle", "/instrumentation/vertical-speed-indicator/indicated-speed-fpm",
     "vertical-speed", 0.84, 0.05, 0.004),
    ("tachometer", "tachometer-needle", "/engines/engine/rpm", "tachometer", 0.84, 0.05, 0.004),
    ("fuel-left", "fuel-left-needle", "/consumables/fuel/tank[0]/level-gal_us", "fuel-left", 0.8, 0.08, 0.004),
    ("fuel-right", "fuel-right-needle", "/consumables/fuel/tank[1]/level-gal_us", "fuel-right", 0.8, 0.08, 0.004),
    ("oil-pressure", "oil-pressure-needle", "/engines/engine/oil-pressure-psi", "oil-pressure", 0.8, 0.08, 0.004),
    ("ammeter", "ammeter-needle", "/systems/electrical/amps", "ammeter", 0.8, 0.08, 0.004),
]

INSTRUMENT_LIGHT = "/controls/lighting/instruments-norm"

# The screen's lower left and upper right corners (a, b) on the panel: 0.24 by 0.18 m.
SCREEN_CORNERS = ((-0.40, -0.10), (-0.16, 0.08))


def panel_point(a, b, d):
    ox, _, oz = PANEL_ORIGIN
    s, c = math.sin(PANEL_TILT), math.cos(PANEL_TILT)
    return (ox - b * s + d * c, a, oz + b * c + d * s)


PANEL_NORMAL = (math.cos(PANEL_TILT), 0.0, math.sin(PANEL_TILT))


def dial_centre(name):
    return next(centre for n, _, centre, _ in DIALS if n == name)


def dial_radius(name):
    return next(radius for n, _, _, radius in DIALS if n == name)


def panel_face(points_ab, d):
    return flat([panel_point(a, b, d) for a, b in points_ab])


def needle_shape(centre, radius, length, half_width, d):
    a, b = centre
    w, l = half_width * radius, length * radius
    return panel_face([(a - w, b - 0.15 * l), (a + w, b - 0.15 * l), (a + 0.6 * w, b + 0.85 * l), (a, b + l),
                       (a - 0.6 * w, b + 0.85 * l)], d)


PAINT_UV = (1018.0 / 1024.0, 1.0 - 6.0 / 512.0)  # the faces' white patch


def painted(ac, name, solids, mat):
    """Flat solids as one object that takes its colour from the faces' white patch: drawn
    textured like the faces, so that its material's light and glow show as on them."""
    points, faces, uvs = [], [], []
    for solid in solids:
        base = len(points)
        points.extend(solid.points)
        for face in solid.faces:
            faces.append([base + i for i in face])
            uvs.append([PAINT_UV] * len(face))
    ac.textured(name, points, faces, uvs, mat, "instrument-faces.png")


def textured_quads(quads):
    """quads: (four panel points (a, b), their texture coordinates, d). The points, faces and
    coordinates of one textured object."""
    points, faces, uvs = [], [], []
    for corners, coords, d in quads:
        base = len(points)
        points.extend(panel_point(a, b, d) for a, b in corners)
        faces.append([base, base + 1, base + 2, base + 3])
        uvs.append(coords)
    return points, faces, uvs


def card_fan(centre, radius, d, uv_of, sides=32):
    """A disc on the panel as a fan; uv_of(x, y) maps a point of the unit disc (x right, y up)
    to the texture."""
    a, b = centre
    points = [panel_point(a, b, d)]
    rim = [(math.sin(2 * math.pi * i / sides), math.cos(2 * math.pi * i / sides)) for i in range(sides)]
    points += [panel_point(a + radius * x, b + radius * y, d) for x, y in rim]
    faces, uvs = [], []
    for i in range(sides):
        j = (i + 1) % sides
        faces.append([0, 1 + j, 1 + i])
        uvs.append([uv_of(0.0, 0.0), uv_of(*rim[j]), uv_of(*rim[i])])
    return points, faces, uvs


def axis_xml(vector):
    return "<axis><x>%s</x><y>%s</y><z>%s</z></axis>" % tuple(fmt(v) for v in vector)


def centre_xml(point):
    return "<center><x-m>%s</x-m><y-m>%s</y-m><z-m>%s</z-m></center>" % tuple(fmt(v) for v in point)


def interpolation_xml(points):
    return "<interpolation>%s</interpolation>" % "".join(
        "<entry><ind>%s</ind><dep>%s</dep></entry>" % (fmt(v), fmt(a)) for v, a in points)


COCKPIT_BEGIN = "  <!-- The cockpit: written by tools/make_aircraft_model.py from here to its end. -->"
COCKPIT_END = "  <!-- The end of the cockpit. -->"


def cockpit(ac):
    """Adds the cockpit's objects to the petrel's model; gives their animations, the block of
    petrel.xml between COCKPIT_BEGIN and COCKPIT_END (the rest of that file is written by
    hand)."""
    panel_grey = ac.material("panel", (0.2, 0.2, 0.21), shi=8)
    shield = ac.material("glareshield", (0.08, 0.08, 0.09), shi=4)
    # The faces are lit by the instrument lights through the material animation below.
    face = ac.material("instrument-face", (1, 1, 1), shi=4)
    # The needles and symbols are painted to stand out in the cabin's shade as by night.
    needle = ac.material("needle", (0.95, 0.95, 0.9), shi=4, emis=(0.9, 0.9, 0.85))
    orange = ac.material("symbol", (1.0, 0.55, 0.1), shi=4, emis=(0.8, 0.45, 0.08))
    black = ac.material("ball", (0.02, 0.02, 0.02), shi=4)

    corners = [panel_point(a, b, d) for d in (-0.03, 0.0) for a, b in
               ((PANEL_A[0], PANEL_B[0]), (PANEL_A[1], PANEL_B[0]), (PANEL_A[1], PANEL_B[1]), (PANEL_A[0], PANEL_B[1]))]
    ac.poly("panel", [hexa(corners)], panel_grey)
    top = panel_point(0.0, PANEL_B[1], -0.03)
    ac.poly("glareshield", [slab(FIREWALL_X, GLARESHIELD_AFT_X, -0.53, 0.53, top[2] - 0.01, GLARESHIELD_Z)], shield)

    quads = []
    for name, (col, row, size), (a, b), r in DIALS:
        u0, u1 = col * size * 0.25, (col + 1) * size * 0.25
        v1, v0 = 1 - row * size * 0.5, 1 - (row + 1) * size * 0.5
        quads.append((((a - r, b - r), (a + r, b - r), (a + r, b + r), (a - r, b + r)),
                      [(u0, v0), (u1, v0), (u1, v1), (u0, v1)], 0.001))
    ac.textured("instrument-faces", *textured_quads(quads), face, "instrument-faces.png")

    # The attitude card shows 40 of the horizon texture's 120 degrees across its diameter.
    att, att_r = dial_centre("attitude"), dial_radius("attitude") * 0.8
    ac.textured("attitude-card", *card_fan(att, att_r, 0.002, lambda x, y: (0.5 + x / 2, 0.5 + y / 6)), face,
                "instrument-horizon.png")
    hdg, hdg_r = dial_centre("heading"), dial_radius("heading") * 0.88
    ac.textured("heading-card", *card_fan(hdg, hdg_r, 0.002, lambda x, y: (0.5 + x / 2, 0.5 + y / 2)), face,
                "instrument-compass.png")

    # The fixed symbols: the attitude's little aircraft and the heading's lubber line and
    # aircraft, orange above the cards.
    (aa, ab), ar = att, dial_radius("attitude")
    painted(ac, "attitude-symbol", [panel_face([(aa - 0.55 * ar, ab - 0.03 * ar), (aa - 0.15 * ar, ab - 0.03 * ar),
                                            (aa - 0.15 * ar, ab + 0.03 * ar), (aa - 0.55 * ar, ab + 0.03 * ar)], 0.005),
                                panel_face([(aa + 0.15 * ar, ab - 0.03 * ar), (aa + 0.55 * ar, ab - 0.03 * ar),
                                            (aa + 0.55 * ar, ab + 0.03 * ar), (aa + 0.15 * ar, ab + 0.03 * ar)], 0.005),
                                panel_face([(aa - 0.05 * ar, ab - 0.05 * ar), (aa + 0.05 * ar, ab - 0.05 * ar),
                                            (aa + 0.05 * ar, ab + 0.05 * ar), (aa - 0.05 * ar, ab + 0.05 * ar)], 0.005)],
            orange)
    (ha, hb), hr = hdg, dial_radius("heading")
    painted(ac, "heading-symbol", [panel_face([(ha - 0.03 * hr, hb + 0.75 * hr), (ha + 0.03 * hr, hb + 0.75 * hr),
                                           (ha + 0.03 * hr, hb + 0.95 * hr), (ha - 0.03 * hr, hb + 0.95 * hr)], 0.005),
                               panel_face([(ha - 0.35 * hr, hb - 0.03 * hr), (ha + 0.35 * hr, hb - 0.03 * hr),
                                           (ha + 0.35 * hr, hb + 0.03 * hr), (ha - 0.35 * hr, hb + 0.03 * hr)], 0.005),
                               panel_face([(ha - 0.03 * hr, hb - 0.3 * hr), (ha + 0.03 * hr, hb - 0.3 * hr),
                                           (ha + 0.03 * hr, hb + 0.35 * hr), (ha - 0.03 * hr, hb + 0.35 * hr)], 0.005)],
            orange)

    # The turn coordinator's aircraft (turns with the rate of turn) and its ball.
    (ta, tb), tr = dial_centre("turn-coordinator"), dial_radius("turn-coordinator")
    painted(ac, "turn-symbol", [panel_face([(ta - 0.6 * tr, tb - 0.03 * tr), (ta + 0.6 * tr, tb - 0.03 * tr),
                                        (ta + 0.6 * tr, tb + 0.03 * tr), (ta - 0.6 * tr, tb + 0.03 * tr)], 0.004),
                            panel_face([(ta - 0.04 * tr, tb - 0.1 * tr), (ta + 0.04 * tr, tb - 0.1 * tr),
                                        (ta + 0.04 * tr, tb + 0.22 * tr), (ta - 0.04 * tr, tb + 0.22 * tr)], 0.004)],
            needle)
    ball_b = tb - 0.63 * tr
    painted(ac, "turn-ball", [panel_face([(ta - 0.07 * tr, ball_b - 0.07 * tr), (ta + 0.07 * tr, ball_b - 0.07 * tr),
                                      (ta + 0.07 * tr, ball_b + 0.07 * tr), (ta - 0.07 * tr, ball_b + 0.07 * tr)], 0.003)],
            black)

    for dial, name, _, _, length, half_width, d in NEEDLES:
        painted(ac, name, [needle_shape(dial_centre(dial), dial_radius(dial), length, half_width, d)], needle)

    # The screen left of the dials: a 4:3 quad whose dark texture (screen.png) the panel's
    # canvas replaces. It glows with its own light only, so that it shows the canvas's
    # colours as they are drawn: no highlight either, which with a shininess of 0 would add
    # the sun's light wherever the sun faces the panel.
    lit = ac.material("screen", (0, 0, 0), shi=0, emis=(1, 1, 1), spec=0)
    (a0, b0), (a1, b1) = SCREEN_CORNERS
    ac.textured("screen", *textured_quads([(((a0, b0), (a1, b0), (a1, b1), (a0, b1)),
                                           [(0, 0), (1, 0), (1, 1), (0, 1)], 0.001)]), lit, "screen.png")

    # Turned about the dial's centre, clockwise as the pilot sees it: about the panel's
    # normal pointing away from the pilot.
    into_panel = tuple(-v for v in PANEL_NORMAL)
    xml = [COCKPIT_BEGIN,
           "  <!-- The instruments' animations: needles, cards and ball move over the instruments'",
           "       properties, and the faces (drawn by tools/make_instrument_faces.py) are lit by",
           "       the instrument lights (" + INSTRUMENT_LIGHT + ", 0 to 1). -->"]
    for dial, name, prop, scale, _, _, _ in NEEDLES:
        # The altimeter's hands go round and round: a factor, not a table held at its ends.
        (v0, a0), (v1, a1) = SCALES[scale][0], SCALES[scale][-1]
        turning = scale.startswith("altimeter")
        xml += ["  <animation>", "    <type>rotate</type>", "    <object-name>%s</object-name>" % name,
                "    <property>%s</property>" % prop,
                "    " + ("<factor>%s</factor>" % fmt((a1 - a0) / (v1 - v0)) if turning
                          else interpolation_xml(SCALES[scale])),
                "    " + centre_xml(panel_point(*dial_centre(dial), 0.0)), "    " + axis_xml(into_panel),
                "  </animation>"]
    xml += ["  <!-- The attitude card: the horizon texture slides with the pitch (120 degrees over the",
            "       texture) and the card turns against the roll. -->",
            "  <animation>", "    <type>textranslate</type>", "    <object-name>attitude-card</object-name>",
            "    <property>/instrumentation/attitude-indicator/indicated-pitch-deg</property>",
            "    <factor>%s</factor>" % fmt(1.0 / 120.0), "    <axis><x>0</x><y>1</y><z>0</z></axis>",
            "  </animation>",
            "  <animation>", "    <type>rotate</type>", "    <object-name>attitude-card</object-name>",
            "    <property>/instrumentation/attitude-indicator/indicated-roll-deg</property>",
            "    <factor>-1</factor>", "    " + centre_xml(panel_point(*att, 0.0)), "    " + axis_xml(into_panel),
            "  </animation>",
            "  <animation>", "    <type>rotate</type>", "    <object-name>heading-card</object-name>",
            "    <property>/instrumentation/heading-indicator/indicated-heading-deg</property>",
            "    <factor>-1</factor>", "    " + centre_xml(panel_point(*hdg, 0.0)), "    " + axis_xml(into_panel),
            "  </animation>",
            "  <!-- The turn coordinator's aircraft banks 20 degrees at the standard rate (1); the",
            "       ball slides across its tube with the slip. -->",
            "  <animation>", "    <type>rotate</type>", "    <object-name>turn-symbol</object-name>",
            "    <property>/instrumentation/turn-indicator/indicated-turn-rate</property>",
            "    " + interpolation_xml([(-2, -40), (2, 40)]),
            "    " + centre_xml(panel_point(ta, tb, 0.0)), "    " + axis_xml(into_panel),
            "  </animation>",
            "  <animation>", "    <type>translate</type>", "    <object-name>turn-ball</object-name>",
            "    <property>/instrumentation/slip-skid-ball/indicated-slip-skid</property>",
            "    " + interpolation_xml([(-1.2, -0.36 * tr), (1.2, 0.36 * tr)]),
            "    <axis><x>0</x><y>1</y><z>0</z></axis>",
            "  </animation>",
            "  <!-- The instrument lights: the faces and the attitude and heading cards glow with them",
            "       (needles and symbols are painted bright). -->",
            "  <animation>", "    <type>material</type>"]
    xml += ["    <object-name>%s</object-name>" % name for name in ("instrument-faces", "attitude-card", "heading-card")]
    xml += ["    <emission><red>0.85</red><green>0.8</green><blue>0.65</blue>",
            "      <factor-prop>%s</factor-prop></emission>" % INSTRUMENT_LIGHT,
            "  </animation>",
            COCKPIT_END]
    return "\n".join(xml) + "\n"


def screen_png(size=8):
    """The panel screen while no canvas shows on it: dark grey."""
    return png_bytes(size, size, [bytearray((24, 26, 30) * size) for _ in range(size)], level=0)


def smoke_png(size=32):
    """The exhaust's particle: a white disc whose alpha fades from the middle out, as an
    RGBA PNG (stored, not deflated, so that the bytes never depend on the zlib at hand)."""
    raw = bytearray()
    for j in range(size):
        raw.append(0)
        for i in range(size):
            d = math.hypot(i + 0.5 - size / 2, j + 0.5 - size / 2) / (size / 2)
            raw += bytes((255, 255, 255, int(round(255 * max(0.0, 1.0 - d) ** 1.5))))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 0)) + chunk(b"IEND", b""))


# ---- The fallback glider -------------------------------------------------------------------


def glider():
    """A plain sailplane shape: slim fuselage, 15 m wing, T-tail; no moving parts."""
    ac = ACFile()
    white = ac.material("white", (0.95, 0.95, 0.95))
    glass = ac.material("canopy", (0.3, 0.4, 0.5), trans=0.5, shi=100)
    ac.poly("fuselage", section_loft([
        (-1.6, 0.05, -0.05, 0.05), (-1.0, 0.32, -0.35, 0.3), (0.6, 0.32, -0.35, 0.3), (5.2, 0.06, 0.0, 0.12),
    ]), white)
    ac.poly("canopy", [hexa([(-1.2, -0.25, 0.25), (-1.2, 0.25, 0.25), (-1.2, 0.2, 0.4), (-1.2, -0.2, 0.4),
                             (0.2, -0.3, 0.3), (0.2, 0.3, 0.3), (0.2, 0.25, 0.5), (0.2, -0.25, 0.5)])], glass)
    wing = plate((0.0, 0.3, 0.25), (0.95, 0.3, 0.25), (0.35, 7.5, 0.5), (0.8, 7.5, 0.5), 0.12, 0.05)
    ac.poly("wing", [wing, mirror(wing)], white)
    fin = hexa([(4.3, -0.04, 0.1), (5.2, -0.04, 0.1), (5.2, 0.04, 0.1), (4.3, 0.04, 0.1),
                (4.9, -0.03, 1.3), (5.3, -0.03, 1.3), (5.3, 0.03, 1.3), (4.9, 0.03, 1.3)])
    ac.poly("fin", [fin], white)
    stab = plate((4.85, 0.0, 1.3), (5.4, 0.0, 1.3), (5.05, 1.5, 1.3), (5.4, 1.5, 1.3), 0.05, 0.03)
    ac.poly("stabilizer", [stab, mirror(stab)], white)
    return ac.text()


# ---- Main ----------------------------------------------------------------------------------


def with_block(path, block):
    """The text of the file at `path` with its generated block (from COCKPIT_BEGIN to
    COCKPIT_END) replaced by `block`, or put before its closing tag when it has none."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if COCKPIT_BEGIN in text and COCKPIT_END in text:
        start = text.index(COCKPIT_BEGIN)
        end = text.index(COCKPIT_END) + len(COCKPIT_END) + 1
        return text[:start] + block + text[end:]
    close = text.rindex("</PropertyList>")
    return text[:close] + block + text[close:]


def outputs(data):
    model, cockpit_xml = petrel()
    return {
        os.path.join(data, "Aircraft", "petrel", "Models", "petrel.ac"): model,
        os.path.join(data, "Aircraft", "petrel", "Models", "propeller-blur.png"): propeller_blur(),
        os.path.join(data, "Aircraft", "petrel", "Models", "smoke.png"): smoke_png(),
        os.path.join(data, "Aircraft", "petrel", "Models", "light-halo.png"): light_halo(),
        os.path.join(data, "Aircraft", "petrel", "Models", "screen.png"): screen_png(),
        os.path.join(data, "Aircraft", "petrel", "Models", "petrel.xml"): with_block(
            os.path.join(data, "Aircraft", "petrel", "Models", "petrel.xml"), cockpit_xml),
        os.path.join(data, "Models", "Geometry", "glider.ac"): glider(),
    }


def write_outputs(argv, outputs, script):
    """The command line of a script that writes generated files: [--check] [DATA_FOLDER].
    `outputs(data)` gives {path: text or bytes}. Each file is written whole through a
    temporary one; with --check nothing is written and any file that differs is named."""
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    data = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    stale = []
    for path, content in outputs(data).items():
        content = content if isinstance(content, bytes) else content.encode("ascii")
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != content:
                        stale.append(path)
            except OSError:
                stale.append(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(content)
        os.replace(tmp, path)
    if stale:
        for path in stale:
            print("out of date: %s (run tools/%s)" % (path, script), file=sys.stderr)
        return 1
    return 0


def main(argv):
    return write_outputs(argv, outputs, "make_aircraft_model.py")

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
