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


def run(*words):
    return subprocess.run([BINARY, *words], capture_output=True, text=True, timeout=30)


class Server:
    """A `vandrel-highscores serve` on a free loopback port."""

    def __init__(self, database, *options, listen="127.0.0.1:0"):
        self.process = subprocess.Popen(
            [BINARY, "serve", "--listen", listen, "--database", database, *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
        db.executemany("INSERT INTO entries (slot, name, score, score_text, extra, submitted_at) "
                       "VALUES (?1, ?1, ?2, ?3, '3', ?4)",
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

    def test_usage_errors(self):
        for words in [[], ["frobnicate"], ["serve", "--keep", "most"], ["serve", "--rate", "0"],
                      ["serve", "--rate", "x"], ["serve", "--listen", "8642"],
                      ["serve", "--trust-proxy", "proxy.example"], ["serve", "--route", "hs"],
                      ["serve", "--threads"], ["list", "extra"], ["export"], ["remove"],
                      ["remove", "a", "b"], ["serve", "--bogus", "1"], ["backup"],
                      ["copy", "--from", self.database], ["copy", "--to", self.database],
                      ["block"], ["unblock", "a", "b"], ["serve", "--metrics-from", "host"],
                      ["serve", "--time-zone", "Mars/Olympus"]]:
            with self.subTest(words=words):
                result = run(*words)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("usage: vandrel-highscores", result.stderr)
        result = run("--help")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("serve", result.stdout)
        result = run("list", "--database", "mysql://x")
        self.assertEqual(result.returncode, 1)
        self.assertIn('"mysql://x": a database is sqlite:PATH or postgresql://', result.stderr)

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
        self.assertIn("SIGTERM, finishing the requests under way", err)
        self.assertTrue(err.rstrip().endswith("vandrel-highscores: stopped"), err)
        requests = [line for line in err.splitlines() if re.match(r"\d{4}-\d\d-\d\dT", line)]
        self.assertEqual(len(requests), 6, err)
        self.assertRegex(requests[0], r'^\S+Z 127\.0\.0\.1 "GET /highscore\?eintrag=[\d,]+" 200 '
                                      r'[\d.]+ms "Ace" "250" stored$')
        self.assertRegex(requests[4], r'"GET /highscore\?eintrag=1,2," 400 .*key letter')

        listed = run("list", "--database", self.database)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        names = [line.split()[1] for line in listed.stdout.splitlines()]
        self.assertEqual(names, ["=1+2", "Ace", "M\u00fcller", "Ace"])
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
            self.assertRegex(listed.stdout, r"^Ace  blocked since \d{4}-\d\d-\d\d \d\d:\d\d UTC\n$")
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
        count = 100000
        database = filled_list(os.path.join(self.folder, "highscores.db"), count)
        server = Server(database, "--rate", "100000")
        # Thousands of log lines: read as they come, so that the service never waits for its log.
        draining = threading.Thread(target=server.process.stderr.read, daemon=True)
        draining.start()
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
            draining.join(30)
        self.assertEqual([process.returncode for process in readers], [0] * len(readers))
        # Within 3x of idle; a millisecond more for the scheduling of a shared test machine.
        for kind in idle:
            self.assertLess(busy[kind], 3 * idle[kind] + 0.001, (kind, idle, busy))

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
        self.assertRegex(run("list", "--blocked", "--database", target).stdout, r"^Eve  blocked")
        result = run("copy", "--from", source, "--to", source)
        self.assertEqual(result.returncode, 1)
        self.assertIn("onto itself", result.stderr)


class TwoInstances(unittest.TestCase):
    """Two services on one PostgreSQL database; run inside pg_virtualenv."""

    def test_the_same_names_at_once_end_with_exactly_the_best_score_per_name(self):
        database = "postgresql://"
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
        database = "postgresql://"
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
        self.assertEqual(copied(source, "postgresql://"), [[10000, 10000], [0, 10000, 10000]])
        self.assertEqual(copied(source, "postgresql://"), [[10000, 10000], [10000, 10000, 0]])
        self.assertEqual(copied("postgresql://", back), [[10000, 10000], [0, 10000, 10000]])
        original, returned = exported(source), exported(back)
        self.assertEqual(len(returned), len(original))
        self.assertEqual(returned[:100], original[:100])
        self.assertEqual(exported("postgresql://")[:100], original[:100])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    NUMBERS = os.path.abspath(sys.argv.pop(1))
    if "--postgresql" in sys.argv:
        sys.argv.remove("--postgresql")
        sys.argv.append("TwoInstances")
    else:
        sys.argv.append("Commands")
    unittest.main(verbosity=2)
