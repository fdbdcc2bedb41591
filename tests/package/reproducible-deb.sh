#!/usr/bin/env bash
# tests/package/reproducible-deb.sh BUILD SOURCE
#
# The .deb builds bit for bit: the package made from BUILD (the tree the
# suite built) and one made from a second, independent build of the same
# source in another folder, later, are byte-identical. Both take
# SOURCE_DATE_EPOCH from the commit. The second build compiles only what the
# package holds (no tests, no benchmarks), from a copy of the source files
# git knows (the commit and any change not yet committed, as BUILD has
# them). On a difference, diffoscope's report is printed.
#
# Exits 77 (skipped) when SOURCE is no git checkout, and for a sanitizer
# build, which is never shipped.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)

fail() {
  echo "reproducible-deb: FAILED: $*" >&2
  exit 1
}
skip() {
  echo "reproducible-deb: skipped: $*"
  exit 77
}
cache() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || skip "$source is no git checkout"
[ "$(cache KORVAT_SANITIZE)" != ON ] || skip "a sanitizer build is not shipped"
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/korvat-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

targets=(korvat-flash korvat_sim_d2xx korvat_d2xx_ftdi1 korvat_man_page korvat_changelog)
[ "$(cache KORVAT_BUILD_GUI)" != ON ] || targets+=(korvat-firmware)

# --- the first: the suite's own build ---------------------------------------
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/first") \
  >"$work/first.log" 2>&1 || { cat "$work/first.log"; fail "cpack of $build failed"; }
first=$(ls "$work"/first/*.deb)

# --- the second: another folder, another time --------------------------------
second_source=$work/a-second-copy-of-the-source
"$(dirname "$0")/copy-source.sh" "$source" "$second_source"
options=(-DKORVAT_BUILD_TESTS=OFF "-DCMAKE_BUILD_TYPE=$(cache CMAKE_BUILD_TYPE)"
         "-DKORVAT_BUILD_GUI=$(cache KORVAT_BUILD_GUI)"
         "-DKORVAT_FIRMWARE_RELEASE=$(cache KORVAT_FIRMWARE_RELEASE)"
         "-DKORVAT_PACKAGE_MAINTAINER=$(cache KORVAT_PACKAGE_MAINTAINER)")
hex=$(cache KORVAT_FIRMWARE_HEX)
[ -z "$hex" ] || options+=("-DKORVAT_FIRMWARE_HEX=$hex")
started=$SECONDS
{
  cmake -S "$second_source" -B "$work/second-build" -G Ninja "${options[@]}" &&
    cmake --build "$work/second-build" --target "${targets[@]}"
} >"$work/second.log" 2>&1 || { tail -n 40 "$work/second.log"; fail "the second build failed"; }
(cd "$work" && cpack -G DEB --config "$work/second-build/CPackConfig.cmake" -B "$work/second") \
  >>"$work/second.log" 2>&1 || { tail -n 40 "$work/second.log"; fail "cpack of the second build failed"; }
second=$(ls "$work"/second/*.deb)
echo "reproducible-deb: second build in $((SECONDS - started)) s"

if cmp -s "$first" "$second"; then
  echo "reproducible-deb: $(basename "$first") is the same, byte for byte, from both builds" \
       "($(sha256sum <"$first" | cut -d' ' -f1))"
  exit 0
fi
echo "reproducible-deb: the two packages differ:"
if command -v diffoscope >/dev/null; then
  diffoscope --text - --max-report-size 200000 "$first" "$second" || true
else
  echo "(no diffoscope: scripts/setup package installs it)"
  cmp "$first" "$second" || true
fi
# A build older than a changed source file differs for that reason alone.
fail "$(basename "$first") is not reproducible (is $build built from the source as it is now?)"
