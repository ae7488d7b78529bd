#!/usr/bin/python3
"""Writes the public elevation samples of python-matplotlib-data as ESRI ASCII grids, which
GDAL (and so vanesim-terrain) reads.

    dem_from_npz.py jacksboro IN.npz OUT.asc    3" grid of the Jacksboro fault (K18I)
    dem_from_npz.py topobathy IN.npz OUT.asc    2' land and sea depth around Vancouver

The 3" file stores its rows north first; its "ymin" names the north edge and "ymax" the
south edge (read south first, the field at K18I would stand 820-960 m high instead of its
370-460 m). The 2' file gives a latitude per row, 2' x cos(latitude) apart; its rows are
resampled linearly to an even spacing between the first and last latitude, and its
longitudes (0 to 360) become -180 to 180. Rows are written north first, as the format asks.
The output is written to a temporary file and renamed, so it is whole or absent.
"""

import os
import sys

import numpy as np


def write_grid(path, values, xll, yll, dx, dy, nodata=None):
    """values[row][col] with row 0 the northernmost."""
    rows, cols = values.shape
    lines = ['ncols %d' % cols, 'nrows %d' % rows, 'xllcorner %.10f' % xll, 'yllcorner %.10f' % yll]
    if abs(dx - dy) < 1e-12:
        lines.append('cellsize %.12f' % dx)
    else:
        lines += ['dx %.12f' % dx, 'dy %.12f' % dy]
    if nodata is not None:
        lines.append('NODATA_value %g' % nodata)
    tmp = path + '.tmp'
    with open(tmp, 'w') as f:
        f.write('\n'.join(lines) + '\n')
        for row in values:
            f.write(' '.join('%g' % v for v in row) + '\n')
    os.replace(tmp, path)


def jacksboro(npz, out):
    d = np.load(npz)
    z = d['elevation'].astype(np.float64)
    north, south = float(d['ymin']), float(d['ymax'])
    if north < south:
        raise SystemExit('jacksboro: expected the north edge in ymin')
    dx, dy = float(d['dx']), float(d['dy'])
    write_grid(out, z, float(d['xmin']), south, dx, dy)


def topobathy(npz, out):
    d = np.load(npz)
    z = d['topo'].astype(np.float64)
    lon = d['longitude'].astype(np.float64)
    lat = d['latitude'].astype(np.float64)
    lon = np.where(lon >= 180.0, lon - 360.0, lon)
    dx = float(np.mean(np.diff(lon)))
    rows = len(lat)
    even = np.linspace(lat[0], lat[-1], rows)
    dy = float(even[1] - even[0])
    resampled = np.empty((rows, len(lon)))
    for c in range(len(lon)):
        resampled[:, c] = np.interp(even, lat, z[:, c])
    # Sample points are cell centres: the grid's corner lies half a cell beyond them.
    write_grid(out, resampled[::-1], float(lon[0]) - dx / 2, float(even[0]) - dy / 2, dx, dy)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ('jacksboro', 'topobathy'):
        raise SystemExit(__doc__)
    {'jacksboro': jacksboro, 'topobathy': topobathy}[sys.argv[1]](sys.argv[2], sys.argv[3])


if __name__ == '__main__':
    main()
