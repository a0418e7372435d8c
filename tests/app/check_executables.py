#!/usr/bin/env python3
"""The programs as they ship: check_executables.py OBJDUMP VANDREL.EXE VANDREL-FILES.EXE VERSION

Both are 32-bit x86 programs: Windows virtualises the writes of such a program into a protected
folder ("C:\\Program Files\\...") exactly as it does the game's, unless its manifest requests an
execution level, so neither may carry one. vandrel.exe is a GUI program with version 6 of the
common controls and per-monitor DPI awareness in its manifest, without debug sections;
vandrel-files.exe a console program. Each may import only DLLs that every Windows system has (no
runtime of the compiler, no toolkit), and neither WinHTTP nor bcrypt, which are loaded at their
first use so that a start without a submission or a save does not pay for them. Each carries
version information with the project's VERSION and its own file name. Prints what it found.
"""
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "msvcrt.dll"}
LOADED_AT_FIRST_USE = {"winhttp.dll", "bcrypt.dll"}
MACHINE_I386 = 0x14C
SUBSYSTEMS = {2: "GUI", 3: "console"}
RT_MANIFEST = 24
RT_VERSION = 16
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"


class PeFile:
    """The few header fields and the manifest resource of a PE file, read without any tool."""

    def __init__(self, path):
        with open(path, "rb") as stream:
            self.data = stream.read()
        data = self.data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data,
                                                                              pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        # PE32 keeps its data directories at 96 bytes into the optional header, PE32+ at 112.
        directories = optional + (96 if self.magic == 0x10B else 112)
        self.resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        for index in range(sections):
            at = optional + optional_size + 40 * index
            size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((address, max(size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise ValueError("address %#x lies in no section" % rva)

    def resources(self, wanted_type):
        """The data of every resource of the given numeric type."""
        if not self.resource_rva:
            return []
        base = self.offset(self.resource_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for index in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data,
                                                  base + directory + 16 + 8 * index)
                yield name, target

        def leaves(target):
            if target & 0x80000000:
                for _, child in entries(target & 0x7FFFFFFF):
                    yield from leaves(child)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                yield self.data[self.offset(rva):self.offset(rva) + size]

        found = []
        for name, target in entries(0):
            if name == wanted_type:
                found += list(leaves(target))
        return found


def version_block(data, at=0):
    """One block of a VS_VERSIONINFO resource, as (key, value bytes, children), and where the
    next block begins. Each block: its length, its value's length (in characters for a text),
    whether the value is text, its key in UTF-16, the value and the children, each 4-aligned."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = data[position:position + value_size]
    position = (position + value_size + 3) & ~3
    children = []
    while position < end:
        child, position = version_block(data, position)
        children.append(child)
    return (key, value, children), (end + 3) & ~3


def version_problems(resources, file_name, version):
    """What is wrong with the program's version information: there must be one, with the fixed
    part's signature, and texts naming the project's version and the program's own file."""
    if len(resources) != 1:
        return ["has %d version resources, not one" % len(resources)]
    (key, fixed, children), _ = version_block(resources[0])
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or \
            struct.unpack_from("<I", fixed)[0] != VS_FIXEDFILEINFO_SIGNATURE:
        return ["its version resource has no fixed file information"]
    texts = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, strings in tables:
                for name, value, _ in strings:
                    texts[name] = value.decode("utf-16-le").split("\0")[0]
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "Vandrel",
              "OriginalFilename": file_name}
    return ["its version information says %s %r, not %r" % (name, texts.get(name), value)
            for name, value in wanted.items() if texts.get(name) != value]


def manifest_problems(manifests, gui):
    """What is wrong with the program's manifest: none may request an execution level; the
    window's must ask for the common controls 6 and per-monitor DPI awareness."""
    problems = []
    if gui and len(manifests) != 1:
        return ["has %d manifests, not one" % len(manifests)]
    for text in manifests:
        root = ElementTree.fromstring(text)
        elements = list(root.iter())
        if any(element.tag.endswith("}requestedExecutionLevel") for element in elements):
            problems.append("its manifest requests an execution level, which turns off the "
                            "virtualisation of its writes")
        if not gui:
            continue
        common_controls = [
            identity for identity in root.iter(ASM_V1 + "assemblyIdentity")
            if identity.get("name") == "Microsoft.Windows.Common-Controls"]
        if [identity.get("version") for identity in common_controls] != ["6.0.0.0"]:
            problems.append("its manifest does not ask for the common controls 6")
        settings = {element.tag.rsplit("}", 1)[-1]: (element.text or "").strip()
                    for element in elements}
        if settings.get("dpiAware") != "true/pm" or \
                not settings.get("dpiAwareness", "").startswith("PerMonitorV2"):
            problems.append("its manifest does not declare per-monitor DPI awareness")
        identity = root.find(ASM_V1 + "assemblyIdentity")
        if identity is None or identity.get("processorArchitecture") != "x86":
            problems.append("its manifest does not name the x86 architecture")
    return problems


def inspect(objdump, program, subsystem, version):
    name = os.path.basename(program)
    pe = PeFile(program)
    problems = []
    if pe.machine != MACHINE_I386 or pe.magic != 0x10B:
        problems.append("machine %#x, magic %#x: not a 32-bit x86 program" % (pe.machine,
                                                                             pe.magic))
    if SUBSYSTEMS.get(pe.subsystem) != subsystem:
        problems.append("subsystem %d: not a Windows %s program" % (pe.subsystem, subsystem))
    manifests = [data.decode("utf-8") for data in pe.resources(RT_MANIFEST)]
    problems += manifest_problems(manifests, subsystem == "GUI")
    problems += version_problems(pe.resources(RT_VERSION), name, version)

    headers = subprocess.run([objdump, "-p", "-h", program], capture_output=True, text=True,
                             check=True).stdout
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    for dll in dlls:
        if dll.lower() in LOADED_AT_FIRST_USE:
            problems.append("imports %s, which is to be loaded at its first use" % dll)
        elif dll.lower() not in SYSTEM_DLLS:
            problems.append("imports %s, not a system DLL" % dll)
    if subsystem == "GUI" and ".debug" in headers:
        problems.append("not stripped")
    print("%s: %d bytes, machine %#x, %s, %d manifest(s), imports %s" % (
        name, os.path.getsize(program), pe.machine, SUBSYSTEMS.get(pe.subsystem, "?"),
        len(manifests), ", ".join(dlls)))
    return ["%s %s" % (name, problem) for problem in problems]


def main(objdump, vandrel, files, version):
    problems = inspect(objdump, vandrel, "GUI", version) + inspect(objdump, files, "console",
                                                                  version)
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:5]))
