#!/bin/sh
# Runs every test of a Windows build folder under Wine: run-tests.sh BUILD_FOLDER. Meant to run
# inside xvfb-run, whose display the tests that show windows use; the tests run one at a time so
# that no window takes another's keyboard focus. The Wine prefix is made in the build folder at
# the first run; its wineserver is stopped at the end.
set -u
build=$(cd "$1" && pwd)
ctest --test-dir "$build" --output-on-failure
status=$?
WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null
exit $status
