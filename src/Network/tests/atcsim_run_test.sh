#!/bin/sh
# The simulator driven by a cockpit board: a folder of driver files stands for the board,
# the first option field leaves the pedals in use, and the input side's entries come from
# the file the option names. After the run the board's lock byte has been given back (0)
# and the meter and radio display images have been written whole.
set -eu
vanesim="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/driver/board0" "$dir/driver/board1"
cd "$dir"
printf '\001' > driver/board0/lock
printf '\001' > driver/board1/lock
head -c 64 /dev/zero > driver/board0/analog_in
head -c 32 /dev/zero > driver/board0/radios
head -c 16 /dev/zero > driver/board0/switches
: > driver/board0/analog_out
cat > input0.xml <<'XML'
<?xml version="1.0"?>
<PropertyList><analog-in><channel n="0"><type>flight</type><prop>/controls/flight/elevator</prop>
<center>512</center></channel></analog-in></PropertyList>
XML
HOME="$dir/home" AV_HOME="$dir/home/av" "$vanesim" --disable-gui --prop:/input/atcsim/driver-root="$dir/driver" \
    --atcsim=pedals,"$dir/input0.xml",,output0, --max-frames=20 > run.log 2>&1
grep -q "Done initializing ATC hardware." run.log
[ "$(od -An -tx1 driver/board0/lock | tr -d ' ')" = "00" ]
[ "$(od -An -tx1 driver/board1/lock | tr -d ' ')" = "01" ]
[ "$(wc -c < driver/board0/analog_out)" -eq 64 ]
[ "$(wc -c < driver/board0/radios)" -eq 48 ]
if grep -q "undefined symbol: atcsim" run.log; then exit 1; fi
echo ok
