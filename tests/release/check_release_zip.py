#!/usr/bin/env python3
"""Makes the release ZIP with cpack and checks what a technician would unzip: exactly the window, torvactl
and the window's four pictures in one folder, both programs 64-bit Windows executables that need only
Windows' own DLLs (the window a GUI program, torvactl a console one), the pictures byte for byte the
repository's.

    check_release_zip.py --config CPackConfig.cmake --out DIR --name torva-1.0.0-win64 --bitmaps DIR
                         [--objdump x86_64-w64-mingw32-objdump]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import zipfile

# Each program with its PE subsystem: 2 a window, 3 a console.
PROGRAMS = {"torva.exe": 2, "torvactl.exe": 3}
# DLLs every Windows installation has; anything else would have to ship beside the program.
# bcrypt.dll: Windows' own cryptography (Vista and later), torvactl's SHA-256.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "comctl32.dll",
               "comdlg32.dll", "shell32.dll", "ole32.dll", "ntdll.dll", "bcrypt.dll"}
MACHINE_AMD64 = 0x8664


def picture_names(bitmaps):
    """The pictures the window paints, from the list in the bitmaps folder that its build reads too."""
    with open(os.path.join(bitmaps, "pictures.tsv")) as f:
        return tuple(line.split("\t")[0] for line in f.read().splitlines() if line and not line.startswith("#"))


def pe_machine_and_subsystem(data):
    """The machine and subsystem fields of a PE image, or (None, None) when the bytes are no PE file."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None, None
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None, None
    optional_header = offset + 24
    return struct.unpack_from("<H", data, offset + 4)[0], struct.unpack_from("<H", data, optional_header + 68)[0]


def imported_dlls(objdump, path):
    out = subprocess.run([objdump, "-p", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    return [line.split("DLL Name:", 1)[1].strip() for line in out.splitlines() if "DLL Name:" in line]


def check_program(image, name, subsystem, options):
    machine, found_subsystem = pe_machine_and_subsystem(image)
    if machine != MACHINE_AMD64:
        return ["%s is no x86-64 PE file" % name]
    if found_subsystem != subsystem:
        return ["%s has PE subsystem %s, wanted %d" % (name, found_subsystem, subsystem)]
    if not (options.objdump and shutil.which(options.objdump)):
        return []
    unpacked = os.path.join(options.out, name)
    with open(unpacked, "wb") as f:
        f.write(image)
    dlls = imported_dlls(options.objdump, unpacked)
    others = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    if not dlls or others:
        return ["%s imports %s; not Windows' own: %s" % (name, dlls, others)]
    print("%s imports only %s" % (name, ", ".join(dlls)))
    return []


def main():
    parser = argparse.ArgumentParser()
    for option in ("--config", "--out", "--name", "--bitmaps"):
        parser.add_argument(option, required=True)
    parser.add_argument("--objdump")
    options = parser.parse_args()

    shutil.rmtree(options.out, ignore_errors=True)
    os.makedirs(options.out)
    subprocess.run(["cpack", "--config", options.config, "-B", options.out], check=True,
                   stdout=subprocess.DEVNULL)
    archive = os.path.join(options.out, options.name + ".zip")
    failures = []
    with zipfile.ZipFile(archive) as z:
        files = sorted(n for n in z.namelist() if not n.endswith("/"))
        wanted = sorted(options.name + "/" + n for n in picture_names(options.bitmaps) + tuple(PROGRAMS))
        if files != wanted:
            failures.append("archive holds %s, wanted %s" % (files, wanted))
        else:
            for picture in picture_names(options.bitmaps):
                with open(os.path.join(options.bitmaps, picture), "rb") as f:
                    if z.read(options.name + "/" + picture) != f.read():
                        failures.append("%s differs from the repository's" % picture)
            for program, subsystem in PROGRAMS.items():
                failures += check_program(z.read(options.name + "/" + program), program, subsystem, options)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("%s: %s" % (archive, ", ".join(files)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
