#!/usr/bin/env python3
"""The real vandrel-highscores while its database or its surroundings fail: a write lock held by
another process, a read-only or deleted SQLite file, signals and a closed log; with --postgresql
(inside a throwaway cluster) a cluster frozen by SIGSTOP of its processes and a restarted one.
Each row checks what a player, a load balancer and an operator see, and that no submission
answered 200 is lost. As root, the service runs as nobody so that file permissions count. Every
wait is bounded; only processes started here are signalled, by id, and a frozen cluster is
always continued."""
import http.client
import os
import pwd
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = None
NUMBERS = None
NOBODY = 65534


def numbers(name, score="100", extra="3"):
    return subprocess.run([NUMBERS, name, score, extra], capture_output=True, text=True,
                          check=True, timeout=10).stdout.strip()


def service_binary():
    """The binary where any user can run it (a checkout may be private to its owner)."""
    folder = tempfile.mkdtemp(prefix="vandrel-highscores-binary-")
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "vandrel-highscores")
    shutil.copy(BINARY, copy)
    os.chmod(copy, 0o755)
    return copy


def service_folder(test):
    """A folder for the service's files, removed after `test`. As root the service runs as nobody
    and owns it; nobody reaches it through a parent made here for that, never by opening up a
    folder the test did not make."""
    parent = tempfile.mkdtemp(prefix="vandrel-faults-")
    test.addCleanup(shutil.rmtree, parent, True)
    folder = os.path.join(parent, "list")
    os.mkdir(folder)
    if os.geteuid() == 0:
        os.chmod(parent, 0o755)
        os.chown(folder, NOBODY, NOBODY)
    return folder


def as_service_user():
    """Popen options that run as nobody when the test runs as root."""
    if os.geteuid() != 0:
        return {}
    return {"user": NOBODY, "group": NOBODY, "extra_groups": []}


def until(check, within=20, what="the awaited state"):
    """Polls `check` until it returns something true, and returns that; fails after `within` s."""
    deadline = time.monotonic() + within
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("%s did not come within %s s" % (what, within))
        time.sleep(0.05)


def timed(call):
    started = time.monotonic()
    result = call()
    return result, time.monotonic() - started


class Server:
    def __init__(self, test, database, *options, user=None, stderr=subprocess.PIPE, within=()):
        self.process = subprocess.Popen(
            [*within, test.binary, "serve", "--listen", "127.0.0.1:0", "--database", database,
             "--rate", "100000", *options],
            stdout=subprocess.PIPE, stderr=stderr, text=True, **(user or {}))
        test.addCleanup(self.end)
        line = self.process.stdout.readline()
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)$", line.strip())
        assert match, "no listening line: %r" % line
        self.port = int(match.group(1))
        self.process.stdout.readline()

    def get(self, target, timeout=30):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("GET", target)
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            connection.close()

    def submit(self, name, score="100"):
        return self.get("/highscore?eintrag=" + numbers(name, score))

    def health_until(self, status, says):
        """Polls /healthz until it answers `status` with `says` in its text (a probe of the
        database comes about every 2 s), and returns that text."""
        return until(lambda: (lambda got: got[0] == status and says in got[1] and got[1])(
            self.get("/healthz")), what="/healthz %d saying %r" % (status, says))

    def probes(self):
        """How many probes of the database the service has made."""
        found = re.search(r"^vandrel_highscores_store_probes_total (\d+)", self.get("/metrics")[1],
                          re.MULTILINE)
        assert found, "no probe counter in /metrics"
        return int(found.group(1))

    def signal(self, number):
        self.process.send_signal(number)
        started = time.monotonic()
        self.process.wait(timeout=40)
        return self.process.returncode, time.monotonic() - started

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


def listed(binary, database):
    result = subprocess.run([binary, "export", "--csv", "--database", database],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return {line.split(",")[1].strip('"') for line in result.stdout.splitlines()[1:]}


class SqliteFaults(unittest.TestCase):
    def setUp(self):
        self.binary = service_binary()
        self.addCleanup(shutil.rmtree, os.path.dirname(self.binary), True)
        self.folder = service_folder(self)
        self.file = os.path.join(self.folder, "h.db")
        self.database = "sqlite:" + self.file
        self.user = as_service_user()

    def own(self, *paths):
        if os.geteuid() == 0:
            for path in paths:
                os.chown(path, NOBODY, NOBODY)

    def test_an_unopenable_list_names_its_cause_and_restore_hands_the_backup_over(self):
        server = Server(self, self.database, user=self.user)
        self.assertEqual([server.submit(n)[0] for n in ("Ace", "Bob")], [200, 200])
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)
        backup = os.path.join(os.path.dirname(self.folder), "backup.db")
        made = subprocess.run([self.binary, "backup", "--to", backup, "--database", self.database],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)

        # The obvious restore: the backup copied in, as root's file of mode 0600 (or, for a
        # user who is not root, a file that user may not read).
        os.remove(self.file)
        shutil.copy2(backup, self.file)
        if os.geteuid() != 0:
            os.chmod(self.file, 0)
        refused = subprocess.run([self.binary, "serve", "--listen", "127.0.0.1:0", "--database",
                                  self.database], capture_output=True, text=True, timeout=60,
                                 **self.user)
        self.assertEqual(refused.returncode, 1)
        owner = "root" if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name
        self.assertRegex(refused.stderr, r"the file \(owner %s, mode 0[0-7]00\) cannot be read and "
                         r"written by user \S+" % owner)
        os.chmod(self.file, 0o600)

        # The documented restore: the file is checked, then given to the folder's owner.
        with open(os.path.join(self.folder, "notes.txt"), "w") as notes:
            notes.write("not a list\n")
        for source, message in [(notes.name, "not a highscore list, nothing restored"),
                                (os.path.join(self.folder, "absent.db"), "no such file")]:
            with self.subTest(source=source):
                wrong = subprocess.run([self.binary, "restore", "--from", source, "--database",
                                        self.database], capture_output=True, text=True, timeout=60)
                self.assertEqual(wrong.returncode, 1, wrong.stderr)
                self.assertIn(message, wrong.stderr)
        restored = subprocess.run([self.binary, "restore", "--from", backup, "--database",
                                   self.database], capture_output=True, text=True, timeout=60)
        self.assertEqual(restored.returncode, 0, restored.stderr)
        self.assertEqual(restored.stdout, "restored 2 entries from %s into sqlite:%s\n"
                         % (backup, self.file))
        status = os.stat(self.file)
        self.assertEqual((status.st_uid, status.st_mode & 0o777),
                         (os.stat(self.folder).st_uid, 0o600))
        server = Server(self, self.database, user=self.user)
        self.assertEqual(server.get("/healthz"), (200, "ok\n"))
        # A list in use is not replaced under the service.
        busy = subprocess.run([self.binary, "restore", "--from", backup, "--database",
                               self.database], capture_output=True, text=True, timeout=60)
        self.assertEqual(busy.returncode, 1, busy.stderr)
        self.assertIn("the list is in use; stop the service first", busy.stderr)
        self.assertEqual(server.submit("Cid")[0], 200)
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)
        self.assertEqual(listed(self.binary, self.database), {"Ace", "Bob", "Cid"})
        # A damaged list is what a restore is for.
        with open(self.file, "r+b") as damaged:
            damaged.write(b"not SQLite any more" * 10)
        restored = subprocess.run([self.binary, "restore", "--from", backup, "--database",
                                   self.database], capture_output=True, text=True, timeout=60)
        self.assertEqual(restored.returncode, 0, restored.stderr)
        self.assertEqual(listed(self.binary, self.database), {"Ace", "Bob"})

    def test_a_missing_folder_is_named(self):
        missing = os.path.join(self.folder, "absent", "h.db")
        refused = subprocess.run([self.binary, "serve", "--listen", "127.0.0.1:0", "--database",
                                  "sqlite:" + missing], capture_output=True, text=True, timeout=60,
                                 **self.user)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("the folder %s does not exist" % os.path.dirname(missing), refused.stderr)

    def test_serve_refuses_a_database_it_cannot_write(self):
        Server(self, self.database, user=self.user).signal(signal.SIGTERM)
        readonly_folder = os.path.join(self.folder, "ro")
        os.mkdir(readonly_folder)
        shutil.copy(self.file, readonly_folder)
        self.own(readonly_folder, os.path.join(readonly_folder, "h.db"))
        cases = [("a read-only file", self.file, lambda: os.chmod(self.file, 0o444)),
                 ("a read-only folder", os.path.join(readonly_folder, "h.db"),
                  lambda: os.chmod(readonly_folder, 0o555))]
        for title, path, make_read_only in cases:
            with self.subTest(title):
                make_read_only()
                result = subprocess.run(
                    [self.binary, "serve", "--listen", "127.0.0.1:0", "--database",
                     "sqlite:" + path], capture_output=True, text=True, timeout=30, **self.user)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertNotIn("listening on", result.stdout)
                self.assertIn("database read-only: " + path, result.stderr)

    def test_a_list_that_may_only_be_read_is_listed_and_one_that_may_not_is_named(self):
        server = Server(self, self.database, user=self.user)
        self.assertEqual(server.submit("Ace"), (200, "stored\n"))
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)
        os.chmod(self.folder, 0o555)  # a backup's folder, say: the list stays in WAL mode
        self.addCleanup(os.chmod, self.folder, 0o755)
        files = sorted(os.listdir(self.folder))
        for words in (["list"], ["export", "--csv"]):
            with self.subTest(words=words):
                result = subprocess.run([self.binary, *words, "--database", self.database],
                                        capture_output=True, text=True, timeout=30, **self.user)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Ace", result.stdout)
                self.assertEqual(sorted(os.listdir(self.folder)), files)
        os.chmod(self.file, 0)
        self.addCleanup(os.chmod, self.file, 0o644)
        unreadable = ("access denied: %s (cannot be read: Permission denied; the file (owner %s, "
                      "mode 0000) cannot be read and written by user %s)"
                      % (self.file, *[pwd.getpwuid(os.geteuid() if not self.user else NOBODY)
                                      .pw_name] * 2))
        cases = [(["list", "--database", self.database], unreadable),
                 (["serve", "--listen", "127.0.0.1:0", "--database", self.database], unreadable),
                 (["list", "--database", "sqlite:" + self.folder],
                  "not a regular file: %s (a folder; the database is a file in it)"
                  % self.folder)]
        for words, message in cases:
            with self.subTest(words=words):
                result = subprocess.run([self.binary, *words],
                                        capture_output=True, text=True, timeout=30, **self.user)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, "vandrel-highscores: %s\n" % message))

    def test_a_read_only_list_of_the_previous_schema_is_still_listed(self):
        # Made as the version before names had keys made it, then only readable.
        with sqlite3.connect(self.file) as db:
            db.executescript("""
                CREATE TABLE schema_version (version INTEGER NOT NULL);
                INSERT INTO schema_version VALUES (3);
                CREATE TABLE entries (
                    id INTEGER PRIMARY KEY, slot TEXT UNIQUE, name TEXT NOT NULL,
                    score REAL NOT NULL CHECK (score > 0), score_text TEXT NOT NULL,
                    extra TEXT NOT NULL, submitted_at INTEGER NOT NULL);
                CREATE INDEX entries_rank ON entries (score DESC, submitted_at, id);
                CREATE TABLE recent_records (record TEXT PRIMARY KEY,
                    received_at INTEGER NOT NULL) WITHOUT ROWID;
                CREATE TABLE blocked_names (name TEXT PRIMARY KEY,
                    blocked_at INTEGER NOT NULL) WITHOUT ROWID;
                INSERT INTO entries (slot, name, score, score_text, extra, submitted_at)
                    VALUES ('Ace', 'Ace', 250, '250', '3', 1), ('Bob', 'Bob', 90, '90', '3', 2);
                INSERT INTO blocked_names VALUES ('Eve', 3);
            """)
        db.close()
        self.own(self.file)
        os.chmod(self.file, 0o444)
        run = lambda *words: subprocess.run(  # noqa: E731
            [self.binary, *words, "--database", self.database], capture_output=True, text=True,
            timeout=30, **self.user)
        listed = run("list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual([line.split()[1] for line in listed.stdout.splitlines()],
                         ['"Ace"', '"Bob"'])
        self.assertIn('"Eve"  blocked since', run("list", "--blocked").stdout)
        removed = run("remove", "Ace")
        self.assertEqual(removed.returncode, 1)
        self.assertIn("made by an earlier vandrel-highscores", removed.stderr)
        # Writable again, the next command brings it up to date and nothing is lost.
        os.chmod(self.file, 0o644)
        self.assertEqual(run("remove", "ACE").stdout, "removed 1 entry\n")
        self.assertEqual([line.split()[1] for line in run("list").stdout.splitlines()], ['"Bob"'])

    def test_a_stalled_database_is_answered_503_and_reported_while_readers_go_on(self):
        server = Server(self, self.database, "--database-timeout", "2", user=self.user)
        self.assertEqual(server.submit("Before"), (200, "stored\n"))
        self.own(self.file + "-wal", self.file + "-shm")
        locker = sqlite3.connect(self.file, timeout=1, isolation_level=None)
        locker.execute("BEGIN IMMEDIATE")  # another process holds the write lock
        try:
            answered, took = timed(lambda: server.submit("During"))
            self.assertEqual(answered[0], 503, answered)
            self.assertLess(took, 6)
            for target, status in [("/nothing", 404), ("/", 200), ("/healthz", 503)]:
                (got, body), took = timed(lambda: server.get(target))
                self.assertEqual(got, status, target)
                self.assertLess(took, 0.5, target + " waited for the database")
            self.assertRegex(server.get("/healthz")[1], r"^not ok: .*locked")
        finally:
            locker.execute("ROLLBACK")
            locker.close()
        self.assertEqual(server.submit("After"), (200, "stored\n"))
        self.assertEqual(server.get("/healthz"), (200, "ok\n"))
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)
        self.assertEqual(listed(self.binary, self.database), {"Before", "After"})

    def test_a_deleted_database_file_gets_503_and_is_never_created_again(self):
        server = Server(self, self.database, user=self.user)
        self.assertEqual(server.submit("Kept"), (200, "stored\n"))
        for suffix in ("", "-wal", "-shm"):
            os.remove(self.file + suffix)
        status, body = server.submit("Lost")
        self.assertEqual(status, 503, body)
        self.assertEqual(server.get("/")[0], 200)
        server.health_until(503, "moved or deleted")
        self.assertFalse(os.path.exists(self.file), "a reader made a new, empty database")
        for command in (["list"], ["export", "--csv"], ["remove", "Kept"]):
            with self.subTest(command[0]):
                result = subprocess.run([self.binary, *command, "--database", self.database],
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 1)
                self.assertIn(self.file, result.stderr)
                self.assertFalse(os.path.exists(self.file))
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)

    def test_a_damaged_file_stays_unhealthy_and_refuses_every_write(self):
        server = Server(self, self.database, user=self.user)
        self.assertEqual(server.submit("Kept"), (200, "stored\n"))
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)
        db = sqlite3.connect(self.file)
        page_size = db.execute("PRAGMA page_size").fetchone()[0]
        page = db.execute("SELECT rootpage FROM sqlite_master WHERE name = 'entries'").fetchone()[0]
        db.close()  # the last connection folds the log into the file
        with open(self.file, "r+b") as file:  # the table's page, not the schema's
            file.seek((page - 1) * page_size)
            file.write(b"\xa5" * page_size)
        server = Server(self, self.database, user=self.user)
        for name in ("One", "Two"):
            self.assertEqual(server.submit(name)[0], 503)
        # A probe's write misses the damaged page; health still knows.
        server.health_until(503, "damaged")
        self.assertEqual(server.submit("Three")[0], 503)
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)

    def test_a_full_disk_gets_503_and_health_tells_the_truth(self):
        # A file system of 256 KB, mounted in a mount namespace of the service's own, which the
        # test reaches through /proc/PID/root.
        disk = tempfile.mkdtemp(prefix="vandrel-disk-")
        self.addCleanup(shutil.rmtree, disk, True)
        mount = ["unshare", "-rm", "--", "sh", "-c",
                 'mount -t tmpfs -o size=256k tmpfs "$0" && exec "$@"', disk]
        if subprocess.run(mount + ["true"], capture_output=True, timeout=30).returncode:
            self.skipTest("no mount namespace for a small file system here")
        server = Server(self, "sqlite:" + os.path.join(disk, "h.db"), within=mount)
        filler = "/proc/%d/root%s/filler" % (server.process.pid, disk)
        stored = []
        self.assertEqual(server.submit("Before"), (200, "stored\n"))
        stored.append("Before")
        with open(filler, "wb", buffering=0) as file:  # every byte left
            try:
                while file.write(b"\0" * 4096):
                    pass
            except OSError:
                pass
        refused = []
        for i in range(50):
            status, body = server.submit("F%02d" % i, str(1000 - i))
            (stored if status == 200 else refused).append("F%02d" % i)
            if status != 200:
                break
        self.assertTrue(refused, "the disk never filled")
        status, body = server.get("/healthz")
        self.assertEqual(status, 503)
        self.assertIn("full", body)
        # Later, health still says whether a submission would be stored: a probe may make room
        # by folding the log into the file.
        probed = server.probes()
        until(lambda: server.probes() > probed, what="a probe")
        healthy = server.get("/healthz")[0] == 200
        status, _ = server.submit("Probe")
        self.assertEqual(status == 200, healthy)
        if healthy:
            stored.append("Probe")
        os.remove(filler)
        self.assertEqual(server.health_until(200, "ok"), "ok\n")
        self.assertEqual(server.submit("After", "1"), (200, "stored\n"))
        stored.append("After")
        shown = server.get("/api/top?limit=100")[1]
        for name in stored:
            self.assertIn('"name":"%s"' % name, shown)
        for name in refused:
            self.assertNotIn('"name":"%s"' % name, shown)
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)

    def test_a_backup_into_a_full_disk_fails_and_leaves_nothing_behind(self):
        # A list of 112 KB backed up twice onto a file system of 512 KB with less and less
        # room left, in a mount namespace of the backups' own: a backup that fails, wherever
        # it fails (the copy, its journal, the check of the copy), leaves nothing behind; one
        # that succeeds leaves the backup alone.
        source_folder = tempfile.mkdtemp(prefix="vandrel-backup-source-")
        self.addCleanup(shutil.rmtree, source_folder, True)
        source = os.path.join(source_folder, "h.db")
        Server(self, "sqlite:" + source).signal(signal.SIGTERM)
        with sqlite3.connect(source) as db:
            db.executemany("INSERT INTO entries (slot, name, score, score_text, extra, "
                           "submitted_at) VALUES (?1, ?1, ?2, ?2, '3', 1800000000)",
                           [("N%05d" % i, i + 1) for i in range(1000)])
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        db.close()
        disk = tempfile.mkdtemp(prefix="vandrel-disk-")
        self.addCleanup(shutil.rmtree, disk, True)
        script = ('mount -t tmpfs -o size=512k tmpfs "$0" || exit 99; '
                  'for free in 0 16 64 96 104 112 120 128 144 192 256 320; do '
                  'rm -rf "$0"/* "$0"/.[!.]*; '
                  'head -c $(((512 - free) * 1024)) /dev/zero >"$0/filler" 2>/dev/null; '
                  'for attempt in 1 2; do "$1" backup --to "$0/backup.db" --database "$2" '
                  '>/dev/null; printf "%s " $?; done; echo $(ls -A "$0"); done')
        result = subprocess.run(["unshare", "-rm", "--", "sh", "-c", script, disk, self.binary,
                                 "sqlite:" + source], capture_output=True, text=True, timeout=120)
        if result.returncode == 99:
            self.skipTest("no mount namespace for a small file system here")
        outcomes = result.stdout.splitlines()
        self.assertEqual(len(outcomes), 12, result.stdout + result.stderr)
        for line in outcomes:
            with self.subTest(line):
                # The second may fail for want of room beside the first: that one stays.
                self.assertIn(line, ["1 1 filler", "0 0 backup.db filler",
                                     "0 1 backup.db filler"])
        self.assertIn("1 1 filler", outcomes)
        self.assertIn("0 0 backup.db filler", outcomes)
        self.assertIn("vandrel-highscores: cannot write file: ", result.stderr)

    def test_signals_and_a_closed_log(self):
        def idle_and_half_sent(server):
            held = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(2)]
            held[1].sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Half: ")
            return held

        cases = [("SIGTERM with an idle and a half-sent request", signal.SIGTERM, False),
                 ("SIGHUP drains like SIGTERM", signal.SIGHUP, False),
                 ("SIGTERM with the log pipe closed", signal.SIGTERM, True)]
        for row, (title, number, close_log) in enumerate(cases):
            with self.subTest(title):
                server = Server(self, self.database, user=self.user)
                held = idle_and_half_sent(server)
                self.assertEqual(server.submit("S%d" % row), (200, "stored\n"))
                if close_log:
                    server.process.stderr.close()
                    server.process.stderr = None
                    server.get("/nothing")  # a log line into the closed pipe
                status, took = server.signal(number)
                for connection in held:
                    connection.close()
                self.assertEqual(status, 0, title)
                self.assertLess(took, 2, "waited for idle connections")
                if not close_log:
                    err = server.process.stderr.read()
                    self.assertIn(signal.Signals(number).name + ", finishing the requests", err)
        self.assertEqual(listed(self.binary, self.database), {"S0", "S1", "S2"})


def cluster_processes():
    """The process ids of the throwaway cluster: its postmaster and every child of it."""
    data = subprocess.run(["psql", "-Atc", "SHOW data_directory"], capture_output=True,
                          text=True, check=True, timeout=30).stdout.strip()
    with open(os.path.join(data, "postmaster.pid")) as pid_file:
        postmaster = int(pid_file.readline())
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == postmaster:
                children.append(int(entry))
    return [postmaster] + children


def signal_if_there(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass  # a backend that ended on its own (the one that answered SHOW, say)


class PostgresqlFaults(unittest.TestCase):
    """Run inside pg_virtualenv."""

    def setUp(self):
        self.binary = BINARY
        self.database = "postgresql://"
        subprocess.run(["psql", "-qc", "DROP TABLE IF EXISTS entries, recent_records, "
                        "schema_version, list_changes"], check=True, timeout=30, capture_output=True)

    def test_a_user_without_the_rights_is_told_so(self):
        def psql(sql):
            subprocess.run(["psql", "-qc", sql], check=True, timeout=30, capture_output=True)

        psql("DROP ROLE IF EXISTS vandrel_limited; "
             "CREATE ROLE vandrel_limited LOGIN PASSWORD 'limited'; "
             "REVOKE CREATE ON SCHEMA public FROM PUBLIC")
        self.addCleanup(psql, "DROP OWNED BY vandrel_limited; DROP ROLE vandrel_limited")
        limited = "postgresql:///%s?host=%s&port=%s&user=vandrel_limited&password=limited" % (
            os.environ.get("PGDATABASE", "postgres"), os.environ.get("PGHOST", "localhost"),
            os.environ.get("PGPORT", "5432"))

        def run(*words):
            result = subprocess.run([self.binary, *words, "--database", limited],
                                    capture_output=True, text=True, timeout=60)
            return result.returncode, result.stderr

        # No right to make the tables, then none to read or write those made by their owner.
        status, err = run("serve", "--listen", "127.0.0.1:0")
        self.assertEqual(status, 1, err)
        self.assertIn("vandrel-highscores: access denied: PostgreSQL", err)
        self.assertIn("permission denied for schema public", err)
        Server(self, self.database).signal(signal.SIGTERM)
        for words in (["list"], ["remove", "Ace"]):
            with self.subTest(words=words):
                status, err = run(*words)
                self.assertEqual(status, 1, err)
                self.assertRegex(err, r"^vandrel-highscores: access denied: PostgreSQL \(.*"
                                      r"permission denied for (table|schema)")
        psql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO vandrel_limited")
        self.assertEqual(run("list"), (0, ""))
        status, err = run("remove", "Ace")
        self.assertIn("access denied: PostgreSQL", err)

    def test_a_frozen_cluster_is_answered_503_within_the_deadline_and_stop_is_bounded(self):
        server = Server(self, self.database, "--database-timeout", "2")
        self.assertEqual(server.submit("Before"), (200, "stored\n"))
        frozen = cluster_processes()
        answers = {}
        try:
            for pid in frozen:
                signal_if_there(pid, signal.SIGSTOP)
            waiting = [threading.Thread(target=lambda n=n: answers.__setitem__(
                n, timed(lambda: server.submit(n)))) for n in ("F1", "F2", "F3")]
            for thread in waiting:
                thread.start()
            time.sleep(0.5)
            # Every read comes from the list in memory, deep pages and places included.
            for target, status in [("/nothing", 404), ("/", 200), ("/api/top?limit=1", 200),
                                   ("/?page=2", 404), ("/api/rank?name=Before", 200),
                                   ("/?name=Before", 200)]:
                (got, _), took = timed(lambda: server.get(target))
                self.assertEqual(got, status, target)
                self.assertLess(took, 0.5, target + " waited for the database")
            for thread in waiting:
                thread.join(30)
            # Each within --database-timeout + 2 s, connecting included: those that queued
            # behind a call that the deadline cut are answered with it.
            for name, ((status, body), took) in answers.items():
                self.assertEqual(status, 503, (name, body))
                self.assertLess(took, 4, name)
            (status, body), took = timed(lambda: server.get("/healthz"))
            self.assertEqual(status, 503, body)
            self.assertLess(took, 0.5)
            late = threading.Thread(target=lambda: answers.__setitem__(
                "Late", timed(lambda: server.submit("Late"))))
            late.start()
            time.sleep(0.3)
            status, took = server.signal(signal.SIGTERM)
            late.join(30)
            self.assertEqual(status, 0)
            self.assertLess(took, 4, "SIGTERM waited for the frozen database")
            self.assertEqual(answers["Late"][0][0], 503)
        finally:
            for pid in frozen:
                signal_if_there(pid, signal.SIGCONT)
        self.assertEqual(listed(self.binary, self.database), {"Before"})

    def test_after_a_restart_the_first_submission_is_stored(self):
        server = Server(self, self.database)
        self.assertEqual(server.submit("Before"), (200, "stored\n"))
        version, name = subprocess.run(["pg_lsclusters", "-h"], capture_output=True, text=True,
                                       check=True, timeout=30).stdout.split()[:2]
        for action in ("stop", "start"):
            done = subprocess.run(["pg_ctlcluster", version, name, action], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.returncode, 0, action + ": " + done.stdout + done.stderr)
        self.assertEqual(server.submit("After"), (200, "stored\n"))
        self.assertEqual(server.get("/healthz"), (200, "ok\n"))
        self.assertEqual(server.signal(signal.SIGTERM)[0], 0)
        self.assertEqual(listed(self.binary, self.database), {"Before", "After"})


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    NUMBERS = os.path.abspath(sys.argv.pop(1))
    if "--postgresql" in sys.argv:
        sys.argv.remove("--postgresql")
        sys.argv.append("PostgresqlFaults")
    else:
        sys.argv.append("SqliteFaults")
    unittest.main(verbosity=2)
