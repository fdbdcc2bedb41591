#!/bin/sh
# korvat-flash.exe checks the same minisign signatures as the Linux build
# (tests/image/signatures, made by minisign): both algorithms taken and the
# simulated device upgraded; an altered file, another key's signature, an
# altered trusted comment and a truncated signature each refused with exit
# status 2 and its own reason before any device is touched.
# Usage: signatures.sh WINE-RUN FLASH.EXE SIGNATURES-DIR
set -eu
winerun=$1 exe=$2 dir=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
# check STATUS TEXT ARGS...: the run ends with STATUS and TEXT on stderr.
check() {
  want=$1 text=$2
  shift 2
  status=0
  timeout 120 "$winerun" "$exe" --simulate --fast --trusted-key "Z:$dir/key-a.pub" "$@" \
    >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" "$scratch/err"; then
    echo "signatures: $* -> exit status $status, expected $want and '$text'" >&2
    cat "$scratch/out" "$scratch/err" >&2
    failed=1
  fi
  if [ "$want" -eq 2 ] && grep -q "upgrading through" "$scratch/err"; then
    echo "signatures: $* reached the device" >&2
    failed=1
  fi
}
check 0 "image:" --hex "Z:$dir/release.hex"
check 0 "image:" --hex "Z:$dir/release.hex" --signature "Z:$dir/release.hex.legacy.minisig"
check 2 "altered since it was signed" --hex "Z:$dir/altered.hex" \
  --signature "Z:$dir/release.hex.minisig"
check 2 "which is not trusted" --hex "Z:$dir/release.hex" \
  --signature "Z:$dir/release.hex.other.minisig"
check 2 "trusted comment was altered" --hex "Z:$dir/release.hex" \
  --signature "Z:$dir/release.hex.comment.minisig"
check 2 "is damaged: not a minisign signature" --hex "Z:$dir/release.hex" \
  --signature "Z:$dir/release.hex.truncated.minisig"
check 2 "altered since it was signed" --all --hex "Z:$dir/altered.hex" \
  --signature "Z:$dir/release.hex.minisig"
[ "$failed" -eq 0 ] && echo "every signature checked as on Linux"
exit "$failed"
