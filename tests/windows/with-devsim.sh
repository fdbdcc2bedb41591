#!/bin/sh
# Runs a Windows program under Wine with korvat-devsim serving a COM name:
# korvat-devsim (the Linux build's) opens a pseudo-terminal, the name is
# mapped to it in the Wine prefix's dosdevices folder, and the program finds
# the name in KORVAT_WINE_COM.
# Usage: with-devsim.sh DEVSIM WINEPREFIX COMn [devsim options --] WINE-RUN PROGRAM [ARGS...]
set -eu
devsim=$1 prefix=$2 com=$3
shift 3
options=""
if [ "${1:-}" != "" ] && [ "${1#--}" != "$1" ]; then
  while [ "$1" != "--" ]; do options="$options $1"; shift; done
  shift
fi
if [ ! -x "$devsim" ]; then
  echo "with-devsim: no korvat-devsim at $devsim (scripts/test-windows builds it)" >&2
  exit 1
fi
scratch=$(mktemp -d)
# shellcheck disable=SC2086
"$devsim" $options >"$scratch/out" 2>"$scratch/err" &
pid=$!
link="$prefix/dosdevices/$(echo "$com" | tr 'A-Z' 'a-z')"
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$link"
  rm -rf "$scratch"
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$scratch/out" ] && break
  sleep 0.05
done
path=$(head -n 1 "$scratch/out")
case "$path" in
  /dev/*) ;;
  *) echo "with-devsim: korvat-devsim gave no port: $(cat "$scratch/err")" >&2; exit 1 ;;
esac
mkdir -p "$prefix/dosdevices"
ln -sfn "$path" "$link"
KORVAT_WINE_COM=$com "$@"
