#!/usr/bin/env python3
"""Runs the real vandrel-highscores as an operator would: its commands on one database, the
service on SQLite killed with SIGKILL in the middle of a stream of submissions, and (with
--postgresql, inside a throwaway cluster) two instances on one PostgreSQL database receiving the
same names at once. Every wait is bounded; only processes started here are ended, by id."""
import csv
import http.client
import io
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = None
NUMBERS = None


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

    def get(self, target, connection=None):
        own = connection is None
        connection = connection or http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request("GET", target)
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
                      ["remove", "a", "b"], ["serve", "--bogus", "1"]]:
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


class TwoInstances(unittest.TestCase):
    """Two services on one PostgreSQL database; run inside pg_virtualenv."""

    def test_the_same_names_at_once_end_with_exactly_the_best_score_per_name(self):
        database = "postgresql://"
        subprocess.run(["psql", "-qc", "DROP TABLE IF EXISTS entries, recent_records, "
                        "schema_version"], check=True, timeout=30, capture_output=True)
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
        finally:
            for server in servers:
                self.assertEqual(server.stop()[0], 0)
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
                        "schema_version"], check=True, timeout=30, capture_output=True)
        servers = [Server(database, "--rate", "100000") for _ in range(2)]
        try:
            self.assertEqual(servers[0].submit("Elsewhere", "77"), (200, "stored\n"))
            deadline = time.monotonic() + 5
            while '"name":"Elsewhere"' not in servers[1].get("/api/top")[1]:
                self.assertLess(time.monotonic(), deadline, "the other page stayed stale")
                time.sleep(0.1)
        finally:
            for server in servers:
                self.assertEqual(server.stop()[0], 0)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    NUMBERS = os.path.abspath(sys.argv.pop(1))
    if "--postgresql" in sys.argv:
        sys.argv.remove("--postgresql")
        sys.argv.append("TwoInstances")
    else:
        sys.argv.append("Commands")
    unittest.main(verbosity=2)
