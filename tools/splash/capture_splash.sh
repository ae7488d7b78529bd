#!/bin/sh
# Captures the default splash picture (data/Textures/Splash1.png): petrel on CYVR's runway in
# the chase view at noon, drawn by the simulator on a private X server and taken with
# ImageMagick's import. Needs the converted terrain (make scenery) and a built vanesim.
#   tools/splash/capture_splash.sh path/to/vanesim [out.png]
set -e
vanesim=$1
out=${2:-data/Textures/Splash1.png}
display=:${CAPTURE_DISPLAY:-77}
home=$(mktemp -d)
log=$home/run.log
Xvfb "$display" -screen 0 1280x720x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$home"' EXIT
sleep 1
DISPLAY=$display AV_HOME=$home/av ASAN_OPTIONS=detect_leaks=0 "$vanesim" --geometry=1280x720 \
    --airport=CYVR --timeofday=noon --prop:/sim/current-view/view-number=1 --prop:/sim/startup/splash-screen=false \
    --max-frames=100000 --log-level=info >"$log" 2>&1 &
sim=$!
# The scene is up once the splash has faded; a few seconds more let the tiles and the
# chase view's damping settle.
until grep -q "Splash screen faded out" "$log"; do
    kill -0 $sim 2>/dev/null || { cat "$log"; exit 1; }
    sleep 1
done
sleep 8
DISPLAY=$display import -window root "$home/screen.png"
convert "$home/screen.png" -alpha off -depth 8 -strip "$out"
kill $sim
wait $sim || true
echo "captured $out"
