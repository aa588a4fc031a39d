#!/usr/bin/env python3
"""Makes the release ZIP with cpack and checks what a technician would unzip: exactly the program and its
four pictures in one folder, the program a 64-bit Windows executable that needs only Windows' own DLLs,
the pictures byte for byte the repository's.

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

PROGRAM = "torva.exe"
# DLLs every Windows installation has; anything else would have to ship beside the program.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "comctl32.dll",
               "comdlg32.dll", "shell32.dll", "ole32.dll", "ntdll.dll"}
MACHINE_AMD64 = 0x8664


def picture_names(bitmaps):
    """The pictures the window paints, from the list in the bitmaps folder that its build reads too."""
    with open(os.path.join(bitmaps, "pictures.tsv")) as f:
        return tuple(line.split("\t")[0] for line in f.read().splitlines() if line and not line.startswith("#"))


def pe_machine(data):
    """The machine field of a PE image, or None when the bytes are no PE file."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, offset + 4)[0]


def imported_dlls(objdump, path):
    out = subprocess.run([objdump, "-p", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    return [line.split("DLL Name:", 1)[1].strip() for line in out.splitlines() if "DLL Name:" in line]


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
        wanted = sorted(options.name + "/" + n for n in picture_names(options.bitmaps) + (PROGRAM,))
        if files != wanted:
            failures.append("archive holds %s, wanted %s" % (files, wanted))
        else:
            program = z.read(options.name + "/" + PROGRAM)
            if pe_machine(program) != MACHINE_AMD64:
                failures.append("%s is no x86-64 PE file" % PROGRAM)
            for picture in picture_names(options.bitmaps):
                with open(os.path.join(options.bitmaps, picture), "rb") as f:
                    if z.read(options.name + "/" + picture) != f.read():
                        failures.append("%s differs from the repository's" % picture)
            if options.objdump and shutil.which(options.objdump):
                unpacked = os.path.join(options.out, PROGRAM)
                with open(unpacked, "wb") as f:
                    f.write(program)
                dlls = imported_dlls(options.objdump, unpacked)
                others = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
                if not dlls or others:
                    failures.append("imports %s; not Windows' own: %s" % (dlls, others))
                else:
                    print("imports only %s" % ", ".join(dlls))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("%s: %s" % (archive, ", ".join(files)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
