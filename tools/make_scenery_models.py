#!/usr/bin/env python3
"""Writes the farm buildings the terrain scatters over cropland as AC3D text files.

    tools/make_scenery_models.py [--check] [DATA_FOLDER]

Each model stands on its origin with z up, x along its length and y across, in metres:

- barn.ac: a red barn 18 x 10 m, walls 5 m high under a grey gable roof ridged at 8.5 m
  along x;
- silo.ac: a pale grey octagonal silo 6 m across and 16 m high under a 2.5 m cone;
- farmhouse.ac: a white house 12 x 8 m, walls 6 m high under a brown gable roof ridged at
  9 m, with a brick chimney.

data/materials.xml names them in Cropland's object group. The roofs overhang their walls
by 0.4 m. Standard library only (and make_aircraft_model.py of this folder for the AC3D
writer). --check compares with the files on disk and fails when they differ.
"""

import math
import os
import sys

from make_aircraft_model import ACFile, Solid, hexa, write_outputs


def box(x0, x1, y0, y1, z0, z1):
    return hexa([(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
                 (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)])


def gable(length, width, eave, ridge, overhang):
    """A roof prism along x over a footprint centred on the origin."""
    hx, hy = length / 2 + overhang, width / 2 + overhang
    points = [(-hx, -hy, eave), (-hx, hy, eave), (-hx, 0, ridge),
              (hx, -hy, eave), (hx, hy, eave), (hx, 0, ridge)]
    faces = [[0, 1, 2], [3, 4, 5], [0, 3, 5, 2], [1, 4, 5, 2], [0, 1, 4, 3]]
    return Solid(points, faces)


def prism(radius, sides, z0, z1):
    ring = [(radius * math.cos(2 * math.pi * k / sides), radius * math.sin(2 * math.pi * k / sides))
            for k in range(sides)]
    points = [(x, y, z0) for x, y in ring] + [(x, y, z1) for x, y in ring]
    faces = [list(range(sides)), list(range(sides, 2 * sides))]
    faces += [[k, (k + 1) % sides, sides + (k + 1) % sides, sides + k] for k in range(sides)]
    return Solid(points, faces)


def cone(radius, sides, z0, tip):
    points = [(radius * math.cos(2 * math.pi * k / sides), radius * math.sin(2 * math.pi * k / sides), z0)
              for k in range(sides)] + [(0, 0, tip)]
    faces = [list(range(sides))] + [[k, (k + 1) % sides, sides] for k in range(sides)]
    return Solid(points, faces)


def barn():
    ac = ACFile()
    walls = ac.material("barn-red", (0.55, 0.12, 0.08), shi=8)
    roof = ac.material("roof-grey", (0.42, 0.43, 0.45), shi=16)
    ac.poly("walls", [box(-9, 9, -5, 5, 0, 5)], walls)
    ac.poly("roof", [gable(18, 10, 5, 8.5, 0.4)], roof)
    return ac.text()


def silo():
    ac = ACFile()
    shell = ac.material("silo-grey", (0.78, 0.78, 0.76), shi=48)
    ac.poly("shell", [prism(3, 8, 0, 16)], shell)
    ac.poly("cap", [cone(3.2, 8, 16, 18.5)], shell)
    return ac.text()


def farmhouse():
    ac = ACFile()
    walls = ac.material("house-white", (0.9, 0.88, 0.82), shi=8)
    roof = ac.material("roof-brown", (0.4, 0.22, 0.12), shi=16)
    brick = ac.material("brick", (0.5, 0.25, 0.18), shi=4)
    ac.poly("walls", [box(-6, 6, -4, 4, 0, 6)], walls)
    ac.poly("roof", [gable(12, 8, 6, 9, 0.4)], roof)
    ac.poly("chimney", [box(3, 3.8, 1, 1.8, 6.5, 10)], brick)
    return ac.text()


def outputs(data):
    folder = os.path.join(data, "Models", "Scenery")
    return {
        os.path.join(folder, "barn.ac"): barn(),
        os.path.join(folder, "silo.ac"): silo(),
        os.path.join(folder, "farmhouse.ac"): farmhouse(),
    }


def main(argv):
    return write_outputs(argv, outputs, "make_scenery_models.py")

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
