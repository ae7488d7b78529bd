#!/bin/sh
# A gzip bomb (1 GiB of zeros in one entry) stops at the extraction limit with an error,
# and the extracting process stays small. Without a limit of its own the default one
# follows the archive's size: the bomb of about a megabyte stops far below its gigabyte.
set -eu
probe="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
truncate -s 1G zeros
tar --format=ustar -cf - zeros | gzip -9 > bomb.tgz
rm zeros
status=0
/usr/bin/time -f '%M' -o rss "$probe" untar bomb.tgz out --chunk 65536 --limit 67108864 > result || status=$?
[ "$status" -ne 0 ]
grep -qx 'state 12' result
grep -qx 'error true' result
[ ! -e out/zeros ]
rss=$(tail -n 1 rss)
echo "peak resident KiB: $rss"
[ "$rss" -lt 102400 ]

status=0
"$probe" untar bomb.tgz default --chunk 65536 > result || status=$?
cat result
[ "$status" -ne 0 ]
grep -qx 'state 12' result
bytes=$(sed -n 's/^bytes //p' result)
size=$(stat -c %s bomb.tgz)
[ "$bytes" -le $((size * 64)) ] || [ "$bytes" -le $((16 << 20)) ]
[ ! -e default/zeros ]
