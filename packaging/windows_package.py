#!/usr/bin/env python3
"""The download for players: windows_package.py OUTPUT.zip SOURCE_DIR LIESMICH PROGRAM...

A zip of the Windows programs with a short German Vandrel-LIESMICH.txt (LIESMICH, with the version
filled in), the MIT licence (Vandrel-Lizenz.txt) and, in "Vandrel-Lizenzen/", the licences of the
runtime libraries linked into the programs: GCC's runtime library exception (libgcc, libstdc++)
and winpthreads' licence, both taken from the copyright files of Debian's MinGW-w64 packages.

The zip is unpacked into the game's folder, so every name at its top carries the program's name
and cannot replace a file of the game (Windows ignores case: the game's own "liesmich.txt" or
"License.txt" would go). Texts get Windows line ends; the zip's dates are fixed, so that the same
programs give the same zip.
"""
import os
import re
import sys
import zipfile

GCC_COPYRIGHT = "/usr/share/doc/gcc-mingw-w64-base/copyright"
MINGW_COPYRIGHT = "/usr/share/doc/mingw-w64-common/copyright"
FIXED_DATE = (2026, 1, 1, 0, 0, 0)


def gcc_runtime_exception():
    """GCC's copyright, the two runtime libraries that are linked in, and the exception. Debian's
    file names every runtime library of GCC (libgfortran, libgnat, ...) and paths of the system
    it is installed on; only what applies to these programs is taken from it."""
    text = open(GCC_COPYRIGHT, encoding="utf-8").read()
    copyright = re.search(r"^GCC is Copyright \(C\) .*?Free Software Foundation, Inc\.\n", text,
                          re.S | re.M)
    exception = re.search(r"GCC RUNTIME LIBRARY EXCEPTION\n.*?presumption that third-party "
                          r"software is unaffected by the copyleft\nrequirements of the license "
                          r"of GCC\.\n", text, re.S)
    if not copyright or not exception:
        raise SystemExit("GCC's copyright or runtime library exception is missing from " +
                         GCC_COPYRIGHT)
    return ("The programs vandrel.exe and vandrel-files.exe contain parts of two of GCC's\n"
            "runtime libraries, linked in by the compiler:\n\n"
            " - libgcc\n - libstdc++\n\n" + copyright.group(0) + "\n"
            "These libraries are licensed under the terms of the GNU General Public\n"
            "License (version 3 or later) with version 3.1 of the GCC Runtime Library\n"
            "Exception, which follows.\n\n" + exception.group(0))


def winpthreads_licence():
    """The stanzas of winpthreads and the licence texts they name, in the format Debian keeps."""
    text = open(MINGW_COPYRIGHT, encoding="utf-8").read()
    paragraphs = text.split("\n\n")
    stanzas = [p for p in paragraphs
               if re.match(r"Files: mingw-w64-libraries/winpthreads/(\*|include|src/(clock|nano))",
                           p)]
    names = {re.search(r"^License: (\S+)", s, re.M).group(1) for s in stanzas}
    texts = [p for p in paragraphs if re.match(r"License: (\S+)\n", p)
             and p.split()[1] in names]
    if not stanzas or "expat" not in names or not texts:
        raise SystemExit("winpthreads' licence is missing from " + MINGW_COPYRIGHT)
    return ("The programs vandrel.exe and vandrel-files.exe contain winpthreads, MinGW-w64's\n"
            "threads library, linked in by the compiler. Its copyright and licences, as\n"
            "Debian's MinGW-w64 package records them:\n\n" + "\n\n".join(stanzas + texts) + "\n")


def windows_text(text, bom=False):
    data = text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")
    return (b"\xef\xbb\xbf" + data) if bom else data


def add(archive, name, data):
    entry = zipfile.ZipInfo(name, FIXED_DATE)
    entry.compress_type = zipfile.ZIP_DEFLATED
    entry.external_attr = 0o644 << 16
    archive.writestr(entry, data)


def main(output, source, liesmich, *programs):
    read = lambda path: open(os.path.join(source, path), encoding="utf-8").read()
    temporary = output + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for program in programs:
            with open(program, "rb") as stream:
                add(archive, os.path.basename(program), stream.read())
        # Notepad shows UTF-8 umlauts reliably with a byte order mark.
        add(archive, "Vandrel-LIESMICH.txt",
            windows_text(open(liesmich, encoding="utf-8").read(), bom=True))
        add(archive, "Vandrel-Lizenz.txt", windows_text(read("LICENSE")))
        add(archive, "Vandrel-Lizenzen/GCC-RUNTIME-LIBRARY-EXCEPTION.txt",
            windows_text(gcc_runtime_exception()))
        add(archive, "Vandrel-Lizenzen/winpthreads.txt", windows_text(winpthreads_licence()))
    os.replace(temporary, output)
    print("packed", output)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 5:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
