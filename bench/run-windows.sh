#!/bin/sh
# The Windows start-up benchmark: run-windows.sh STARTUP_BENCH VANDREL.EXE FLOOR.EXE DEMO PREFIX RUNS
#
# Runs inside xvfb-run. Makes the Wine prefix if needed and keeps its wineserver running for the
# whole benchmark, so that each start times the program, not Wine's own start; one warm-up run of
# each program also starts Wine's desktop before anything is timed. The server is stopped at the
# end.
set -eu
bench=$1 vandrel=$2 floor=$3 demo=$4 prefix=$5 runs=$6
here=$(cd "$(dirname "$0")" && pwd)
# Made (and checked) by the tests' runner; a command that ends at once.
"$here/../tests/windows/wine-run.sh" "$prefix" cmd /c exit
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
# The server that made or checked the prefix ends by itself in a few seconds; a persistent one
# takes its place.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
"$bench" --launcher "$(command -v wine)" "$vandrel" "$floor" "$demo" "$runs"
