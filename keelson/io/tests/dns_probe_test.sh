#!/bin/sh
# net-probe dns against dnsmasq on 127.0.0.1 and a free port: records come out in the
# client's order (SRV by priority then weight, NAPTR by order then preference).
set -eu
probe="$1"
dir=$(mktemp -d)
trap 'kill ${dnsmasq_pid:-} 2>/dev/null || true; rm -rf "$dir"' EXIT
. "$(dirname "$0")/dnsmasq_server.sh"
start_dnsmasq "$dir" \
    --srv-host=_x._tcp.ex.test,a.test,80,10,5 --srv-host=_x._tcp.ex.test,b.test,81,0,1 \
    --srv-host=_x._tcp.ex.test,c.test,82,10,60 \
    --naptr-record=n.test,20,5,U,E2U+sip,,a.test --naptr-record=n.test,10,60,U,E2U+sip,,b.test \
    --naptr-record=n.test,10,50,S,E2U+web,,c.test \
    --txt-record=t.test,k=v=w --txt-record=t.test,x --txt-record=t.test,e= || { echo "dnsmasq did not start"; exit 1; }
port=$dnsmasq_port

srv=$("$probe" dns srv _x._tcp.ex.test --server "127.0.0.1:$port" | awk '{print $2 "," $3 "," $4}' | tr '\n' ' ')
[ "$srv" = "0,1,81 10,60,82 10,5,80 " ] || { echo "srv: $srv"; exit 1; }
naptr=$("$probe" dns naptr n.test --server "127.0.0.1:$port" | awk '{print $2 "," $3}' | tr '\n' ' ')
[ "$naptr" = "10,50 10,60 20,5 " ] || { echo "naptr: $naptr"; exit 1; }
txt=$("$probe" dns txt t.test --server "127.0.0.1:$port")
[ "$(echo "$txt" | grep -c '^txt ')" = 3 ] || { echo "txt: $txt"; exit 1; }
echo "$txt" | grep -qx 'attribute k=v=w'
echo "$txt" | grep -qx 'attribute e='
! "$probe" dns srv x.test --server not-an-address > /dev/null 2>&1
