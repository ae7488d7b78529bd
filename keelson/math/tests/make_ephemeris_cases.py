#!/usr/bin/python3
"""Writes ephemeris_cases.txt: PyEphem's positions (Debian package python3-ephem) of the sun,
the moon and the planets for a fixed set of instants and places.

One line per case: mjd lst lat  sun_ra sun_dec  moon_ra moon_dec moon_phase  then ra dec
for Mercury, Venus, Mars, Jupiter, Saturn, Uranus, Neptune. mjd counts days from
1899-12-31 12:00 UT (PyEphem's own date scale), lst is the local apparent sidereal time
in hours, lat is in degrees, angles are radians. Sun and planets are apparent geocentric
places of date, the moon is the apparent topocentric place for an observer at sea level.

    /usr/bin/python3 make_ephemeris_cases.py > ephemeris_cases.txt
"""
import ephem

CASES = [
    ("1995/03/21 06:00:00", 51.5, -0.1),
    ("1999/08/11 11:00:00", 48.0, 2.0),
    ("2000/01/01 12:00:00", 0.0, 0.0),
    ("2003/08/27 10:00:00", -33.9, 151.2),
    ("2008/06/15 23:30:00", 64.1, -21.9),
    ("2012/06/06 01:00:00", 21.3, -157.8),
    ("2015/01/01 00:00:00", 0.0, 100.0),
    ("2017/08/21 18:00:00", 36.0, -87.0),
    ("2020/12/21 18:00:00", 40.7, -74.0),
    ("2024/04/08 18:00:00", 19.4, -99.1),
    ("2026/12/21 12:00:00", -45.0, 170.0),
    ("2030/06/01 03:00:00", 70.0, 25.0),
]

PLANETS = [ephem.Mercury, ephem.Venus, ephem.Mars, ephem.Jupiter, ephem.Saturn, ephem.Uranus, ephem.Neptune]


def main():
    for date, lat, lon in CASES:
        obs = ephem.Observer()
        obs.date = date
        obs.lat = str(lat)
        obs.lon = str(lon)
        obs.elevation = 0
        obs.pressure = 0
        mjd = float(obs.date)
        lst = float(obs.sidereal_time()) * 12.0 / ephem.pi
        fields = [mjd, lst, lat]
        sun = ephem.Sun(obs)
        fields += [float(sun.g_ra), float(sun.g_dec)]
        moon = ephem.Moon(obs)
        fields += [float(moon.ra), float(moon.dec), moon.moon_phase]
        for planet in PLANETS:
            p = planet(obs)
            fields += [float(p.g_ra), float(p.g_dec)]
        print(" ".join("%.10f" % f for f in fields))


if __name__ == "__main__":
    main()
