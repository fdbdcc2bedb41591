#!/bin/sh
# korvat-flash.exe --simulate on a console: Wine gives a program started on
# a terminal a console of its own, which takes virtual-terminal sequences, so
# the progress must be the bar redrawn in place, not the plain lines a pipe
# gets. `script` provides the terminal.
# Usage: console-progress.sh WINE-RUN FLASH.EXE
set -eu
winerun=$1 exe=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'baud = 115200\n' >"$scratch/scenario"
KORVAT_SIM_SCENARIO=Z:$scratch/scenario \
  script -qec "'$winerun' '$exe' --simulate --fast" "$scratch/typescript" >/dev/null 2>&1 ||
  { echo "console-progress: the upgrade failed" >&2; cat "$scratch/typescript" >&2; exit 1; }
# Wine's console draws with cursor moves; what is left without them is text.
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$scratch/typescript" | tr -d '\r' >"$scratch/text"
for expected in "916/916" "elapsed" "ProgrammingSuccesfull"; do
  if ! tr -d ' ' <"$scratch/text" | grep -q "$expected"; then
    echo "console-progress: no '$expected' on the console:" >&2
    cat "$scratch/text" >&2
    exit 1
  fi
done
if grep -q "progress: " "$scratch/text"; then
  echo "console-progress: plain progress lines on a console:" >&2
  cat "$scratch/text" >&2
  exit 1
fi
echo "console-progress: a bar on the console"
