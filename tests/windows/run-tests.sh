#!/bin/sh
# Runs every test of a Windows build folder under Wine: run-tests.sh BUILD_FOLDER. Meant to run
# inside xvfb-run, whose display the tests that show windows use; the tests run one at a time so
# that no window takes another's keyboard focus. The Wine prefix is made in the build folder at
# the first run.
#
# One wineserver serves the whole run and is stopped at the end. Left to itself, a wineserver
# ends a few seconds after its last program, and a program started just as it ends loses its
# connection ("recvmsg: Connection reset by peer"); between tests that happens.
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prefix="$build/wineprefix"
"$here/wine-run.sh" "$prefix" cmd /c exit || exit 1
WINEPREFIX="$prefix" wineserver -k 2>/dev/null
WINEPREFIX="$prefix" wineserver -w
WINEPREFIX="$prefix" wineserver -p
ctest --test-dir "$build" --output-on-failure
status=$?
WINEPREFIX="$prefix" wineserver -k 2>/dev/null
exit $status
