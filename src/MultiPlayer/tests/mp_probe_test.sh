#!/bin/sh
# mp-probe: a property file encoded as a position message (its words checked with Python's
# struct and its position with GeographicLib's CartConvert), the message decoded back,
# table lookups, and refused inputs.
set -eu
probe=$1
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$probe" encode "$here/fixtures/alpha.xml" > "$tmp/dump"
head -1 "$tmp/dump" | grep -q '^0x000000: 51 58 56 4e 00 01 00 01 00 00 00 07 '
python3 - "$tmp/dump" "$tmp/msg.bin" <<'PY'
import struct, sys
data = bytearray()
for line in open(sys.argv[1]):
    data += bytes(int(b, 16) for b in line.split(":", 1)[1].split())
open(sys.argv[2], "wb").write(data)
magic, version, msgid, length = struct.unpack_from(">4sIII", data, 0)
assert magic == b"QXVN" and version == 0x00010001 and msgid == 7, (magic, version, msgid)
assert length == len(data), (length, len(data))
assert data[24:32] == b"ALPHA\0\0\0", data[24:32]
assert data[32:32 + 34].rstrip(b"\0") == b"Aircraft/petrel/Models/petrel.xml"
assert struct.unpack_from(">I", data, 228)[0] == 0x1FACE002
open(sys.argv[2] + ".xyz", "w").write("%.4f %.4f %.4f\n" % struct.unpack_from(">ddd", data, 144))
PY
echo "48.1173 11.516667 545.4" | CartConvert -p 4 > "$tmp/ref"
python3 - "$tmp/msg.bin.xyz" "$tmp/ref" <<'PY'
import sys
got = [float(v) for v in open(sys.argv[1]).read().split()]
ref = [float(v) for v in open(sys.argv[2]).read().split()]
assert all(abs(a - b) <= 0.001 for a, b in zip(got, ref)), (got, ref)
PY

"$probe" decode "$tmp/msg.bin" > "$tmp/decoded"
grep -q "callsign 'ALPHA'" "$tmp/decoded"
grep -q "lat 48.1173000 lon 11.5166670 alt 545.400 m" "$tmp/decoded"
grep -q "^108 gear/launchbar/state string = 'Completed'$" "$tmp/decoded"
grep -q "^11000 sim/multiplay/generic/bool\[0\] bool = 1$" "$tmp/decoded"
grep -q "^10100 sim/multiplay/generic/string\[0\] string = 'hello'$" "$tmp/decoded"

"$probe" table 11051 | grep -q '^11051 sim/multiplay/generic/bool\[91\] type bool encoding 0x106 version 2$'
if "$probe" table 11031 > "$tmp/out"; then echo "11031 has a row"; exit 1; fi
grep -q "11031 has no row" "$tmp/out"

# Refused inputs: a short file, a bad magic, a length that is not the file's.
head -c 231 "$tmp/msg.bin" > "$tmp/short.bin"
printf 'XXXX' | dd of="$tmp/magic.bin" bs=1 conv=notrunc 2>/dev/null
tail -c +5 "$tmp/msg.bin" >> "$tmp/magic.bin"
head -c 20 "$tmp/msg.bin" > "$tmp/tiny.bin"
for f in short magic tiny; do
  if "$probe" decode "$tmp/$f.bin" > /dev/null 2> "$tmp/err"; then echo "$f was accepted"; exit 1; fi
done
grep -q "insufficient data" "$tmp/err"
"$probe" decode "$tmp/magic.bin" 2>&1 >/dev/null | grep -q "invalid magic number"
"$probe" decode "$tmp/short.bin" 2>&1 >/dev/null | grep -q "invalid length"
echo "mp-probe checks passed"
