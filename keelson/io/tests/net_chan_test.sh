#!/bin/sh
# net-probe's socket and serial channels against netcat, a Python UDP receiver and a socat
# pseudo-terminal pair, all on 127.0.0.1 and in a folder of the test's own.
set -eu
probe="$1"
dir=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill $p 2>/dev/null || true; done; rm -rf "$dir"' EXIT

# A TCP server channel prints what a client sends, and logs where it came from.
mkfifo "$dir/tcp"
"$probe" chan socket in,,0,tcp --lines 2 > "$dir/tcp" 2> "$dir/tcp.log" &
pids="$pids $!"
exec 3< "$dir/tcp"
read -r line <&3
port=${line#port }
printf 'a\nb\n' | nc -q1 127.0.0.1 "$port"
read -r first <&3
read -r second <&3
[ "$first" = a ] && [ "$second" = b ]
wait $!  # the probe ends after its two lines
grep -q "Accepted connection from 127.0.0.1:[0-9]" "$dir/tcp.log"
exec 3<&-

# UDP datagrams reach a Python receiver byte for byte, one per line written.
mkfifo "$dir/udp"
python3 -u -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
for _ in range(2):
    print(repr(s.recv(2048)), flush=True)
' > "$dir/udp" &
pids="$pids $!"
exec 4< "$dir/udp"
read -r udpport <&4
printf 'first datagram\n\001\002\377 binary\n' | "$probe" chan socket out,127.0.0.1,"$udpport",udp --lines 0 > /dev/null &
sender=$!
pids="$pids $sender"
read -r d1 <&4
read -r d2 <&4
[ "$d1" = "b'first datagram\\n'" ]
[ "$d2" = "b'\\x01\\x02\\xff binary\\n'" ]
kill $sender
exec 4<&-

# A serial channel on one end of a pseudo-terminal pair: the line settings it made, and a
# sentence written on the other end comes back whole.
mkfifo "$dir/socat.err"
socat -d -d pty,raw,echo=0,link="$dir/ttyA" pty,raw,echo=0,link="$dir/ttyB" 2> "$dir/socat.err" &
pids="$pids $!"
exec 5< "$dir/socat.err"
while read -r msg <&5; do
  case "$msg" in *"starting data transfer loop"*) break ;; esac
done
mkfifo "$dir/serial"
"$probe" chan serial in,"$dir/ttyA",4800 --lines 1 > "$dir/serial" &
serialprobe=$!
pids="$pids $serialprobe"
exec 6< "$dir/serial"
read -r opened <&6
[ "$opened" = "opened $dir/ttyA" ]
settings=$(stty -F "$dir/ttyA" -a)
echo "$settings" | grep -q "speed 4800 baud"
echo "$settings" | tr ' ;' '\n\n' | grep -qx ixon
echo "$settings" | tr ' ;' '\n\n' | grep -qx ixoff
echo "$settings" | tr ' ;' '\n\n' | grep -qx -- -crtscts
sentence='$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47'
printf '%s\r\n' "$sentence" > "$dir/ttyB"
read -r got <&6
[ "$got" = "$(printf '%s\r' "$sentence")" ]
wait $serialprobe
exec 6<&- 5<&-
echo ok
