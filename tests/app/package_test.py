#!/usr/bin/env python3
"""Checks the Debian packages that `make package` built: lintian reports no error in either and
no missing hardening, their dependencies came from the binaries and the player's package needs
none of the service's libraries, the program unpacked with `dpkg-deb -x` submits a score from
there and runs the receiver, and the unpacked highscore list starts, answers and stops, both by
hand and by the command line of its systemd unit, which `systemd-analyze verify` accepts and
`systemd-analyze security` rates "OK". The maintainer scripts start the unit on the first
installation, restart it on an upgrade and stop it on removal (with systemd's tools stood in for).
The player's package brings what the game's packagers need, and no menu entry of its own: the
icon in the hicolor theme's sizes, an example menu entry that `desktop-file-validate` accepts, and
German notes for players. Run inside xvfb-run; the argument is the packages' build folder."""
import argparse
import glob
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end as e2e  # noqa: E402


def serves_and_stops(command, **options):
    """Runs `command`, a `serve` on 127.0.0.1:0, asks for its health check and stops it with
    SIGTERM, which must end it with status 0."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, **options)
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


def receiver_runs(root):
    """`vandrel-files receive` of the player's package runs the receiver that the highscore
    list's package installed beside the private modules."""
    serves_and_stops([os.path.join(root, "usr/bin/vandrel-files"), "receive", "127.0.0.1:0"])


def highscore_list_runs(program, scratch):
    """Starts the service on a free loopback port, asks for its health check and stops it."""
    serves_and_stops([program, "serve", "--listen", "127.0.0.1:0", "--database",
                      "sqlite:" + os.path.join(scratch, "highscores.db")])


HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
DOCS = "usr/share/doc/vandrel"
EXAMPLE_ENTRY = DOCS + "/examples/vandrel.desktop"


def png_size(path):
    """Width and height of a PNG file, from its header."""
    with open(path, "rb") as stream:
        header = stream.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR", path
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    """The keys of the [Desktop Entry] group of a desktop file."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    return keys


def for_packagers_and_players(root, version):
    """The icon at each size in its folder, the example entry valid and starting the packaged
    program in a folder of its own with that icon, no menu entry of the package's own, and the
    German notes with the package's version."""
    for size in HICOLOR_SIZES:
        icon = os.path.join(root, "usr/share/icons/hicolor/%dx%d/apps/vandrel.png" % (size, size))
        assert os.path.isfile(icon), "no icon of %d pixels" % size
        assert png_size(icon) == (size, size), "%s is %s" % (icon, png_size(icon))
    entry = os.path.join(root, EXAMPLE_ENTRY)
    validation = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True,
                                timeout=60)
    assert validation.returncode == 0 and not validation.stdout.strip(), \
        "desktop-file-validate: %s%s" % (validation.stdout, validation.stderr)
    keys = desktop_entry(entry)
    assert keys.get("Exec") == "vandrel" and os.path.isfile(os.path.join(root, "usr/bin/vandrel")), keys
    assert keys.get("Icon") == "vandrel" and os.path.isabs(keys.get("Path", "")), keys
    applications = os.path.join(root, "usr/share/applications")
    assert not os.path.exists(applications), "a menu entry of its own: %s" % os.listdir(applications)
    with open(os.path.join(root, DOCS, "LIESMICH"), encoding="utf-8") as notes:
        text = " ".join(notes.read().split())
    for told in ("Vandrel " + version, "cd /pfad/zum/spiel && vandrel", "examples/vandrel.desktop",
                 "höchstens 10 Zeichen", "Herausgeber des Spiels"):
        assert told in text, "LIESMICH does not say %r" % told


UNIT = "usr/lib/systemd/system/vandrel-highscores.service"
STATE = "/var/lib/vandrel-highscores"


def unit_settings(text):
    """The [Service] settings of a unit as a dictionary of lists of values."""
    settings, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings.setdefault(key, []).append(value)
    return settings


def unit_is_valid(root):
    """`systemd-analyze verify` on the unpacked unit, with the system's own units beside it so
    that the targets it names exist; any complaint fails, not only an error status."""
    units = os.path.join(root, "usr/lib/systemd/system")
    for name in os.listdir("/usr/lib/systemd/system"):
        source, copy = os.path.join("/usr/lib/systemd/system", name), os.path.join(units, name)
        if os.path.lexists(copy):
            continue
        if os.path.isdir(source) and not os.path.islink(source):
            shutil.copytree(source, copy, symlinks=True)
        else:
            shutil.copy2(source, copy, follow_symlinks=False)
    # The manual page it names is looked up in the unpacked package.
    result = subprocess.run(["systemd-analyze", "verify", "--root=" + root,
                             "vandrel-highscores.service"], capture_output=True, text=True,
                            timeout=60, env=dict(os.environ,
                                                 MANPATH=os.path.join(root, "usr/share/man")))
    assert result.returncode == 0 and not result.stderr.strip() and not result.stdout.strip(), \
        "systemd-analyze verify: %s%s" % (result.stdout, result.stderr)


def unit_command_runs(root, scratch):
    """Runs the unit's ExecStart as systemd would: the variables of its EnvironmentFile expanded
    and split into words, from the state directory as working folder. The unpacked tree stands in
    for /, a fresh folder for the state directory, port 0 for the configured one; KillSignal must
    end it with status 0."""
    with open(os.path.join(root, UNIT)) as unit:
        settings = unit_settings(unit.read())
    for key, wanted in [("DynamicUser", "yes"), ("StateDirectory", "vandrel-highscores"),
                        ("WorkingDirectory", STATE), ("KillSignal", "SIGTERM")]:
        assert settings.get(key) == [wanted], "%s=%s" % (key, settings.get(key))
    environment_file = settings["EnvironmentFile"][0].lstrip("-")
    variables = {}
    with open(os.path.join(root, environment_file.lstrip("/"))) as defaults:
        for line in shlex.split(defaults.read(), comments=True):
            key, value = line.split("=", 1)
            variables[key] = value
    state = os.path.join(scratch, "state")
    os.mkdir(state)
    words = []
    for word in shlex.split(settings["ExecStart"][0]):
        if word.startswith("$"):
            words += variables.get(word[1:], "").split()
        else:
            words.append(word)
    words = [re.sub(r"^127\.0\.0\.1:\d+$", "127.0.0.1:0", w.replace(STATE, state)) for w in words]
    words[0] = os.path.join(root, words[0].lstrip("/"))
    assert words[1:2] == ["serve"] and "--database" in words, words
    serves_and_stops(words, cwd=state)
    assert os.path.exists(os.path.join(state, "highscores.db")), os.listdir(state)


def unit_is_hardened(root):
    """The unit does not restart on a usage error, has descriptors for every connection, and
    `systemd-analyze security` rates its exposure 3.0 or lower."""
    unit = os.path.join(root, UNIT)
    with open(unit) as text:
        settings = unit_settings(text.read())
    assert settings.get("RestartPreventExitStatus") == ["2"], settings.get("RestartPreventExitStatus")
    # Default --connections 1024, plus the database, the log and the receiving threads.
    assert int(settings["LimitNOFILE"][0]) >= 2048, settings["LimitNOFILE"]
    result = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager", unit],
                            capture_output=True, text=True, timeout=60)
    match = re.search(r"Overall exposure level for \S+: (\d+\.\d+) (\w+)", result.stdout)
    assert match, result.stdout + result.stderr
    assert float(match.group(1)) <= 3.0, "exposure %s %s:\n%s" % (
        match.group(1), match.group(2), "\n".join(l for l in result.stdout.splitlines() if "✗" in l))
    print("passed: systemd-analyze security rates the unit %s %s" % match.groups())


# The tools of systemd and init-system-helpers that the maintainer scripts call, stood in for by
# one that notes its arguments.
STAND_INS = ["systemctl", "deb-systemd-helper", "deb-systemd-invoke"]


def maintainer_scripts_act(package, scratch):
    """Runs the maintainer scripts as dpkg would, with systemd running (a private /run/systemd
    with system/ in it, in a mount namespace of their own) and without, and compares what they
    asked of systemd with what Debian's service packages ask."""
    control = os.path.join(scratch, "control")
    subprocess.run(["dpkg-deb", "--control", package, control], check=True)
    tools = os.path.join(scratch, "tools")
    os.makedirs(tools, exist_ok=True)
    calls = os.path.join(scratch, "calls")
    for tool in STAND_INS:
        with open(os.path.join(tools, tool), "w") as stand_in:
            stand_in.write('#!/bin/sh\necho "$(basename "$0") $*" >> "%s"\n' % calls)
        os.chmod(os.path.join(tools, tool), 0o755)
    # --quiet was-enabled answers 0: a first installation, or a unit the operator left enabled.
    unit = "vandrel-highscores.service"
    enable = ["deb-systemd-helper unmask " + unit, "deb-systemd-helper --quiet was-enabled " + unit,
              "deb-systemd-helper enable " + unit]
    cases = [
        ("postinst", ["configure"], True, enable + ["systemctl --system daemon-reload",
                                                    "deb-systemd-invoke start " + unit]),
        ("postinst", ["configure", "1.0.0-1"], True,
         enable + ["systemctl --system daemon-reload", "deb-systemd-invoke restart " + unit]),
        ("postinst", ["configure"], False, enable),
        ("prerm", ["upgrade", "1.0.0-2"], True, []),
        ("prerm", ["remove"], True, ["deb-systemd-invoke stop " + unit]),
        ("prerm", ["remove"], False, []),
        ("postrm", ["remove"], True, ["systemctl --system daemon-reload",
                                      "deb-systemd-helper mask " + unit]),
        ("postrm", ["purge"], False, ["deb-systemd-helper purge " + unit,
                                      "deb-systemd-helper unmask " + unit]),
    ]
    environment = dict(os.environ, PATH=tools + ":" + os.environ["PATH"])
    problems = []
    for script, arguments, running, wanted in cases:
        if os.path.exists(calls):
            os.remove(calls)
        command = [os.path.join(control, script)] + arguments
        if running:
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount -t tmpfs none /run/systemd && mkdir /run/systemd/system && exec "$@"',
                       "sh"] + command
        result = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=60)
        asked = open(calls).read().splitlines() if os.path.exists(calls) else []
        if result.returncode != 0 or asked != wanted:
            problems.append("%s %s (systemd %s): status %d, asked %s, wanted %s %s" % (
                script, " ".join(arguments), "running" if running else "absent",
                result.returncode, asked, wanted, result.stderr))
    assert not problems, "\n".join(problems)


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
        for tag in ["hardening-no-bindnow", "hardening-no-fortify-functions", "hardening-no-relro"]:
            if tag in lintian.stdout:
                failures.append("%s: lintian reports %s" % (name, tag))
        depends = subprocess.run(["dpkg-deb", "--field", found[0], "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        for library in libraries:
            if library not in depends:
                failures.append("%s: Depends lacks %s: %s" % (name, library, depends.strip()))
        # The player's programs need none of the service's libraries.
        if name == "vandrel":
            for library in ["libmicrohttpd", "libpqxx", "libpq5", "libsqlite3"]:
                if library in depends:
                    failures.append("vandrel depends on %s: %s" % (library, depends.strip()))
    package = packages["vandrel"]

    root = tempfile.mkdtemp(prefix="vandrel-deb-")
    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    try:
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
        version = subprocess.run(["dpkg-deb", "--field", package, "Version"], capture_output=True,
                                 text=True, check=True).stdout.strip().rsplit("-", 1)[0]
        try:
            for_packagers_and_players(root, version)
            print("passed: the icon, the example menu entry and the German notes are in the package")
        except (AssertionError, OSError) as error:
            failures.append("for packagers and players: %s" % error)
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
        # Without the highscore list's package, receive says which package it needs.
        alone = subprocess.run([os.path.join(root, "usr/bin/vandrel-files"), "receive",
                                "127.0.0.1:0"], capture_output=True, text=True, timeout=30)
        if alone.returncode != 1 or "the package vandrel-highscores installs" not in alone.stderr:
            failures.append("receive without the service's package: %d %s"
                            % (alone.returncode, alone.stderr))
        subprocess.run(["dpkg-deb", "-x", packages["vandrel-highscores"], root], check=True)
        try:
            highscore_list_runs(os.path.join(root, "usr/bin/vandrel-highscores"), root)
            print("passed: the unpacked highscore list starts, answers and stops")
        except AssertionError as error:
            failures.append("unpacked highscore list: %s" % error)
        conffiles = subprocess.run(["dpkg-deb", "--info", packages["vandrel-highscores"],
                                    "conffiles"], capture_output=True, text=True).stdout
        if conffiles.split() != ["/etc/default/vandrel-highscores"]:
            failures.append("conffiles: %r" % conffiles)
        contents = subprocess.run(["dpkg-deb", "--contents", packages["vandrel-highscores"]],
                                  capture_output=True, text=True, check=True).stdout
        if not re.search(r"^-rw------- root/root .* \./etc/default/vandrel-highscores$", contents,
                         re.M):
            failures.append("the options file may hold a password, yet others may read it: %s"
                            % contents)
        scripts = tempfile.mkdtemp(prefix="vandrel-scripts-", dir=root)
        for check, what in [(lambda: unit_is_valid(root), "systemd-analyze verify accepts the unit"),
                            (lambda: unit_is_hardened(root),
                             "the unit is hardened and stops retrying usage errors"),
                            (lambda: unit_command_runs(root, root),
                             "the unit's command line starts, answers and stops"),
                            (lambda: receiver_runs(root),
                             "the unpacked vandrel-files receive runs the packaged receiver"),
                            (lambda: maintainer_scripts_act(packages["vandrel-highscores"], scripts),
                             "the maintainer scripts start, restart and stop the unit")]:
            try:
                check()
                print("passed:", what)
            except (AssertionError, OSError, KeyError, ValueError) as error:
                failures.append("%s: %s" % (what, error))
    finally:
        window_manager.terminate()
        shutil.rmtree(root, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
