#!/usr/bin/env python3
"""Drives vandrel.exe under Wine as a player would: keyboard only, in the X display the test run
gives (Xvfb), with openbox for keyboard focus.

The game folder is named "Spiele für Jürgen". Given the players' zip (--package), each scenario
unpacks it into the game folder and runs the programs from there, as a player would. Checks the exact request line of the highscore
submission and the files afterwards, that quitting with a request under way ends within the grace
time, and that a missing settings file brings up the error report and exit status 1. Windows are
found by the process id, never by title alone. Every wait is bounded; only processes this script
started are ended, by their id.
"""
import argparse
import conformance
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

import e2e_common
from e2e_common import (AS_PLAYER, Recorder, SilentServer, apply_by_keyboard, check_applied,
                        start_recorder, xdotool)

WINDOW_SIZE = "322x422"
PACKAGE_CONTENT = {"vandrel.exe", "vandrel-files.exe", "Vandrel-LIESMICH.txt", "Vandrel-Lizenz.txt",
                   "Vandrel-Lizenzen/GCC-RUNTIME-LIBRARY-EXCEPTION.txt",
                   "Vandrel-Lizenzen/winpthreads.txt"}
args = None
started = []

# A program started "as a player" (e2e_common.AS_PLAYER) needs the Wine server, which opens and
# makes files for it, to run so too: in a prefix of their own, whose server is started so. Wine
# reports the refusals they meet as Windows reports them to a player ("access denied").
player_server = []  # the prefix whose server runs as a player, once started


def wait_for(what, condition, seconds=15.0):
    return e2e_common.wait_for(what, condition, seconds, interval=0.1)  # Wine is slower


def descendants(pid):
    """The processes below `pid` (the Wine runner starts wine, which starts the program)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def program_pids(process):
    """The process ids of vandrel.exe started through `process`, the Wine runner. Wine may start a
    64-bit program through "start.exe /exec", whose child is not below the runner: such a process
    is known by the mark in its environment, which Wine passes on to the programs it starts."""
    mark = ("VANDREL_E2E_RUN=" + getattr(process, "vandrel_mark", "")).encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                if b"vandrel.exe" not in cmdline.read():
                    continue
            with open("/proc/%d/environ" % pid, "rb") as environ:
                marked = hasattr(process, "vandrel_mark") and mark in environ.read().split(b"\0")
        except OSError:
            continue
        if marked or pid in descendants(process.pid):
            pids.append(pid)
    return pids


def end_program(process):
    """Ends vandrel.exe started through `process`, the Wine runner, and the runner."""
    for pid in program_pids(process):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    process.kill()
    process.wait(10)


def player_runner():
    """The Wine runner of the prefix whose server runs as a player; starts that server at the first
    call (making the prefix, some seconds, at its first use)."""
    runner = [*AS_PLAYER, args.wine_run_script, args.player_prefix]
    if not player_server:
        environment = dict(os.environ, WINEPREFIX=args.player_prefix)
        made = subprocess.run([*runner, "cmd", "/c", "exit"], capture_output=True, timeout=120)
        assert made.returncode == 0, made.stderr
        # The server that ran that is stopped, and one that stays until the end started instead:
        # a program started just as a server ends on its own would lose its connection.
        subprocess.run(["wineserver", "-k"], env=environment, timeout=60)
        subprocess.run(["wineserver", "-w"], env=environment, timeout=60)
        subprocess.run([*AS_PLAYER, "wineserver", "-p"], env=environment, timeout=60, check=True)
        player_server.append(environment)
    return runner


def stop_player_server():
    for environment in player_server:
        subprocess.run(["wineserver", "-k"], env=environment, timeout=60)
    player_server.clear()


def launch(folder, as_player=False, **options):
    """vandrel.exe through the Wine runner, with the mark by which program_pids finds it."""
    mark = uuid.uuid4().hex
    runner = player_runner() if as_player and AS_PLAYER else [args.wine_run]
    process = subprocess.Popen([*runner, args.vandrel], cwd=folder,
                               env=dict(os.environ, VANDREL_E2E_RUN=mark), **options)
    process.vandrel_mark = mark
    started.append(process)
    return process


def windows_of(process):
    """The visible top-level windows of the program titled "Vandrel", as (id, size). Every
    process below the runner is searched, whatever its command line, and the program found by its
    mark: how Wine's loader shows the program (itself, or a process it starts) differs between its
    32-bit and 64-bit halves."""
    found = []
    windows = []
    for pid in sorted({process.pid, *descendants(process.pid), *program_pids(process)}):
        windows += xdotool("search", "--onlyvisible", "--pid", str(pid)).split()
    for window in windows:
        if xdotool("getwindowname", window).strip() != "Vandrel":
            continue
        match = re.search(r"Geometry: (\d+x\d+)", xdotool("getwindowgeometry", window))
        found.append((window, match.group(1) if match else ""))
    return found


def key(*names):
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.15)


def type_text(text):
    xdotool("type", "--delay", "60", text)
    time.sleep(0.2)


def windows_program(*command, cwd):
    return subprocess.run([args.wine_run, *command], cwd=cwd, capture_output=True, text=True,
                          timeout=60)


def files(folder, *command):
    """vandrel-files.exe in the game folder itself, as a player would run it there."""
    result = windows_program(args.files, *command, cwd=folder)
    assert result.returncode == 0, "vandrel-files %s: %s" % (command, result.stderr)
    return result.stdout.replace("\r\n", "\n")


def prepare(folder, list_address):
    files(folder, "init", "--force")
    files(folder, "set-list", list_address)
    files(folder, "set-result", "250", "3")


def start(folder):
    return launch(folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def focus(window):
    xdotool("windowactivate", "--sync", window)
    time.sleep(0.5)


def settings_window(process):
    def found():
        assert process.poll() is None, "vandrel.exe ended early with %s" % process.returncode
        return [w for w, size in windows_of(process) if size == WINDOW_SIZE]
    window = wait_for("the settings window", found)[0]
    focus(window)
    return window


def dialog(process):
    """The other "Vandrel" window of the process: the name prompt or the error report."""
    def found():
        return [w for w, size in windows_of(process) if size != WINDOW_SIZE]
    window = wait_for("a dialog", found)[0]
    focus(window)
    return window


def ended(process, seconds=10.0):
    wait_for("vandrel.exe to end", lambda: process.poll() is not None, seconds)
    return process.returncode


def apply_and_submit(folder, port):
    # A space and a "%" that starts no escape: both are encoded, exactly as on Linux.
    prepare(folder, "http://127.0.0.1:%d/Highscore Liste/eintragen.php?x=100%%&d=" % port)
    process = start(folder)
    settings_window(process)
    apply_by_keyboard(key, type_text, folder)

    key("Tab", "Tab", "Tab", "Return")            # Command2, Combo7, Command3
    dialog(process)
    type_text("Ace")
    key("Return")

    wait_for("the submission to arrive", lambda: Recorder.lines)
    wait_for("hsave.hsl to be blanked",
             lambda: re.search(r'savedScore\s+"leer"', files(folder, "show")))
    settings_window(process)
    key("alt+F4")                                  # the close box
    assert ended(process) == 0, "closing ended with %s" % process.returncode

    assert len(Recorder.lines) == 1, Recorder.lines
    line = Recorder.lines[0]
    match = re.fullmatch(r"GET /Highscore%20Liste/eintragen\.php\?x=100%25&d=((?:\d{2,3},){40}) "
                         r"HTTP/1\.1", line)
    assert match, "unexpected request line " + line
    decoded = files(folder, "decode-submission", match.group(1))
    assert decoded == 'name:  "Ace"\nscore: "250"\nextra: "3"\n', decoded

    shown = files(folder, "show")
    check_applied(shown)
    assert re.search(r'savedExtra\s+"leer"', shown), shown


def quit_with_a_request_under_way(folder):
    server = SilentServer()
    try:
        prepare(folder, "http://127.0.0.1:%d/h?d=" % server.listener.getsockname()[1])
        before = open(os.path.join(folder, "options.cfg"), "rb").read()
        process = start(folder)
        settings_window(process)
        key("ctrl+a")
        type_text("640x480x16")                   # changed, never applied
        key(*["Tab"] * 9, "Return")               # Command3 "in Highscore eintragen"
        dialog(process)
        type_text("Ace")
        key("Return")
        wait_for("the request to connect", lambda: server.connections)
        settings_window(process)

        quit_pressed = time.monotonic()
        key("Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return")  # Command2 "Beenden"
        wait_for("the window to disappear", lambda: not windows_of(process), 2.0)
        assert ended(process) == 0, "Beenden ended with %s" % process.returncode
        took = time.monotonic() - quit_pressed
        # The grace (3 s) and the keys that reach Beenden, well short of the request's own 10 s
        # deadline: under a loaded Wine the keys and the ending alone have taken 4 s.
        assert took < 8.5, "the process took %.1f s to end" % took
        assert open(os.path.join(folder, "options.cfg"), "rb").read() == before
        assert re.search(r'savedScore\s+"leer"', files(folder, "show"))
    finally:
        server.close()


def missing_settings_file(folder):
    prepare(folder, "leer")
    os.remove(os.path.join(folder, "options.cfg"))
    process = start(folder)
    dialog(process)
    assert not [w for w, size in windows_of(process) if size == WINDOW_SIZE], \
        "the settings window was shown"
    key("Return")
    assert ended(process) == 1, "the report ended with %s" % process.returncode
    report = process.stderr.read()
    assert "options.cfg" in report, report
    assert not os.path.exists(os.path.join(folder, "options.cfg"))


def files_with_umlaut_arguments(folder):
    """vandrel-files.exe given the umlaut folder and a text beyond ASCII as arguments."""
    parent, name = os.path.split(folder)
    for command in (["init", "--force", name], ["set", "renderMode=Save-Render", name],
                    ["set-result", "250", "5\u20ac", name]):
        result = windows_program(args.files, *command, cwd=parent)
        assert result.returncode == 0, "vandrel-files %s: %s" % (command, result.stderr)
    shown = windows_program(args.files, "show", name, cwd=parent)
    assert shown.returncode == 0, shown.stderr
    text = shown.stdout.replace("\r\n", "\n")
    assert name + "\\options.cfg" in text or name + "/options.cfg" in text, text
    assert re.search(r'renderMode\s+"Save-Render"', text), text
    assert re.search(r'savedExtra\s+"5\u20ac"', text), text


def unpack_package(folder):
    """The players' zip unpacked into the game folder; its programs are the ones run."""
    with zipfile.ZipFile(args.package) as package:
        names = set(package.namelist())
        assert names == PACKAGE_CONTENT, "the zip holds %s" % sorted(names)
        licence = package.read("Vandrel-Lizenz.txt").decode("utf-8")
        assert licence.startswith("MIT License") and "\r\n" in licence, licence[:80]
        package.extractall(folder)
    args.vandrel = os.path.join(folder, "vandrel.exe")
    args.files = os.path.join(folder, "vandrel-files.exe")


class Driver(e2e_common.DriverBase):
    """The actions of the shared behaviour table, for the Windows build under Wine."""

    prepare = staticmethod(prepare)
    key = staticmethod(key)
    type_text = staticmethod(type_text)
    wait_for = staticmethod(wait_for)  # with Wine's longer bound
    settings_window = staticmethod(lambda run: settings_window(run[0]))
    dialog = staticmethod(lambda run: dialog(run[0]))
    ended = staticmethod(lambda run: ended(run[0]))

    @staticmethod
    def start(folder, as_player=False, screen_reader=False):
        # Wine's helper processes inherit pipes: the program's output goes to a file. A screen
        # reader needs nothing started: Windows names the controls from the windows themselves.
        del screen_reader
        errors = tempfile.TemporaryFile("w+b")
        return launch(folder, as_player, stdout=subprocess.DEVNULL, stderr=errors), errors

    @staticmethod
    def reader_names(run):
        """The names Windows gives the settings window's lists and buttons: a button is named by
        its text (without the "&" of its access key); a list, having no text of its own, by the
        static text just before it among the window's children, and nothing if none is there."""
        settings_window(run[0])
        result = windows_program(args.window_structure, cwd=args.work)
        assert result.returncode == 0, "no window found: " + result.stderr
        windows, children = [], None
        for line in result.stdout.splitlines():
            words = line.rstrip("\r").split(" ", 7)
            if words[0] == "window":
                children = []
                windows.append(children)
            elif words[0] == "child":
                children.append({"class": words[1].lower(), "x": int(words[2]), "y": int(words[3]),
                                 "visible": words[6] == "1",
                                 "text": words[7] if len(words) > 7 else ""})
        window = next(w for w in windows if any(c["class"] == "combobox" for c in w))
        controls = []
        for index, child in enumerate(window):
            if not child["visible"]:
                continue
            if child["class"] == "button":
                controls.append({"role": "button", "name": child["text"].replace("&", ""),
                                 "x": child["x"], "y": child["y"]})
            elif child["class"] == "combobox":
                before = window[index - 1] if index > 0 else None
                name = before["text"] if before and before["class"] == "static" else ""
                controls.append({"role": "list", "name": name, "x": child["x"], "y": child["y"]})
        return controls

    @classmethod
    def click(cls, run, rect):
        cls.click_in(settings_window(run[0]), rect, 0.5)

    @staticmethod
    def show(folder):
        return files(folder, "show")

    @staticmethod
    def stderr(run):
        run[1].seek(0)
        return run[1].read().decode("utf-8", "replace")


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--vandrel", required=True)
    parser.add_argument("--files", required=True)
    parser.add_argument("--work", required=True, help="a folder for the game folders")
    parser.add_argument("--package", help="the players' zip, unpacked into each game folder")
    parser.add_argument("--window-structure", required=True,
                        help="window_structure.exe, which lists the program's windows")
    parser.add_argument("--only", help="run only the scenario of this name")
    parser.add_argument("--wine-run-script", required=True, help="tests/windows/wine-run.sh")
    parser.add_argument("--player-prefix", required=True,
                        help="a Wine prefix for programs run as a player, when run as root")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run the Windows tests inside xvfb-run (make test-windows does)")
        return 1

    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
    server, port = start_recorder()
    time.sleep(0.5)
    failures = 0
    scenarios = 0
    try:
        driver = Driver(port)
        table = [("table: " + row["name"],
                  lambda f, row=row: conformance.run_row(row, driver, f, Recorder))
                 for row in conformance.ROWS]
        for name, scenario in [
                ("apply and submit", lambda f: apply_and_submit(f, port)),
                ("quit with a request under way", quit_with_a_request_under_way),
                ("missing options.cfg", missing_settings_file),
                ("vandrel-files with umlaut arguments", files_with_umlaut_arguments)] + table:
            if args.only and name != args.only:
                continue
            scenarios += 1
            os.makedirs(args.work, exist_ok=True)
            root = tempfile.mkdtemp(prefix="e2e-", dir=args.work)
            folder = os.path.join(root, "Spiele f\u00fcr J\u00fcrgen")
            os.mkdir(folder)
            try:
                if args.package:
                    unpack_package(folder)
                scenario(folder)
                print("passed:", name)
            except AssertionError as error:
                failures += 1
                print("FAILED:", name, "-", error)
                shot = os.path.join(args.work, "failed-%d.png" % scenarios)
                subprocess.run(["import", "-window", "root", shot], timeout=20)
                print("screenshot:", shot)
            finally:
                for process in started:
                    if process.poll() is None:
                        end_program(process)
                started.clear()
                shutil.rmtree(root, ignore_errors=True)
    finally:
        server.shutdown()
        stop_player_server()
        window_manager.terminate()
        window_manager.wait(10)
    print("%d passed, %d failed" % (scenarios - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
