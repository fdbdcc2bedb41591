#!/bin/sh
# korvat-flash.exe --all, station and log under Wine, over the simulated
# FTD2XX.dll with several devices (each worker loads its own copy, with the
# same scenario):
#   all:       four devices with their own serial numbers and LocIds, one of
#              which stops answering during the erase pass: the other three
#              are upgraded once each, the faulty one ends in its own error,
#              the exit status is 1, and `log --format jsonl` reads back one
#              row per device that matches; a second run refuses two devices
#              that share a serial number, and marks a repeat. The
#              exports' bytes: CSV lines end in CRLF, JSON lines in LF, the
#              same bytes as the Linux korvat-flash reading that log.
#   interrupt: a Ctrl-C (SIGINT, which Wine hands to the console control
#              handler) mid-run: each running upgrade stops at its safe stop,
#              the station says where, and ends with 130.
#   kill:      two stations writing one log at once (SQLite's Windows
#              locking under Wine): every row whole; then a station killed
#              mid-run leaves a log that reads back, its attempts "running".
#   readonly:  a log that exists with Windows' read-only attribute: --all
#              refuses before it touches any device, names the log, exits
#              non-zero, and the log gains no row.
#   names:     file names outside ASCII, in a Wine prefix of its own (it
#              points the user's Local AppData into the scratch folder): a
#              --log folder named "Größe" holds the log, read back, and no
#              folder of another name ("GrÃ¶Ãe", the UTF-8 bytes read in the
#              ANSI code page) appears, a trace goes there too; for a user
#              whose profile lies under "Jürgen", --all with no --log keeps
#              the default log in that profile, and log reads it.
#   port:      --all --port COMn (run by with-devsim.sh, which maps the name
#              in KORVAT_WINE_COM to korvat-devsim): a port that opens is
#              present, though the system's DOS device table does not name
#              it (Wine maps it in dosdevices only), and it is upgraded.
# Usage: station.sh all|interrupt|kill|readonly|names|port WINE-RUN FLASH.EXE [LINUX-FLASH]
set -eu
mode=$1 winerun=$2 exe=$3 linux=${4:-}
scratch=$(mktemp -d)
flash_pid=""
own_server=false
immutable=""
cleanup() {
  [ -z "$immutable" ] || chattr -i "$immutable" 2>/dev/null || true
  if $own_server; then
    "$winerun" --server -k 2>/dev/null || true
  fi
  if [ -n "$flash_pid" ]; then
    kill -KILL "$flash_pid" 2>/dev/null || true
    wait "$flash_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "station.sh: $*" >&2
  for file in "$scratch"/*.out "$scratch"/*.err; do
    [ -f "$file" ] && { echo "--- $file" >&2; cat "$file" >&2; }
  done
  exit 1
}

# flash NAME EXPECTED-STATUS ARGS...: korvat-flash.exe, its output in NAME.out
# and NAME.err without Windows' line ends.
flash() {
  name=$1 expected=$2
  shift 2
  status=0
  "$winerun" "$exe" "$@" >"$scratch/$name.raw" 2>"$scratch/$name.err" || status=$?
  tr -d '\r' <"$scratch/$name.raw" >"$scratch/$name.out"
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, not $expected"
}

# has NAME PATTERN [COUNT]: NAME.out holds COUNT (default 1) lines with PATTERN.
has() {
  count=$(grep -c -- "$2" "$scratch/$1.out" || true)
  [ "$count" -eq "${3:-1}" ] || fail "$1: $count lines with '$2', not ${3:-1}"
}

# start_until NAME PHASE ARGS...: korvat-flash.exe in the background (its id
# in flash_pid) until two of its devices have reached PHASE.
start_until() {
  name=$1 phase=$2
  shift 2
  "$winerun" "$exe" "$@" >"$scratch/$name.raw" 2>"$scratch/$name.err" &
  flash_pid=$!
  for _ in $(seq 600); do
    [ "$(tr -d '\r' <"$scratch/$name.err" | grep -c ": $phase\$")" -ge 2 ] && return
    sleep 0.1
  done
  fail "$name: two devices did not reach $phase"
}

# stop SIGNAL NAME: sends SIGNAL to flash_pid and waits; its exit status in
# $status, its output in NAME.out.
stop() {
  status=0
  kill -"$1" "$flash_pid"
  wait "$flash_pid" || status=$?
  flash_pid=""
  tr -d '\r' <"$scratch/$2.raw" >"$scratch/$2.out"
}

# Wine reads a Linux path through its Z: drive.
log=Z:$scratch/station.sqlite
export KORVAT_SIM_SCENARIO=Z:$scratch/scenario

case "$mode" in
all)
  # LocIds 0x0011 to 0x0014, in the scenario's order.
  cat >"$scratch/scenario" <<SCENARIO
baud = 115200
device = Nembra, KV000001
device = Nembra, KV000002
device = Nembra, KV000003
device = Nembra, KV000004
faulty_serial = KV000003
device.unplug_after_requests = 40
SCENARIO
  printf '# bench A\nA1 = loc 0x0011\nA2 = loc 0x0012\nA3 = loc 0x0013\nA4 = loc 0x0014\n' \
    >"$scratch/slots"
  flash all 1 --simulate --all --fast --json --slots "Z:$scratch/slots" --log "$log"
  has all '"result": "success"' 3
  has all '"slot": "A3", "place": "loc 0x0013", "serial": "KV000003", "port": "USB", "route": "USB", "result": "programming error", "exit_code": 1, "step": "erase"'
  for n in 1 2 4; do
    has all "\"slot\": \"A$n\", \"place\": \"loc 0x001$n\", \"serial\": \"KV00000$n\".*\"result\": \"success\", \"exit_code\": 0, \"step\": null"
  done
  has all '"summary": true, "devices": 4, "succeeded": 3, "failed": 1, "refused": 0, "stopped": 0, "exit_code": 1'
  # The log: one finished row per device, as the results said.
  flash log 0 log --log "$log" --format jsonl
  has log '"ended_utc": null' 0
  has log '"route": "USB"' 4
  for n in 1 2 3 4; do
    result=success
    [ "$n" = 3 ] && result="programming error"
    sent=$(grep "\"serial\": \"KV00000$n\"" "$scratch/all.out" | sed 's/.*"bytes_sent": \([0-9]*\).*/\1/')
    has log "\"slot_label\": \"A$n\", \"place\": \"loc 0x001$n\", \"serial\": \"KV00000$n\".*\"result\": \"$result\".*\"bytes_sent\": $sent,"
  done
  # A device that sends the same number as a good one: neither can be told apart.
  cat >"$scratch/scenario" <<SCENARIO
baud = 115200
device = Nembra, KV000007
device = Nembra, KV000001
device = Nembra, KV000007
SCENARIO
  flash duplicates 1 --simulate --all --fast --json --log "$log"
  has duplicates '"serial": "KV000007".*"result": "refused".*"reason": "serial number KV000007 is also at loc 0x00' 2
  has duplicates '"serial": "KV000001".*"result": "success".*"already_upgraded": true'
  grep -q "two devices with one serial number cannot be told apart" "$scratch/duplicates.err" ||
    fail "duplicates: no reason on standard error"
  # The exports as bytes, not through `flash`, which drops carriage returns.
  cr=$(printf '\r')
  for format in csv jsonl; do
    "$winerun" "$exe" log --log "$log" --format $format >"$scratch/export.$format" ||
      fail "log --format $format: exit status $?"
  done
  rows=$(grep -c '' "$scratch/export.jsonl")
  [ "$rows" -ge 4 ] || fail "jsonl: $rows rows, not every attempt"
  ! grep -q "$cr" "$scratch/export.jsonl" || fail "jsonl: a carriage return"
  [ "$(grep -c '' "$scratch/export.csv")" -eq $((rows + 1)) ] || fail "csv: not a header and $rows rows"
  [ "$(grep -c "$cr\$" "$scratch/export.csv")" -eq $((rows + 1)) ] ||
    fail "csv: a line that does not end in CRLF"
  ! grep -q "$cr$cr" "$scratch/export.csv" || fail "csv: CR CR LF"
  if [ -n "$linux" ] && [ -x "$linux" ]; then
    for format in csv jsonl; do
      "$linux" log --log "$scratch/station.sqlite" --format $format >"$scratch/linux.$format" ||
        fail "Linux log --format $format: exit status $?"
      cmp "$scratch/linux.$format" "$scratch/export.$format" ||
        fail "log --format $format: other bytes than on Linux"
    done
  fi
  echo "station.sh all: 3 of 4 upgraded, the faulty one at erase, the log matches; duplicates refused"
  ;;
interrupt)
  # 9600 baud without --fast: the upgrades are still going when Ctrl-C comes.
  printf 'device = Nembra, KV000001\ndevice = Nembra, KV000002\n' >"$scratch/scenario"
  start_until interrupt erase --simulate --all --log "$log"
  stop INT interrupt
  [ "$status" -eq 130 ] || fail "interrupt: exit status $status, not 130"
  grep -q "Ctrl-C or Ctrl-Break: 2 running upgrade(s) stop at their next safe stop" \
    "$scratch/interrupt.err" || fail "interrupt: no word of the stop"
  [ "$(grep -c 'stopped at erase 0x' "$scratch/interrupt.err")" -eq 2 ] ||
    fail "interrupt: not both stopped at erase"
  flash log 0 log --log "$log" --format jsonl
  has log '"result": "interrupted".*"failed_step": "erase"' 2
  echo "station.sh interrupt: both upgrades stopped at erase, exit status 130"
  ;;
kill)
  printf 'baud = 115200\ndevice = Nembra, KV000001\ndevice = Nembra, KV000002\n' \
    >"$scratch/scenario"
  "$winerun" "$exe" --simulate --all --fast --json --log "$log" >"$scratch/first.out" \
    2>"$scratch/first.err" &
  first=$!
  flash second 0 --simulate --all --fast --json --log "$log"
  wait "$first" || fail "first: exit status $?"
  flash shared 0 log --log "$log" --format jsonl
  has shared '"result": "success"' 4
  # 9600 baud without --fast: the upgrades are still going when the kill comes.
  printf 'device = Nembra, KV000003\ndevice = Nembra, KV000004\n' >"$scratch/scenario"
  start_until cut "enter bootloader" --simulate --all --log "$log"
  stop KILL cut
  flash killed 0 log --log "$log" --format jsonl
  has killed '"result": "success"' 4
  has killed '"ended_utc": null.*"serial": "KV00000[34]".*"result": "running"' 2
  flash table 0 log --log "$log"
  has table 'running (cut off?)' 2
  echo "station.sh kill: two stations shared the log; a killed one left it readable"
  ;;
readonly)
  printf 'baud = 115200\ndevice = Nembra, KV000001\n' >"$scratch/scenario"
  flash first 0 --simulate --all --fast --json --log "$log"
  flash before 0 log --log "$log" --format jsonl
  "$winerun" cmd /c attrib +r "$(printf '%s' "$log" | tr / '\\')" >/dev/null 2>&1 ||
    fail "attrib +r failed"
  # Wine keeps the attribute as the file's mode, which root's writes pass;
  # as root the file is made immutable too (as a locked file is on Windows).
  if [ "$(id -u)" = 0 ]; then
    chattr +i "$scratch/station.sqlite" 2>/dev/null || {
      echo "station.sh readonly: skipped: this file system cannot make a file immutable"
      exit 77
    }
    immutable=$scratch/station.sqlite
  fi
  status=0
  "$winerun" "$exe" --simulate --all --fast --json --log "$log" >"$scratch/refused.raw" \
    2>"$scratch/refused.err" || status=$?
  tr -d '\r' <"$scratch/refused.raw" >"$scratch/refused.out"
  [ "$status" -ne 0 ] || fail "refused: exit status 0 with a read-only log"
  tr -d '\r' <"$scratch/refused.err" | grep -q "station.sqlite" ||
    fail "refused: the log is not named"
  tr -d '\r' <"$scratch/refused.err" | grep -qi "writ" || fail "refused: no word of writing"
  ! grep -q '"serial": "KV000001"' "$scratch/refused.out" || fail "refused: a device was touched"
  ! tr -d '\r' <"$scratch/refused.err" | grep -qE "upgrading|enter bootloader" ||
    fail "refused: a device was touched"
  flash after 0 log --log "$log" --format jsonl
  cmp -s "$scratch/before.out" "$scratch/after.out" || fail "refused: the log changed"
  "$winerun" cmd /c attrib -r "$(printf '%s' "$log" | tr / '\\')" >/dev/null 2>&1 || true
  echo "station.sh readonly: a read-only log refused before any device, exit status $status"
  ;;
names)
  # The prefix: KORVAT_WINEPREFIX, set by the test, whose server goes with it.
  [ -n "${KORVAT_WINEPREFIX:-}" ] || fail "names: no prefix of its own (KORVAT_WINEPREFIX)"
  export WINEPREFIX="$KORVAT_WINEPREFIX"
  own_server=true
  # Wine makes the wide command line from the arguments by the locale's
  # character set.
  export LC_ALL=C.UTF-8
  printf 'baud = 115200\ndevice = Nembra, KV000001\n' >"$scratch/scenario"
  mkdir "$scratch/named"
  folder=$scratch/named/Größe
  flash folder 0 --simulate --all --fast --json --log "Z:$folder/s.sqlite"
  [ -f "$folder/s.sqlite" ] || fail "folder: no log in $folder"
  [ "$(ls "$scratch/named")" = "Größe" ] || fail "folder: other folders made: $(ls "$scratch/named")"
  flash folder-log 0 log --log "Z:$folder/s.sqlite" --format jsonl
  has folder-log '"serial": "KV000001".*"result": "success"'
  flash trace 0 --simulate --fast --trace "Z:$folder/trace.txt"
  grep -q '^#' "$folder/trace.txt" || fail "trace: none in $folder"
  # The profile's Local AppData as Windows finds it: SHGetKnownFolderPath
  # reads the user's shell folders.
  local=$scratch/users/Jürgen/AppData/Local
  mkdir -p "$local"
  "$winerun" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v 'Local AppData' /t REG_EXPAND_SZ /d "Z:$local" /f >/dev/null 2>&1 ||
    fail "cannot point Local AppData at $local"
  flash profile 0 --simulate --all --fast --json
  [ -f "$local/Korvat Firmware/station.sqlite" ] || fail "profile: no default log in $local"
  flash profile-log 0 log --format jsonl
  has profile-log '"serial": "KV000001".*"result": "success"'
  echo "station.sh names: the log in Größe and in Jürgen's profile, read back"
  ;;
port)
  port=${KORVAT_WINE_COM:?run by with-devsim.sh}
  flash port 0 --all --fast --allow-stand-in --json --port "$port" --log "$log"
  has port "\"port\": \"$port\", \"route\": \"serial\", \"result\": \"success\""
  has port '"summary": true, "devices": 1, "succeeded": 1, "failed": 0'
  echo "station.sh port: $port found present and upgraded"
  ;;
*)
  echo "station.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
