#!/bin/sh
# Runs a Windows program under Wine as on a monitor of DPI: sets Wine's
# LogPixels in the prefix first, which a program reads when it starts.
# Usage: at-dpi.sh DPI WINE-RUN PROGRAM [ARGS...]
set -eu
dpi=$1 wine_run=$2
shift 2
"$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
exec "$wine_run" "$@"
