#!/bin/sh
# tsync-probe against dnsmasq and Python's file server on 127.0.0.1 and free ports: the
# server chosen over 200 seeded runs (cross-checked with dig), the plan of a tile request,
# and one tile synced into an empty folder.
set -eu
probe="$1"
tool="$2"
dir=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill $p 2>/dev/null || true; done; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../../../io/tests/dnsmasq_server.sh"
freeport() { python3 -c 'import socket, sys; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if sys.argv[1] == "udp" else socket.SOCK_STREAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' "$1"; }

# ---- server choice ---------------------------------------------------------------------
start_dnsmasq "$dir" \
    '--naptr-record=ts.test,10,10,U,ws20,!^.*$!http://127.0.0.1:8/a/!' \
    '--naptr-record=ts.test,10,10,U,ws20,!^.*$!http://127.0.0.1:8/b/!' \
    '--naptr-record=ts.test,10,20,U,ws20,!^.*$!http://127.0.0.1:8/c/!' \
    '--naptr-record=ts.test,20,5,U,ws20,!^.*$!http://127.0.0.1:8/d/!' \
    '--naptr-record=broken.test,10,10,U,ws20,^.*$!http://127.0.0.1:8/a/!' \
    '--naptr-record=broken.test,10,10,U,ws20,!^.*$!http://127.0.0.1:8/b/' \
    '--naptr-record=broken.test,10,20,U,ws20,!^.*$!http://127.0.0.1:8/c/!' \
    '--naptr-record=broken.test,20,5,U,ws20,!^.*$!http://127.0.0.1:8/d/!' || fail "dnsmasq did not start"
port=$dnsmasq_port
pids="$pids $dnsmasq_pid"

[ "$(dig +short -p "$port" @127.0.0.1 ts.test NAPTR | wc -l)" = 4 ] || fail "dig sees other records"
"$probe" findserver ts.test --dns "127.0.0.1:$port" --runs 200 --seed 42 > "$dir/chosen" 2> /dev/null
[ "$(sort -u "$dir/chosen" | tr '\n' ' ')" = "http://127.0.0.1:8/a/ http://127.0.0.1:8/b/ " ] || fail "chosen: $(sort -u "$dir/chosen")"
for url in a b; do
    n=$(grep -c "/$url/\$" "$dir/chosen")
    [ "$n" -ge 70 ] && [ "$n" -le 130 ] || fail "$url chosen $n times of 200"
done
"$probe" findserver broken.test --dns "127.0.0.1:$port" > "$dir/chosen" 2> "$dir/log"
[ "$(cat "$dir/chosen")" = "http://127.0.0.1:8/c/" ] || fail "broken: $(cat "$dir/chosen")"
grep -q "ignoring unsupported regexp:" "$dir/log" || fail "no regexp warning"
! "$probe" findserver none.test --dns "127.0.0.1:$port" > "$dir/chosen" 2> "$dir/log" || fail "none.test found a server"
grep -q "Warning: no DNS entry found for 'none.test' 'ws20'" "$dir/log" || fail "no missing-entry warning"

# ---- the tree and its plan -------------------------------------------------------------
mkdir -p "$dir/www/Objects/e000n40/e005n48" "$dir/www/Objects/e010n40/e012n45" "$dir/www/Objects/e000n40/e006n48" \
    "$dir/www/Terrain/e000n40/e005n48" "$dir/www/Models" "$dir/www/Airports/L"
echo "OBJECT_SHARED Models/mast.ac 5.5 48.5 300 0" > "$dir/www/Objects/e000n40/e005n48/3040320.stg"
echo "OBJECT_SHARED Models/mast.ac 6.5 48.5 300 0" > "$dir/www/Objects/e000n40/e006n48/3040328.stg"
echo "OBJECT_SHARED Models/mast.ac 12.5 45.5 10 0" > "$dir/www/Objects/e010n40/e012n45/3105480.stg"
echo "OBJECT_BASE 3040320.rvx.gz" > "$dir/www/Terrain/e000n40/e005n48/3040320.stg"
echo "AC3Db" > "$dir/www/Models/mast.ac"
echo "<PropertyList/>" > "$dir/www/Airports/L/LFGA.threshold.xml"
python3 "$tool" "$dir/www" > /dev/null
tar -czf "$dir/www/Airports_archive.tgz" -C "$dir/www" Airports
python3 "$tool" "$dir/www" > /dev/null

"$probe" plan Objects/e000n40/e005n48 --scenery-dir "$dir/sc" --server http://s.test --tree "$dir/www" > "$dir/plan" 2> "$dir/log"
grep -qx "root $dir/sc/Objects" "$dir/plan" || fail "plan root: $(cat "$dir/plan")"
grep -qx "url http://s.test/Objects" "$dir/plan" || fail "plan url"
for taken in e000n40 e000n40/e005n48 e000n40/e005n48/3040320.stg; do
    grep -qx "sync $taken" "$dir/plan" || fail "not synced: $taken"
done
grep -qx "skip e010n40" "$dir/plan" || fail "e010n40 not skipped"
grep -qx "skip e000n40/e006n48" "$dir/plan" || fail "e006n48 not skipped"
! grep -q "weird path" "$dir/log" || fail "weird-path alert: $(cat "$dir/log")"
"$probe" plan Airports --scenery-dir "$dir/sc" --server http://s.test --tree "$dir/www" > "$dir/plan" 2> /dev/null
grep -qx "archive yes" "$dir/plan" || fail "first Airports not from the archive"
[ "$(grep '^sync' "$dir/plan")" = "sync Airports_archive.tgz" ] || fail "archive plan: $(cat "$dir/plan")"

# ---- one tile synced --------------------------------------------------------------------
rm -f "$dir/fifo"; mkfifo "$dir/fifo"
python3 -u -m http.server --bind 127.0.0.1 --directory "$dir/www" 0 > "$dir/fifo" 2> "$dir/http.log" &
pids="$pids $!"
exec 4< "$dir/fifo"
read -r line <&4
hport=$(echo "$line" | sed -n 's/.* port \([0-9]*\).*/\1/p')
"$probe" sync 5.5 48.5 --server "http://127.0.0.1:$hport" --dir "$dir/sc" > "$dir/props" 2> "$dir/log" || fail "sync: $(cat "$dir/props" "$dir/log")"
grep -qx "update-count 4" "$dir/props" || fail "props: $(cat "$dir/props")"
grep -qx "tile-count 2" "$dir/props" || fail "props: $(cat "$dir/props")"
[ -f "$dir/sc/Objects/e000n40/e005n48/3040320.stg" ] || fail "objects missing"
[ -f "$dir/sc/Terrain/e000n40/e005n48/3040320.stg" ] || fail "terrain missing"
[ -f "$dir/sc/Airports/L/LFGA.threshold.xml" ] || fail "airports missing"
[ ! -e "$dir/sc/Objects/e010n40" ] || fail "other tile synced"
echo ok
