#!/bin/sh
# korvat-flash.exe with a log, trace, capture, slots or HEX file named after
# a device (aux.sqlite, com1.txt, CON.sqlite): Windows opens the device, in
# whatever folder, so the run hung, waited for the keyboard or wrote its
# trace nowhere. Each must be refused at once, exit status 2, with nothing
# written and no device touched.
# Usage: device-names.sh WINE-RUN FLASH.EXE
set -eu
winerun=$1 exe=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="Z:$scratch"
failed=0
check() {
  status=0
  timeout 60 "$winerun" "$exe" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
  if [ "$status" -ne 2 ] || ! grep -q "Windows keeps the name" "$scratch/err"; then
    echo "device-names: $* -> exit status $status" >&2
    cat "$scratch/out" "$scratch/err" >&2
    failed=1
  fi
}
check --simulate --all --fast --log "$folder/aux.sqlite"
check --simulate --all --fast --log "$folder\\com1.sqlite"
check --simulate --all --fast --log "$folder/CON.sqlite"
check --simulate --fast --trace "$folder/com1.txt"
check --simulate --fast --capture "$folder/nul.capture"
check station --simulate --slots "$folder/lpt1.slots"
check info --hex "$folder/prn.hex"
left=$(find "$scratch" -mindepth 1 ! -name out ! -name err | wc -l)
if [ "$left" -ne 0 ]; then
  echo "device-names: files were made: $(ls "$scratch")" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "every device name refused"
exit "$failed"
