#!/usr/bin/env python3
"""The window under Wine at a system DPI above 96 (a player's 150 %): window_dpi_windows.py
--wine-run-script tests/windows/wine-run.sh --prefix PREFIX --dpi 144 --toolkit-tests EXE
--vandrel EXE --files EXE --work FOLDER

Sets the DPI in a Wine prefix of its own (the `LogPixels` value of its registry), runs the Win32
binding's layout tests there (every control at its twips, every caption whole in the fitted font)
and then the shipped vandrel.exe, whose window must have the size its twips give at that DPI. A
screenshot of that window is kept in the work folder. Only processes this script started are
ended, by their id.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

import end_to_end_windows
from e2e_common import wait_for, xdotool

TWIPS_PER_INCH = 1440
CLIENT_TWIPS = (4830, 6330)
LAYOUT_TESTS = ("FormWindow.ControlsSitAtTheirTwipsAtTheWindowsDpi:"
                "FormWindow.TheDialogFontIsAsLargeAsEveryCaptionAllows")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--wine-run-script", "--prefix", "--toolkit-tests", "--vandrel", "--files",
                   "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--dpi", type=int, required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run the Windows tests inside xvfb-run (make test-windows does)")
        return 1
    wine_run = [args.wine_run_script, args.prefix]
    environment = dict(os.environ, WINEPREFIX=args.prefix)

    def run(*command, cwd=None, env=None):
        return subprocess.run(wine_run + list(command), cwd=cwd, env=env, capture_output=True,
                              text=True, timeout=120)

    # The DPI is read when a process starts; the prefix's server is stopped so that none of its
    # processes keeps the old one.
    set_dpi = run("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                  "REG_DWORD", "/d", str(args.dpi), "/f")
    assert set_dpi.returncode == 0, set_dpi.stderr
    subprocess.run(["wineserver", "-k"], env=environment, timeout=60)
    subprocess.run(["wineserver", "-w"], env=environment, timeout=60)

    failures = []
    layout = run(args.toolkit_tests, "--gtest_filter=" + LAYOUT_TESTS,
                 env=dict(os.environ, VANDREL_TEST_DPI=str(args.dpi)))
    print(layout.stdout[-3000:])
    if layout.returncode != 0 or "[  PASSED  ] 2 tests" not in layout.stdout:
        failures.append("the layout tests failed at %d dpi" % args.dpi)

    folder = os.path.join(args.work, "Spiele f\u00fcr J\u00fcrgen")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(folder)
    for command in (["init", "--force"], ["set-list", "leer"]):
        result = run(args.files, *command, cwd=folder)
        assert result.returncode == 0, result.stderr
    expected = "%dx%d" % tuple(twips * args.dpi // TWIPS_PER_INCH for twips in CLIENT_TWIPS)
    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
    process = subprocess.Popen(wine_run + [args.vandrel], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        # Generous: on a loaded machine Wine's first start in a prefix takes a while.
        deadline = time.monotonic() + 90
        windows = []
        while time.monotonic() < deadline and not windows and process.poll() is None:
            time.sleep(0.2)
            windows = end_to_end_windows.windows_of(process)
        if not windows:
            failures.append("no window of vandrel.exe appeared (%s)" % (
                "it ended with %s" % process.returncode if process.poll() is not None
                else "still running after 90 s"))
        else:
            window, size = windows[0]
            print("vandrel.exe at %d dpi: %s" % (args.dpi, size))
            if size != expected:
                failures.append("the window is %s, not %s" % (size, expected))
            shot = os.path.join(args.work, "vandrel-%ddpi.png" % args.dpi)
            xdotool("windowactivate", "--sync", window)
            # Drawn once two pictures of the window in a row are the same.
            last = [None]

            def settled():
                picture = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                                         capture_output=True, timeout=20, check=True).stdout
                same, last[0] = picture == last[0], picture
                return same
            wait_for("the window to be drawn", settled, 30.0, 0.2)
            subprocess.run(["import", "-window", window, shot], timeout=20, check=True)
            print("screenshot:", shot)
    finally:
        end_to_end_windows.end_program(process)
        window_manager.terminate()
        window_manager.wait(10)
        subprocess.run(["wineserver", "-k"], env=environment, timeout=60)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
