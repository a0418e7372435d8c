#!/usr/bin/env python3
"""Runs the real vandrel-highscores as an operator would: its commands on one database, the
service on SQLite killed with SIGKILL in the middle of a stream of submissions, and (with
--postgresql, inside a throwaway cluster) two instances on one PostgreSQL database receiving the
same names at once. Every wait is bounded; only processes started here are ended, by id."""
import csv
import http.client
import io
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = None
NUMBERS = None
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def numbers(name, score, extra="3"):
    return subprocess.run([NUMBERS, name, score, extra], capture_output=True, text=True,
                          check=True, timeout=10).stdout.strip()


def run(*words, env=None):
    return subprocess.run([BINARY, *words], capture_output=True, text=True, timeout=30,
                          env=None if env is None else {**os.environ, **env})


class Server:
    """A `vandrel-highscores serve` on a free loopback port."""

    def __init__(self, database, *options, listen="127.0.0.1:0", env=None):
        self.process = subprocess.Popen(
            [BINARY, "serve", "--listen", listen, "--database", database, *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=None if env is None else {**os.environ, **env})
        line = self.process.stdout.readline()
        match = re.match(r"listening on (\S+):(\d+)$", line.strip())
        assert match, "no listening line: %r %s" % (line, self.process.stderr.read())
        self.host, self.port = match.group(1), int(match.group(2))
        self.page = self.process.stdout.readline().strip()

    def get(self, target, connection=None, headers=None):
        own = connection is None
        connection = connection or http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request("GET", target, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            if own:
                connection.close()

    def submit(self, name, score, extra="3", connection=None):
        return self.get("/highscore?eintrag=" + numbers(name, score, extra), connection)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        out, err = self.process.communicate(timeout=30)
        return self.process.returncode, out, err

    def kill(self):
        self.process.kill()
        self.process.communicate(timeout=30)


def exported(database):
    result = run("export", "--csv", "--database", database)
    assert result.returncode == 0, result.stderr
    return list(csv.DictReader(io.StringIO(result.stdout)))


def filled_list(path, count):
    """A SQLite list of `count` entries with distinct names, made by the program (its schema)
    and filled directly, which is quicker than submitting them."""
    database = "sqlite:" + path
    status, _, err = Server(database).stop()
    assert status == 0, err
    with sqlite3.connect(path) as db:
        # The names are ASCII: each one's key is the name in lower case.
        db.executemany("INSERT INTO entries (slot, name, name_key, score, score_text, extra, "
                       "submitted_at) VALUES (?1, ?1, lower(?1), ?2, ?3, '3', ?4)",
                       [("N%05d" % i, float(i % 977 + 1), str(i % 977 + 1), 1800000000 + i)
                        for i in range(count)])
    db.close()
    return database


def copied(source, target):
    """Runs copy and returns its two count lines as numbers."""
    result = run("copy", "--from", source, "--to", target)
    assert result.returncode == 0, result.stderr
    return [[int(n) for n in re.findall(r"\d+", line.split(": ", 1)[1])]
            for line in result.stdout.splitlines()]


class Commands(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrel-highscores-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.database = "sqlite:" + os.path.join(self.folder, "highscores.db")

    def test_command_lines_refused(self):
        """Each command line with its exit status and the one line it writes to standard error:
        a usage error is that line with a pointer to --help, never the whole usage."""
        db = self.database
        listen = ["--listen", "127.0.0.1:0", "--database", db]
        usage = [
            ([], "no command given"),
            (["frobnicate"], "unknown command frobnicate"),
            (["serve", "--keep", "most"], "--keep takes best or all"),
            (["serve", "--rate", "0"], "--rate takes a number from 1 to 100000"),
            (["serve", "--rate", "x"], '--rate takes a whole number, not "x"'),
            (["serve", "--listen", "8642"], None),
            (["serve", "--trust-proxy", "proxy.example"], "--trust-proxy takes a numeric"),
            (["serve", "--route", "hs"], None),
            (["serve", "--route", "/?page="], None),
            (["serve", "--threads"], "--threads needs a value"),
            (["list", "extra"], "list takes no further arguments"),
            (["export"], "export needs --csv"),
            (["restore"], "restore needs --from FILE"),
            (["restore", "--from", "b.db", "--to", "c.db"], "restore does not take --to"),
            (["remove"], "remove takes exactly one NAME"),
            (["remove", "a", "b"], "remove takes exactly one NAME"),
            (["serve", "--bogus", "1"], "unknown option --bogus"),
            (["backup"], "backup needs --to FILE"),
            (["copy", "--from", db], "copy needs --from DB and --to DB"),
            (["copy", "--to", db], "copy needs --from DB and --to DB"),
            (["block"], "block takes exactly one NAME"),
            (["unblock", "a", "b"], "unblock takes exactly one NAME"),
            (["serve", "--metrics-from", "host"], "--metrics-from takes a numeric"),
            # An option that another command takes is refused, not ignored.
            (["list", "--rate", "5"], "list does not take --rate"),
            (["export", "--csv", "--limit", "3"], "export does not take --limit"),
            (["serve", "--csv"], "serve does not take --csv"),
            (["backup", "--to", "b.db", "--from", db], "backup does not take --from"),
            # A database that no engine has.
            (["list", "--database", "mysql://x"],
             '--database "mysql://x": a database is sqlite:PATH or postgresql://...'),
            (["list", "--database", "sqlite:"], '--database "sqlite:": a database is'),
            (["serve", "--database", "highscores.db"], '--database "highscores.db": a database'),
            (["copy", "--from", "mysql://x", "--to", db], '--from "mysql://x": a database'),
            (["copy", "--from", db, "--to", "x.db"], '--to "x.db": a database'),
            (["list", "--database", "postgresql://u:secret@h/d", "--database", "pg://u:secret@h"],
             '--database "pg://u:***@h": a database'),
            # Time zones: only the zones of the zone database.
            (["serve", "--time-zone", "Mars/Olympus", *listen],
             "Mars/Olympus: no such time zone in /usr/share/zoneinfo"),
            (["serve", "--time-zone", "leapseconds", *listen],
             "leapseconds: no such time zone"),
            (["serve", "--time-zone", "zone.tab", *listen], "zone.tab: no such time zone"),
            (["serve", "--time-zone", "../../../etc/passwd", *listen],
             "../../../etc/passwd: no such time zone"),
        ]
        for words, first in usage:
            with self.subTest(words=words):
                result = run(*words)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertRegex(result.stderr, r"^vandrel-highscores: .* --help")
                if first:
                    self.assertIn("vandrel-highscores: " + first, result.stderr)
                self.assertNotIn("secret", result.stderr)
        for tz in ["Mars/Olympus", ":Mars/Olympus", "leapseconds", "/etc/passwd", "UTC0"]:
            with self.subTest(TZ=tz):
                result = run("serve", *listen, env={"TZ": tz})
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr,
                                 "vandrel-highscores: TZ=%s: no such time zone in "
                                 "/usr/share/zoneinfo (vandrel-highscores --help tells the "
                                 "usage)\n" % tz)
        self.assertFalse(os.path.exists(db), "a usage error made the database")
        for tz in ["Europe/Berlin", ":Europe/Berlin", ":/usr/share/zoneinfo/Europe/Berlin"]:
            with self.subTest(TZ=tz):
                server = Server(db, env={"TZ": tz})
                page = server.get("/")[1]
                self.assertEqual(server.stop()[0], 0)
                self.assertIn("Europe/Berlin", page)

        # Not usage errors, but a database that cannot be one: a folder.
        result = run("list", "--database", "sqlite:" + self.folder)
        self.assertEqual((result.returncode, result.stderr),
                         (1, "vandrel-highscores: not a regular file: %s (a folder; the database "
                             "is a file in it)\n" % self.folder))
        result = run("--help")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("serve", result.stdout)

    def test_readers_change_nothing(self):
        """list and export read: a file that is not a list is said to be none and stays as it
        was; so does a list."""
        users = os.path.join(self.folder, "users.db")
        with sqlite3.connect(users) as db:
            db.execute("CREATE TABLE users (name TEXT)")
        db.close()
        empty = os.path.join(self.folder, "empty.db")
        open(empty, "wb").close()
        text = os.path.join(self.folder, "notes.db")
        with open(text, "w") as file:
            file.write("not a database\n" * 100)
        # A list of an earlier schema (2: before names could be blocked) is read as it is.
        older = os.path.join(self.folder, "older.db")
        with sqlite3.connect(older) as db:
            db.executescript("""
                CREATE TABLE entries (id INTEGER PRIMARY KEY, slot TEXT UNIQUE, name TEXT NOT NULL,
                    score REAL NOT NULL, score_text TEXT NOT NULL, extra TEXT NOT NULL,
                    submitted_at INTEGER NOT NULL);
                CREATE TABLE schema_version (version INTEGER NOT NULL);
                INSERT INTO schema_version VALUES (2);
                INSERT INTO entries VALUES (1, 'Old', 'Old', 7, '7', '3', 1800000000);""")
        db.close()
        listed = os.path.join(self.folder, "highscores.db")
        server = Server(self.database)
        self.assertEqual(server.submit("Ace", "250"), (200, "stored\n"))
        self.assertEqual(server.stop()[0], 0)

        def state():
            """Every file's bytes. A reader of a list in WAL mode may leave SQLite's shared memory
            and an empty log beside it, as any reader that may not remove them does."""
            files = {}
            for name in sorted(os.listdir(self.folder)):
                with open(os.path.join(self.folder, name), "rb") as file:
                    files[name] = file.read()
            files.pop("highscores.db-shm", None)
            if files.get("highscores.db-wal") == b"":
                del files["highscores.db-wal"]
            return files

        before = state()
        commands = [["list"], ["list", "--blocked"], ["export", "--csv"]]
        for path, outcome in [(users, "not a highscore list"), (empty, "not a highscore list"),
                              (text, "not a highscore list: not an SQLite file"),
                              (listed, None), (older, None)]:
            for words in commands:
                with self.subTest(path=os.path.basename(path), words=words):
                    result = run(*words, "--database", "sqlite:" + path)
                    if outcome:
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         (1, "", "vandrel-highscores: invalid argument: %s (%s)\n"
                                          % (path, outcome)))
                    else:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertRegex(result.stdout, "Ace|Old|no blocked names")
                    self.assertEqual(state(), before)
        # The commands that write refuse a file that is not a list, and leave it as it was.
        for words in [["remove", "Ace"], ["block", "Ace"], ["unblock", "Ace"]]:
            with self.subTest(words=words):
                result = run(*words, "--database", "sqlite:" + users)
                self.assertEqual(result.returncode, 1)
                self.assertIn("not a highscore list", result.stderr)
                self.assertEqual(state(), before)

    def test_every_option_is_in_the_help_and_the_manual_page(self):
        # The options the program takes are the literals it compares its arguments with.
        with open(os.path.join(SOURCE, "server", "main.cpp")) as source:
            taken = sorted(set(re.findall(r'"(--[a-z][a-z-]*)"', source.read())))
        self.assertGreater(len(taken), 10, "no options found in server/main.cpp")
        help_text = run("--help").stdout
        synopsis, _, explained = help_text.partition("\n\n")
        with open(os.path.join(SOURCE, "packaging", "vandrel-highscores.1")) as page:
            manual = page.read().replace("\\-", "-").replace("\\&", "")
        manual_synopsis = manual.split(".SH SYNOPSIS", 1)[1].split(".SH ", 1)[0]
        manual_options = manual.split(".SH OPTIONS", 1)[1].split(".SH ", 1)[0]
        for option in taken:
            with self.subTest(option=option):
                word = re.escape(option) + r"(?![a-z-])"
                self.assertRegex(synopsis, word, "--help's synopsis")
                if option != "--help":
                    self.assertRegex(explained, r"(?m)^  " + word, "--help's list of options")
                self.assertRegex(manual_synopsis, word, "the manual page's synopsis")
                self.assertRegex(manual_options, r"(?m)^\.TP\n\.[BIR]+ " + word,
                                 "the manual page's options")

    def test_under_journald_lines_carry_priorities_and_names_read_as_typed(self):
        """With standard error on journald's stream (JOURNAL_STREAM names it), every line starts
        with the priority that journald reads and has no time of its own; a name with umlauts
        is in UTF-8, so that a search of the journal for it finds it."""
        read, write = os.pipe()
        status = os.fstat(write)
        environment = dict(os.environ, JOURNAL_STREAM="%d:%d" % (status.st_dev, status.st_ino))
        process = subprocess.Popen([BINARY, "serve", "--listen", "127.0.0.1:0", "--database",
                                    self.database], stdout=subprocess.PIPE, stderr=write,
                                   text=True, env=environment)
        os.close(write)
        with os.fdopen(read, encoding="utf-8") as journal:
            try:
                port = int(re.match(r"listening on \S+:(\d+)$",
                                    process.stdout.readline().strip()).group(1))
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                connection.request("GET", "/highscore?eintrag=" + numbers("J\u00f6rg", "250"))
                self.assertEqual(connection.getresponse().status, 200)
                connection.close()
            finally:
                process.send_signal(signal.SIGTERM)
                process.communicate(timeout=30)
            lines = journal.read().splitlines()
        self.assertEqual(process.returncode, 0, lines)
        for line in lines:
            self.assertRegex(line, r"^<[3-6]>\S")
            self.assertNotRegex(line, r"\d{4}-\d\d-\d\dT\d\d:\d\d")
        self.assertTrue(any(l.startswith("<6>") and '"J\u00f6rg" "250" stored' in l for l in lines),
                        lines)
        self.assertEqual(lines[-1], "<5>stopped")

        # A wrong option in the unit's options file: one error line, status 2 (which the unit
        # does not restart), and a database that cannot be opened: one error line, status 1.
        for words, status, message in [
                (["serve", "--no-such-option", "1"], 2, "unknown option --no-such-option"),
                (["serve", "--listen", "127.0.0.1:0", "--database",
                  "sqlite:" + os.path.join(self.folder, "absent", "h.db")], 1, "does not exist")]:
            with self.subTest(words=words):
                read, write = os.pipe()
                status_of = os.fstat(write)
                journal_stream = "%d:%d" % (status_of.st_dev, status_of.st_ino)
                result = subprocess.run([BINARY, *words], stdout=subprocess.DEVNULL, stderr=write,
                                        timeout=30, env=dict(os.environ,
                                                             JOURNAL_STREAM=journal_stream))
                os.close(write)
                with os.fdopen(read) as journal:
                    lines = journal.read().splitlines()
                self.assertEqual(result.returncode, status)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("<3>vandrel-highscores: "), lines)
                self.assertIn(message, lines[0])

    def test_serve_list_export_and_remove_on_one_database(self):
        server = Server(self.database, "--keep", "all", listen="localhost:0")
        try:
            self.assertIn(server.host, ("127.0.0.1", "[::1]"))
            self.assertEqual(server.page, "page http://%s:%d/" % (server.host, server.port))
            for name, score in [("Ace", "250"), ("=1+2", "300"), ("M\u00fcller", "100"),
                                ("Ace", "90")]:
                self.assertEqual(server.submit(name, score), (200, "stored\n"))
            self.assertEqual(server.get("/highscore?eintrag=1,2,")[0], 400)
            self.assertEqual(server.get("/healthz"), (200, "ok\n"))
        finally:
            status, _, err = server.stop()
        self.assertEqual(status, 0, err)
        self.assertIn("Z notice: SIGTERM, finishing the requests under way", err)
        self.assertTrue(err.rstrip().endswith("Z notice: stopped"), err)
        # One format: the time, the severity, the text.
        for line in err.splitlines():
            self.assertRegex(line, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (error|warning|notice|info): ")
        requests = [line for line in err.splitlines() if " info: " in line]
        self.assertEqual(len(requests), 6, err)

        # A request's line is written once its answer has gone out, so the client may be a
        # request further by then: the lines are found by what they say, not by their place.
        def line_with(text):
            found = [line for line in requests if text in line]
            self.assertEqual(len(found), 1, (text, requests))
            return found[0]
        self.assertRegex(line_with('"Ace" "250"'),
                         r'^\S+Z info: 127\.0\.0\.1 "GET /highscore\?eintrag=[\d,]+" '
                         r'200 [\d.]+ms "Ace" "250" stored$')
        # Names in UTF-8, as the list keeps and shows them.
        self.assertIn('"M\u00fcller" "100" stored', line_with("M\u00fcller"))
        self.assertRegex(line_with('eintrag=1,2,"'),
                         r'"GET /highscore\?eintrag=1,2," 400 .*key letter')

        listed = run("list", "--database", self.database)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        names = [line.split()[1] for line in listed.stdout.splitlines()]
        self.assertEqual(names, ['"=1+2"', '"Ace"', '"M\u00fcller"', '"Ace"'])
        rows = exported(self.database)
        self.assertEqual([(r["rank"], r["name"], r["score"]) for r in rows],
                         [("1", "'=1+2", "300"), ("2", "Ace", "250"), ("3", "M\u00fcller", "100"),
                          ("4", "Ace", "90")])
        removed = run("remove", "Ace", "--database", self.database)
        self.assertEqual((removed.returncode, removed.stdout), (0, "removed 2 entries\n"))
        self.assertEqual(run("remove", "Ace", "--database", self.database).returncode, 1)
        self.assertEqual(len(exported(self.database)), 2)

    def test_sigkill_loses_no_submission_that_was_answered_200(self):
        server = Server(self.database, "--rate", "100000", "--keep", "all")
        answered = []
        lock = threading.Lock()
        stop = threading.Event()

        def stream(worker):
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            # Unique names, made before the stream so that it runs at full speed.
            prepared = [numbers("K%d-%d" % (worker, i), "1") for i in range(400)]
            for i, sent in enumerate(prepared):
                if stop.is_set():
                    return
                try:
                    status, _ = server.get("/highscore?eintrag=" + sent, connection)
                except (OSError, http.client.HTTPException):
                    return
                if status == 200:
                    with lock:
                        answered.append("K%d-%d" % (worker, i))

        workers = [threading.Thread(target=stream, args=(w,)) for w in range(4)]
        for worker in workers:
            worker.start()
        deadline = time.monotonic() + 20
        while len(answered) < 200 and time.monotonic() < deadline:
            time.sleep(0.01)
        server.kill()
        stop.set()
        for worker in workers:
            worker.join(30)
        self.assertGreater(len(answered), 100)

        restarted = Server(self.database)
        self.assertEqual(restarted.get("/healthz"), (200, "ok\n"))
        self.assertEqual(restarted.stop()[0], 0)
        kept = {row["name"] for row in exported(self.database)}
        missing = [name for name in answered if name not in kept]
        self.assertEqual(missing, [], "answered 200 but lost")


    def test_backup_while_serving_opens_and_holds_what_was_stored(self):
        database = filled_list(os.path.join(self.folder, "highscores.db"), 10000)
        backup = os.path.join(self.folder, "backup.db")
        server = Server(database, "--rate", "100000")
        stop = threading.Event()
        stored = []

        def stream():
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            for i in range(400):
                if stop.is_set():
                    return
                if server.submit("W%d" % i, "5000", connection=connection)[0] == 200:
                    stored.append("W%d" % i)

        writer = threading.Thread(target=stream)
        writer.start()
        try:
            while len(stored) < 20:
                time.sleep(0.01)
            result = run("backup", "--to", backup, "--database", database)
            self.assertEqual(result.returncode, 0, result.stderr)
            count = int(re.match(r"backed up (\d+) entries to ", result.stdout).group(1))
            self.assertGreaterEqual(count, 10020)
        finally:
            stop.set()
            writer.join(30)
            self.assertEqual(server.stop()[0], 0)
        rows = exported("sqlite:" + backup)
        self.assertEqual(len(rows), count)
        final = {r["name"]: r["score"] for r in exported(database)}
        self.assertTrue(all(final[r["name"]] == r["score"] for r in rows))
        self.assertEqual([f for f in os.listdir(self.folder) if f.startswith(".backup")], [])
        for words, message in [(["--to", self.folder, "--database", database], "a folder"),
                               (["--to", backup, "--database", "sqlite:" + backup], "itself"),
                               (["--to", backup, "--database", "postgresql://x"], "pg_dump")]:
            with self.subTest(words=words):
                result = run("backup", *words)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)

    def test_metrics_are_told_to_loopback_and_given_addresses_and_promtool_accepts_them(self):
        server = Server(self.database, "--rate", "3", "--trust-proxy", "127.0.0.1",
                        "--metrics-from", "192.0.2.9")
        try:
            answers = [server.submit("Ace", "250")[0], server.submit("Ace", "90")[0],
                       server.get("/highscore?eintrag=1,2,")[0], server.submit("Bob", "5")[0],
                       server.get("/nothing")[0]]
            self.assertEqual(answers, [200, 200, 400, 429, 404])
            # An answer is counted when its request has completed, which may be just after the
            # client has it: the metrics are read until the last one shows, for two seconds.
            deadline = time.monotonic() + 2
            while True:
                status, text = server.get("/metrics")
                if ('reason="not_found"} 1' in text or status != 200
                        or time.monotonic() > deadline):
                    break
                time.sleep(0.02)
            for client, expected in [("198.51.100.7", 403), ("192.0.2.9", 200)]:
                with self.subTest(client=client):
                    self.assertEqual(server.get("/metrics",
                                                headers={"X-Forwarded-For": client})[0], expected)
        finally:
            self.assertEqual(server.stop()[0], 0)
        self.assertEqual(status, 200, text)
        checked = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                                 capture_output=True, timeout=30)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr + text)
        for line in ['answers_total{status="200",reason="stored"} 1',
                     'answers_total{status="200",reason="kept_better"} 1',
                     'answers_total{status="400",reason="refused_undecodable"} 1',
                     'answers_total{status="429",reason="rate_limited"} 1',
                     'answers_total{status="404",reason="not_found"} 1',
                     "submissions_stored_total 1", "batch_size_count 2", "store_up 1",
                     "queue_depth 0", "senders 1", 'build_info{version="']:
            self.assertIn("vandrel_highscores_" + line, text)

    def test_a_blocked_name_is_refused_until_unblocked(self):
        server = Server(self.database, "--rate", "100000")
        try:
            self.assertEqual(server.submit("Ace", "250"), (200, "stored\n"))
            blocked = run("block", "Ace", "--database", self.database)
            self.assertEqual((blocked.returncode, blocked.stdout), (0, "blocked Ace\n"),
                             blocked.stderr)
            status, body = server.submit("Ace", "900")
            self.assertEqual(status, 403)
            self.assertEqual(body.count("\n"), 1)
            self.assertIn("blocked", body)
            self.assertEqual(server.submit("Bob", "10")[0], 200)
            listed = run("list", "--blocked", "--database", self.database)
            self.assertEqual(listed.returncode, 0)
            self.assertRegex(listed.stdout, r'^"Ace"  blocked since \d{4}-\d\d-\d\d \d\d:\d\d UTC\n$')
            self.assertEqual(run("block", "Ace", "--database", self.database).returncode, 1)
            self.assertEqual(run("unblock", "Ace", "--database", self.database).stdout,
                             "unblocked Ace\n")
            self.assertEqual(run("unblock", "Ace", "--database", self.database).returncode, 1)
            self.assertEqual(server.submit("Ace", "900"), (200, "stored\n"))
            self.assertEqual(run("list", "--blocked", "--database", self.database).stdout,
                             "no blocked names\n")
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_a_name_removed_from_the_command_line_leaves_the_served_pages(self):
        server = Server(self.database, "--rate", "100000")
        try:
            for name, score in [("Ace", "250"), ("Bob", "100")]:
                self.assertEqual(server.submit(name, score), (200, "stored\n"))
            self.assertEqual(json.loads(server.get("/api/rank?name=Bob")[1])["rank"], 2)
            self.assertEqual(run("remove", "Ace", "--database", self.database).returncode, 0)
            deadline = time.monotonic() + 5
            while server.get("/api/rank?name=Ace")[0] != 404:
                self.assertLess(time.monotonic(), deadline, "the removed name stayed listed")
                time.sleep(0.05)
            self.assertEqual(json.loads(server.get("/api/rank?name=Bob")[1])["rank"], 1)
            self.assertNotIn("Ace", server.get("/")[1])
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_deep_readers_slow_neither_submissions_nor_the_health_check(self):
        # A ratio of latencies says something about the program only when it runs as built for
        # use: the sanitizers' instrumentation weighs on the service and the readers unevenly.
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("latencies under the sanitizers say nothing of the program")
        count = 100000
        database = filled_list(os.path.join(self.folder, "highscores.db"), count)
        server = Server(database, "--rate", "100000")
        # Thousands of log lines: read as they come by a process of their own, so that the service
        # never waits for its log and this one times undisturbed.
        draining = subprocess.Popen(["cat"], stdin=server.process.stderr,
                                    stdout=subprocess.DEVNULL)
        # Eight keep-alive clients in processes of their own, niced like players elsewhere, each
        # looping on random deep pages and places until told to stop by its standard input.
        reader = (
            "import http.client, os, random, sys, threading\n"
            "os.nice(10)\n"
            "c = http.client.HTTPConnection('127.0.0.1', %d, timeout=10)\n"
            "stop = threading.Event()\n"
            "threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()\n"
            "first = True\n"
            "while not stop.is_set():\n"
            "    n = random.randrange(%d)\n"
            "    c.request('GET', random.choice(['/?page=%%d' %% (n // 100 + 1),\n"
            "                                    '/api/rank?name=N%%05d' %% n]))\n"
            "    r = c.getresponse(); r.read()\n"
            "    assert r.status == 200, r.status\n"
            "    if first:\n"
            "        print('reading', flush=True); first = False\n") % (server.port, count)
        sent = iter(range(1000000))

        def medians():
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            took = {"submission": [], "health": []}
            for _ in range(30):
                name = "L%d" % next(sent)
                prepared = "/highscore?eintrag=" + numbers(name, "5")
                for kind, target in (("submission", prepared), ("health", "/healthz")):
                    began = time.monotonic()
                    status, _ = server.get(target, connection)
                    took[kind].append(time.monotonic() - began)
                    self.assertEqual(status, 200, target)
            connection.close()
            return {kind: sorted(values)[len(values) // 2] for kind, values in took.items()}

        readers = []
        try:
            idle = medians()
            for _ in range(8):
                readers.append(subprocess.Popen([sys.executable, "-c", reader],
                                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                text=True))
            for process in readers:
                self.assertEqual(process.stdout.readline().strip(), "reading")
            busy = medians()
        finally:
            for process in readers:
                process.communicate(timeout=30)  # closes its input: it stops
            server.process.send_signal(signal.SIGTERM)
            self.assertEqual(server.process.wait(timeout=30), 0)
            draining.wait(timeout=30)
            server.process.stderr.close()
        self.assertEqual([process.returncode for process in readers], [0] * len(readers))
        # Within 3x of idle; a millisecond more for the scheduling of a shared test machine.
        for kind in idle:
            self.assertLess(busy[kind], 3 * idle[kind] + 0.001, (kind, idle, busy))

    def test_one_comparison_for_names_in_block_remove_search_and_rank(self):
        server = Server(self.database, "--rate", "100000")
        try:
            self.assertEqual(server.submit("Zw\u00f6lf", "500"), (200, "stored\n"))
            self.assertEqual(server.submit("A\u00adce", "400"), (200, "stored\n"))
            self.assertEqual(server.submit("Ace ", "300"), (200, "stored\n"))
            self.assertEqual(run("block", "Ace", "--database", self.database).returncode, 0)
            for lookalike in ["Ace ", " Ace", "Ace\u00a0", "A\u00adce", "ace", "ACE"]:
                with self.subTest(submitted=lookalike):
                    self.assertEqual(server.submit(lookalike, "900")[0], 403)
            # Names that no submission can carry are usage errors, never a silent no-op.
            for command in ["block", "unblock", "remove"]:
                for name in ["", "   ", "\u00a0\u00ad", "ABCDEFGHIJKLMNOP", "\u65e5\u672c"]:
                    with self.subTest(command=command, name=name):
                        result = run(command, name, "--database", self.database)
                        self.assertEqual(result.returncode, 2, result.stdout)
                        self.assertIn("no entry can have the NAME", result.stderr)
            # Entries keep the names as typed; the list shows them unambiguously.
            listed = run("list", "--database", self.database).stdout.splitlines()
            self.assertEqual([re.match(r'\s*\d+  (".*")  ', line).group(1) for line in listed],
                             ['"Zw\u00f6lf"', '"A\\u00adce"', '"Ace "'])
            # The page's search and /api/rank find the same, by the same comparison.
            for asked, rank in [("zw%C3%B6LF", 1), ("%20ACE%C2%A0", 2), ("ace", 2),
                                ("%E6%97%A5%E6%9C%AC", None), ("%3F%3F", None), ("+", None)]:
                with self.subTest(asked=asked):
                    status, page = server.get("/?name=" + asked)
                    self.assertEqual(status, 200)
                    status, body = server.get("/api/rank?name=" + asked)
                    if rank is None:
                        self.assertIn("Kein Eintrag unter dem Namen", page)
                        self.assertEqual(status, 404, body)
                    else:
                        self.assertIn('<tr id="platz-%d" class="found">' % rank, page)
                        self.assertEqual((status, json.loads(body)["rank"]), (200, rank))
            self.assertIn("\u201e\u65e5\u672c\u201c", server.get("/?name=%E6%97%A5%E6%9C%AC")[1])
            self.assertEqual(server.get("/?name=%")[0], 400)
            self.assertEqual(server.get("/api/rank?name=%")[0], 400)
            removed = run("remove", "ACE", "--database", self.database)
            self.assertEqual(removed.stdout, "removed 2 entries\n")
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_pages_and_the_place_of_a_name(self):
        database = filled_list(os.path.join(self.folder, "highscores.db"), 250)
        server = Server(database, "--time-zone", "UTC")
        try:
            # filled_list: score i % 977 + 1, so N00249 (250) leads and N00000 (1) is last.
            status, page = server.get("/?page=2")
            self.assertEqual(status, 200)
            ranks = [int(r) for r in re.findall(r'<tr id="platz-(\d+)"', page)]
            self.assertEqual(ranks, list(range(101, 201)))
            self.assertIn('href="/?page=3" rel="next"', page)
            self.assertEqual(len(re.findall(r'<tr id=', server.get("/?page=3")[1])), 50)
            self.assertEqual(server.get("/?page=999999"),
                             (404, "no such page: the list has 3 pages\n"))
            for target, expected in [("/?page=4", 404), ("/?page=0", 400), ("/?page=x", 400),
                                     ("/?name=Nobody", 200), ("/api/rank?name=Nobody", 404),
                                     ("/api/rank", 400)]:
                with self.subTest(target=target):
                    self.assertEqual(server.get(target)[0], expected)
            status, found = server.get("/?name=N00100")
            self.assertIn('<tr id="platz-150" class="found">', found)
            self.assertEqual(re.findall(r'<tr id="platz-(\d+)"', found),
                             [str(r) for r in range(145, 156)])
            status, body = server.get("/api/rank?name=N00100")
            self.assertEqual(status, 200)
            rank = json.loads(body)
            self.assertEqual((rank["name"], rank["rank"]), ("N00100", 150))
            self.assertEqual([e["rank"] for e in rank["entries"]], list(range(145, 156)))
            self.assertEqual(rank["entries"][5]["name"], "N00100")
            top = json.loads(server.get("/api/rank?name=N00249")[1])
            self.assertEqual([e["rank"] for e in top["entries"]], list(range(1, 7)))
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_route_slash_keeps_the_pages_own_links(self):
        """Under --route /, the page's links and the files a browser asks for are answered as
        such and use up none of the sender's one submission a minute."""
        server = Server(self.database, "--route", "/", "--rate", "1")
        try:
            for target, status in [("/", 200), ("/?page=1", 200), ("/?page=2", 404),
                                   ("/?name=Ace", 200), ("/favicon.ico", 404),
                                   ("/robots.txt", 404), ("/api/top", 200)]:
                with self.subTest(target=target):
                    answered, body = server.get(target)
                    self.assertEqual(answered, status, body)
                    self.assertNotIn("not stored", body)
            self.assertEqual(server.get("/" + numbers("Ace", "250")), (200, "stored\n"))
            self.assertEqual(server.get("/" + numbers("Bob", "10"))[0], 429)
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_copy_keeps_the_best_of_each_name_and_changes_nothing_the_second_time(self):
        source = "sqlite:" + os.path.join(self.folder, "source.db")
        target = "sqlite:" + os.path.join(self.folder, "target.db")
        for database, keep, entries in [
                (source, "all", [("Ace", "250"), ("Bob", "100"), ("Ace", "90"), ("Cid", "70")]),
                (target, "best", [("Ace", "300"), ("Bob", "50"), ("Dan", "10")])]:
            server = Server(database, "--keep", keep)
            for name, score in entries:
                self.assertEqual(server.submit(name, score)[0], 200)
            self.assertEqual(server.stop()[0], 0)
        self.assertEqual(run("block", "Eve", "--database", source).returncode, 0)
        self.assertEqual(copied(source, target), [[4, 3], [3, 4, 2, 1]])
        self.assertEqual(copied(source, target), [[4, 3], [4, 4, 0]])
        self.assertEqual([(r["name"], r["score"]) for r in exported(target)],
                         [("Ace", "300"), ("Bob", "100"), ("Cid", "70"), ("Dan", "10")])
        self.assertRegex(run("list", "--blocked", "--database", target).stdout, r'^"Eve"  blocked')
        result = run("copy", "--from", source, "--to", source)
        self.assertEqual(result.returncode, 1)
        self.assertIn("onto itself", result.stderr)

    def test_copy_keeps_names_blocked_on_either_side_out_and_takes_the_blocks_along(self):
        source = "sqlite:" + os.path.join(self.folder, "source.db")
        target = "sqlite:" + os.path.join(self.folder, "target.db")
        server = Server(source)
        for name, score in [("Eve", "500"), ("Mal ", "400"), ("Ace", "100")]:
            self.assertEqual(server.submit(name, score)[0], 200)
        self.assertEqual(server.stop()[0], 0)
        Server(target).stop()
        # Blocked after their entries were stored, and in other spellings.
        self.assertEqual(run("block", "EVE", "--database", source).returncode, 0)
        self.assertEqual(run("block", "mal", "--database", target).returncode, 0)
        result = run("copy", "--from", source, "--to", target)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("; 1 names blocked; 2 entries of blocked names left out", result.stdout)
        self.assertEqual([(r["name"], r["score"]) for r in exported(target)], [("Ace", "100")])
        blocked = run("list", "--blocked", "--database", target).stdout
        self.assertEqual([line.split("  ")[0] for line in blocked.splitlines()],
                         ['"EVE"', '"mal"'])


# The list's own role and database, made as the operator's documentation says: a role that may
# log in with a password, and a database that it owns (on PostgreSQL 15 only the owner may create
# tables in the schema public). Every command then reaches it with PGPASSWORD, never with the
# password in the address.
ROLE, ROLE_PASSWORD, DATABASE_NAME = "vandrel", "list-secret", "vandrel_highscores"
POSTGRESQL = None


def prepare_postgresql():
    """Runs the documented preparation as the cluster's superuser (pg_virtualenv's environment),
    then points libpq's variables at the list's role, so that psql and the program connect as
    the operator's commands would."""
    global POSTGRESQL
    admin = dict(os.environ)
    subprocess.run(["psql", "-v", "ON_ERROR_STOP=1", "-qc",
                    "CREATE ROLE %s LOGIN PASSWORD '%s'" % (ROLE, ROLE_PASSWORD)],
                   check=True, timeout=30, capture_output=True, env=admin)
    subprocess.run(["createdb", "--owner", ROLE, DATABASE_NAME], check=True, timeout=30,
                   capture_output=True, env=admin)
    POSTGRESQL = "postgresql://%s@%s:%s/%s" % (ROLE, os.environ.get("PGHOST", "localhost"),
                                                os.environ.get("PGPORT", "5432"), DATABASE_NAME)
    os.environ.update(PGUSER=ROLE, PGPASSWORD=ROLE_PASSWORD, PGDATABASE=DATABASE_NAME)


class TwoInstances(unittest.TestCase):
    """Two services on one PostgreSQL database; run inside pg_virtualenv."""

    def test_a_role_without_its_own_database_is_told_what_it_lacks(self):
        """The natural mistake: a database of the superuser's with every right granted to the
        role. The service cannot make its tables, and says why and what to do."""
        admin = dict(os.environ, PGUSER=os.environ.get("VANDREL_ADMIN_USER", "postgres"),
                     PGPASSWORD=os.environ.get("VANDREL_ADMIN_PASSWORD", ""), PGDATABASE="postgres")
        subprocess.run(["createdb", "granted_only"], check=True, timeout=30, capture_output=True,
                       env=admin)
        self.addCleanup(subprocess.run, ["dropdb", "granted_only"], timeout=30,
                        capture_output=True, env=admin)
        subprocess.run(["psql", "-d", "granted_only", "-qc",
                        "GRANT ALL ON DATABASE granted_only TO %s" % ROLE], check=True,
                       timeout=30, capture_output=True, env=admin)
        result = subprocess.run([BINARY, "serve", "--listen", "127.0.0.1:0", "--database",
                                 POSTGRESQL.rsplit("/", 1)[0] + "/granted_only"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("permission denied for schema public", result.stderr)
        self.assertIn("must own its database: createdb --owner ROLE NAME", result.stderr)
        self.assertNotIn(ROLE_PASSWORD, result.stderr)

    def test_the_same_names_at_once_end_with_exactly_the_best_score_per_name(self):
        database = POSTGRESQL
        subprocess.run(["psql", "-qc", "DROP TABLE IF EXISTS entries, recent_records, "
                        "schema_version, list_changes"], check=True, timeout=30, capture_output=True)
        servers = [Server(database, "--rate", "100000") for _ in range(2)]
        rng = random.Random(7)
        sent = [(("P%d" % (i % 15)), str(rng.randint(1, 10 ** 6))) for i in range(360)]
        prepared = [(name, score, numbers(name, score, str(i))) for i, (name, score)
                    in enumerate(sent)]
        failures = []

        def stream(part):
            server = servers[part % 2]
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
            for name, score, sent_numbers in prepared[part::6]:
                status, body = server.get("/highscore?eintrag=" + sent_numbers, connection)
                if status != 200:
                    failures.append((name, score, status, body))

        try:
            workers = [threading.Thread(target=stream, args=(p,)) for p in range(6)]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join(120)
            # A name blocked in the shared database is refused by both instances at once.
            self.assertEqual(run("block", "P3", "--database", database).returncode, 0)
            refused = [server.submit("P3", "99999999")[0] for server in servers]
        finally:
            for server in servers:
                self.assertEqual(server.stop()[0], 0)
        self.assertEqual(refused, [403, 403])
        self.assertEqual(failures, [])
        best = {}
        for name, score in sent:
            best[name] = max(best.get(name, 0), int(score))
        rows = exported(database)
        self.assertEqual(sorted(r["name"] for r in rows), sorted(best))
        self.assertEqual({r["name"]: int(r["score"]) for r in rows}, best)

    def test_each_instance_shows_within_seconds_what_the_other_stored(self):
        database = POSTGRESQL
        subprocess.run(["psql", "-qc", "DROP TABLE IF EXISTS entries, recent_records, "
                        "schema_version, list_changes"], check=True, timeout=30, capture_output=True)
        servers = [Server(database, "--rate", "100000") for _ in range(2)]
        try:
            self.assertEqual(servers[0].submit("Elsewhere", "77"), (200, "stored\n"))
            deadline = time.monotonic() + 5
            while '"name":"Elsewhere"' not in servers[1].get("/api/top")[1]:
                self.assertLess(time.monotonic(), deadline, "the other page stayed stale")
                time.sleep(0.1)
            # Each instance follows the other's commits from the list's log of changes: a
            # submission to one has its place in the other within a second, and so does a name
            # removed from the command line.
            for score in ("88", "99"):
                self.assertEqual(servers[1].submit("Across", score), (200, "stored\n"))
                deadline = time.monotonic() + 1
                while True:
                    status, body = servers[0].get("/api/rank?name=Across")
                    if status == 200 and json.loads(body)["entries"][0]["score"] == score:
                        break
                    self.assertLess(time.monotonic(), deadline, "no rank within a second")
                    time.sleep(0.02)
            self.assertEqual(run("remove", "Across", "--database", database).returncode, 0)
            deadline = time.monotonic() + 1
            while any(server.get("/api/rank?name=Across")[0] != 404 for server in servers):
                self.assertLess(time.monotonic(), deadline, "the removed name stayed listed")
                time.sleep(0.02)
        finally:
            for server in servers:
                self.assertEqual(server.stop()[0], 0)


    def test_a_list_of_10000_goes_to_postgresql_and_back_unchanged(self):
        folder = tempfile.mkdtemp(prefix="vandrel-highscores-")
        self.addCleanup(shutil.rmtree, folder, True)
        subprocess.run(["psql", "-qc", "DROP TABLE IF EXISTS entries, recent_records, "
                        "schema_version, list_changes"], check=True, timeout=30, capture_output=True)
        source = filled_list(os.path.join(folder, "source.db"), 10000)
        back = "sqlite:" + os.path.join(folder, "back.db")
        self.assertEqual(copied(source, POSTGRESQL), [[10000, 10000], [0, 10000, 10000]])
        self.assertEqual(copied(source, POSTGRESQL), [[10000, 10000], [10000, 10000, 0]])
        self.assertEqual(copied(POSTGRESQL, back), [[10000, 10000], [0, 10000, 10000]])
        original, returned = exported(source), exported(back)
        self.assertEqual(len(returned), len(original))
        self.assertEqual(returned[:100], original[:100])
        self.assertEqual(exported(POSTGRESQL)[:100], original[:100])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    NUMBERS = os.path.abspath(sys.argv.pop(1))
    if "--postgresql" in sys.argv:
        sys.argv.remove("--postgresql")
        os.environ.update(VANDREL_ADMIN_USER=os.environ.get("PGUSER", "postgres"),
                          VANDREL_ADMIN_PASSWORD=os.environ.get("PGPASSWORD", ""))
        prepare_postgresql()
        sys.argv.append("TwoInstances")
    else:
        sys.argv.append("Commands")
    unittest.main(verbosity=2)
