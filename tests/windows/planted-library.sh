#!/bin/sh
# A stranger's FTD2XX.dll in the current folder and in a folder on PATH, and
# none beside the programs or in System32: no command of korvat-flash.exe
# and not the window may load it. The planted library leaves a mark beside
# itself when its start-up code runs; no mark may appear. A control run of a
# plain LoadLibraryA first shows that each planted copy is where the
# system's default search would find it.
# Usage: planted-library.sh WINE-RUN FLASH.EXE WINDOW.EXE PLANTED.DLL PROBE.EXE
set -eu
winerun=$(realpath "$1") flash=$2 window=$3 planted=$4 probe=$5
scratch=$(mktemp -d)
window_pid=""
station_pid=""
cleanup() {
  for pid in $window_pid $station_pid; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "planted-library: $*" >&2
  for file in "$scratch"/*.err; do
    [ -f "$file" ] && { echo "--- $file" >&2; tr -d '\r' <"$file" >&2; }
  done
  exit 1
}

# The programs in a folder of their own: nothing named FTD2XX.dll beside them.
mkdir "$scratch/bin" "$scratch/current" "$scratch/on-path" "$scratch/elsewhere"
cp "$flash" "$scratch/bin/korvat-flash.exe"
cp "$window" "$scratch/bin/korvat-firmware.exe"
cp "$probe" "$scratch/bin/probe.exe"
cp "$planted" "$scratch/current/FTD2XX.dll"
cp "$planted" "$scratch/on-path/FTD2XX.dll"
system32=${WINEPREFIX:-$HOME/.wine}/drive_c/windows/system32
if [ -n "$(find "$system32" -maxdepth 1 -iname ftd2xx.dll 2>/dev/null)" ]; then
  fail "System32 holds an FTD2XX.dll, which every search takes before a planted one"
fi
# Wine takes a Windows program's PATH from the registry, with WINEPATH's
# folders added.
export WINEPATH="Z:$(echo "$scratch/on-path" | tr / '\\')"
export KORVAT_SIM_SCENARIO=""

marks() {
  cat "$scratch/current/planted-library-ran" "$scratch/on-path/planted-library-ran" 2>/dev/null || true
}

# run NAME EXPECTED-STATUS PROGRAM ARGS...: from the current folder that
# holds the planted library.
run() {
  name=$1 expected=$2 program=$3
  shift 3
  status=0
  (cd "$scratch/current" && "$winerun" "$scratch/bin/$program" "$@") \
    >"$scratch/$name.out" 2>"$scratch/$name.err" </dev/null || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, not $expected"
  [ -z "$(marks)" ] || fail "$name loaded the planted library: $(marks)"
}

# The control: the default search finds the copy in the current folder, and
# from another folder the one on PATH.
(cd "$scratch/current" && "$winerun" "$scratch/bin/probe.exe") ||
  fail "the control found no library in the current folder"
[ -s "$scratch/current/planted-library-ran" ] || fail "the control left no mark in the current folder"
rm -f "$scratch/current/planted-library-ran"
(cd "$scratch/elsewhere" && "$winerun" "$scratch/bin/probe.exe") ||
  fail "the control found no library on PATH"
[ -s "$scratch/on-path/planted-library-ran" ] || fail "the control left no mark in the PATH folder"
rm -f "$scratch/on-path/planted-library-ran"

log="Z:$scratch/station.sqlite"
run list 0 korvat-flash.exe list
run usb 3 korvat-flash.exe --fast
run all 3 korvat-flash.exe --all --fast --log "$log"
run port-auto 3 korvat-flash.exe --port auto --fast
run all-port 3 korvat-flash.exe --all --port COM5 --fast --log "$log"

# The station and the window look for devices again and again (the window
# once a second): a few seconds of each, then they are stopped.
(cd "$scratch/current" && exec "$winerun" "$scratch/bin/korvat-flash.exe" station --log "$log") \
  >"$scratch/station.out" 2>"$scratch/station.err" </dev/null &
station_pid=$!
(cd "$scratch/current" && exec "$winerun" "$scratch/bin/korvat-firmware.exe") \
  >"$scratch/window.out" 2>"$scratch/window.err" </dev/null &
window_pid=$!
sleep 6
kill -0 "$window_pid" 2>/dev/null || fail "the window ended early (no display?)"
kill -0 "$station_pid" 2>/dev/null || fail "the station ended early"
kill -INT "$station_pid"
kill -TERM "$window_pid"
wait "$station_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
station_pid="" window_pid=""
grep -q . "$scratch/station.err" || fail "the station said nothing"
[ -z "$(marks)" ] || fail "the station or the window loaded the planted library: $(marks)"
echo "planted-library: no command loaded the planted FTD2XX.dll"
