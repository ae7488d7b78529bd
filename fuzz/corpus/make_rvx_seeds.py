#!/usr/bin/env python3
"""Writes the seed corpus of the rvx_read fuzz target with the reader tests' own writer:
small tiles of versions 6, 9 and 10 (inflated, as the target reads them from memory), one
gzip-compressed, and a cut one. Run from this folder: python3 make_rvx_seeds.py"""
import gzip
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'keelson', 'io',
                                'ks_binobj', 'tests'))
import make_fixtures  # noqa: E402

seeds = {'rvx_read/v6': make_fixtures.basic(6), 'rvx_read/v9': make_fixtures.basic(9),
         'rvx_read/v10': make_fixtures.basic(10)}
seeds['rvx_read/v10.gz'] = gzip.compress(seeds['rvx_read/v10'], mtime=0)
seeds['rvx_read/cut'] = seeds['rvx_read/v10'][:150]
for name, data in seeds.items():
    with open(name, 'wb') as f:
        f.write(data)
