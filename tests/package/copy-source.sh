#!/usr/bin/env bash
# tests/package/copy-source.sh SOURCE DEST
# Copies the files git knows in SOURCE (the commit, and what is changed or
# added and not ignored, as a build of SOURCE sees them) into DEST, for a
# second build of the same source in another folder.
set -euo pipefail
source=$1 dest=$2
mkdir -p "$dest"
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf -) | tar -xf - -C "$dest"
