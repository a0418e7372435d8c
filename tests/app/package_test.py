#!/usr/bin/env python3
"""Checks the Debian packages that `make package` built: lintian reports no error in either,
their dependencies came from the binaries, the program unpacked with `dpkg-deb -x` submits a score
from there, and the unpacked highscore list starts, answers and stops. Run inside xvfb-run; the
argument is the packages' build folder."""
import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402


def highscore_list_runs(program, scratch):
    """Starts the service on a free loopback port, asks for its health check and stops it."""
    process = subprocess.Popen([program, "serve", "--listen", "127.0.0.1:0", "--database",
                                "sqlite:" + os.path.join(scratch, "highscores.db")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = process.stdout.readline()
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)$", line.strip())
        assert match, "no listening line: %r" % line
        with urllib.request.urlopen("http://127.0.0.1:%s/healthz" % match.group(1), timeout=10) as answer:
            assert answer.status == 200, answer.status
        process.send_signal(signal.SIGTERM)
        assert process.wait(10) == 0, "ended with %s" % process.returncode
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    options = parser.parse_args()

    failures = []
    packages = {}
    for name, libraries in [("vandrel", ("libqt6widgets6", "libcurl4", "libc6", "libstdc++6")),
                            ("vandrel-highscores", ("libmicrohttpd12", "libsqlite3-0", "libpqxx"))]:
        found = glob.glob(os.path.join(options.build_dir, name + "_*.deb"))
        assert len(found) == 1, "expected one %s package, found %s" % (name, found)
        packages[name] = found[0]
        lintian = subprocess.run(["lintian", "--no-tag-display-limit", found[0]],
                                 capture_output=True, text=True, timeout=300)
        print(lintian.stdout.strip() or "lintian: nothing to report on " + name)
        errors = [line for line in lintian.stdout.splitlines() if line.startswith("E:")]
        if errors:
            failures.append("lintian errors: %s" % errors)
        depends = subprocess.run(["dpkg-deb", "--field", found[0], "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        for library in libraries:
            if library not in depends:
                failures.append("%s: Depends lacks %s: %s" % (name, library, depends.strip()))
    package = packages["vandrel"]

    root = tempfile.mkdtemp(prefix="vandrel-deb-")
    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    try:
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
        e2e.args = argparse.Namespace(vandrel=os.path.join(root, "usr/bin/vandrel"),
                                      files=os.path.join(root, "usr/bin/vandrel-files"))
        server, port = e2e.start_recorder()
        folder = tempfile.mkdtemp(prefix="vandrel-game-")
        try:
            e2e.apply_and_submit(folder, port)
            print("passed: the unpacked program submits a score")
        except AssertionError as error:
            failures.append("unpacked program: %s" % error)
        finally:
            e2e.end_started()
            server.shutdown()
            shutil.rmtree(folder, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", packages["vandrel-highscores"], root], check=True)
        try:
            highscore_list_runs(os.path.join(root, "usr/bin/vandrel-highscores"), root)
            print("passed: the unpacked highscore list starts, answers and stops")
        except AssertionError as error:
            failures.append("unpacked highscore list: %s" % error)
    finally:
        window_manager.terminate()
        shutil.rmtree(root, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
