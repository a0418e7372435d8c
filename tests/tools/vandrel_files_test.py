#!/usr/bin/env python3
"""Invokes the real vandrel-files binary on temporary folders and checks what it prints,
what it writes and its exit status."""
import atexit
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None
NUMBERS = None  # the submission_numbers helper, when the service is built


def run(*words, cwd=None, **options):
    options.setdefault("timeout", 20)
    return subprocess.run([BINARY, *words], capture_output=True, text=True, cwd=cwd, **options)


_player_copy = None


def player_binary():
    """The binary where any user can run it: the build folder may lie in a folder that only its
    owner can enter (a checkout in a fresh `mktemp -d`, say)."""
    global _player_copy
    if _player_copy is None:
        folder = tempfile.mkdtemp(prefix="vandrel-files-binary-")
        os.chmod(folder, 0o755)
        _player_copy = os.path.join(folder, "vandrel-files")
        shutil.copy(BINARY, _player_copy)
        os.chmod(_player_copy, 0o755)
        atexit.register(shutil.rmtree, folder, True)
    return _player_copy


def as_player(folder):
    """Options that run the binary as a user without root's rights who owns `folder` and what it
    holds: nobody when the test runs as root, so that file permissions count."""
    if os.geteuid() != 0:
        return {}
    os.chmod(os.path.dirname(folder), 0o755)
    for path in [folder] + [os.path.join(folder, name) for name in os.listdir(folder)]:
        os.lchown(path, 65534, 65534)
    return {"user": 65534, "group": 65534, "extra_groups": [], "executable": player_binary()}


def read(path):
    with open(path, "rb") as file:
        return file.read()


def snapshot(folder):
    return {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


class Commands(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrel-files-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def init(self):
        self.assertEqual(run("init", self.folder).returncode, 0)

    def show(self):
        result = run("show", self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_init_then_show_gives_the_initial_state(self):
        result = run("init", self.folder)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(sorted(os.listdir(self.folder)), ["high.hsl", "hsave.hsl", "options.cfg"])
        shown = self.show()
        for name, text in [("resolution", "1024x768x32"), ("acceleration", "Hardware"),
                           ("renderMode", "Fast-Render"), ("highscoreBaseUrl", "leer"),
                           ("savedScore", "leer"), ("savedExtra", "leer")]:
            self.assertRegex(shown, r'%s\s+"%s"' % (name, re.escape(text)))
        self.assertIn("no highscore list", shown)
        self.assertIn("not a number", shown)

    def test_init_never_overwrites_without_force(self):
        self.init()
        run("set", "resolution=800x600x32", self.folder)
        before = snapshot(self.folder)
        result = run("init", self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertIn("--force", result.stderr)
        self.assertEqual(snapshot(self.folder), before)
        self.assertEqual(run("init", "--force", self.folder).returncode, 0)
        self.assertRegex(self.show(), r'resolution\s+"1024x768x32"')

    def test_commands_work_in_the_current_folder_by_default(self):
        self.assertEqual(run("init", cwd=self.folder).returncode, 0)
        self.assertEqual(run("set-result", "7", "x", cwd=self.folder).returncode, 0)
        self.assertRegex(run("show", cwd=self.folder).stdout, r'savedScore\s+"7"')

    def test_set_changes_settings_by_name_all_or_nothing(self):
        self.init()
        result = run("set", "resolution=1920x1080x32", "soundEffects=Mittel", "waterDetails=", self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = self.show()
        self.assertRegex(shown, r'resolution\s+"1920x1080x32"')
        self.assertRegex(shown, r'soundEffects\s+"Mittel"')
        self.assertRegex(shown, r'waterDetails\s+""')
        before = snapshot(self.folder)
        for words, status, message in [
                (["set", "resolution=640x480x16", "volume=Laut"], 2, "unknown setting volume"),
                (["set", "resolution=640x480x16", "renderMode=Größe"], 1, "cannot be enciphered"),
                (["set", "renderMode=" + "x" * 85], 1, "longer than the key"),
                (["set", "renderMode=zł"], 1, "Windows-1252"),
                (["set"], 2, "no NAME=VALUE")]:
            with self.subTest(words=words):
                result = run(*words, self.folder)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(snapshot(self.folder), before)

    def test_set_list_refuses_what_cannot_be_stored_and_warns_about_other_schemes(self):
        self.init()
        result = run("set-list", "http://127.0.0.1:8642/highscore?eintrag=", self.folder)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        shown = self.show()
        self.assertRegex(shown, r'highscoreBaseUrl\s+"http://127.0.0.1:8642/highscore\?eintrag="')
        self.assertNotIn("no highscore list", shown)
        before = snapshot(self.folder)
        result = run("set-list", "http://example.test/" + "a" * 70, self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertIn("at most 84", result.stderr)
        self.assertEqual(snapshot(self.folder), before)
        for address, reason in [("ftp://127.0.0.1/", "only http and https"),
                                ("http://127.0.0.1/h?x=1#e=", '"#"'),
                                ("http://127.0.0.1:8642", "needs a path")]:
            with self.subTest(address=address):
                result = run("set-list", address, self.folder)
                self.assertEqual(result.returncode, 0)
                self.assertIn("will refuse to send", result.stderr)
                self.assertIn(reason, result.stderr)

    def test_set_result_writes_the_waiting_score_with_the_verdict(self):
        self.init()
        run("set-list", "http://127.0.0.1/hs?d=", self.folder)
        # A score that would not enable the window's button is written with a warning.
        for score, verdict, warning in [("250", "offers the submission", ""),
                                        ("0", "not above zero", "not above zero"),
                                        ("-5", "not above zero", "not above zero"),
                                        ("leer", "not a number", "not a number"),
                                        ("1e9", "not a number", "not a number")]:
            with self.subTest(score=score):
                result = run("set-result", score, "3", self.folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(warning, result.stderr)
                self.assertEqual(bool(result.stderr), bool(warning), result.stderr)
                shown = self.show()
                self.assertRegex(shown, r'savedScore\s+"%s"' % score)
                self.assertIn(verdict, shown)
        # One the window would refuse to start with is not written at all.
        before = snapshot(self.folder)
        result = run("set-result", "1" + "0" * 40, "3", self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertIn("single-precision range", result.stderr)
        self.assertEqual(snapshot(self.folder), before)

    def test_damaged_or_missing_files_name_file_line_and_cause(self):
        self.init()
        options = os.path.join(self.folder, "options.cfg")
        lines = read(options).split(b"\r\n")
        cases = [
            ("options.cfg", b"\r\n".join(lines[:2] + [b"PLAIN"] + lines[3:]),
             r"invalid argument: .*options\.cfg, line 3, character 1"),
            ("options.cfg", b"\r\n".join(lines[:5]), r"past end of file: .*options\.cfg, line 6"),
            ("hsave.hsl", None, r"file not found: .*hsave\.hsl \(No such file"),
        ]
        for name, content, message in cases:
            with self.subTest(name=name, message=message):
                run("init", "--force", self.folder)
                path = os.path.join(self.folder, name)
                if content is None:
                    os.remove(path)
                else:
                    with open(path, "wb") as file:
                        file.write(content)
                result = run("show", self.folder)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr, message)
        # A score the game itself left beyond the single-precision range: set-result refuses to
        # write one, so set-list enciphers the text and its line is moved into "hsave.hsl".
        run("init", "--force", self.folder)
        self.assertEqual(run("set-list", "1" + "0" * 40, self.folder).returncode, 0)
        huge = read(os.path.join(self.folder, "high.hsl")).split(b"\r\n")[0]
        blank = read(os.path.join(self.folder, "hsave.hsl")).split(b"\r\n")[1]
        with open(os.path.join(self.folder, "hsave.hsl"), "wb") as file:
            file.write(huge + b"\r\n" + blank + b"\r\n")
        run("set-list", "http://127.0.0.1/hs?d=", self.folder)
        result = run("show", self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"overflow: .*hsave\.hsl, line 1")

    def test_files_that_cannot_be_used_are_reported_by_cause_and_name(self):
        def instead(make):
            def arrange(path):
                os.remove(path)
                make(path)
            return arrange

        def one_enormous_line(path):
            with open(path, "wb") as file:
                file.truncate(64 << 20)  # sparse: 64 MiB of zero bytes, no line end

        cases = [
            ("a pipe", instead(os.mkfifo), ["show"], r"not a regular file: .*options\.cfg"),
            ("a folder", instead(os.mkdir), ["show"], r"not a regular file: .*options\.cfg"),
            ("a link to a device", instead(lambda path: os.symlink("/dev/zero", path)), ["show"],
             r"not a regular file: .*options\.cfg"),
            ("one enormous line", one_enormous_line, ["show"],
             r"invalid argument: .*options\.cfg, line 1, character 85"),
            ("not readable", lambda path: os.chmod(path, 0o200), ["show"],
             r"access denied: .*options\.cfg"),
            ("read-only", lambda path: os.chmod(path, 0o444), ["set", "resolution=640x480x16"],
             r"access denied: .*options\.cfg"),
        ]
        for name, arrange, words, message in cases:
            with self.subTest(name=name):
                folder = tempfile.mkdtemp(dir=self.folder)
                self.assertEqual(run("init", folder).returncode, 0)
                options = os.path.join(folder, "options.cfg")
                before = read(options)
                arrange(options)
                result = run(*words, folder, timeout=10, **as_player(folder))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, message)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                if name == "read-only":
                    self.assertEqual(read(options), before)
                    self.assertEqual(sorted(os.listdir(folder)),
                                     ["high.hsl", "hsave.hsl", "options.cfg"])

    def test_usage_errors_and_help(self):
        for words in [[], ["frobnicate"], ["show", self.folder, "extra"], ["set-result", "1"],
                      ["decode-submission"], ["receive", "nowhere:port"]]:
            with self.subTest(words=words):
                result = run(*words)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("usage", result.stderr)
        for words in [["--help"], ["show", "--help"], ["init", "--help"], ["set", "--help"],
                      ["set-list", "--help"], ["set-result", "--help"],
                      ["decode-submission", "--help"], ["receive", "--help"]]:
            with self.subTest(words=words):
                result = run(*words)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith("usage: vandrel-files"))
        # The tool's help gives every command with its one-line purpose.
        listed = run("--help").stdout
        for command, purpose in [("show", "print the settings"), ("init", "initial files"),
                                 ("set", "change settings by name"), ("set-list", "address"),
                                 ("set-result", "waiting result"), ("decode-submission", "read back"),
                                 ("receive", "receive submissions")]:
            with self.subTest(command=command):
                self.assertRegex(listed, r"\n  %s .*\n      .*%s" % (re.escape(command), purpose))
        self.assertEqual(run("show", os.path.join(self.folder, "absent")).returncode, 1)

    def test_decode_submission_rejects_malformed_text(self):
        for text in ["abc", "1,2,", "200,201", "http://h/hs?d="]:
            with self.subTest(text=text):
                result = run("decode-submission", text)
                self.assertEqual(result.returncode, 1)
                self.assertIn("invalid argument", result.stderr)
                self.assertEqual(result.stdout, "")


class Receive(unittest.TestCase):
    """The receive command is the highscore list service with a memory store."""

    def test_prints_each_entry_answers_malformed_ones_400_and_stops_on_ctrl_c(self):
        if NUMBERS is None:
            self.skipTest("built without the highscore list service")
        process = subprocess.Popen([BINARY, "receive", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            line = process.stdout.readline()
            match = re.match(r"listening on 127\.0\.0\.1:(\d+)$", line.strip())
            self.assertTrue(match, line)
            port = int(match.group(1))

            def request(raw):
                with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
                    connection.sendall(raw)
                    answer = b""
                    while True:
                        chunk = connection.recv(4096)
                        if not chunk:
                            return answer
                        answer += chunk

            numbers = subprocess.run([NUMBERS, "Ace", "1234", "5"], capture_output=True, text=True,
                                     check=True).stdout.strip()
            answer = request(b"GET /highscore?eintrag=" + numbers.encode() +
                             b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer)
            self.assertEqual(process.stdout.readline(),
                             'submission from 127.0.0.1: name "Ace", score "1234", extra "5"\n')
            answer = request(b"GET /highscore?eintrag=1,2, HTTP/1.1\r\nHost: x\r\n"
                             b"Connection: close\r\n\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer)
            self.assertIn(b"cannot come from the key letter", answer)
            answer = request(b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 414"), answer[:100])
        finally:
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(out, "receiver stopped\n")
        self.assertIn('"GET /highscore?eintrag=1,2," 400', err)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    NUMBERS = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
    unittest.main(verbosity=1)
