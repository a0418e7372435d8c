#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]. The prefix is made at
# its first use (wineboot takes some seconds); later runs share it and its wineserver.
#
# The prefix is a 64-bit one, as players' Windows is, running the 32-bit programs with Wine's
# 32-bit half (wine32). A prefix made while that half was missing cannot load a 32-bit program
# ("could not load kernel32.dll"), so a prefix without the mark of one made with both halves is
# made anew.
#
# The program's output goes through files, not straight to this script's own output: Wine's
# desktop and services, started by the first program that needs them, inherit its output and
# outlive it by many seconds, and whoever reads that output (CTest) would wait for them.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
ready="$prefix/.ready-wow64"
if [ ! -e "$ready" ]; then
    if [ ! -x /usr/lib/wine/wine ]; then
        echo "Wine's 32-bit half is missing: apt-get install wine32:i386" >&2
        exit 1
    fi
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -e "$ready" ]; then
            wineserver -k 2>/dev/null || true
            rm -rf "$prefix"
            WINEARCH=win64 wineboot -i >/dev/null 2>&1
            touch "$ready"
        fi
    ) 9>"$prefix.lock"
fi
output=$(mktemp)
errors=$(mktemp)
# Removed however this ends: a test's time limit or the end of the run stops it with a signal,
# which in sh runs no EXIT trap of its own.
trap 'rm -f "$output" "$errors"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
status=0
wine "$@" >"$output" 2>"$errors" || status=$?
cat "$output"
cat "$errors" >&2
exit $status
