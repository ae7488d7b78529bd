#!/bin/bash
# Installs packages through pkgctl from archives made here with tar, xz and zip, served by
# python3's http.server on 127.0.0.1, each "md5" made by md5sum; checks what lands in the
# catalogue's folder, what the server was asked for and which delegate events came, in
# which order.
#
#   pkgctl_test.sh PKGCTL
set -u
PKGCTL=$1
T=$(mktemp -d /tmp/pkgctl-test.XXXXXX)
SERVER=
cleanup() {
    [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$T/out" ] && sed 's/^/  | /' "$T/out"; exit 1; }

ROOT=$T/root
CAT=$ROOT/cat
WWW=$T/www
SRC=$T/src
mkdir -p "$CAT" "$WWW"/m1 "$WWW"/m2 "$WWW"/m3 "$SRC"

# ---- The server: started first, its port read from its first line (no waiting on a clock)
mkfifo "$T/server.out"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WWW" >"$T/server.out" 2>"$T/server.log" &
SERVER=$!
exec 3<"$T/server.out"
read -r banner <&3 || fail "http.server did not start"
PORT=$(echo "$banner" | sed -n 's/.* port \([0-9]*\) .*/\1/p')
[ -n "$PORT" ] || fail "no port in: $banner"
URL=http://127.0.0.1:$PORT

# ---- Source trees and archives ---------------------------------------------------------
# tree NAME: a package folder with a set file, a model folder and a 1.5 MB binary file, so
# that an archive arrives in several chunks.
tree() {
    mkdir -p "$SRC/$1/Models" "$SRC/$1/Sounds/empty"
    echo "<PropertyList><sim><description>$1</description></sim></PropertyList>" >"$SRC/$1/$1-set.xml"
    echo "model of $1" >"$SRC/$1/Models/$1.ac"
    head -c 1500000 /dev/urandom >"$SRC/$1/Models/texture.bin"
}
md5() { md5sum "$1" | cut -d' ' -f1; }

for d in Gz Xz Zip A B Moved Nested Other Mirrored Upper; do tree $d; done
tar -czf "$WWW/gz.tar.gz" -C "$SRC" Gz
tar -cJf "$WWW/xz.tar.xz" -C "$SRC" Xz
(cd "$SRC" && zip -qr "$WWW/zip.zip" Zip)
tar -czf "$WWW/a.tar.gz" -C "$SRC" A
tar -czf "$WWW/b.tar.gz" -C "$SRC" B
tar -czf "$WWW/moved1.tar.gz" -C "$SRC" Moved
tar -czf "$WWW/moved2.tar.gz" -C "$SRC" Other          # top folder is not the package's dir
mkdir -p "$T/bundle/bundle-1.0" && cp -r "$SRC/Nested" "$T/bundle/bundle-1.0/"
echo "not part of the package" >"$T/bundle/README"
tar -czf "$WWW/nested.tar.gz" -C "$T/bundle" README bundle-1.0
tar -czf "$WWW/m3/mirrored.tar.gz" -C "$SRC" Mirrored
tar -czf "$WWW/upper.tar.gz" -C "$SRC" Upper
head -c 300000 /dev/urandom >"$WWW/garbage.bin"          # no archive of any kind
cp "$WWW/garbage.bin" "$WWW/m2/garbage.bin"
# A bomb: 64 MiB of zeros in some 64 KB, past what an archive of its size may write; and an
# archive cut short inside its data.
mkdir -p "$T/bomb/Bomb" && head -c 67108864 /dev/zero >"$T/bomb/Bomb/zeros"
tar -czf "$WWW/bomb.tar.gz" -C "$T/bomb" Bomb && rm -r "$T/bomb"
head -c 700000 "$WWW/gz.tar.gz" >"$WWW/cut.tar.gz"

UPPER=$(md5 "$WWW/upper.tar.gz" | tr a-f A-F)

# package ID DIR REVISION MD5 URL... : one catalogue entry
package() {
    local id=$1 dir=$2 rev=$3 sum=$4
    shift 4
    echo "  <package><id>$id</id><name>Package $id</name><dir>$dir</dir><revision>$rev</revision><md5>$sum</md5>"
    for u in "$@"; do echo "    <url>$u</url>"; done
    echo "  </package>"
}
catalog() { # extra entries on stdin
    { echo '<?xml version="1.0"?>'
      echo '<PropertyList><id>cat</id><version>1.0.*</version>'
      package gz Gz 3 "$(md5 "$WWW/gz.tar.gz")" "$URL/gz.tar.gz"
      package xz Xz 4 "$(md5 "$WWW/xz.tar.xz")" "$URL/xz.tar.xz"
      package zip Zip 5 "$(md5 "$WWW/zip.zip")" "$URL/zip.zip"
      package mirrors Mirrored 1 "$(md5 "$WWW/m3/mirrored.tar.gz")" "$URL/m1/mirrored.tar.gz" "$URL/m2/mirrored.tar.gz" \
          "$URL/m3/mirrored.tar.gz"
      package missing Missing 1 "$(md5 "$WWW/gz.tar.gz")" "$URL/m1/x.tar.gz" "$URL/m2/x.tar.gz" "$URL/m3/x.tar.gz"
      package upper Upper 1 "$UPPER" "$URL/upper.tar.gz"
      package nourl NoUrl 1 "$(md5 "$WWW/gz.tar.gz")"
      package garbage Garbage 1 "$(md5 "$WWW/garbage.bin")" "$URL/garbage.bin" "$URL/m2/garbage.bin"
      package b B 2 "$(md5 "$WWW/b.tar.gz")" "$URL/b.tar.gz"
      package bomb Bomb 1 "$(md5 "$WWW/bomb.tar.gz")" "$URL/bomb.tar.gz"
      package cut Cut 1 "$(md5 "$WWW/cut.tar.gz")" "$URL/cut.tar.gz"
      echo "  <package><id>a</id><name>A</name><dir>A</dir><revision>1</revision><md5>$(md5 "$WWW/a.tar.gz")</md5>"
      echo "    <url>$URL/a.tar.gz</url><depends><id>b</id><revision>2</revision></depends></package>"
      echo "  <package><id>c1</id><name>C1</name><dir>C1</dir><md5>$(md5 "$WWW/a.tar.gz")</md5><url>$URL/a.tar.gz</url>"
      echo "    <depends><id>c2</id></depends></package>"
      echo "  <package><id>c2</id><name>C2</name><dir>C2</dir><md5>$(md5 "$WWW/a.tar.gz")</md5><url>$URL/a.tar.gz</url>"
      echo "    <depends><id>cat.c1</id></depends></package>"
      echo "  <package><id>nested</id><name>N</name><dir>Nested</dir><revision>1</revision>"
      echo "    <md5>$(md5 "$WWW/nested.tar.gz")</md5><url>$URL/nested.tar.gz</url>"
      echo "    <archive-path>bundle-1.0/Nested</archive-path></package>"
      echo "  <package><id>huge</id><name>Huge</name><dir>Huge</dir><file-size-bytes>3221225472</file-size-bytes>"
      echo "    <md5>$(md5 "$WWW/gz.tar.gz")</md5></package>"
      cat
      echo '</PropertyList>'
    } >"$CAT/catalog.xml"
}
moved_entry() { package moved Moved "$1" "$(md5 "$WWW/$2")" "$URL/$2"; }
moved_entry 1 moved1.tar.gz | catalog

run() { "$PKGCTL" --root "$ROOT" --app-version 1.0.0 "$@" >"$T/out" 2>"$T/err"; }
events() { grep -v '^installProgress' "$T/out" | grep -v '^catalogRefreshed\|^availablePackagesChanged'; }
expect_events() { # expected lines on stdin
    events >"$T/events"
    diff "$T/events" - >/dev/null || { diff "$T/events" - ; fail "$1: events differ"; }
}
requests() { sed -n 's/.*"GET \([^ ]*\) HTTP.*/\1/p' "$T/server.log"; }
since() { requests | tail -n +$(($1 + 1)); }
count() { requests | wc -l; }
same_tree() { diff -r -x .revision "$SRC/$1" "$CAT/Aircraft/$1" >/dev/null || fail "$1 differs from its source"; }
no_leftovers() { ! ls "$CAT/Aircraft" | grep -q '^_extract_\|^_previous_' || fail "temporary folders left: $(ls "$CAT/Aircraft")"; }

# ---- Every archive kind installs, with growing progress ----------------------------------
for kind in gz:Gz:3 xz:Xz:4 zip:Zip:5; do
    IFS=: read -r id dir rev <<<"$kind"
    run install cat.$id || fail "install $id exited $?"
    expect_events "install $id" <<EOF
installStatusChanged cat.$id 2
installStarted cat.$id
installStatusChanged cat.$id 2
installFinished cat.$id 0
installStatusChanged cat.$id 0
EOF
    same_tree "$dir"
    printf '%s\n' "$rev" | cmp -s - "$CAT/Aircraft/$dir/.revision" || fail "$dir/.revision is not '$rev\\n'"
    no_leftovers
    awk -v id="cat.$id" '$1 == "installProgress" && $2 == id { if ($3 <= last) bad = 1; last = $3; n++; total = $4 }
        END { exit !(n >= 2 && !bad && last == total) }' "$T/out" || fail "progress of $id does not grow to its total"
done

# ---- Mirrors: two of three answer 404 -----------------------------------------------------
declare -A orders
for seed in 1 2 3 4 5 6 1; do
    before=$(count)
    run --seed $seed install cat.mirrors || fail "mirrors (seed $seed) exited $?"
    expect_events "mirrors seed $seed" <<EOF
installStatusChanged cat.mirrors 2
installStarted cat.mirrors
installStatusChanged cat.mirrors 2
installFinished cat.mirrors 0
installStatusChanged cat.mirrors 0
EOF
    order=$(since "$before" | sed 's,/\(m[123]\)/.*,\1,' | tr '\n' ' ')
    [ "$(since "$before" | sort | uniq -d)" = "" ] || fail "seed $seed tried a mirror twice: $order"
    [ "$(since "$before" | tail -1)" = /m3/mirrored.tar.gz ] || fail "seed $seed did not end on the live mirror: $order"
    if [ -n "${orders[$seed]:-}" ]; then
        [ "${orders[$seed]}" = "$order" ] || fail "seed $seed gave '${orders[$seed]}' then '$order'"
    fi
    orders[$seed]=$order
    same_tree Mirrored
    run uninstall cat.mirrors || fail "uninstall mirrors"
    grep -qx 'packageUninstalled cat.mirrors' "$T/out" || fail "uninstall mirrors not announced"
    [ ! -e "$CAT/Aircraft/Mirrored" ] || fail "Mirrored still there"
done
[ "$(printf '%s\n' "${orders[@]}" | sort -u | wc -l)" -ge 2 ] || fail "every seed tried the mirrors in one order"

before=$(count)
run install cat.missing
grep -qx 'installFinished cat.missing 8' "$T/out" || fail "three 404 mirrors do not give 8"
[ "$(since "$before" | sort -u | wc -l)" = 3 ] && [ "$(since "$before" | wc -l)" = 3 ] || fail "404 mirrors not tried once each"

run install cat.upper
grep -qx 'installFinished cat.upper 3' "$T/out" || fail "an upper-case md5 does not give 3"

run install cat.nourl
grep -qx 'installFinished cat.nourl 4' "$T/out" || fail "a package without url does not give 4"

before=$(count)
run install cat.garbage
grep -qx 'installFinished cat.garbage 5' "$T/out" || fail "an archive the extractor refuses does not give 5"
[ "$(since "$before" | wc -l)" = 1 ] || fail "an extraction failure was retried: $(since "$before")"
[ ! -e "$CAT/Aircraft/Garbage" ] && no_leftovers
for id in bomb cut; do
    run install cat.$id
    grep -qx "installFinished cat.$id 5" "$T/out" || fail "an archive that is a bomb or cut short does not give 5 ($id)"
done
[ ! -e "$CAT/Aircraft/Bomb" ] && [ "$(du -sk "$CAT" | cut -f1)" -lt 65536 ] && no_leftovers || fail "the bomb left files"

# ---- An update whose archive holds the wrong folder keeps the earlier install ------------
run install cat.moved && same_tree Moved || fail "first install of moved"
moved_entry 2 moved2.tar.gz | catalog
run install cat.moved
grep -qx 'installFinished cat.moved 6' "$T/out" || fail "the wrong top folder does not give 6"
same_tree Moved
printf '1\n' | cmp -s - "$CAT/Aircraft/Moved/.revision" || fail "the earlier install lost its revision"
no_leftovers
# A run that ended between moving the old install aside and moving the new one in: the next
# install brings the old one back, whatever becomes of its own archive.
mv "$CAT/Aircraft/Moved" "$CAT/Aircraft/_previous_Moved"
run install cat.moved
grep -qx 'installFinished cat.moved 6' "$T/out" || fail "the wrong top folder does not give 6 (second time)"
same_tree Moved
no_leftovers
moved_entry 3 moved1.tar.gz | catalog
run install cat.moved || fail "update of moved"
same_tree Moved
printf '3\n' | cmp -s - "$CAT/Aircraft/Moved/.revision" || fail "the update did not write its revision"
no_leftovers

run install cat.nested || fail "archive-path install"
same_tree Nested
[ ! -e "$CAT/Aircraft/README" ] && no_leftovers

# ---- The queue: dependencies first; cancelling -------------------------------------------
before=$(count)
run install cat.a || fail "install a exited $?"
head -4 "$T/out" | diff - <(printf '%s\n' "installStatusChanged cat.b 2" "installStarted cat.b" \
    "installStatusChanged cat.b 2" "installStatusChanged cat.a 2") >/dev/null || fail "queue order"
grep -qx 'installFinished cat.b 0' "$T/out" && grep -qx 'installFinished cat.a 0' "$T/out" || fail "a or b failed"
[ "$(since "$before" | tr '\n' ' ')" = "/b.tar.gz /a.tar.gz " ] || fail "b's archive not fetched before a's"
same_tree A && same_tree B

run uninstall cat.a uninstall cat.b || fail "uninstall a and b"
run install cat.a cancel cat.a
grep -qx 'installStatusChanged cat.a 12' "$T/out" || fail "cancelling a waiting install does not give 12"
grep -qx 'installFinished cat.b 0' "$T/out" || fail "b did not install while a was cancelled"
[ ! -e "$CAT/Aircraft/A" ] && [ -d "$CAT/Aircraft/B" ] || fail "a cancelled, b installed: $(ls "$CAT/Aircraft")"

run uninstall cat.gz
run install cat.gz cancel cat.gz
grep -qx 'installFinished cat.gz 12' "$T/out" || fail "a cancelled first install does not give 12"
grep -qx 'packageUninstalled cat.gz' "$T/out" || fail "a cancelled first install is not uninstalled"
[ ! -e "$CAT/Aircraft/Gz" ] && no_leftovers

run install cat.c1 && fail "a dependency cycle was accepted"
grep -q '^error: .*dependency cycle' "$T/out" || fail "no message for the dependency cycle"
! grep -q '^installStarted' "$T/out" || fail "a package of a cycle started"

# ---- Listing -------------------------------------------------------------------------------
run list || fail "list"
grep -q '^  cat.huge revision 0 size 3221225472 ' "$T/out" || fail "3 GiB size not listed as such"
grep -q '^catalog cat status 0 enabled' "$T/out" || fail "catalogue not listed"

printf '<PropertyList><installed type="bool">true</installed></PropertyList>\n' >"$T/installed.xml"
run filter "$T/installed.xml" || fail "filter"
[ "$(grep '^match ' "$T/out" | sort | tr '\n' ' ')" = "match cat.b match cat.moved match cat.nested match cat.xz match cat.zip " ] ||
    fail "installed packages: $(grep '^match ' "$T/out" | tr '\n' ' ')"

# ---- Removing the catalogue ----------------------------------------------------------------
run remove cat || fail "remove"
grep -qx availablePackagesChanged "$T/out" || fail "removal not announced"
[ ! -e "$CAT" ] && [ "$(cat "$ROOT/RemovedCatalogs")" = cat ] || fail "catalogue folder or RemovedCatalogs"
run list && [ "$(grep -c '^catalog ' "$T/out")" = 0 ] || fail "a removed catalogue is still listed"

echo "pkgctl installs: all checks passed"
