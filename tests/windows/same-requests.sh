#!/bin/sh
# A whole upgrade by korvat-flash.exe under Wine and by the Linux korvat-flash,
# the same run on each: both must succeed, and the bytes each sends (the
# request frames and the enter-bootloader text, read off --trace without its
# time column) must be the same.
#   simulate: both with --simulate, against their own simulated D2XX library
#             (115200 baud, so that the run is short);
#   port:     both with --port against a korvat-devsim each: the Linux one on
#             its pseudo-terminal, the Windows one on the COM name given,
#             which with-devsim.sh maps to another korvat-devsim.
# Usage: same-requests.sh simulate LINUX-FLASH WINE-RUN FLASH.EXE
#        same-requests.sh port LINUX-FLASH WINE-RUN FLASH.EXE DEVSIM WINEPREFIX COMn
set -eu
mode=$1 linux=$2 winerun=$3 exe=$4
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
devsim_pid=""
cleanup() {
  if [ -n "$devsim_pid" ]; then
    kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The bytes sent, one hexadecimal byte a line: the frame bytes after "| " on
# the trace's sent lines ("TIME > ..."), whatever the platform's line end.
# A request sent again (attempt #2 on) is left out: over a real line a retry
# depends on timing, not on the program, and the drain before it is seen in
# the trace; every request's first sending and the ten enter texts count.
sent_bytes() {
  tr -d '\r' <"$1" |
    awk '$2 == ">" && ($0 ~ /enter-bootloader/ || $0 ~ / #1 +\|/) { sub(/.*\| /, ""); print }' |
    tr ' ' '\n' | sed '/^$/d'
}

# run NAME COMMAND...: runs a korvat-flash, which must report success.
run() {
  name=$1
  shift
  status=0
  "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" || status=$?
  if [ "$status" -ne 0 ] || ! tr -d '\r' <"$scratch/$name.out" | grep -qx "Programming Succesfull"; then
    echo "same-requests: $name: exit status $status" >&2
    cat "$scratch/$name.out" "$scratch/$name.err" >&2
    exit 1
  fi
  echo "$name: $(tr -d '\r' <"$scratch/$name.out")"
}

case "$mode" in
simulate)
  printf 'baud = 115200\n' >"$scratch/scenario"
  KORVAT_SIM_SCENARIO=$scratch/scenario \
    run linux "$linux" --simulate --fast --trace "$scratch/linux.trace"
  # Wine reads a Linux path through its Z: drive.
  KORVAT_SIM_SCENARIO=Z:$scratch/scenario \
    run windows "$winerun" "$exe" --simulate --fast --trace "Z:$scratch/windows.trace"
  ;;
port)
  devsim=$5 prefix=$6 com=$7
  "$devsim" --baud 115200 >"$scratch/devsim.out" 2>"$scratch/devsim.err" &
  devsim_pid=$!
  for _ in $(seq 200); do
    [ -s "$scratch/devsim.out" ] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$scratch/devsim.out")
  run linux "$linux" --port "$pty" --fast --trace "$scratch/linux.trace"
  run windows "$here/with-devsim.sh" "$devsim" "$prefix" "$com" --baud 115200 -- \
    "$winerun" "$exe" --port "$com" --fast --allow-stand-in --trace "Z:$scratch/windows.trace"
  # The COM route cannot set the latency timer; the user learns where to.
  if ! tr -d '\r' <"$scratch/windows.err" | grep -q "Device Manager.*LatencyTimer"; then
    echo "same-requests: the COM route does not say where the latency timer is set:" >&2
    cat "$scratch/windows.err" >&2
    exit 1
  fi
  ;;
*)
  echo "same-requests: unknown mode $mode" >&2
  exit 2
  ;;
esac

sent_bytes "$scratch/linux.trace" >"$scratch/linux.sent"
sent_bytes "$scratch/windows.trace" >"$scratch/windows.sent"
count=$(wc -l <"$scratch/linux.sent")
if [ "$count" -eq 0 ]; then
  echo "same-requests: the Linux trace shows no byte sent" >&2
  exit 1
fi
if ! cmp -s "$scratch/linux.sent" "$scratch/windows.sent"; then
  echo "same-requests: the bytes sent differ (Linux, Windows):" >&2
  diff "$scratch/linux.sent" "$scratch/windows.sent" | head -20 >&2
  exit 1
fi
echo "same-requests: $count bytes sent, the same on Linux and Windows"
