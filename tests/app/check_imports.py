#!/usr/bin/env python3
"""The Windows programs stand alone: check_imports.py OBJDUMP VANDREL.EXE VANDREL-FILES.EXE

Each program may import only DLLs that every Windows system has (no runtime of the compiler, no
toolkit); vandrel.exe is a GUI program without debug sections, vandrel-files.exe a console one.
Prints the imported DLLs and the sizes.
"""
import os
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "winhttp.dll",
               "bcrypt.dll", "msvcrt.dll"}


def inspect(objdump, program, subsystem):
    headers = subprocess.run([objdump, "-p", "-h", program], capture_output=True, text=True,
                             check=True).stdout
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    problems = ["imports %s, not a system DLL" % d for d in dlls if d.lower() not in SYSTEM_DLLS]
    if not re.search(r"^Subsystem\s+\S+\s+\(Windows %s\)" % subsystem, headers, re.M):
        problems.append("not a Windows %s program" % subsystem)
    print("%s: %d bytes, imports %s" % (os.path.basename(program), os.path.getsize(program),
                                        ", ".join(dlls)))
    return problems


def main(objdump, vandrel, files):
    problems = inspect(objdump, vandrel, "GUI") + inspect(objdump, files, "CUI")
    sections = subprocess.run([objdump, "-h", vandrel], capture_output=True, text=True,
                              check=True).stdout
    if ".debug" in sections:
        problems.append("vandrel.exe is not stripped")
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
