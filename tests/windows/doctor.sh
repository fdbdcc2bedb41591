#!/bin/sh
# korvat-flash.exe doctor under Wine: with the simulated FTD2XX.dll beside
# the program (found, where, its versions, the device's D2XX driver, its
# EEPROM through FT_EE_Read, what the library does not export said as
# such), as JSON, and with no FTD2XX.dll at all (exit status 1).
# Usage: doctor.sh WINE-RUN FLASH.EXE SIMULATED.DLL
set -eu
winerun=$1 exe=$2 simulated=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$exe" "$scratch/korvat-flash.exe"
fail() {
  echo "doctor: $1" >&2
  cat "$scratch/out" >&2
  exit 1
}

cp "$simulated" "$scratch/FTD2XX.dll"
status=0
"$winerun" "$scratch/korvat-flash.exe" doctor >"$scratch/out" 2>"$scratch/err" || status=$?
tr -d '\r' <"$scratch/out" >"$scratch/text"
cat "$scratch/text"
[ "$status" -eq 0 ] || fail "exit status $status with the simulated library"
for expected in \
  '^\[warning\] d2xx-library: the simulated library 1\.4\.26, from .*FTD2XX\.dll: no real device' \
  '^\[pass\]    ftdi-chips: a chip described as "Nembra", serial KV000001 at location 0x' \
  "^\[pass\]    d2xx-driver: FTDI's D2XX driver 2\.8\.12$" \
  '^\[warning\] com-port: FTD2XX\.dll does not export FT_GetComPortNumber' \
  '^\[pass\]    eeprom: FT232R, description "Nembra", serial KV000001; CBUS0 IOMODE, CBUS1 RXLED, CBUS2 IOMODE, CBUS3 IOMODE, CBUS4 SLEEP$' \
  '^An upgrade can start (2 warnings)\.$'; do
  grep -q "$expected" "$scratch/text" || fail "no line matching: $expected"
done
# Nothing of Linux's: no udev rule, nodes or ModemManager.
! grep -qE 'udev-rule|usb-node|tty|modemmanager' "$scratch/text" || fail "a Linux check on Windows"

status=0
"$winerun" "$scratch/korvat-flash.exe" doctor --json >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 0 ] || fail "--json: exit status $status"
tr -d '\r' <"$scratch/out" | grep -q '^{"checks":\[{"name":"d2xx-library","status":"warning","seen":"the simulated library 1\.4\.26, from .*"advice":".*"},{"name":"ftdi-chips","status":"pass"' ||
  fail "--json is not the checks object"

rm "$scratch/FTD2XX.dll"
status=0
"$winerun" "$scratch/korvat-flash.exe" doctor >"$scratch/out" 2>"$scratch/err" || status=$?
tr -d '\r' <"$scratch/out" >"$scratch/text"
cat "$scratch/text"
[ "$status" -eq 1 ] || fail "exit status $status with no FTD2XX.dll"
grep -q '^\[warning\] d2xx-library: FTD2XX\.dll is not found' "$scratch/text" || fail "the missing library not said"
grep -q "what to do: install FTDI's driver package (CDM), which carries FTD2XX\.dll" "$scratch/text" ||
  fail "no advice for the missing library"
