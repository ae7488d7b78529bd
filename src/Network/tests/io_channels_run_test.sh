#!/bin/sh
# The simulator with channel options: a CSV file channel writes a header and records into the
# export folder, and a channel told to end the simulator when its writes fail does so with
# status 1, after writing the autosave file.
set -eu
vanesim="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/home"
cd "$dir"
HOME="$dir/home" AV_HOME="$dir/home/av" "$vanesim" --disable-gui --generic=file,out,10,flight.csv,csv-position --max-frames=20 > run.log 2>&1
# A relative name is a file of the user-data folder's Export, never of the current folder.
[ ! -e flight.csv ]
csv="$dir/home/av/Export/flight.csv"
head -1 "$csv" | grep -qx 'latitude-deg,longitude-deg,altitude-ft,heading-deg,airspeed-kt,vertical-speed-fpm'
[ "$(wc -l < "$csv")" -ge 2 ]
status=0
HOME="$dir/home" AV_HOME="$dir/home/av" "$vanesim" --disable-gui --generic=file,out,10,/dev/full,csv-position,repeat,1 --max-frames=600 > full.log 2>&1 || status=$?
[ "$status" -eq 1 ]
grep -q "Error writing data." full.log
[ -n "$(find "$dir/home" -name 'autosave*.xml')" ]
echo ok
