#!/bin/sh
# korvat-flash.exe --capture under Wine records a whole upgrade against its
# simulated FTD2XX.dll (115200 baud, so that the run is short), and the Linux
# build replays that capture through its replay D2XX library: the Windows
# program's calls are the Linux program's, and the capture written on
# Windows reads on Linux.
# Usage: capture-replays.sh WINE-RUN FLASH.EXE CAPTURE-REPLAY REPLAY-LIBRARY-FOLDER
set -eu
winerun=$1 exe=$2 replay=$3 library=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

printf 'baud = 115200\n' >"$scratch/scenario"
status=0
KORVAT_SIM_SCENARIO=Z:$scratch/scenario \
  "$winerun" "$exe" --simulate --fast -q --capture "Z:$scratch/windows.capture" \
  >"$scratch/flash.out" 2>"$scratch/flash.err" || status=$?
if [ "$status" -ne 0 ]; then
  echo "capture-replays: korvat-flash.exe: exit status $status" >&2
  cat "$scratch/flash.out" "$scratch/flash.err" >&2
  exit 1
fi
head -n 9 "$scratch/windows.capture"
LD_LIBRARY_PATH=$library "$replay" "$scratch/windows.capture"
