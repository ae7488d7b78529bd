#!/usr/bin/env python3
"""The AI aircraft models of data/AI/Aircraft against their script and their records.

- tools/make_ai_models.py --check: the shipped files are what the script makes;
- each file is AC3D text whose every surface refers to vertices it has;
- the model's wing span (AC3D x) is its performance record's "span-ft" within 1 %, its
  wheels stand on z = 0 (AC3D y) and its nose is at the origin.

Usage: shipped_models_check.py SOURCE_DIR
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

TYPES = ('regional_turboprop', 'narrow_body', 'wide_body')


def read_ac(path):
    verts, ok = [], True
    lines = open(path, encoding='utf-8').read().split('\n')
    if lines[0] != 'AC3Db':
        return None, False
    i = 0
    while i < len(lines):
        if lines[i].startswith('numvert '):
            n = int(lines[i].split()[1])
            block = [tuple(float(v) for v in lines[i + 1 + k].split()) for k in range(n)]
            verts += block
            i += n + 1
            continue
        if lines[i].startswith('refs '):
            n = int(lines[i].split()[1])
            for k in range(n):
                if int(lines[i + 1 + k].split()[0]) >= len(block):
                    ok = False
            i += n + 1
            continue
        i += 1
    return verts, ok


def main(source_dir):
    failures = []
    run = subprocess.run([sys.executable, os.path.join(source_dir, 'tools', 'make_ai_models.py'), '--check'],
                         capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(run.stderr.strip())
    db = ET.parse(os.path.join(source_dir, 'data', 'AI', 'Aircraft', 'performancedb.xml')).getroot()
    spans = {a.findtext('type'): float(a.findtext('geometry/wing/span-ft')) * 0.3048 for a in db.iter('aircraft')}
    for name in TYPES:
        verts, ok = read_ac(os.path.join(source_dir, 'data', 'AI', 'Aircraft', name, 'Models', name + '.ac'))
        if not verts or not ok:
            failures.append('%s: not a well-formed AC3D model' % name)
            continue
        span = max(v[0] for v in verts) - min(v[0] for v in verts)
        if abs(span - spans[name]) > 0.01 * spans[name]:
            failures.append('%s: span %.2f m, record %.2f m' % (name, span, spans[name]))
        if abs(min(v[1] for v in verts)) > 1e-6:
            failures.append('%s: the wheels stand at %.3f m' % (name, min(v[1] for v in verts)))
        if abs(min(v[2] for v in verts)) > 1e-6:
            failures.append('%s: the nose is at %.3f m' % (name, min(v[2] for v in verts)))
    for f in failures:
        print('FAIL', f)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
