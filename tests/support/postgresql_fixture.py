#!/usr/bin/env python3
"""One throwaway PostgreSQL cluster for a whole test run, shared by the tests that need one, each
in a database of its own. CTest starts it as a fixture, runs the tests through it, and stops it:

    postgresql_fixture.py start STATE        the cluster, made by pg_virtualenv -t and held open
    postgresql_fixture.py run STATE NAME ... a command with the cluster's settings, in a new,
                                             empty database NAME
    postgresql_fixture.py stop STATE         the cluster ended and its files removed
    postgresql_fixture.py alone COMMAND...   a command in a cluster of its own, as
                                             pg_virtualenv -t runs it

pg_virtualenv makes and removes the cluster as it does for a single command; here that command
only holds the cluster until `stop`, or until the process that asked for it (CTest) is gone, so
that an interrupted run leaves no cluster behind. Each cluster gets a port that is free when it is
made: pg_createcluster only avoids the ports of the clusters it knows, and a cluster made by
another pg_virtualenv -t is not among them."""
import json
import os
import socket
import subprocess
import sys
import time

READY_WITHIN = 120
STOPPED_WITHIN = 60


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit("postgresql fixture: %s did not come within %d s" % (what, seconds))
        time.sleep(0.1)


def with_free_port():
    """The environment with PGPORT set to a port that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return dict(os.environ, PGPORT=str(port))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def start(state):
    os.makedirs(state, exist_ok=True)
    for name in ("settings.json", "stop", "holder"):
        if os.path.exists(os.path.join(state, name)):
            os.remove(os.path.join(state, name))
    log = open(os.path.join(state, "log"), "wb")
    holder = subprocess.Popen(
        ["pg_virtualenv", "-t", sys.executable, os.path.abspath(__file__), "hold", state,
         str(os.getppid())],
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
        env=with_free_port())
    with open(os.path.join(state, "holder"), "w") as file:
        file.write(str(holder.pid))
    settings = os.path.join(state, "settings.json")
    wait_for("the cluster", lambda: os.path.exists(settings) or holder.poll() is not None,
             READY_WITHIN)
    if not os.path.exists(settings):
        sys.stdout.write(open(os.path.join(state, "log")).read())
        raise SystemExit("postgresql fixture: pg_virtualenv ended with %s" % holder.returncode)
    print("a PostgreSQL cluster for this run, port", json.load(open(settings))["PGPORT"])


def hold(state, watched):
    """Inside pg_virtualenv: hands the cluster's settings out, then waits."""
    settings = {key: value for key, value in os.environ.items() if key.startswith("PG")}
    partial = os.path.join(state, "settings.json.partial")
    with open(partial, "w") as file:
        json.dump(settings, file)
    os.rename(partial, os.path.join(state, "settings.json"))
    stop = os.path.join(state, "stop")
    while not os.path.exists(stop) and alive(int(watched)):
        time.sleep(0.2)


def run(state, database, command):
    settings = json.load(open(os.path.join(state, "settings.json")))
    environment = dict(os.environ, **settings)
    for sql in ('DROP DATABASE IF EXISTS "%s"' % database, 'CREATE DATABASE "%s"' % database):
        subprocess.run(["psql", "-qX", "-d", "postgres", "-c", sql], env=environment, check=True,
                       timeout=60)
    environment["PGDATABASE"] = database
    os.execvpe(command[0], command, environment)


def stop(state):
    holder_file = os.path.join(state, "holder")
    if not os.path.exists(holder_file):
        return
    holder = int(open(holder_file).read())
    open(os.path.join(state, "stop"), "w").close()
    wait_for("the end of the cluster", lambda: not alive(holder) or zombie(holder), STOPPED_WITHIN)
    os.remove(holder_file)


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


if __name__ == "__main__":
    action = sys.argv[1]
    if action == "alone":
        command = ["pg_virtualenv", "-t", *sys.argv[2:]]
        os.execvpe(command[0], command, with_free_port())
    state = os.path.abspath(sys.argv[2])
    if action == "start":
        start(state)
    elif action == "hold":
        hold(state, sys.argv[3])
    elif action == "run":
        run(state, sys.argv[3], sys.argv[4:])
    elif action == "stop":
        stop(state)
    else:
        raise SystemExit("usage: postgresql_fixture.py start|run|stop STATE ...")
