#!/usr/bin/env python3
"""End to end: the real settings window, driven by keyboard under Xvfb with openbox (the helpers
of tests/app/end_to_end.py), submits a score to a real vandrel-highscores; then Debian's headless
Chromium loads the page, which must list the name, and show a name made of markup as text. Then,
with 250 entries, Chromium finds a name with the page's form (no script: the form is a plain GET)
and pages through the list; screenshots of /, /?name= and /?page=2 are left in --screenshots.

Run through CTest inside xvfb-run. Every wait is bounded; only processes started here are
ended, by id."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
import end_to_end as window  # noqa: E402


def start_service(folder, highscores):
    service = subprocess.Popen(
        [highscores, "serve", "--listen", "127.0.0.1:0", "--database",
         "sqlite:" + os.path.join(folder, "highscores.db"), "--rate", "100000",
         "--time-zone", "Europe/Berlin"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = service.stdout.readline().strip()
    assert line.startswith("listening on 127.0.0.1:"), line
    return service, "http://" + line.split()[-1]


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as response:
        return response.status, response.read().decode()


def submit_from_the_window(folder, base):
    window.prepare(folder, base + "/highscore?eintrag=")
    process = window.start(folder)
    try:
        window.settings_window(process)
        window.key(*["Tab"] * 9, "Return")          # Command3 "in Highscore eintragen"
        window.wait_for("the name prompt", lambda: len(window.vandrel_windows()) >= 2)
        time.sleep(0.3)
        window.type_text("Ace")
        window.key("Return")
        window.wait_for("the entry on the list",
                        lambda: '"name":"Ace"' in fetch(base + "/api/top")[1], 15)
        window.key("alt+F4")
        assert window.ended(process) == 0, "closing ended with %s" % process.returncode
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(10)


def page_in_chromium(url, profile):
    result = subprocess.run(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-first-run", "--user-data-dir=" + profile, "--dump-dom", url],
        capture_output=True, text=True, timeout=90)
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout


def screenshot(url, profile, path):
    result = subprocess.run(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-first-run", "--user-data-dir=" + profile, "--window-size=900,3300",
         "--screenshot=" + path, url],
        capture_output=True, text=True, timeout=90)
    assert result.returncode == 0 and os.path.getsize(path) > 10000, result.stderr[-2000:]


def rows(dom):
    """(rank, name, marked) of each row of the page's table, as Chromium built it."""
    return [(int(rank), name, "found" in attributes) for attributes, rank, name in
            re.findall(r'<tr id="platz-\d+"([^>]*)><td class="number">(\d+)</td><td>([^<]*)</td>',
                       dom)]


def finding_and_paging(base, numbers, profile, screenshots):
    """250 entries; the page around one name, the second page, and the first, in Chromium."""
    for i in range(248):
        sent = subprocess.run([numbers, "P%03d" % i, str(10000 - i), "1"], capture_output=True,
                              text=True, check=True, timeout=10).stdout.strip()
        assert fetch(base + "/highscore?eintrag=" + sent)[0] == 200
    os.makedirs(screenshots, exist_ok=True)
    # "P149" has rank 150: 248 P-names above Ace (250) and "<b>x</b>" (120) at the end.
    found = page_in_chromium(base + "/?name=P149", profile)
    assert [r for r in rows(found) if r[2]] == [(150, "P149", True)], rows(found)
    assert [r[0] for r in rows(found)] == list(range(145, 156)), rows(found)
    assert "steht auf Platz 150" in found and 'href="/?page=2#platz-150"' in found, found
    second = page_in_chromium(base + "/?page=2", profile)
    assert [r[0] for r in rows(second)] == list(range(101, 201)), rows(second)
    assert 'href="/?page=1" rel="prev"' in second and 'href="/?page=3" rel="next"' in second
    assert "Seite 2 von 3" in second and "Zeitzone Europe/Berlin" in second, second
    assert re.search(r"<td>\d{4}-\d\d-\d\d \d\d:\d\d CES?T</td>", second), second
    first = page_in_chromium(base + "/", profile)
    assert len(rows(first)) == 100 and 'rel="prev"' not in first, first
    for target, name in [("/", "page-1.png"), ("/?name=P149", "name.png"),
                         ("/?page=2", "page-2.png")]:
        screenshot(base + target, profile, os.path.join(screenshots, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vandrel", required=True)
    parser.add_argument("--files", required=True)
    parser.add_argument("--highscores", required=True)
    parser.add_argument("--numbers", required=True)
    parser.add_argument("--screenshots", required=True)
    window.args = parser.parse_args()
    arguments = window.args

    folder = tempfile.mkdtemp(prefix="vandrel-browser-")
    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
    service, base = start_service(folder, arguments.highscores)
    try:
        game = os.path.join(folder, "game")
        os.makedirs(game)
        submit_from_the_window(game, base)
        markup = subprocess.run([arguments.numbers, "<b>x</b>", "120", "1"], capture_output=True,
                                text=True, check=True, timeout=10).stdout.strip()
        assert fetch(base + "/highscore?eintrag=" + markup) == (200, "stored\n")

        entries = json.loads(fetch(base + "/api/top")[1])["entries"]
        assert [(e["name"], e["score"], e["extra"]) for e in entries] == \
            [("Ace", "250", "3"), ("<b>x</b>", "120", "1")], entries

        dom = page_in_chromium(base + "/", os.path.join(folder, "profile"))
        assert "<title>Highscoreliste</title>" in dom, dom
        assert "<td>Ace</td><td class=\"number\">250</td>" in dom, dom
        assert "<td>&lt;b&gt;x&lt;/b&gt;</td>" in dom, dom   # shown as text ...
        assert "<b>x</b>" not in dom, dom                    # ... never as an element
        print("passed: the window's submission and a markup name on the page in Chromium")
        finding_and_paging(base, arguments.numbers, os.path.join(folder, "profile"),
                           arguments.screenshots)
        print("passed: a name found and the list paged in Chromium; screenshots in",
              arguments.screenshots)
        return 0
    except AssertionError as error:
        print("FAILED:", error)
        return 1
    finally:
        service.terminate()
        service.wait(30)
        window_manager.terminate()
        window_manager.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
