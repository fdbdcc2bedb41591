#!/bin/sh
# Runs a Windows program under Wine on a display of its own: starts Xvfb on
# a free display, gives the program a Wine prefix of its own (its desktop
# process must start on that display; the shared prefix's runs headless),
# lets Wine draw the window frames (there is no window manager), and turns
# the BMP screenshots the program writes into PNG.
# Usage: with-xvfb.sh WINEPREFIX SHOT-DIR -- WINE-RUN PROGRAM [ARGS...]
#        with-xvfb.sh WINEPREFIX SHOT-DIR --command WINE-RUN COMMAND [ARGS...]
# The second form runs COMMAND (a script that starts programs through
# WINE-RUN itself) on the display, in the prefix.
set -eu
prefix=$(realpath -m "$1") shots=$(realpath -m "$2")
shift 2
command_only=false
case "$1" in
--) shift ;;
--command) command_only=true; shift ;;
esac
wine_run=$1
for tool in Xvfb; do
  command -v "$tool" >/dev/null || { echo "with-xvfb: $tool is missing (scripts/setup windows)" >&2; exit 1; }
done
scratch=$(mktemp -d)
export KORVAT_WINEPREFIX="$prefix" WINEPREFIX="$prefix"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
cleanup() {
  "$wine_run" --server -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$scratch/display" ] && break
  sleep 0.05
done
display=$(head -n 1 "$scratch/display")
[ -n "$display" ] || { echo "with-xvfb: Xvfb did not start: $(cat "$scratch/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$display"
# A server left from an earlier run would keep its desktop on a gone display.
"$wine_run" --server -k 2>/dev/null || true
"$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 ||
  echo "with-xvfb: could not let Wine draw the frames; screenshots will lack them" >&2
mkdir -p "$shots"
rm -f "$shots"/*.bmp "$shots"/*.png
# Z: is Wine's name for the Linux root.
export KORVAT_SHOT_FOLDER="Z:$shots"
status=0
$command_only && shift
"$@" || status=$?
if command -v convert >/dev/null; then
  for bmp in "$shots"/*.bmp; do
    [ -e "$bmp" ] || continue
    convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
  done
fi
exit $status
