#!/usr/bin/env python3
"""Prints the WMM2015 coefficient tables compiled into keelson/math/magvar.cpp.

Input: a WMM coefficient file in the usual layout (header line, then lines of
n m g h gdot hdot, ended by a line of nines). Output: four C++ tables of 13 x 13
doubles indexed [n][m], ready to paste between the markers in magvar.cpp.

    tools/wmm_coefficients.py WMM2015.COF
"""
import sys

N = 12


def read(path):
    tables = {k: [[0.0] * (N + 1) for _ in range(N + 1)] for k in ("g", "h", "gdot", "hdot")}
    with open(path) as f:
        next(f)  # epoch, model name and release date
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("9999"):
                break
            n, m = int(fields[0]), int(fields[1])
            for key, text in zip(("g", "h", "gdot", "hdot"), fields[2:6]):
                tables[key][n][m] = float(text)
    return tables


def main():
    tables = read(sys.argv[1])
    for key, name in (("g", "kG"), ("h", "kH"), ("gdot", "kGdot"), ("hdot", "kHdot")):
        print(f"constexpr double {name}[13][13] = {{")
        for row in tables[key]:
            print("    {" + ", ".join(f"{v:g}" for v in row) + "},")
        print("};")


if __name__ == "__main__":
    main()
