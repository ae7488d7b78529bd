#!/usr/bin/env python3
"""CYVR's radio transcript from the traffic probe over the generated ground networks.

Writes the ground networks with tools/make_groundnets.py into a temporary scenery folder,
runs `traffic-probe --airport CYVR --utc 2024-01-03T06:00:00Z --hours 0.6 --atc-log FILE`
over the shipped Petrel Air timetable, and checks PTL101's exchange (due off CYVR at 06:20):
start-up, approval, the switch from 121.70 to 121.90, push-back, taxi clearance, the hold
short and the hand-over to the tower, in that order, none before 06:20:01, every line on the
frequency of its step.

Usage: atc_transcript_check.py SOURCE_DIR DATA_DIR TRAFFIC_PROBE
"""
import os
import subprocess
import sys
import tempfile

EXPECTED = [
    ('121.70', 'PTL101. Ready to Start up.'),
    ('121.70', 'CYVR-Ground, This is PTL101. Position '),
    ('121.70', 'PTL101. Start-up approved. '),
    ('121.70', 'CYVR-Ground. Start-up approved. '),
    ('121.70', 'CYVR-Ground. Switching to 121.90. PTL101.'),
    ('121.90', 'CYVR-Ground. With you. PTL101.'),
    ('121.90', 'PTL101. Roger. CYVR-Ground.'),
    ('121.90', 'CYVR-Ground. Request push-back. PTL101.'),
    ('121.90', 'PTL101. Push-back approved. CYVR-Ground.'),
    ('121.90', 'CYVR-Ground. Ready to Taxi. PTL101.'),
    ('121.90', 'PTL101. Cleared to taxi. CYVR-Ground.'),
    ('121.90', 'CYVR-Ground. Cleared to taxi. PTL101.'),
    ('121.90', 'CYVR-Ground. Holding short runway '),
    ('121.90', 'PTL101 Roger. Holding short runway '),
    ('121.90', 'PTL101 Contact Tower at 118.70. CYVR-Ground.'),
    ('121.90', 'CYVR-Ground Roger, switching to tower at 118.70. PTL101.'),
]


def main(source, data, probe):
    with tempfile.TemporaryDirectory() as tmp:
        scenery = os.path.join(tmp, 'scenery')
        subprocess.run([sys.executable, os.path.join(source, 'tools', 'make_groundnets.py'), '--out', scenery],
                       check=True)
        log = os.path.join(tmp, 'atc.txt')
        run = subprocess.run([probe, '--airport', 'CYVR', '--utc', '2024-01-03T06:00:00Z', '--hours', '0.6',
                              '--data', data, '--scenery', scenery, '--atc-log', log, '--log', os.devnull],
                             capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        with open(log) as f:
            lines = [line.rstrip('\n') for line in f]
    mine = []
    for line in lines:
        stamp, freq, rest = line.split(' ', 2)
        text = rest.split(': ', 1)[1]
        if 'PTL101' in text:
            mine.append((stamp, freq, text))
    failures = []
    if len(mine) != len(EXPECTED):
        failures.append('%d lines for PTL101, expected %d' % (len(mine), len(EXPECTED)))
    for (stamp, freq, text), (want_freq, want_text) in zip(mine, EXPECTED):
        if not text.startswith(want_text) or freq != want_freq:
            failures.append('%s %s %s: expected %s %s' % (stamp, freq, text, want_freq, want_text))
        if stamp < '2024-01-03T06:20:01Z':
            failures.append('before the departure: ' + stamp + ' ' + text)
    stamps = [m[0] for m in mine]
    if stamps != sorted(stamps):
        failures.append('out of order')
    for f in failures:
        print('FAIL', f)
    print('\n'.join(lines))
    return 1 if failures else 0


if __name__ == '__main__':
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
