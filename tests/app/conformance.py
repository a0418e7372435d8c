"""The behaviours both builds must share, as one table run by the Linux and the Windows end-to-end
tests alike: keys, text and clicks in; files, request, window state, standard error and exit
status out. A new row checks both builds at once.

Each driver gives the same small set of actions (see `run_row`); the rows name controls by their
names in the layout and know nothing of the toolkit.
"""
import os
import re
import time

# Client rectangles of the controls at 96 dpi (x, y, width, height), where a click lands.
CONTROL_RECTS = {
    "Combo1": (200, 136, 113, 21),
    "Combo2": (200, 168, 113, 21),
    "Command1": (16, 360, 81, 33),
    "Command3": (104, 360, 121, 33),
}

INITIAL = {"resolution": "1024x768x32", "acceleration": "Hardware"}

# The header fields of every submission, besides Host: the same on both builds.
HEADERS = [("User-Agent", "Vandrel/1.0"), ("Connection", "Keep-Alive")]

# Escapes in path and query, upper- and lower-case hex, an escaped "/" and "~" and "A": the server
# compares the target byte for byte, so each must arrive exactly as written.
RAW_BASE = "/%7euser/%41%2f%2F/highscore?eintrag=%7e%2f&x="

SUBMIT_FROM_START = [("keys", *["Tab"] * 9, "Return"),   # Command3 "in Highscore eintragen"
                     ("prompt", "Ace"),
                     ("wait_request",),
                     ("close",)]

APPLY = ("keys", *["Tab"] * 6, "Return")                 # Command1 "Übernehmen"

SUBMIT = ("keys", *["Tab"] * 9, "Return")                # Command3 from the start

# Temporaries of earlier saves beside "options.cfg", by age in minutes. A save removes those older
# than ten minutes (left by a killed save) and keeps the younger ones, which may belong to a save
# still under way in another program.
LEFTOVERS = {"options.cfg.tmp.aB3xY9": 0, "options.cfg.tmp.cD4zW8": 9,
             "options.cfg.tmp.eF5vU7": 11, "options.cfg.tmp.gH6tS6": 24 * 60}

ROWS = [
    {
        "name": "the base address goes out byte for byte",
        "list": "http://127.0.0.1:{port}" + RAW_BASE,
        "steps": SUBMIT_FROM_START,
        "expect": {"target_prefix": RAW_BASE, "exit": 0, "blanked": True},
    },
    {
        "name": "one set of request headers over HTTP/1.1",
        "list": "http://127.0.0.1:{port}/highscore?eintrag=",
        "steps": SUBMIT_FROM_START,
        "expect": {"version": "HTTP/1.1", "headers": HEADERS, "exit": 0},
    },
    {
        # The request policy of both builds: a redirection on the same server is followed, and
        # the request it leads to carries the same header fields.
        "name": "a redirection is followed with the same header fields",
        "list": "http://127.0.0.1:{port}/umgezogen?eintrag=",
        "steps": [SUBMIT, ("prompt", "Ace"), ("wait_request", 2), ("close",)],
        "expect": {"redirected": ("/umgezogen?eintrag=", "/highscore?eintrag="),
                   "headers": HEADERS, "exit": 0, "blanked": True},
    },
    {
        "name": "typing at start-up replaces the first list's text",
        "list": "leer",
        "steps": [("type", "800x600x16"),
                  ("keys", *["Tab"] * 6, "Return"),         # Command1 "Übernehmen"
                  ("wait_saved",),
                  ("close",)],
        "expect": {"settings": {"resolution": "800x600x16"}, "exit": 0},
    },
    {
        # A text that is no suggestion selects no entry: Down then steps to the first suggestion,
        # not on from the entry the list showed before.
        "name": "Down from a text that is no suggestion steps to the first suggestion",
        "list": "leer",
        "steps": [("type", "1920x1080x32"),
                  ("keys", "Down"),
                  APPLY,
                  ("wait_saved",),
                  ("close",)],
        "expect": {"settings": {"resolution": "640x480x16"}, "exit": 0},
    },
    {
        "name": "Enter in a list presses no button",
        "list": "leer",
        "steps": [("type", "640x480x16"),
                  ("keys", *["Tab"] * 6),                   # Command1 "Übernehmen"
                  ("click", "Combo2"),
                  ("keys", "Return"),
                  ("still_open",),
                  ("close",)],
        "expect": {"settings": INITIAL, "exit": 0},
    },
    {
        # Started in a folder without the game's files, as from a shortcut without a working
        # folder: the report names the folder it looked in and where the program belongs, in
        # German, and says nothing twice.
        "name": "started outside the game's folder, the report names the folder",
        "list": "leer",
        "remove": ["options.cfg", "high.hsl", "hsave.hsl"],
        "steps": [("report",)],
        "expect": {"exit": 1,
                   "stderr": r"^Vandrel: Datei nicht gefunden\. Datei: „options\.cfg“ "
                             r"Ordner: „[^“]*[/\\]{folder}“ "
                             r"Vandrel muss im Ordner des Spiels gestartet werden\.\s*$"},
    },
    {
        # "Abbrechen" means "not now": Escape, the prompt's close box and OK on a name of blanks
        # send nothing and keep the score, and the button still sends it once a name is given.
        "name": "no name sends nothing and keeps the score",
        "list": "http://127.0.0.1:{port}/highscore?eintrag=",
        "steps": [SUBMIT, ("dialog",), ("keys", "Escape"), ("kept",),
                  ("click", "Command3"), ("dialog",), ("keys", "alt+F4"), ("kept",),
                  ("click", "Command3"), ("prompt", "   "), ("kept",),
                  ("click", "Command3"), ("prompt", "Ace"),
                  ("wait_request",),
                  ("close",)],
        "expect": {"target_prefix": "/highscore?eintrag=", "exit": 0, "blanked": True},
    },
    {
        # The numbers would be appended to the port: the address is refused before the player
        # types a name, nothing is sent and the score stays.
        "name": "an address without a path is refused before the prompt",
        "list": "http://127.0.0.1:{port}",
        "steps": [SUBMIT, ("report",)],
        "expect": {"exit": 1, "requests": 0, "blanked": False,
                   "stderr": r"^Vandrel: Die Highscore-Adresse kann nicht aufgerufen werden\. "
                             r"Text: „http://127\.0\.0\.1:\d+“ \(nach dem Server fehlt ein Pfad"},
    },
    {
        "name": "quit without saving",
        "list": "leer",
        "steps": [("type", "640x480x16"),
                  ("keys", *["Tab"] * 7, "Return")],        # Command2 "Beenden"
        "expect": {"settings": INITIAL, "exit": 0},
    },
    {
        # A list has no text of its own to be named by (what it holds is its value): a reader
        # names it by its caption, as a player sees it beside the list.
        "name": "a screen reader names each list by its caption, each button by its text",
        "list": "http://127.0.0.1:{port}/highscore?eintrag=",
        "screen_reader": True,
        "steps": [("reader_names",), ("close",)],
        "expect": {"exit": 0,
                   "list_names": ["Aufl\u00f6sung:", "Beschleunigung:", "Wasserdetails:",
                                  "FPS Ausgleich:", "Soundeffekte:", "Musiklautst\u00e4rke:",
                                  "Rendermodus::"],
                   "button_names": ["\u00dcbernehmen", "in Highscore eintragen", "Beenden"]},
    },
    {
        # The same text typed into the first list and into the name prompt's field is drawn at
        # the same size: the prompt writes in the window's font (fitted to the captions), not in
        # a dialog's default one.
        "name": "the name prompt writes in the window's font",
        "list": "http://127.0.0.1:{port}/highscore?eintrag=",
        "steps": [("keys", "ctrl+a", "BackSpace"),
                  ("typed_ink", " Highscore"),              # Combo1
                  ("keys", *["Tab"] * 9, "Return"),         # Command3 "in Highscore eintragen"
                  ("dialog",),
                  ("typed_ink", " Highscore"),              # the prompt's field
                  ("keys", "Return"),
                  ("wait_request",),
                  ("close",)],
        "expect": {"exit": 0, "same_ink": True},
    },
    {
        # A game installed for all players: "options.cfg" may be written, its folder may not, so
        # no temporary can be made beside it.
        "name": "a save where the folder may not be written rewrites the file in place",
        "list": "leer",
        "folder_read_only": True,
        "steps": [("type", "800x600x16"), APPLY, ("wait_saved",), ("close",)],
        "expect": {"settings": {"resolution": "800x600x16"}, "exit": 0, "in_place": True},
    },
    {
        "name": "a save removes only temporaries older than ten minutes",
        "list": "leer",
        "leftovers": LEFTOVERS,
        "steps": [("type", "800x600x16"), APPLY, ("wait_saved",), ("close",)],
        "expect": {"settings": {"resolution": "800x600x16"}, "exit": 0,
                   "kept": sorted(name for name, age in LEFTOVERS.items() if age < 10)},
    },
]


def run_row(row, driver, folder, recorder):
    """Runs one row through `driver` in the empty game folder `folder`; raises AssertionError with
    what differs. `recorder` is the loopback highscore server (e2e_common.Recorder), emptied here.
    """
    recorder.lines.clear()
    recorder.headers.clear()
    driver.prepare(folder, row["list"].replace("{port}", str(driver.recorder_port)))
    for name in row.get("remove", []):
        driver.remove(folder, name)
    options = os.path.join(folder, "options.cfg")
    saved_before = open(options, "rb").read() if os.path.exists(options) else None
    for name, minutes in row.get("leftovers", {}).items():
        with open(os.path.join(folder, name), "w") as leftover:
            leftover.write("left over")
        written = time.time() - minutes * 60
        os.utime(os.path.join(folder, name), (written, written))
    entries_before = sorted(os.listdir(folder))
    inode_before = os.stat(options).st_ino if saved_before is not None else None
    # The folder's permissions bar the program from writing in it only when they apply to it, as
    # they do to a player: the driver starts it so even when the tests run as root.
    locked = row.get("folder_read_only", False)
    if locked:
        os.chmod(folder, 0o555)
    try:
        run = driver.start(folder, as_player=locked, screen_reader=row.get("screen_reader", False))
        seen = run_steps(row, driver, run, recorder, options, saved_before)
        status = driver.ended(run)
    finally:
        if locked:
            os.chmod(folder, 0o755)
    check(row["expect"], driver, run, status, folder, recorder,
          dict(seen, entries=entries_before, inode=inode_before))


def typed_ink(driver, text):
    """Types `text` into the field that has the focus and gives the size (width, height) of the
    box around what it darkened on the screen: the text's ink. Home puts the caret back where it
    was; a caret blinking on meanwhile, a thin line left of the text's leading blank, is left out.
    """
    width, _, before = driver.screen()
    driver.type_text(text)
    driver.key("Home")
    driver.pause(0.3)
    _, _, after = driver.screen()
    columns = {}  # x: (top, bottom) of the ink in that column
    for start in range(0, len(before), width):
        if before[start:start + width] == after[start:start + width]:
            continue
        y = start // width
        for x in range(width):
            if before[start + x] - after[start + x] > 64:
                top, bottom = columns.get(x, (y, y))
                columns[x] = (min(top, y), max(bottom, y))
    xs = sorted(columns)
    assert xs, "typing %r darkened nothing" % text
    runs = [[xs[0]]]
    for x in xs[1:]:
        if x == runs[-1][-1] + 1:
            runs[-1].append(x)
        else:
            runs.append([x])
    if len(runs) > 1 and len(runs[0]) <= 2 and runs[1][0] - runs[0][-1] > 2:
        runs.pop(0)  # the caret
    inked = [x for run in runs for x in run]
    return (inked[-1] - inked[0] + 1,
            max(columns[x][1] for x in inked) - min(columns[x][0] for x in inked) + 1)


def run_steps(row, driver, run, recorder, options, saved_before):
    """Takes the row's steps; returns what the steps that look at the window saw."""
    seen = {}
    if row["steps"][0][0] != "report":
        driver.settings_window(run)
    for step in row["steps"]:
        action, values = step[0], step[1:]
        if action == "keys":
            driver.key(*values)
        elif action == "type":
            driver.type_text(values[0])
        elif action == "click":
            driver.click(run, CONTROL_RECTS[values[0]])
        elif action == "prompt":
            driver.dialog(run)
            driver.type_text(values[0])
            driver.key("Return")
        elif action == "wait_request":
            count = values[0] if values else 1
            driver.wait_for("the submission to arrive", lambda: len(recorder.lines) >= count)
        elif action == "kept":
            # A moment for a request that should not come, then the score is still waiting.
            driver.pause(1.0)
            assert not recorder.lines, "sent: %s" % recorder.lines
            shown = driver.show(os.path.dirname(options))
            assert re.search(r'savedScore\s+"250"', shown), shown
        elif action == "wait_saved":
            driver.wait_for("options.cfg to be saved",
                            lambda: open(options, "rb").read() != saved_before)
        elif action == "still_open":
            driver.pause(1.0)
            assert driver.settings_window(run), "the settings window has gone"
        elif action == "close":
            driver.settings_window(run)
            driver.key("alt+F4")
        elif action == "report":
            driver.dialog(run)
            driver.key("Return")
        elif action == "dialog":
            driver.dialog(run)
        elif action == "typed_ink":
            seen.setdefault("typed_ink", []).append(typed_ink(driver, values[0]))
        elif action == "reader_names":
            # Lists from top to bottom, buttons from left to right.
            controls = driver.reader_names(run)
            seen["list_names"] = [c["name"] for c in sorted(controls, key=lambda c: c["y"])
                                  if c["role"] == "list"]
            seen["button_names"] = [c["name"] for c in sorted(controls, key=lambda c: c["x"])
                                    if c["role"] == "button"]
        else:
            raise ValueError("unknown step " + action)
    return seen


def check(expect, driver, run, status, folder, recorder, seen):
    """Compares what the row ended with to `expect`; `seen` holds what the steps saw, and the
    folder's entries and the inode of "options.cfg" as they were before the start."""
    assert status == expect["exit"], "ended with %s, not %s" % (status, expect["exit"])
    shown = driver.show(folder) if ("settings" in expect or "blanked" in expect) else ""
    for name, value in expect.get("settings", {}).items():
        assert re.search(r'%s\s+"%s"' % (name, re.escape(value)), shown), shown
    if "blanked" in expect:
        blank = bool(re.search(r'savedScore\s+"leer"', shown))
        assert blank == expect["blanked"], shown
    if "requests" in expect:
        assert len(recorder.lines) == expect["requests"], recorder.lines
    if "target_prefix" in expect or "version" in expect or "headers" in expect or \
            "redirected" in expect:
        # One request, or one for each address of a redirection, with the numbers at the end.
        prefixes = expect.get("redirected", [expect.get("target_prefix")])
        assert len(recorder.lines) == len(prefixes), recorder.lines
        for line, fields, prefix in zip(recorder.lines, recorder.headers, prefixes):
            method, target, version = line.split(" ")
            assert method == "GET", line
            if prefix is not None:
                assert target.startswith(prefix) and re.fullmatch(r"(\d{2,3},){40}",
                                                                  target[len(prefix):]), target
            if "version" in expect:
                assert version == expect["version"], version
            if "headers" in expect:
                host = "127.0.0.1:%d" % driver.recorder_port
                wanted = sorted([("Host", host)] + list(expect["headers"]))
                assert sorted(fields) == wanted, fields
    if expect.get("in_place"):
        # The same file rewritten, and nothing left beside it.
        assert os.stat(os.path.join(folder, "options.cfg")).st_ino == seen["inode"], \
            "options.cfg was replaced, not rewritten in place"
        assert sorted(os.listdir(folder)) == seen["entries"], os.listdir(folder)
    for name in ("list_names", "button_names"):
        if name in expect:
            assert seen[name] == expect[name], "a screen reader gets %s" % seen[name]
    if expect.get("same_ink"):
        (list_width, list_height), (prompt_width, prompt_height) = seen["typed_ink"]
        assert list_width > 20 and abs(prompt_width - list_width) <= 3 and \
            abs(prompt_height - list_height) <= 2, \
            "the same text is %dx%d pixels in the list, %dx%d in the prompt" % (
                list_width, list_height, prompt_width, prompt_height)
    if "kept" in expect:
        left = sorted(name for name in os.listdir(folder) if ".tmp." in name)
        assert left == expect["kept"], "temporaries left: %s" % left
    if "stderr" in expect:
        errors = driver.stderr(run)
        pattern = expect["stderr"].replace("{folder}", re.escape(os.path.basename(folder)))
        assert re.search(pattern, errors, re.MULTILINE), errors
