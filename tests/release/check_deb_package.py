#!/usr/bin/env python3
"""Makes the Linux package as a user would (the package preset, then cpack) and checks what it installs:
exactly the files below, executables without the test build's sanitizers, that the packaged torvactl runs,
that lintian finds nothing to warn of, and that the manual pages pass mandoc's lint.

./test builds the package preset in its build phase, beside the other builds; here the build only brings it
up to date (nothing to do after ./test), so the check also holds when run on its own.

    check_deb_package.py --source DIR --build DIR
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

WANTED = sorted(["./usr/bin/torva_sim", "./usr/bin/torvactl",
                 "./usr/share/bash-completion/completions/torvactl",
                 "./usr/share/doc/torvactl/changelog.gz", "./usr/share/doc/torvactl/copyright",
                 "./usr/share/man/man1/torvactl.1.gz", "./usr/share/man/man1/torva_sim.1.gz"])
MANUAL_PAGES = ["usr/share/man/man1/torvactl.1.gz", "usr/share/man/man1/torva_sim.1.gz"]


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def lintian_findings(package):
    """Every error and warning lintian has on the package (information lines pass)."""
    result = subprocess.run(["lintian", package], capture_output=True, text=True)
    findings = [line for line in result.stdout.splitlines() if line.startswith(("E:", "W:"))]
    if result.returncode != 0 and not findings:
        findings.append("exit %d: %s" % (result.returncode, result.stderr.strip()))
    return ["lintian: " + line for line in findings]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    options = parser.parse_args()

    if not os.path.exists(os.path.join(options.build, "CMakeCache.txt")):
        run(["cmake", "--preset", "package"], options.source)
    run(["cmake", "--build", "--preset", "package", "-j", str(os.cpu_count() or 1)], options.source)
    out = os.path.join(os.path.abspath(options.build), "deb-check")
    shutil.rmtree(out, ignore_errors=True)
    run(["cpack", "--config", os.path.join(options.build, "CPackConfig.cmake"), "-B", out], options.source)
    packages = glob.glob(os.path.join(out, "*.deb"))
    if len(packages) != 1:
        print("FAIL: wanted one .deb in %s, found %s" % (out, packages))
        return 1
    package = packages[0]
    failures = []
    listing = subprocess.run(["dpkg-deb", "--contents", package], check=True, capture_output=True, text=True).stdout
    files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
    if files != WANTED:
        failures.append("package holds %s, wanted %s" % (files, WANTED))
    with tempfile.TemporaryDirectory() as root:
        run(["dpkg-deb", "--extract", package, root], out)
        for name in ("torvactl", "torva_sim"):
            path = os.path.join(root, "usr", "bin", name)
            libraries = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
            if "asan" in libraries or "ubsan" in libraries:
                failures.append("%s is the sanitizer build" % name)
        help_text = subprocess.run([os.path.join(root, "usr", "bin", "torvactl"), "--help"], capture_output=True,
                                   text=True)
        if help_text.returncode != 0 or "station" not in help_text.stdout:
            failures.append("packaged torvactl --help failed: %s" % help_text.stderr)
        for page in MANUAL_PAGES:
            # mandoc reads the gzip itself; -T lint reports every message, style ones included.
            lint = subprocess.run(["mandoc", "-T", "lint", os.path.join(root, page)], capture_output=True,
                                  text=True)
            said = (lint.stdout + lint.stderr).strip()
            if said or lint.returncode != 0:
                failures.append("mandoc -T lint %s: %s" % (page, said or "exit %d" % lint.returncode))
    failures += lintian_findings(package)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("%s: %s" % (os.path.basename(package), ", ".join(files)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
