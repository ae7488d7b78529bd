#!/bin/bash
# The stored aircraft records as the built probe leaves them: decoded by
# aircraft_cache_decode.py (written from the stored layout, not by the program's code), and
# the set files a second scan opens, seen by strace.
#
#   aircraft_cache_test.sh PROBE DECODER
set -u
PROBE=$1
DECODE=$2
T=$(mktemp -d /tmp/aircraft-cache.XXXXXX)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*"; for f in "$T/out" "$T/err"; do [ -f "$f" ] && sed 's/^/  | /' "$f"; done; exit 1; }

A=$T/Aircraft
S=$T/settings
INI=$S/Aerovane/LauncherProbe.ini
mk() { mkdir -p "$(dirname "$A/$1")"; printf '<PropertyList>%s</PropertyList>\n' "$2" >"$A/$1"; }
mk kite/kite-set.xml '<sim><description>Kite</description><author>Us</author><rating><FDM>3</FDM></rating></sim>'
mk kite/kite-b-set.xml '<sim><description>Kite B</description><variant-of>kite</variant-of></sim>'
mk kite/hidden-set.xml '<sim><exclude-from-gui type="bool">true</exclude-from-gui></sim>'
mk kite/nosim-set.xml '<foo/>'
printf '<PropertyList><sim>' >"$A/kite/broken-set.xml"
mk gull/gull-glider-set.xml '<sim><description>Glider</description><variant-of>kite</variant-of></sim>'
mk heron/heron-set.xml '<sim><description>Heron</description><localized><de><long-description>Reiher</long-description></de></localized></sim>'

scan() { "$@" "$PROBE" aircraft-scan --settings="$S" "$A" >"$T/out" 2>"$T/err" || fail "the probe exited $?"; }
# The leak checker of a sanitised build cannot run under ptrace.
traced() { scan env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=openat -o "$T/trace"; }
opened() { grep -o '"[^"]*-set\.xml"' "$T/trace" | tr -d '"' | sed "s|^$A/||" | sort -u | tr '\n' ' '; }

# ---- The first scan reads every file and stores what it read ---------------------------
scan
[ "$(wc -l <"$T/out")" = 3 ] || fail "not kite, its variant and heron"
grep -q "can't find principal aircraft  \"kite\"  for variant: \"$A/gull/gull-glider-set.xml\"" "$T/err" \
    || fail "no warning for the variant without its principal"
grep -q "Problems occurred while parsing \"$A/kite/broken-set.xml\" (skipping)" "$T/err" || fail "no warning for the broken file"
/usr/bin/python3 "$DECODE" "$INI" >"$T/decoded" || fail "the stored value does not decode: $(cat "$T/decoded")"
[ "$(sed -n 1p "$T/decoded")" = 13 ] || fail "version $(sed -n 1p "$T/decoded")"
# Every file read successfully, listed or not; the excluded, simless and broken ones are not.
[ "$(sed -n 2p "$T/decoded")" = 4 ] || fail "count $(sed -n 2p "$T/decoded")"
paths=$(tail -n +3 "$T/decoded" | /usr/bin/python3 -c 'import json,sys; [print(json.loads(l)["path"]) for l in sys.stdin]')
[ "$paths" = "$(printf '%s\n' "$A/gull/gull-glider-set.xml" "$A/heron/heron-set.xml" "$A/kite/kite-b-set.xml" "$A/kite/kite-set.xml")" ] \
    || fail "stored paths not in ascending order: $paths"
grep -q '"path": "'"$A"'/kite/kite-set.xml".*"author": "Us".*"ratings": \[3, 0, 0, 0\]' "$T/decoded" || fail "kite's fields: $(cat "$T/decoded")"
grep -q '"texts": \[\["en", \[\["name", "Heron"\]\]\], \["de", \[\["desc", "Reiher"\]\]\]\]' "$T/decoded" \
    || fail "heron's texts: $(grep heron "$T/decoded")"
cp "$T/decoded" "$T/first"

# ---- A second scan opens no set file the value holds ------------------------------------
rm "$A/kite/hidden-set.xml" "$A/kite/nosim-set.xml" "$A/kite/broken-set.xml"  # read at every scan
written=$(stat -c %y "$INI")
traced
[ "$(stat -c %y "$INI")" = "$written" ] || fail "a scan that met the stored records wrote the settings again"
[ -z "$(opened)" ] || fail "the second scan opened $(opened)"
[ "$(wc -l <"$T/out")" = 3 ] || fail "the second scan lists another set"
/usr/bin/python3 "$DECODE" "$INI" >"$T/decoded" && cmp -s "$T/first" "$T/decoded" || fail "the second scan stored other records"

# ---- A touched file, and only that one, is read again -----------------------------------
touch -d "@$(( $(date +%s) + 60 ))" "$A/kite/kite-b-set.xml"
traced
[ "$(opened)" = "kite/kite-b-set.xml " ] || fail "after a touch the scan opened: $(opened)"
echo "ok"
