#!/usr/bin/env python3
"""Checks every row of the canvas key table against the X11 keysym header.

Usage: check_keysyms.py keyboard_event.cpp /usr/include/X11/keysymdef.h
Each row {0xCODE, "KEYSYM", "Name", location} must name a keysym the header defines with
that code; the rows must be unique by code.
"""
import re
import sys

table_src, header = sys.argv[1], sys.argv[2]
defined = {}
with open(header, encoding="utf-8", errors="replace") as f:
    for line in f:
        m = re.match(r"#define XK_(\w+)\s+0x([0-9a-fA-F]+)", line)
        if m:
            defined[m.group(1)] = int(m.group(2), 16)

rows = re.findall(r'\{0x([0-9A-Fa-f]+), "(\w+)", "([^"]*)", KeyboardEvent::DOM_KEY_LOCATION_(\w+)\}',
                  open(table_src, encoding="utf-8").read())
errors = []
if not rows:
    errors.append("no key table rows found")
codes = [int(c, 16) for c, _, _, _ in rows]
if len(set(codes)) != len(codes):
    errors.append("duplicate codes in the key table")
for code_hex, keysym, _, _ in rows:
    code = int(code_hex, 16)
    if keysym not in defined:
        errors.append(f"XK_{keysym} is not in {header}")
    elif defined[keysym] != code:
        errors.append(f"XK_{keysym} is 0x{defined[keysym]:04X} in the header, 0x{code:04X} in the table")
for e in errors:
    print(e)
print(f"{len(rows)} rows checked, {len(errors)} errors")
sys.exit(1 if errors else 0)
