#!/usr/bin/env python3
"""Checks the Debian package that `make package` built: lintian reports no error, its
dependencies came from the binaries, and the program unpacked with `dpkg-deb -x` submits a score
from there. Run inside xvfb-run; the argument is the package's build folder."""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    options = parser.parse_args()

    packages = glob.glob(os.path.join(options.build_dir, "vandrel_*.deb"))
    assert len(packages) == 1, "expected one package, found %s" % packages
    package = packages[0]
    failures = []

    lintian = subprocess.run(["lintian", "--no-tag-display-limit", package],
                             capture_output=True, text=True, timeout=300)
    errors = [line for line in lintian.stdout.splitlines() if line.startswith("E:")]
    print(lintian.stdout.strip() or "lintian: nothing to report")
    if errors:
        failures.append("lintian errors: %s" % errors)

    depends = subprocess.run(["dpkg-deb", "--field", package, "Depends"], capture_output=True,
                             text=True, check=True).stdout
    for library in ("libqt6widgets6", "libqt6network6", "libc6", "libstdc++6"):
        if library not in depends:
            failures.append("Depends lacks %s: %s" % (library, depends.strip()))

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
    finally:
        window_manager.terminate()
        shutil.rmtree(root, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
