#!/bin/bash
# Adds and refreshes catalogues and fetches thumbnails through pkgctl from python3's
# http.server on 127.0.0.1; checks the stored files against the served ones (cmp, sha1sum)
# and counts what the server was asked for.
#
#   pkgctl_download_test.sh PKGCTL
set -u
PKGCTL=$1
T=$(mktemp -d /tmp/pkgctl-download.XXXXXX)
SERVER=
cleanup() {
    [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$T/out" ] && sed 's/^/  | /' "$T/out"; exit 1; }

ROOT=$T/root
WWW=$T/www
mkdir -p "$WWW/c1" "$WWW/t"

mkfifo "$T/server.out"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WWW" >"$T/server.out" 2>"$T/server.log" &
SERVER=$!
exec 3<"$T/server.out"
read -r banner <&3 || fail "http.server did not start"
PORT=$(echo "$banner" | sed -n 's/.* port \([0-9]*\) .*/\1/p')
[ -n "$PORT" ] || fail "no port in: $banner"
URL=http://127.0.0.1:$PORT

run() { "$PKGCTL" --root "$ROOT" --app-version 1.2.7 "$@" >"$T/out" 2>"$T/err"; }
gets() { grep -c "\"GET $1 HTTP" "$T/server.log"; }

cat >"$WWW/c1/catalog.xml" <<EOF
<?xml version="1.0"?>
<PropertyList>
  <id>c1</id>
  <version>1.2.*</version>
  <package><id>petrel</id><name>Petrel Trainer</name><dir>Petrel</dir><revision>2</revision></package>
</PropertyList>
EOF

# ---- Adding a catalogue -------------------------------------------------------------------
run add "$URL/c1/catalog.xml" || fail "add exited $?"
grep -qx "add $URL/c1/catalog.xml status 11" "$T/out" || fail "add did not report 11"
cmp -s "$WWW/c1/catalog.xml" "$ROOT/c1/catalog.xml" || fail "the stored catalogue differs from the served one"
stamp=$(cat "$ROOT/c1/.timestamp")
[[ $stamp =~ ^[0-9]+$ ]] || fail ".timestamp is not decimal: $stamp"
[ $(( $(date +%s) - stamp )) -le 5 ] && [ $(( stamp - $(date +%s) )) -le 5 ] || fail ".timestamp $stamp is not now"
run list && grep -q '^  c1.petrel revision 2 ' "$T/out" || fail "the added catalogue is not listed"

# ---- Refreshing: fresh catalogues wait, --force fetches them ------------------------------
run refresh || fail "refresh exited $?"
[ "$(gets /c1/catalog.xml)" = 1 ] || fail "a fresh catalogue was fetched again"
grep -qx 'catalogRefreshed - 11' "$T/out" || fail "an idle refresh did not say it ended"
run refresh --force || fail "refresh --force exited $?"
[ "$(gets /c1/catalog.xml)" = 2 ] || fail "refresh --force did not fetch the catalogue"
grep -qx 'catalogRefreshed c1 11' "$T/out" || fail "the forced refresh did not report 11"

# A body that is no property list keeps what was stored.
cp "$ROOT/c1/catalog.xml" "$T/kept.xml"
echo "this is not a property list" >"$WWW/c1/catalog.xml"
run refresh --force
grep -qx 'catalogRefreshed c1 5' "$T/out" || fail "a broken catalogue did not give 5"
cmp -s "$T/kept.xml" "$ROOT/c1/catalog.xml" || fail "a broken download replaced the stored catalogue"
run list && grep -q '^  c1.petrel ' "$T/out" || fail "a broken download lost the packages"

# ---- Thumbnails ----------------------------------------------------------------------------
head -c 5000 /dev/urandom >"$WWW/t/plane1.png"
THUMB=$URL/t/plane1.png
FILE=$ROOT/ThumbnailCache/$(printf %s "$THUMB" | sha1sum | cut -d' ' -f1).png
run thumb "$THUMB" || fail "thumb exited $?"
grep -qx "thumbnail $THUMB 5000 bytes" "$T/out" || fail "the thumbnail was not delivered"
cmp -s "$WWW/t/plane1.png" "$FILE" || fail "the cached thumbnail differs from the served one"
run thumb "$THUMB" || fail "second thumb exited $?"
grep -qx "thumbnail $THUMB 5000 bytes" "$T/out" || fail "the cached thumbnail was not delivered"
[ "$(gets /t/plane1.png)" = 1 ] || fail "a thumbnail younger than seven days was fetched again"
touch -d "@$(( $(date +%s) - 604801 ))" "$FILE"
run thumb "$THUMB" || fail "third thumb exited $?"
[ "$(gets /t/plane1.png)" = 2 ] || fail "a thumbnail older than seven days was not fetched again"

run thumb "file://$WWW/t/plane1.png"
! grep -q '^thumbnail ' "$T/out" || fail "a file:// thumbnail was delivered"
[ "$(ls "$ROOT/ThumbnailCache" | wc -l)" = 1 ] || fail "the cache holds more than one file: $(ls "$ROOT/ThumbnailCache")"

echo "pkgctl downloads: all checks passed"
