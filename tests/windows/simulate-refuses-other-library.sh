#!/bin/sh
# korvat-flash.exe --simulate with another FTD2XX.dll beside the program (the
# application's folder comes first in the DLL search): the program must see
# that the library it loaded is not the one in sim\, name both, send nothing
# and exit 3.
# Usage: simulate-refuses-other-library.sh WINE-RUN FLASH.EXE SIMULATED.DLL OTHER.DLL
set -eu
winerun=$1 exe=$2 simulated=$3 other=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/sim"
cp "$exe" "$scratch/korvat-flash.exe"
cp "$simulated" "$scratch/sim/FTD2XX.dll"
cp "$other" "$scratch/FTD2XX.dll"
status=0
"$winerun" "$scratch/korvat-flash.exe" --simulate --fast >"$scratch/out" 2>"$scratch/err" || status=$?
if [ "$status" -ne 3 ] || ! grep -qi "ftd2xx.dll, which is not the simulated one: that must be FTD2XX.dll in .*sim" "$scratch/err" ||
   grep -q "Programming" "$scratch/out"; then
  echo "simulate-refuses-other-library: exit status $status" >&2
  cat "$scratch/out" "$scratch/err" >&2
  exit 1
fi
echo "refused: $(tr -d '\r' <"$scratch/err")"
