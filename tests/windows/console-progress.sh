#!/bin/sh
# korvat-flash.exe --simulate on a console: Wine gives a program started on
# a terminal a console of its own, which takes virtual-terminal sequences, so
# the progress must be the bar redrawn in place, not the plain lines a pipe
# gets. `script` provides the terminal. Then non-ASCII text (a file's name
# in a message) on the console: shown as written, not as its UTF-8 bytes in
# the console's code page ("BÃ¤nk"), while a pipe gets the UTF-8 bytes.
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

missing="Z:$scratch/Bänk Données.hex"
LANG=C.UTF-8 script -qec "'$winerun' '$exe' info --hex '$missing'" "$scratch/typescript" \
  >/dev/null 2>&1 || true
tr -d '\r' <"$scratch/typescript" >"$scratch/text"
if ! grep -q "Bänk Données.hex" "$scratch/text" || grep -q "Ã" "$scratch/text"; then
  echo "console-progress: non-ASCII text garbled on the console:" >&2
  cat "$scratch/text" >&2
  exit 1
fi
"$winerun" "$exe" info --hex "$missing" 2>"$scratch/piped" >/dev/null || true
if ! grep -q "Bänk Données.hex" "$scratch/piped"; then
  echo "console-progress: a pipe did not get UTF-8:" >&2
  cat "$scratch/piped" >&2
  exit 1
fi
echo "console-progress: a bar on the console, and its text as written"
