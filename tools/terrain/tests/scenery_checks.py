#!/usr/bin/python3
"""The converted public grids end to end, read back through the tile index reader
(tile-probe --elevations) and compared with GDAL's and GeographicLib's own tools.

    scenery_checks.py k18i DEM_FROM_NPZ CONVERTER PROBE RUNWAYS WORKDIR
        the 3" grid: the ground at 200 random mesh nodes off the runway's margins equals
        gdallocationinfo's reading of the grid (0.5 m); a 1-degree grid made from it with
        gdalwarp gives the same heights as GeoTIFF and as SRTM .hgt (gdal_translate)
    scenery_checks.py cyvr DEM_FROM_NPZ CONVERTER PROBE RUNWAYS DATA WORKDIR
        the 2' land and sea grid cut along GSHHG's shore: land and sea at places along the coast,
        sea at 49.2 N 123.6 W, mountains at 49.38 N 123.08 W, land on
        CYVR's field, and along each open CYVR runway the ground follows its ends' elevations with no slope
        across, in the runway's material; off the runways the ground at the grid's own points is the
        grid's, and at 300 random points of its land its mean is the grid's bilinear surface's

Prints "scenery checks passed" when every check holds; exits 1 at the first that fails.
"""

import gzip
import math
import os
import random
import shutil
import subprocess
import sys

NPZ = '/usr/share/matplotlib/mpl-data/sample_data'
SHORELINE = '/usr/share/gmt-gshhg/binned_GSHHS_f.nc'
FEET = 0.3048


def run(*args, stdin=None):
    return subprocess.run(args, input=stdin, capture_output=True, text=True, check=True).stdout


def fail(message):
    print('FAILED: ' + message)
    sys.exit(1)


def tile_of(lon, lat):
    """The scenery tile (index, base path) of a position: spans of 1/4 degree (22 to 62 N)."""
    span = 0.25
    lon_i, lat_i = math.floor(lon), math.floor(lat)
    x = int((lon - lon_i) / span)
    y = int((lat - lat_i) * 8)
    index = (lon_i + 180) * 16384 + (lat_i + 90) * 64 + y * 8 + x
    ew, ns = ('e' if lon_i >= 0 else 'w'), ('n' if lat_i >= 0 else 's')
    base = '%s%03d%s%02d/%s%03d%s%02d' % (ew, abs(math.floor(lon_i / 10) * 10), ns, abs(math.floor(lat_i / 10) * 10),
                                          ew, abs(lon_i), ns, abs(lat_i))
    return index, base


def probe(probe_tool, scenery, points, data=None):
    """Ground (height, material) at each (lon, lat), through each tile's index file."""
    by_tile = {}
    for i, (lon, lat) in enumerate(points):
        by_tile.setdefault(tile_of(lon, lat), []).append(i)
    result = [None] * len(points)
    for (index, base), members in sorted(by_tile.items()):
        stg = os.path.join(scenery, 'Terrain', base, '%d.stg' % index)
        if not os.path.exists(stg):
            fail('no tile %s' % stg)
        args = [probe_tool, stg, '--elevations'] + (['--data=' + data] if data else [])
        text = ''.join('%.10f %.10f\n' % points[i] for i in members)
        lines = [l.split() for l in run(*args, stdin=text).splitlines() if len(l.split()) == 4]
        lines = lines[-len(members):]
        for i, fields in zip(members, lines):
            result[i] = (float(fields[2]), fields[3])
    return result


def grid_header(path):
    header = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 2 or not fields[0][0].isalpha():
                break
            header[fields[0].lower()] = float(fields[1])
    return header


def runways_of(runways_file, ident):
    rows = []
    with gzip.open(runways_file, 'rt') as f:
        names = [n.strip('"') for n in f.readline().strip().split(',')]
        for line in f:
            fields = [v.strip('"') for v in line.strip().split(',')]
            row = dict(zip(names, fields))
            if row['airport_ident'] == ident:
                rows.append(row)
    return rows


def k18i(dem_from_npz, converter, probe_tool, runways_file, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    grid = os.path.join(work, 'k18i.asc')
    run('/usr/bin/python3', dem_from_npz, 'jacksboro', NPZ + '/jacksboro_fault_dem.npz', grid)
    area = '-84.414,36.446,-84.078,36.733'
    run(converter, '--dem', grid, '--area', area, '--runways', runways_file, '--out', os.path.join(work, 'asc'))

    # 200 random cell centres (the mesh's nodes: both lie 3" apart from whole degrees),
    # a kilometre or more from the runway.
    h = grid_header(grid)
    cell, cols, rows = h['cellsize'], int(h['ncols']), int(h['nrows'])
    (rw,) = runways_of(runways_file, 'K18I')
    ends = [(float(rw['le_longitude_deg']), float(rw['le_latitude_deg'])),
            (float(rw['he_longitude_deg']), float(rw['he_latitude_deg']))]
    rng = random.Random(60)
    points = []
    while len(points) < 200:
        c, r = rng.randrange(1, cols - 1), rng.randrange(1, rows - 1)
        lon = h['xllcorner'] + (c + 0.5) * cell
        lat = h['yllcorner'] + (r + 0.5) * cell
        near = min(math.hypot((lon - x) * 89000, (lat - y) * 111000) for x, y in ends)
        # A point on the edge between two tiles is read through one of them, where it may
        # fall just outside by the rounding of the tile's own coordinates.
        on_edge = min(abs(lat * 8 - round(lat * 8)), abs(lon * 4 - round(lon * 4))) < 1e-6
        if near > 1500 and not on_edge:
            points.append((lon, lat))
    want = [float(v) for v in run('gdallocationinfo', '-valonly', '-geoloc', grid,
                                  stdin=''.join('%.10f %.10f\n' % p for p in points)).split()]
    got = probe(probe_tool, os.path.join(work, 'asc'), points)
    if len(want) != len(points):
        fail('gdallocationinfo gave %d values' % len(want))
    worst = max(abs(g[0] - w) for g, w in zip(got, want))
    print('ground at 200 random nodes: worst difference %.3f m' % worst)
    if worst > 0.5:
        fail('ground differs from the grid')

    # One 1-degree grid in the SRTM layout, then as GeoTIFF and as .hgt: the same heights.
    one = os.path.join(work, 'one.tif')
    run('gdalwarp', '-q', '-te', '-85.000416666667', '35.999583333333', '-83.999583333333', '37.000416666667',
        '-ts', '1201', '1201', '-r', 'near', '-ot', 'Int16', '-dstnodata', '-32768', grid, one)
    tif, hgt = os.path.join(work, 'k18i.tif'), os.path.join(work, 'N36W085.hgt')
    run('gdal_translate', '-q', '-of', 'GTiff', one, tif)
    run('gdal_translate', '-q', '-of', 'SRTMHGT', one, hgt)
    for name, path in (('tif', tif), ('hgt', hgt)):
        run(converter, '--dem', path, '--area', area, '--runways', runways_file, '--out', os.path.join(work, name))
    from_tif = probe(probe_tool, os.path.join(work, 'tif'), points)
    from_hgt = probe(probe_tool, os.path.join(work, 'hgt'), points)
    worst = max(abs(a[0] - b[0]) for a, b in zip(from_tif, from_hgt))
    print('GeoTIFF and .hgt: worst difference %.4f m' % worst)
    if worst > 0.01:
        fail('GeoTIFF and .hgt give different heights')
    worst = max(abs(a[0] - w) for a, w in zip(from_tif, want))
    if worst > 0.5:
        fail('the 1-degree grid differs from the grid by %.3f m' % worst)


def read_grid(path):
    """An ESRI ASCII grid: its header and its rows (north first)."""
    h = grid_header(path)
    rows = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0][0].isalpha():
                rows.append([float(v) for v in fields])
    return h, rows


def bilinear_sampler(h, rows):
    """Heights between the grid's points, which are the cells' centres."""
    dx = h.get('cellsize', h.get('dx'))
    dy = h.get('cellsize', h.get('dy'))
    west, north = h['xllcorner'], h['yllcorner'] + h['nrows'] * dy

    def point(c, r):
        return h['xllcorner'] + (c + 0.5) * dx, north - (r + 0.5) * dy

    def at(lon, lat):
        fx, fy = (lon - west) / dx - 0.5, (north - lat) / dy - 0.5
        c, r = int(math.floor(fx)), int(math.floor(fy))
        u, v = fx - c, fy - r
        return ((1 - u) * (1 - v) * rows[r][c] + u * (1 - v) * rows[r][c + 1] + (1 - u) * v * rows[r + 1][c] +
                u * v * rows[r + 1][c + 1])

    return point, at


def no_bias(grid, scenery, probe_tool, runways_file, box):
    """Off the runways the converted land keeps the grid's heights at its points and its
    mean between them: the made-up detail adds relief, never height."""
    h, rows = read_grid(grid)
    point, at = bilinear_sampler(h, rows)
    west, south, east, north = box
    ends = []
    with gzip.open(runways_file, 'rt') as f:
        names = [n.strip('"') for n in f.readline().strip().split(',')]
        for line in f:
            row = dict(zip(names, [v.strip('"') for v in line.strip().split(',')]))
            for key in ('le', 'he'):
                try:
                    ends.append((float(row[key + '_longitude_deg']), float(row[key + '_latitude_deg'])))
                except (KeyError, ValueError):
                    pass
    ends = [e for e in ends if west - 0.1 < e[0] < east + 0.1 and south - 0.1 < e[1] < north + 0.1]

    def clear(lon, lat):
        # 3 km from any runway's end: beyond the flattening of runways up to 3 km long.
        return all(math.hypot((lon - x) * 72000, (lat - y) * 111000) > 3000 for x, y in ends)

    def land(c, r):
        return all(rows[r + j][c + i] > 5 for i in (0, 1) for j in (0, 1))

    cols, nrows = int(h['ncols']), int(h['nrows'])
    at_points = []
    for r in range(1, nrows - 1):
        for c in range(1, cols - 1):
            lon, lat = point(c, r)
            if west < lon < east and south < lat < north and land(c, r) and land(c - 1, r - 1) and clear(lon, lat):
                at_points.append((lon, lat, rows[r][c]))
    rng = random.Random(141)
    between = []
    while len(between) < 300:
        lon, lat = rng.uniform(west, east), rng.uniform(south, north)
        dx = h.get('cellsize', h.get('dx'))
        dy = h.get('cellsize', h.get('dy'))
        c = int(math.floor((lon - h['xllcorner']) / dx - 0.5))
        r = int(math.floor((h['yllcorner'] + nrows * dy - lat) / dy - 0.5))
        if 0 <= c < cols - 1 and 0 <= r < nrows - 1 and land(c, r) and clear(lon, lat):
            between.append((lon, lat, at(lon, lat)))
    got = probe(probe_tool, scenery, [(p[0], p[1]) for p in at_points + between])
    worst = max(abs(g[0] - p[2]) for g, p in zip(got, at_points))
    print('ground at %d points of the grid: worst difference %.3f m' % (len(at_points), worst))
    if len(at_points) < 20 or worst > 0.5:
        fail('the ground at the grid\'s points is not the grid\'s')
    off = [g[0] - p[2] for g, p in zip(got[len(at_points):], between)]
    mean = sum(off) / len(off)
    print('ground at 300 random points of the land: %.2f m above the grid\'s bilinear surface on average '
          '(%.1f to %.1f m)' % (mean, min(off), max(off)))
    if abs(mean) > 3:
        fail('the converted land stands %.2f m off the grid on average' % mean)


def geod(args, lines):
    out = run('GeodSolve', '-p', '9', *args, stdin=''.join(' '.join('%.12f' % v for v in l) + '\n' for l in lines))
    return [[float(v) for v in l.split()] for l in out.splitlines()]


def cyvr(dem_from_npz, converter, probe_tool, runways_file, data, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    grid = os.path.join(work, 'cyvr.asc')
    run('/usr/bin/python3', dem_from_npz, 'topobathy', NPZ + '/topobathy.npz', grid)
    scenery = os.path.join(work, 'Scenery')
    out = run(converter, '--dem', grid, '--area', '-123.7,49.1,-122.9,49.45', '--runways', runways_file,
              '--shoreline', SHORELINE, '--out', scenery)
    print(out.strip())
    stg = os.path.join(scenery, 'Terrain/w130n40/w124n49/926411.stg')
    if 'OBJECT CYVR.rvx' not in open(stg).read().splitlines():
        fail('%s names no CYVR.rvx' % stg)

    no_bias(grid, scenery, probe_tool, runways_file, (-123.7, 49.1, -122.9, 49.45))

    (sea, mountain) = probe(probe_tool, scenery, [(-123.6, 49.2), (-123.08, 49.38)], data)
    print('49.2 N 123.6 W: %.3f m %s; 49.38 N 123.08 W: %.1f m' % (sea[0], sea[1], mountain[0]))
    if abs(sea[0]) > 0.5 or sea[1] != 'Ocean':
        fail('no sea at 49.2 N 123.6 W')
    if mountain[0] <= 800:
        fail('no mountain at 49.38 N 123.08 W')
    # Land and sea follow the shore, not the 2' grid (which puts English Bay and Burrard Inlet on land,
    # Stanley Park under the sea): sea at 0 m, land at 1 m or more.
    for name, lon, lat, land in (('Stanley Park', -123.145, 49.302, True), ('English Bay', -123.2, 49.285, False),
                                 ('Burrard Inlet', -123.1, 49.3, False), ('Point Grey', -123.25, 49.27, True)):
        (ground,) = probe(probe_tool, scenery, [(lon, lat)], data)
        print('%s at %.3f, %.3f: %.2f m %s' % (name, lat, lon, ground[0], ground[1]))
        if (ground[1] != 'Ocean') != land or (abs(ground[0]) > 0.01 if not land else ground[0] < 0.99):
            fail('%s is not %s' % (name, 'land' if land else 'sea'))
    # The field between the runways is land (not sea, as the grid's -1 m there could make it).
    for lon, lat in ((-123.18, 49.19), (-123.17, 49.196), (-123.195, 49.196)):
        (field,) = probe(probe_tool, scenery, [(lon, lat)], data)
        print('CYVR field at %.3f, %.3f: %.2f m %s' % (lat, lon, field[0], field[1]))
        if field[1] in ('Ocean', '-') or field[0] < -1.5:
            fail('CYVR field is not land')

    runways = [r for r in runways_of(runways_file, 'CYVR') if r['closed'] != '1']
    footprints = []
    for r in runways:
        le = (float(r['le_latitude_deg']), float(r['le_longitude_deg']))
        he = (float(r['he_latitude_deg']), float(r['he_longitude_deg']))
        footprints.append((le, he, float(r['width_ft']) * FEET / 2))

    def on_other(lat, lon, own):
        # Where two runways cross the ground is the higher surface: those points are left out.
        for k, (le, he, half) in enumerate(footprints):
            if k == own:
                continue
            kx = 89000 * math.cos(math.radians(lat)) / math.cos(math.radians(49))
            ex, ey = (he[1] - le[1]) * kx, (he[0] - le[0]) * 111000
            px, py = (lon - le[1]) * kx, (lat - le[0]) * 111000
            length = math.hypot(ex, ey)
            along, across = (px * ex + py * ey) / length, abs(px * ey - py * ex) / length
            if -10 < along < length + 10 and across < half + 10:
                return True
        return False

    for k, r in enumerate(runways):
        le, he, half = footprints[k]
        e1, e2 = float(r['le_elevation_ft']) * FEET, float(r['he_elevation_ft']) * FEET
        (azi1, _, length), = geod(['-i'], [(le[0], le[1], he[0], he[1])])
        stations = [length * (i + 0.5) / 40 for i in range(40)]
        centre = geod([], [(le[0], le[1], azi1, s) for s in stations])
        sides = geod([], [(lat, lon, azi + side, half * 0.8) for lat, lon, azi in centre for side in (-90, 90)])
        points = [(lon, lat) for lat, lon, _ in centre] + [(lon, lat) for lat, lon, _ in sides]
        ground = probe(probe_tool, scenery, points, data)
        n = len(centre)
        checked = 0
        for i, s in enumerate(stations):
            lat, lon, _ = centre[i]
            if on_other(lat, lon, k) or on_other(sides[2 * i][0], sides[2 * i][1], k) or \
               on_other(sides[2 * i + 1][0], sides[2 * i + 1][1], k):
                continue
            want = e1 + (e2 - e1) * s / length
            mid, left, right = ground[i], ground[n + 2 * i], ground[n + 2 * i + 1]
            if abs(mid[0] - want) > 0.1:  # paint lies 3 cm above the pavement
                fail('%s/%s at %.0f m: ground %.3f m, ends give %.3f m' % (r['le_ident'], r['he_ident'], s, mid[0], want))
            if abs(left[0] - right[0]) > 0.05:
                fail('%s/%s at %.0f m: %.3f m across' % (r['le_ident'], r['he_ident'], s, left[0] - right[0]))
            # The pavement, or the paint on it.
            want_material = 'Concrete' if r['surface'].startswith('CON') else 'Asphalt'
            if mid[1] not in (want_material, 'RunwayMarkings'):
                fail('%s/%s at %.0f m: %s, not %s' % (r['le_ident'], r['he_ident'], s, mid[1], want_material))
            checked += 1
        print('%s/%s: %d points along the centreline follow %.2f m to %.2f m' % (r['le_ident'], r['he_ident'],
                                                                               checked, e1, e2))
        if checked < 30:
            fail('too few points checked')


def main():
    if len(sys.argv) == 7 and sys.argv[1] == 'k18i':
        k18i(*sys.argv[2:])
    elif len(sys.argv) == 8 and sys.argv[1] == 'cyvr':
        cyvr(*sys.argv[2:])
    else:
        raise SystemExit(__doc__)
    print('scenery checks passed')


if __name__ == '__main__':
    main()
