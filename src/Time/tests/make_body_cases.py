#!/usr/bin/python3
"""Writes body_cases.txt: PyEphem's points of the earth below the sun and the moon (Debian
package python3-ephem) for a fixed set of instants.

One line per case: seconds since 1970 (UTC), the observer's latitude in degrees (longitude 0,
sea level), then latitude and longitude in degrees of the point below the sun (apparent
geocentric place) and below the moon (apparent geocentric place).
Longitudes are right ascension minus the Greenwich sidereal time, in [-180, 180).

    /usr/bin/python3 make_body_cases.py > body_cases.txt
"""
import calendar
import math

import ephem

CASES = [
    ("2024/06/20 20:51:00", 0.0),   # June solstice
    ("2024/03/20 03:06:00", 0.0),   # March equinox
    ("2024/09/22 12:44:00", 45.0),  # September equinox
    ("2024/12/21 09:21:00", -33.9), # December solstice
    ("2024/11/03 11:43:35", 51.5),
    ("2019/07/02 19:23:00", -29.0),
    ("2031/02/14 06:00:00", 64.0),
]


def wrap180(deg):
    return (deg + 180.0) % 360.0 - 180.0


def main():
    for date, lat in CASES:
        obs = ephem.Observer()
        obs.date = date
        obs.lat = str(lat)
        obs.lon = "0"
        obs.elevation = 0
        obs.pressure = 0
        gst = math.degrees(float(obs.sidereal_time()))
        sun = ephem.Sun(obs)
        moon = ephem.Moon(obs)
        unix = calendar.timegm(ephem.Date(date).datetime().timetuple())
        fields = [
            math.degrees(float(sun.g_dec)),
            wrap180(math.degrees(float(sun.g_ra)) - gst),
            math.degrees(float(moon.g_dec)),
            wrap180(math.degrees(float(moon.g_ra)) - gst),
        ]
        print("%d %.4f " % (unix, lat) + " ".join("%.6f" % f for f in fields))


if __name__ == "__main__":
    main()
