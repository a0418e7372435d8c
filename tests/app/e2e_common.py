"""What the end-to-end tests of both builds share: bounded waiting, xdotool, and two loopback
highscore servers, one that records what it is asked for and one that never answers."""
import http.server
import os
import re
import socket
import subprocess
import threading
import time


def wait_for(what, condition, seconds=10.0, interval=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


# Root passes every permission check; a player does not. A program started "as a player" by root
# runs without the capabilities that override the permissions of files and folders.
AS_PLAYER = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"] \
    if os.geteuid() == 0 else []


def xdotool(*words):
    return subprocess.run(["xdotool", *words], capture_output=True, text=True, timeout=10).stdout


def grab_screen():
    """The whole X screen in grey, as (width, height, one byte a pixel), through ImageMagick."""
    picture = subprocess.run(["import", "-window", "root", "-colorspace", "gray", "-depth", "8",
                              "pgm:-"], capture_output=True, timeout=30, check=True).stdout
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", picture)  # one blank, then the pixels
    assert header, picture[:20]
    width, height = int(header.group(1)), int(header.group(2))
    pixels = picture[header.end():]
    assert len(pixels) == width * height, len(pixels)
    return width, height, pixels


class DriverBase:
    """What the drivers of the shared behaviour table (conformance.py) do alike on both builds;
    each build's driver adds how it starts the program and finds its windows."""

    def __init__(self, port):
        self.recorder_port = port

    wait_for = staticmethod(wait_for)
    pause = staticmethod(time.sleep)
    screen = staticmethod(grab_screen)

    @staticmethod
    def remove(folder, name):
        os.remove(os.path.join(folder, name))

    @staticmethod
    def click_in(window, rect, settle):
        """Clicks a third into the client rectangle `rect` of `window`, then lets it settle."""
        x, y, width, height = rect
        xdotool("mousemove", "--window", window, str(x + width // 3), str(y + height // 2),
                "click", "1")
        time.sleep(settle)


def apply_by_keyboard(key, type_text, folder):
    """From the focus on Combo1, as the window starts: types a screen mode and a volume that is no
    suggestion, presses "Übernehmen" and waits for "options.cfg" to change. `key` and `type_text`
    are the build's own, since each needs its own pace."""
    options = os.path.join(folder, "options.cfg")
    before = open(options, "rb").read()
    key("ctrl+a")
    type_text("800x600x32")                      # Combo1
    key("Tab", "Tab", "Tab", "Tab")               # Combo5; Tab selects its text
    type_text("Mittel")
    key("Tab", "Tab", "Return")                   # Combo6, Command1 "Übernehmen"
    wait_for("options.cfg to change", lambda: open(options, "rb").read() != before, 15.0)


def check_applied(shown):
    """What `vandrel-files show` prints after apply_by_keyboard."""
    assert re.search(r'resolution\s+"800x600x32"', shown), shown
    assert re.search(r'soundEffects\s+"Mittel"', shown), shown
    assert re.search(r'renderMode\s+"Fast-Render"', shown), shown


# A base address under this path is answered with a redirection to "/highscore" and the rest.
MOVED = "/umgezogen"


class Recorder(http.server.BaseHTTPRequestHandler):
    """Answers every GET with 200 and records its request line, path and header fields."""
    lines = []
    paths = []
    headers = []

    def do_GET(self):
        Recorder.lines.append(self.requestline)
        Recorder.paths.append(self.path)
        Recorder.headers.append(list(self.headers.items()))
        if self.path.startswith(MOVED):
            # The list has moved on the same server: a redirection to its new place.
            self.send_response(302)
            self.send_header("Location", "/highscore" + self.path[len(MOVED):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *_):
        pass


def start_recorder():
    """A recording highscore server on loopback, with nothing recorded yet; and its port."""
    Recorder.lines = []
    Recorder.paths = []
    Recorder.headers = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


class SilentServer:
    """Accepts connections on loopback and never answers."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.connections = []
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
                self.connections.append(connection)
            except socket.timeout:
                pass

    def close(self):
        self.stopping = True
        self.thread.join(5)
        for connection in self.connections:
            connection.close()
        self.listener.close()
