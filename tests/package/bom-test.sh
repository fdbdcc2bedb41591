#!/usr/bin/env bash
# tests/package/bom-test.sh deb BUILD | windows BUILD OBJDUMP
#
# The package's bill of materials, as the package carries it: deb makes the
# .deb with CPack, windows installs the Windows build into a temporary
# folder (what the installer holds); check-bom then checks the bill against
# CycloneDX's schema and the package's own files. Two damaged bills must be
# refused too: one that lost a component and one the schema rejects.
# Exits 77 (skipped) without Debian's python3-jsonschema.
set -euo pipefail
kind=$1 build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
check=$here/check-bom

fail() {
  echo "bom-test: FAILED: $*" >&2
  exit 1
}
/usr/bin/python3 -c 'import jsonschema' 2>/dev/null ||
  { echo "bom-test: skipped: no python3-jsonschema (scripts/setup package installs it)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvat-bom.XXXXXX")
trap 'rm -rf "$work"' EXIT

# damage FILE PYTHON: the bill in FILE changed by a line of Python on `bom`.
damage() {
  /usr/bin/python3 -c "
import json, sys
bom = json.load(open(sys.argv[1]))
$2
json.dump(bom, open(sys.argv[1], 'w'))" "$1"
}

if [ "$kind" = deb ]; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
  deb=$(ls "$work"/out/*.deb)
  "$check" deb "$deb" || fail "the .deb's bill of materials"
  # Each damaged copy of the package must be refused.
  for case in "drop libc6:bom['components'] = [c for c in bom['components'] if c['name'] != 'libc6']" \
              "a licence SPDX does not know:bom['components'][0]['licenses'] = [{'license': {'id': 'Not-An-SPDX-Id'}}]"; do
    name=${case%%:*}
    rm -rf "$work/raw" && dpkg-deb -R "$deb" "$work/raw"
    damage "$work/raw/usr/share/doc/korvat-firmware/korvat-firmware.cdx.json" "${case#*:}"
    dpkg-deb -b "$work/raw" "$work/damaged.deb" >/dev/null
    if "$check" deb "$work/damaged.deb" >"$work/damaged.log" 2>&1; then
      fail "a bill with '$name' was accepted"
    fi
    echo "bom-test: refused as it should be ($name): $(grep -m1 'check-bom: [a-zA-Z]* .*:' "$work/damaged.log" || tail -n 1 "$work/damaged.log")"
  done
else
  objdump=$3
  cmake --install "$build" --prefix "$work/installed" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install failed"; }
  # Without a certificate the build says that it made unsigned programs.
  if [ -z "${KORVAT_SIGN_PKCS12:-}" ] && grep -q '^KORVAT_SIGN_PKCS12:FILEPATH=$' "$build/CMakeCache.txt"; then
    [ "$(grep -c 'is UNSIGNED: no code-signing certificate' "$work/install.log")" -eq 2 ] ||
      { cat "$work/install.log"; fail "the install does not say that both programs are unsigned"; }
    grep 'UNSIGNED' "$work/install.log"
  fi
  "$check" windows "$work/installed" "$objdump" || fail "the Windows bill of materials"
  bom=$work/installed/bin/korvat-firmware.cdx.json
  cp "$bom" "$work/good.json"
  for case in "drop sqlite3:bom['components'] = [c for c in bom['components'] if c['name'] != 'sqlite3']" \
              "drop the Windows libraries:bom['components'] = [c for c in bom['components'] if c['type'] != 'operating-system']" \
              "a licence SPDX does not know:bom['components'][0]['licenses'] = [{'license': {'id': 'Not-An-SPDX-Id'}}]"; do
    name=${case%%:*}
    cp "$work/good.json" "$bom"
    damage "$bom" "${case#*:}"
    if "$check" windows "$work/installed" "$objdump" >"$work/damaged.log" 2>&1; then
      fail "a bill with '$name' was accepted"
    fi
    echo "bom-test: refused as it should be ($name)"
  done
fi
echo "bom-test: passed"
