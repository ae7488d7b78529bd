#!/usr/bin/python3
# The reference order of add-on versions: PEP 440 as Debian's python3-packaging implements it.
# usage: version_reference.py TEXT...
# Prints one line per text: its normal form, a blank, then one of '<', '=', '>' for its
# comparison with each text in turn.
import sys

from packaging.version import Version

versions = [Version(t) for t in sys.argv[1:]]
for v in versions:
    signs = "".join("<" if v < w else ">" if v > w else "=" for w in versions)
    print(str(v), signs)
