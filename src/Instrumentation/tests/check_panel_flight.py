#!/usr/bin/env python3
"""Checks the gyro instruments, compass and clock of a flight log of the simulator itself (the
instruments' flight log, data/flight-log-instruments.xml), the petrel started in the air and
trimmed: the program built its panel from the aircraft's instrumentation file and stepped it.

- The attitude indicator's rotor spins up from rest on the vacuum at 0.25 x suction / 5 a
  second less its run-down of 0.005 (0.245 at 5 inHg) and, once at speed, the horizon shows the aircraft's roll and pitch.
- The turn indicator's rotor spins up on the bus at about 0.58 a second; once settled the
  needle shows the yaw rate in standard-rate units (3 degrees a second is 1).
- The directional gyro ends on the magnetic heading, within a degree.
- The compass card swings and settles toward the magnetic heading: its swing in the second
  half of the flight is smaller than in the first, and it ends within 15 degrees.
- The clock's indicated seconds advance with the simulated time (the flight steps its clock by
  fixed frames, so the time of day goes on with them).

Run: check_panel_flight.py av_log.csv
"""
import csv
import sys

I = "/instrumentation/"


def value(row, path):
    text = row.get(path, "")
    return float(text) if text else None


def fail(text):
    print(text)
    return 1


def spin_rate(rows, path):
    """The rotor's spin-up rate between the first and last logged rows below full speed."""
    rising = [(float(r["Time"]), value(r, path)) for r in rows if value(r, path) is not None and 0 < value(r, path) < 1]
    if len(rising) < 2:
        return None
    (t0, s0), (t1, s1) = rising[0], rising[-1]
    return (s1 - s0) / (t1 - t0)


def main(path):
    with open(path, newline="") as f:
        rows = [r for r in csv.DictReader(f) if r.get(I + "attitude-indicator/spin")]
    if len(rows) < 20:
        return fail("too few rows with the panel's columns: %d" % len(rows))

    suction = value(rows[0], "/systems/vacuum/suction-inhg")
    rate = spin_rate(rows, I + "attitude-indicator/spin")
    expected = 0.25 * min(suction / 5.0, 1.0) - 0.005
    print("attitude rotor spin-up %.4f a second (%.4f expected)" % (rate or 0, expected))
    if rate is None or abs(rate - expected) > 0.005:
        return fail("the attitude indicator did not spin up on the vacuum")
    full = [r for r in rows if value(r, I + "attitude-indicator/spin") >= 0.999]
    if not full or float(full[0]["Time"]) > 4.1 + 0.6:
        return fail("the attitude indicator's rotor was not at speed by 4.1 s")
    for r in full:
        for axis in ("roll", "pitch"):
            shown = value(r, I + "attitude-indicator/indicated-%s-deg" % axis)
            actual = value(r, "/orientation/%s-deg" % axis)
            if abs(shown - actual) > 0.1:
                return fail("at %s s the horizon shows %s %.3f for %.3f" % (r["Time"], axis, shown, actual))

    rate = spin_rate(rows, I + "turn-indicator/spin")
    print("turn rotor spin-up %.4f a second" % (rate or 0))
    if rate is None or not 0.55 < rate < 0.6:
        return fail("the turn indicator did not spin up on the bus")
    last = rows[-1]
    needle = value(last, I + "turn-indicator/indicated-turn-rate")
    yaw = value(last, "/orientation/yaw-rate-degps")
    if abs(needle - yaw / 3) > 0.02:
        return fail("the turn needle ends at %.3f for a yaw rate of %.3f deg/s" % (needle, yaw))

    magnetic = value(last, "/orientation/heading-magnetic-deg")

    def off(heading):
        return abs((heading - magnetic + 180) % 360 - 180)

    dg = value(last, I + "heading-indicator/indicated-heading-deg")
    if off(dg) > 1:
        return fail("the directional gyro ends at %.2f for a magnetic heading of %.2f" % (dg, magnetic))

    card = [off(value(r, I + "magnetic-compass/indicated-heading-deg")) for r in rows]
    half = len(card) // 2
    print("compass off the magnetic heading: at most %.1f in the first half, %.1f in the second, %.1f at the end"
          % (max(card[:half]), max(card[half:]), card[-1]))
    if not max(card[half:]) < max(card[:half]) or card[-1] > 15:
        return fail("the compass card did not settle toward the magnetic heading")

    # The clock shows a value from its first update on, which can come after the log's first row.
    timed = [r for r in rows if value(r, I + "clock/indicated-sec") is not None]
    if len(timed) < 2:
        return fail("the clock showed no time")
    elapsed = float(timed[-1]["Time"]) - float(timed[0]["Time"])
    ticked = value(timed[-1], I + "clock/indicated-sec") - value(timed[0], I + "clock/indicated-sec")
    # Whole seconds, read every quarter second: a reading can lag by up to 1.25 s.
    if abs(ticked - elapsed) > 1.5:
        return fail("the clock advanced %.0f s in %.1f s" % (ticked, elapsed))

    print("panel flight passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
