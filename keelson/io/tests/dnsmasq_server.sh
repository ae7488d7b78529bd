# dnsmasq on 127.0.0.1 for the shell tests of DNS lookups (sourced).
#
#   start_dnsmasq DIR OPTION...
#
# Starts dnsmasq on a free port with only the records its options give ("--srv-host=...",
# "--naptr-record=..."), no upstream server and no hosts file, and returns once it says it
# has started; $dnsmasq_port and $dnsmasq_pid name it. A free port can be taken by a test
# running beside this one before dnsmasq binds it: a server that ends without starting is
# started again on another port. Fails when five tries did not start it.
start_dnsmasq() {
    _dnsmasq_dir=$1
    shift
    for _dnsmasq_attempt in 1 2 3 4 5; do
        dnsmasq_port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        rm -f "$_dnsmasq_dir/dnsmasq.fifo"
        mkfifo "$_dnsmasq_dir/dnsmasq.fifo"
        dnsmasq -d --conf-file=/dev/null --port="$dnsmasq_port" --listen-address=127.0.0.1 --bind-interfaces \
            --no-resolv --no-hosts "$@" > "$_dnsmasq_dir/dnsmasq.fifo" 2>&1 &
        dnsmasq_pid=$!
        exec 3< "$_dnsmasq_dir/dnsmasq.fifo"
        while read -r _dnsmasq_line <&3; do
            case "$_dnsmasq_line" in
            *started*)
                # Its later messages are read away, so that it never waits on a full pipe.
                cat <&3 > /dev/null &
                return 0
                ;;
            esac
        done
        wait $dnsmasq_pid 2>/dev/null || true
        exec 3<&-
    done
    return 1
}
