#!/bin/sh
# net-probe against sha1sum and python's file server on 127.0.0.1.
set -eu
probe="$1"
dir=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$dir"' EXIT
printf 'abc' > "$dir/abc"
[ "$("$probe" sha1 "$dir/abc")" = "$(sha1sum < "$dir/abc" | cut -d' ' -f1)" ]
printf '0123456789' > "$dir/ten"
[ "$("$probe" read "$dir/ten" --repeat 2 --chunk 4 | tr '\n' ' ')" = "4 4 2 4 4 2 0 eof true " ]
mkfifo "$dir/fifo"
python3 -u -m http.server --bind 127.0.0.1 --directory "$dir" 0 > "$dir/fifo" 2>/dev/null &
server=$!
exec 3< "$dir/fifo"
read -r line <&3  # "Serving HTTP on 127.0.0.1 port N (...) ..."
port=$(echo "$line" | sed -n 's/.* port \([0-9]*\).*/\1/p')
out=$("$probe" get "http://127.0.0.1:$port/abc")
echo "$out" | grep -qx 'status 200'
echo "$out" | grep -qx 'version 2'
echo "$out" | grep -qx 'content-length: 3'
