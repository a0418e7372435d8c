#!/usr/bin/env python3
"""The players' zip as it ships: check_download.py ZIP VERSION

It is unpacked into the game's folder, so every name at its top begins with the program's name
and none can replace a file of the game. Its LIESMICH names each of them and tells what the
player needs to know; the licences of the runtime libraries quote no path of the machine that
built it and no library that the programs do not contain. Prints what it found.
"""
import re
import sys
import zipfile

LIESMICH = "Vandrel-LIESMICH.txt"
# What the LIESMICH must tell a player, each as the words it is told in.
TOLD = {
    "that vandrel-files.exe is for the game's makers": "vandrel-files.exe ist für die Macher",
    "the game under Program Files (x86)": "C:\\Program Files (x86)",
    "the game under Programme": "C:\\Programme",
    "when to run it as administrator": "Als Administrator ausführen",
    "the name's limit": "höchstens 10 Zeichen",
    "that a score is sent once": "genau einmal",
    "what Abbrechen does": "\"Abbrechen\", die Escape-Taste",
    "whom to ask": "Herausgeber des Spiels",
}
# Words that promise a privacy that a cipher with a fixed key does not give.
NOT_TOLD = re.compile(r"verschlüssel|geheim|sicher übertragen", re.I)
LICENCE_FOLDER = "Vandrel-Lizenzen/"
NOT_IN_LICENCES = re.compile(r"/usr/|/share/|libgfortran|libgnat|libobjc|libgomp|Debian GNU/Linux "
                             r"systems")


def words(text):
    """The text with its line breaks and runs of spaces as single spaces."""
    return re.sub(r"\s+", " ", text)


def problems_of(package, version):
    problems = []
    names = package.namelist()
    top = sorted({name.split("/", 1)[0] for name in names})
    problems += ["%r at the top of the zip does not begin with the program's name" % name
                 for name in top if not re.match(r"[Vv]andrel", name)]

    data = package.read(LIESMICH)
    if not data.startswith(b"\xef\xbb\xbf") or b"\n" in data.replace(b"\r\n", b""):
        problems.append("%s is not UTF-8 with a byte order mark and Windows line ends" % LIESMICH)
    text = data.decode("utf-8-sig").replace("\r\n", "\n")
    for what, told in TOLD.items():
        if words(told) not in words(text):
            problems.append("%s does not tell %s (%r)" % (LIESMICH, what, told))
    if version not in text:
        problems.append("%s does not name version %s" % (LIESMICH, version))
    problems += ["%s does not name %r" % (LIESMICH, name.rstrip("/"))
                 for name in top if name.rstrip("/") not in text]
    problems += ["%s says %r" % (LIESMICH, found.group(0)) for found in NOT_TOLD.finditer(text)]

    licences = [name for name in names if name.startswith(LICENCE_FOLDER)]
    if not licences:
        problems.append("no licences in " + LICENCE_FOLDER)
    for name in licences + ["Vandrel-Lizenz.txt"]:
        licence = package.read(name).decode("utf-8")
        problems += ["%s quotes %r" % (name, found.group(0))
                     for found in NOT_IN_LICENCES.finditer(licence)]
    gcc = package.read(LICENCE_FOLDER + "GCC-RUNTIME-LIBRARY-EXCEPTION.txt").decode("utf-8")
    for needed in ("libgcc", "libstdc++", "Free Software Foundation", "Version 3.1"):
        if needed not in gcc:
            problems.append("the GCC licence lacks %r" % needed)
    return top, problems


def main(path, version):
    with zipfile.ZipFile(path) as package:
        top, problems = problems_of(package, version)
    print("%s: %s" % (path, ", ".join(top)))
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:3]))
