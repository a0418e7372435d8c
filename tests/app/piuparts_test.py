#!/usr/bin/env python3
"""Runs piuparts on each Debian package that `make package` built: in a fresh minimal chroot of
the Debian release this machine runs, made from the same package sources that apt uses here, the
package is installed with its dependencies, removed, purged and installed again, and nothing may
be left behind or broken. A missing dependency shows as a failed installation. The chroot's base
is kept as a tarball in the build folder and reused while it is young; piuparts removes each
chroot it made. Needs root. The argument is the packages' build folder."""
import argparse
import glob
import os
import subprocess
import sys
import time

KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
BASE_DAYS = 7  # an older base is made anew, so that it does not drift far behind the archive


def debian_sources():
    """The Debian archives that apt uses here, as (URI, suite, components) in the order apt reads
    them: one-line entries of sources.list and *.list, and deb822 entries of *.sources."""
    found = []
    files = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")) + \
        sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))
    for path in files:
        if not os.path.exists(path):
            continue
        with open(path) as source:
            text = source.read()
        if path.endswith(".sources"):
            for stanza in text.split("\n\n"):
                fields = {}
                for line in stanza.splitlines():
                    if line.startswith("#") or ":" not in line or line[0].isspace():
                        continue
                    key, value = line.split(":", 1)
                    fields[key.strip().lower()] = value.split()
                if "deb" not in fields.get("types", []) or fields.get("enabled") == ["no"]:
                    continue
                for uri in fields.get("uris", []):
                    for suite in fields.get("suites", []):
                        found.append((uri, suite, fields.get("components", ["main"])))
        else:
            for line in text.splitlines():
                words = line.split("#", 1)[0].split()
                if words and words[0] == "deb":
                    words = [w for w in words[1:] if not w.startswith("[")]
                    if len(words) >= 3:
                        found.append((words[0], words[1], words[2:]))
    # Only Debian's own archives: the chroot is Debian's, and nothing else is reached from here.
    return [s for s in found if s[0].rstrip("/").endswith(("/debian", "/debian-security"))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("piuparts needs root: run `make test-package` as root")
        return 1

    sources = debian_sources()
    releases = [s for s in sources if "-" not in s[1] and s[0].rstrip("/").endswith("/debian")]
    if not releases:
        print("no Debian release among apt's sources: %s" % sources)
        return 1
    mirror, release, components = releases[0]
    extra = ["deb %s %s %s" % (uri, suite, " ".join(parts))
             for uri, suite, parts in sources if (uri, suite) != (mirror, release)]

    work = os.path.abspath(os.path.join(options.build_dir, "piuparts"))
    scratch = os.path.join(work, "tmp")
    os.makedirs(scratch, exist_ok=True)
    base = os.path.join(work, "debian-%s-base.tar.gz" % release)
    if os.path.exists(base) and time.time() - os.path.getmtime(base) > BASE_DAYS * 86400:
        os.remove(base)

    failures = []
    for name in ["vandrel-highscores", "vandrel"]:
        found = glob.glob(os.path.join(options.build_dir, name + "_*.deb"))
        assert len(found) == 1, "expected one %s package, found %s" % (name, found)
        log = os.path.join(work, name + ".log")
        command = ["piuparts", "--distribution", release,
                   "--mirror", "%s %s" % (mirror, " ".join(components)),
                   "--keyring", KEYRING, "--tmpdir", scratch, "--log-file", log,
                   "--install-purge-install", "--no-upgrade-test"]
        for repository in extra:
            command += ["--extra-repo", repository]
        # The first run makes the base and keeps it; later runs start from it.
        command += ["--basetgz", base] if os.path.exists(base) else ["--save", base]
        started = time.monotonic()
        result = subprocess.run(command + [os.path.abspath(found[0])], stdout=subprocess.DEVNULL,
                                stderr=subprocess.STDOUT, timeout=1800)
        took = time.monotonic() - started
        if result.returncode == 0:
            print("passed: piuparts on %s (install, purge, install again; %.0f s)" % (name, took))
        else:
            with open(log, errors="replace") as text:
                lines = text.read().splitlines()
            print("\n".join(lines[-60:]))
            failures.append("piuparts on %s failed; its log is %s" % (name, log))
    leftovers = os.listdir(scratch)
    if leftovers:
        failures.append("piuparts left chroots behind in %s: %s" % (scratch, leftovers))
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
