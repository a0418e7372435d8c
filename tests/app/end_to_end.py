#!/usr/bin/env python3
"""Drives the real vandrel binary as a player would: keyboard only, under Xvfb with openbox.

Run through CTest inside xvfb-run. Checks the exact request the highscore submission makes,
the files afterwards, the quit paths, a highscore server that never answers (the window stays
responsive and quitting stays quick), and that a missing settings file brings up the error
report instead of the settings window. Every wait is bounded.
"""
import argparse
import conformance
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_common
from e2e_common import (AS_PLAYER, Recorder, SilentServer, apply_by_keyboard,  # noqa: F401
                        check_applied, start_recorder, wait_for, xdotool)

WINDOW_SIZE = "322x422"
args = None
started = []  # every vandrel process this run started, ended by id after each scenario

# The system's Python, which has the GObject bindings to AT-SPI (python3-gi, gir1.2-atspi-2.0).
SYSTEM_PYTHON = "/usr/bin/python3"
session_bus = []  # a private D-Bus session for the screen reader, started when a row needs one


def vandrel_windows():
    return xdotool("search", "--onlyvisible", "--name", "^Vandrel$").split()


def window_size(window):
    match = re.search(r"Geometry: (\d+x\d+)", xdotool("getwindowgeometry", window))
    return match.group(1) if match else ""


def key(*names):
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.08)


def type_text(text):
    xdotool("type", "--delay", "30", text)
    time.sleep(0.1)


def files(*command):
    return subprocess.run([args.files, *command], capture_output=True, text=True, timeout=10,
                          check=True).stdout


def prepare(folder, list_address):
    files("init", "--force", folder)
    files("set-list", list_address, folder)
    files("set-result", "250", "3", folder)


def start(folder, as_player=False, **options):
    process = subprocess.Popen([*(AS_PLAYER if as_player else []), args.vandrel], cwd=folder,
                               **options)
    started.append(process)
    return process


def reader_session():
    """The address of a D-Bus session of this run's own, on which the accessibility bus starts
    when the program asks for it."""
    if not session_bus:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        session_bus.append((bus, bus.stdout.readline().strip()))
    return session_bus[0][1]


def end_started():
    while started:
        process = started.pop()
        if process.poll() is None:
            process.kill()
            process.wait(5)


def settings_window(process):
    def found():
        assert process.poll() is None, "vandrel ended early with %s" % process.returncode
        windows = [w for w in vandrel_windows() if window_size(w) == WINDOW_SIZE]
        return windows[0] if windows else None
    window = wait_for("the settings window", found)
    xdotool("windowactivate", "--sync", window)
    time.sleep(0.3)
    return window


def ended(process, seconds=6.0):
    return wait_for("vandrel to end", lambda: process.poll() is not None or None, seconds) and \
        process.returncode


def apply_and_submit(folder, port):
    prepare(folder, "http://127.0.0.1:%d/highscore?eintrag=" % port)
    process = start(folder)
    settings_window(process)
    apply_by_keyboard(key, type_text, folder)

    key("Tab", "Tab", "Tab", "Return")            # Command2, Combo7, Command3
    wait_for("the name prompt", lambda: len(vandrel_windows()) >= 2)
    time.sleep(0.3)
    type_text("Ace")
    key("Return")

    wait_for("the submission to arrive", lambda: Recorder.paths)
    wait_for("hsave.hsl to be blanked", lambda: '"leer"' in files("show", folder).split("hsave.hsl")[1])
    key("alt+F4")                                  # the close box
    assert ended(process) == 0, "closing ended with %s" % process.returncode

    assert len(Recorder.paths) == 1, Recorder.paths
    path = Recorder.paths[0]
    match = re.fullmatch(r"/highscore\?eintrag=((?:\d{2,3},){40})", path)
    assert match, "unexpected request " + path
    decoded = files("decode-submission", match.group(1))
    assert decoded == 'name:  "Ace"\nscore: "250"\nextra: "3"\n', decoded

    shown = files("show", folder)
    check_applied(shown)
    assert re.search(r'savedScore\s+"leer"', shown) and re.search(r'savedExtra\s+"leer"', shown), shown


def start_and_submit_as(folder, name):
    """Starts the window in `folder` and submits the waiting score under `name` by keyboard."""
    process = start(folder)
    settings_window(process)
    key(*["Tab"] * 9, "Return")               # Command3 "in Highscore eintragen"
    wait_for("the name prompt", lambda: len(vandrel_windows()) >= 2)
    time.sleep(0.3)
    type_text(name)
    key("Return")
    return process


def server_that_never_answers(folder):
    server = SilentServer()
    try:
        prepare(folder, "http://127.0.0.1:%d/highscore?eintrag=" % server.listener.getsockname()[1])
        process = start_and_submit_as(folder, "Ace")
        wait_for("the request to connect", lambda: server.connections)

        # The window still answers while the request hangs: change a list and apply.
        wait_for("the prompt to close", lambda: len(vandrel_windows()) == 1)
        key("ctrl+a")
        type_text("640x480x16")                   # the focus went back to Combo1
        key(*["Tab"] * 6, "Return")               # Command1 "Übernehmen"
        wait_for("the settings to be saved",
                 lambda: re.search(r'resolution\s+"640x480x16"', files("show", folder)), 5)

        quit_pressed = time.monotonic()
        key("Tab", "Return")                      # Command2 "Beenden"
        wait_for("the window to disappear", lambda: not vandrel_windows(), 1.0)
        assert ended(process, 8.0) == 0, "Beenden ended with %s" % process.returncode
        took = time.monotonic() - quit_pressed
        assert took < 6.0, "the process took %.1f s to end" % took
        assert re.search(r'savedScore\s+"leer"', files("show", folder))
    finally:
        server.close()


def highscore_list_with_an_escaped_route(folder):
    """The real highscore list, whose route holds escapes in both cases and an escaped "/", "~"
    and "A": it compares the target byte for byte, so the score is stored only if the window sent
    the base address exactly as written."""
    route = "/%7euser/%41%2f%e4/highscore?eintrag=%7e%2F&x="
    database = "sqlite:" + os.path.join(folder, "highscores.db")
    service = subprocess.Popen([args.highscores, "serve", "--listen", "127.0.0.1:0",
                                "--database", database, "--route", route],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        listening = service.stdout.readline()   # the service's first line, at once
        match = re.fullmatch(r"listening on (\S+)\n", listening)
        assert match, "the highscore list said " + repr(listening)
        prepare(folder, "http://" + match.group(1) + route)
        process = start_and_submit_as(folder, "Ace")

        def listed():
            return subprocess.run([args.highscores, "list", "--database", database],
                                  capture_output=True, text=True, timeout=10).stdout
        wait_for("the score to be stored", lambda: "Ace" in listed())
        key("alt+F4")
        assert ended(process) == 0, "closing ended with %s" % process.returncode
        assert re.search(r"Ace\b.*\b250\b", listed()), listed()
    finally:
        service.terminate()
        service.wait(10)


def missing_settings_file(folder):
    prepare(folder, "leer")
    os.remove(os.path.join(folder, "options.cfg"))
    process = start(folder, stderr=subprocess.PIPE, text=True)
    report = wait_for("the error report", lambda: vandrel_windows() or None)[0]
    assert window_size(report) != WINDOW_SIZE, "the settings window was shown"
    xdotool("windowactivate", "--sync", report)
    time.sleep(0.3)
    key("Return")
    assert ended(process) == 1, "the report ended with %s" % process.returncode
    assert not os.path.exists(os.path.join(folder, "options.cfg"))
    # A launcher or a log sees why the program ended: the report as one line.
    lines = process.stderr.read().splitlines()
    assert any(line.startswith("Vandrel: Datei nicht gefunden.") and "options.cfg" in line
               for line in lines), lines


class Driver(e2e_common.DriverBase):
    """The actions of the shared behaviour table, for the Linux build."""

    prepare = staticmethod(prepare)
    key = staticmethod(key)
    type_text = staticmethod(type_text)

    @staticmethod
    def start(folder, as_player=False, screen_reader=False):
        errors = tempfile.TemporaryFile("w+")  # a file, which no helper process keeps open
        environment = None
        if screen_reader:
            environment = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=reader_session(),
                               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        return start(folder, as_player, stderr=errors, env=environment), errors

    @staticmethod
    def reader_names(run):
        reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reader_names.py")
        result = subprocess.run([SYSTEM_PYTHON, reader, str(run[0].pid), "10"], capture_output=True,
                                text=True, timeout=30,
                                env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=reader_session()))
        assert result.returncode == 0, "AT-SPI shows no controls: " + result.stderr
        return [json.loads(line) for line in result.stdout.splitlines()]

    @staticmethod
    def settings_window(run):
        return settings_window(run[0])

    @staticmethod
    def dialog(run):
        window = wait_for("a dialog",
                          lambda: [w for w in vandrel_windows() if window_size(w) != WINDOW_SIZE])
        xdotool("windowactivate", "--sync", window[0])
        time.sleep(0.3)

    @classmethod
    def click(cls, run, rect):
        cls.click_in(settings_window(run[0]), rect, 0.3)

    @staticmethod
    def show(folder):
        return files("show", folder)

    @staticmethod
    def ended(run):
        return ended(run[0])

    @staticmethod
    def stderr(run):
        run[1].seek(0)
        return run[1].read()


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--vandrel", required=True)
    parser.add_argument("--files", required=True)
    parser.add_argument("--highscores", help="vandrel-highscores, when it was built")
    parser.add_argument("--only", help="run only the scenario of this name")
    args = parser.parse_args()

    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server, port = start_recorder()
    time.sleep(0.5)
    failures = 0
    scenarios = 0
    try:
        driver = Driver(port)
        table = [("table: " + row["name"],
                  lambda f, row=row: conformance.run_row(row, driver, f, Recorder))
                 for row in conformance.ROWS]
        for name, scenario in [("apply and submit", lambda f: apply_and_submit(f, port)),
                               ("server that never answers", server_that_never_answers),
                               ("highscore list with an escaped route",
                                highscore_list_with_an_escaped_route),
                               ("missing options.cfg", missing_settings_file)] + table:
            if name.startswith("highscore list") and not args.highscores:
                continue
            if args.only and name != args.only:
                continue
            scenarios += 1
            folder = tempfile.mkdtemp(prefix="vandrel-e2e-")
            try:
                scenario(folder)
                print("passed:", name)
            except AssertionError as error:
                failures += 1
                print("FAILED:", name, "-", error)
            finally:
                end_started()
                shutil.rmtree(folder, ignore_errors=True)
    finally:
        server.shutdown()
        window_manager.terminate()
        for bus, _ in session_bus:
            bus.terminate()
            bus.wait(5)
    print("%d passed, %d failed" % (scenarios - failures, failures))
    return 1 if failures or not scenarios else 0


if __name__ == "__main__":
    sys.exit(main())
