#!/usr/bin/env bash
# `make run`: prepares a demo working folder, starts a highscore receiver on a free loopback
# port, points "high.hsl" at it and opens the settings window there. Submissions made in the
# window show up in this terminal; the receiver stops when the window ends.
set -euo pipefail

if [ "${1:-}" = --explain-display ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
    cat >&2 <<MSG
make run: there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the
window cannot open. On a machine without a screen, run it inside a virtual X server:

    xvfb-run -a make run

(and take a screenshot with 'import -window root shot.png' from ImageMagick to see it).
MSG
    exit 1
fi

build=${1:-build}
files="$build/bin/vandrel-files"
demo="$build/demo"

rm -rf "$demo"
mkdir -p "$demo"
"$files" init --force "$demo" >/dev/null

log="$demo/receiver.log"
"$files" receive 127.0.0.1:0 >"$log" 2>&1 &
receiver=$!
trap 'kill "$receiver" 2>/dev/null; wait "$receiver" 2>/dev/null || true' EXIT

port=""
for _ in $(seq 50); do
    port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && break
    kill -0 "$receiver" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "make run: the highscore receiver did not start" >&2; exit 1; }

"$files" set-list "http://127.0.0.1:$port/highscore?eintrag=" "$demo" >/dev/null
"$files" set-result 250 3 "$demo" >/dev/null

echo "Demo folder: $demo"
echo "Highscore receiver on 127.0.0.1:$port; submissions appear below."
tail -n +1 -f "$log" --pid="$receiver" &

status=0
(cd "$demo" && exec ../bin/vandrel) || status=$?
sleep 0.3  # let the receiver print a submission made just before quitting
exit "$status"
