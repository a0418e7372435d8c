#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]. The prefix is made at
# its first use (wineboot takes some seconds); later runs share it and its wineserver.
#
# The program's output goes through files, not straight to this script's own output: Wine's
# desktop and services, started by the first program that needs them, inherit its output and
# outlive it by many seconds, and whoever reads that output (CTest) would wait for them.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
if [ ! -e "$prefix/.ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -e "$prefix/.ready" ]; then
            wineboot -i >/dev/null 2>&1
            touch "$prefix/.ready"
        fi
    ) 9>"$prefix.lock"
fi
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
status=0
wine "$@" >"$output" 2>"$errors" || status=$?
cat "$output"
cat "$errors" >&2
exit $status
