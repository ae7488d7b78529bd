"""The scales of the petrel's cockpit instruments: for each, the value read and the angle
of its needle (degrees clockwise from twelve o'clock) at the scale's breakpoints, straight
between them and held at the ends. The faces (make_instrument_faces.py) are drawn and the
needles (make_aircraft_model.py) animated from this one table."""

SCALES = {
    # Knots: the low end is squeezed, as on the class's dials, 1.875 degrees a knot above 40.
    "airspeed": [(0, 0), (40, 30), (200, 330)],
    # Feet: the long hand turns once in 1000 ft, the short one once in 10000 ft.
    "altimeter-100": [(0, 0), (1000, 360)],
    "altimeter-1000": [(0, 0), (10000, 360)],
    # Feet a minute: level at nine o'clock, 2000 up and down 170 degrees either way.
    "vertical-speed": [(-2000, -260), (0, -90), (2000, 80)],
    "tachometer": [(0, -135), (3500, 135)],
    # US gallons in each tank, psi, amperes: the small gauges sweep 120 degrees.
    "fuel-left": [(0, -60), (21, 60)],
    "fuel-right": [(0, -60), (21, 60)],
    "oil-pressure": [(0, -60), (115, 60)],
    "ammeter": [(-60, -60), (60, 60)],
}


def angle_of(scale, value):
    points = SCALES[scale]
    if value <= points[0][0]:
        return points[0][1]
    for (v0, a0), (v1, a1) in zip(points, points[1:]):
        if value <= v1:
            return a0 + (a1 - a0) * (value - v0) / (v1 - v0)
    return points[-1][1]
