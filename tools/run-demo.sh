#!/usr/bin/env bash
# `make run`: prepares a demo working folder, starts the highscore list (vandrel-highscores on
# SQLite in that folder) on a free loopback port, points "high.hsl" at it and opens the settings
# window there. After a submission this terminal shows the stored entry and the page's address.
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
highscores="$build/bin/vandrel-highscores"
demo="$build/demo"

rm -rf "$demo"
mkdir -p "$demo"
"$files" init --force "$demo" >/dev/null

database="sqlite:$demo/highscores.db"
"$highscores" serve --listen 127.0.0.1:0 --database "$database" \
    >"$demo/service.out" 2>"$demo/service.log" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT

port=""
for _ in $(seq 50); do
    port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$demo/service.out")
    [ -n "$port" ] && break
    kill -0 "$service" 2>/dev/null || { cat "$demo/service.log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "make run: the highscore list did not start" >&2; exit 1; }
page="http://127.0.0.1:$port/"

"$files" set-list "http://127.0.0.1:$port/highscore?eintrag=" "$demo" >/dev/null
"$files" set-result 250 3 "$demo" >/dev/null

echo "Demo folder: $demo"
echo "Highscore list on $page (database $demo/highscores.db); requests are logged below."
# Each request's log line; after a stored submission, the list and where to see it.
tail -n +1 -f "$demo/service.log" --pid="$service" | while IFS= read -r line; do
    echo "$line"
    case "$line" in
        *" stored")
            echo "--- stored; the list now:"
            "$highscores" list --database "$database" || true
            echo "--- Highscoreliste: $page"
            ;;
    esac
done &

status=0
(cd "$demo" && exec ../bin/vandrel) || status=$?
sleep 0.3  # let the log show a submission made just before quitting
if [ -t 0 ]; then
    echo "The window has closed. The list stays at $page until you press Enter."
    read -r _ || true
fi
exit "$status"
