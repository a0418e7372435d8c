#!/usr/bin/env python3
"""Installs the build into temporary trees, as `cmake --install` with a prefix and as a package
build staging with DESTDIR would, and drives the installed program: it must submit a score from
there, and, with its network module removed, report an incomplete installation rather than load
a module from the working folder. Run inside xvfb-run."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import end_to_end as e2e


def install(cmake, build_dir, prefix, destdir=None):
    environment = dict(os.environ)
    command = [cmake, "--install", build_dir, "--prefix", prefix]
    if destdir:
        environment["DESTDIR"] = destdir
    subprocess.run(command, check=True, env=environment, stdout=subprocess.DEVNULL, timeout=120)


def check_tree(root, options):
    for path in [os.path.join(options.bindir, "vandrel"), os.path.join(options.bindir, "vandrel-files"),
                 os.path.join(options.moduledir, "libvandrel_requests.so")]:
        assert os.path.isfile(os.path.join(root, path)), "not installed: " + path


def submits_from(root, options):
    e2e.args = argparse.Namespace(vandrel=os.path.join(root, options.bindir, "vandrel"),
                                  files=os.path.join(root, options.bindir, "vandrel-files"))
    server, port = e2e.start_recorder()
    try:
        folder = tempfile.mkdtemp(prefix="vandrel-game-")
        try:
            e2e.apply_and_submit(folder, port)
        finally:
            e2e.end_started()
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        server.shutdown()


def missing_module_is_reported(root, options):
    """Without its module the program must not take one from the working folder."""
    os.remove(os.path.join(root, options.moduledir, "libvandrel_requests.so"))
    e2e.args = argparse.Namespace(vandrel=os.path.join(root, options.bindir, "vandrel"),
                                  files=os.path.join(root, options.bindir, "vandrel-files"))
    # The game folder lies one level down, so that the decoys below stay inside the scratch folder.
    scratch = tempfile.mkdtemp(prefix="vandrel-game-")
    folder = os.path.join(scratch, "game")
    os.mkdir(folder)
    try:
        e2e.prepare(folder, "http://127.0.0.1:9/highscore?eintrag=")
        # Decoys where a careless lookup would find one: the working folder and the same relative
        # path taken from it.
        decoy = os.path.join(folder, "libvandrel_requests.so")
        open(decoy, "wb").write(b"not a library")
        relative = os.path.normpath(os.path.join(folder, os.path.relpath(
            os.path.join(root, options.moduledir), os.path.join(root, options.bindir))))
        assert relative.startswith(scratch), relative
        os.makedirs(relative, exist_ok=True)
        shutil.copy(decoy, os.path.join(relative, "libvandrel_requests.so"))

        process = e2e.start(folder, stderr=subprocess.PIPE, text=True)
        e2e.settings_window(process)
        e2e.key(*["Tab"] * 9, "Return")            # Command3 "in Highscore eintragen"
        report = e2e.wait_for("the error report", lambda: len(e2e.vandrel_windows()) >= 2)
        time.sleep(0.3)
        e2e.key("Return")
        assert e2e.ended(process) == 1, "ended with %s" % process.returncode
        lines = process.stderr.read().splitlines()
        assert any("Installation ist unvollst" in line and "libvandrel_requests.so" in line
                   for line in lines), lines
        assert report
        shown = e2e.files("show", folder)
        assert '"250"' in shown, "the waiting score was lost: " + shown
    finally:
        e2e.end_started()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--bindir", required=True)
    parser.add_argument("--moduledir", required=True)
    options = parser.parse_args()

    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    work = tempfile.mkdtemp(prefix="vandrel-install-")
    failures = 0
    try:
        prefix = os.path.join(work, "prefix")
        install(options.cmake, options.build_dir, prefix)
        staged = os.path.join(work, "staged")
        install(options.cmake, options.build_dir, "/opt/vandrel", destdir=staged)
        staged_root = os.path.join(staged, "opt", "vandrel")
        for name, check in [("prefix tree", lambda: check_tree(prefix, options)),
                            ("DESTDIR tree", lambda: check_tree(staged_root, options)),
                            ("submits from the prefix tree", lambda: submits_from(prefix, options)),
                            ("submits from the DESTDIR tree", lambda: submits_from(staged_root, options)),
                            ("missing module reported", lambda: missing_module_is_reported(prefix, options))]:
            try:
                check()
                print("passed:", name)
            except AssertionError as error:
                failures += 1
                print("FAILED:", name, "-", error)
    finally:
        window_manager.terminate()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
