#!/usr/bin/env python3
"""Makes the Linux package as a user would (the package preset, then cpack into build/package, where it is kept)
and checks what it installs: exactly the files below, executables without the test build's sanitizers, that the
packaged torvactl runs, that lintian finds nothing at all to say even when pedantic, that the manual pages pass
mandoc's lint, that its postinst makes the services' user with systemd-sysusers, and that systemd-analyze finds
the service units sound (verify) and within their exposure (security --offline).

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
                 "./usr/lib/systemd/system/torva-collect@.service", "./usr/lib/systemd/system/torva-station@.service",
                 "./usr/lib/sysusers.d/torvactl.conf",
                 "./usr/share/bash-completion/completions/torvactl",
                 "./usr/share/doc/torvactl/changelog.gz", "./usr/share/doc/torvactl/copyright",
                 "./usr/share/man/man1/torvactl.1.gz", "./usr/share/man/man1/torva_sim.1.gz"])
MANUAL_PAGES = ["usr/share/man/man1/torvactl.1.gz", "usr/share/man/man1/torva_sim.1.gz"]
# The most each unit may expose, on systemd-analyze security's scale of 0 to 100 (it prints 1.6 for 16): what
# they expose now. The station needs the serial ports, the network (--listen, the broker) and the group dialout;
# the collector only the network; each lets its status server's threads lower their own priority (setpriority,
# of the @resources set otherwise refused), which costs 0.1.
UNIT_EXPOSURE = {"torva-station@.service": 16, "torva-collect@.service": 12}
# What systemd-analyze verify needs of a system besides the package: the targets and slices a unit is
# ordered after, and ExecReload's kill.
SYSTEM_UNITS = "/usr/lib/systemd/system"


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def make_package(options):
    """The package, made afresh in the build folder; None (said) when cpack did not make exactly one."""
    if not os.path.exists(os.path.join(options.build, "CMakeCache.txt")):
        run(["cmake", "--preset", "package"], options.source)
    run(["cmake", "--build", "--preset", "package", "-j", str(os.cpu_count() or 1)], options.source)
    out = os.path.abspath(options.build)
    for old in glob.glob(os.path.join(out, "*.deb")):
        os.unlink(old)
    run(["cpack", "--config", os.path.join(out, "CPackConfig.cmake"), "-B", out], options.source)
    packages = glob.glob(os.path.join(out, "*.deb"))
    if len(packages) != 1:
        print("FAIL: wanted one .deb in %s, found %s" % (out, packages))
        return None
    return packages[0]


def program_failures(root):
    failures = []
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
        lint = subprocess.run(["mandoc", "-T", "lint", os.path.join(root, page)], capture_output=True, text=True)
        said = (lint.stdout + lint.stderr).strip()
        if said or lint.returncode != 0:
            failures.append("mandoc -T lint %s: %s" % (page, said or "exit %d" % lint.returncode))
    return failures


def as_a_system(root):
    """Gives the extracted package what it finds on a machine: the users and groups, the system's targets and
    slices, kill, and stand-ins of the commands postinst calls that act on root instead of this machine."""
    os.makedirs(os.path.join(root, "etc"))
    for name in ("passwd", "group", "shadow", "gshadow"):
        if os.path.exists("/etc/" + name):
            shutil.copy("/etc/" + name, os.path.join(root, "etc"))
    units = os.path.join(root, SYSTEM_UNITS.lstrip("/"))
    for unit in glob.glob(os.path.join(SYSTEM_UNITS, "*.target")) + glob.glob(os.path.join(SYSTEM_UNITS, "*.slice")):
        shutil.copy(unit, units, follow_symlinks=True)
    shutil.copy(shutil.which("kill"), os.path.join(root, "usr", "bin"))
    stand_ins = os.path.join(root, "stand-ins")
    os.makedirs(stand_ins)
    for name, body in (("systemd-sysusers", 'exec %s --root="%s" "$@"' % (shutil.which("systemd-sysusers"), root)),
                       ("systemctl", "exit 0")):
        with open(os.path.join(stand_ins, name), "w") as f:
            f.write("#!/bin/sh\n%s\n" % body)
        os.chmod(os.path.join(stand_ins, name), 0o755)
    return stand_ins


def user_failures(package, root, stand_ins):
    """The package's own postinst, run as dpkg would after unpacking, makes torva with its home and group."""
    scripts = os.path.join(root, "control")
    subprocess.run(["dpkg-deb", "--control", package, scripts], check=True)
    env = dict(os.environ, PATH=stand_ins + ":" + os.environ["PATH"])
    done = subprocess.run(["sh", os.path.join(scripts, "postinst"), "configure"], env=env, capture_output=True,
                          text=True)
    if done.returncode != 0:
        return ["postinst configure: exit %d: %s" % (done.returncode, done.stderr.strip())]
    with open(os.path.join(root, "etc", "passwd")) as f:
        users = {line.split(":")[0]: line.split(":") for line in f}
    with open(os.path.join(root, "etc", "group")) as f:
        groups = {line.split(":")[0]: line.strip().split(":")[3].split(",") for line in f}
    failures = []
    if "torva" not in users or users["torva"][5] != "/var/lib/torva":
        failures.append("postinst made no user torva at home in /var/lib/torva: %s" % users.get("torva"))
    if "torva" not in groups.get("dialout", []):
        failures.append("the user torva is not in the group dialout: %s" % groups.get("dialout"))
    return failures


def unit_failures(root):
    failures = []
    env = dict(os.environ, MANPATH=os.path.join(root, "usr", "share", "man"))
    for unit, most in sorted(UNIT_EXPOSURE.items()):
        path = os.path.join(root, SYSTEM_UNITS.lstrip("/"), unit)
        verify = subprocess.run(["systemd-analyze", "verify", "--root=" + root, path], env=env, capture_output=True,
                                text=True)
        if verify.returncode != 0 or verify.stderr.strip():
            failures.append("systemd-analyze verify %s: %s" % (unit, verify.stderr.strip()))
        security = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--root=" + root,
                                   "--threshold=%d" % most, "--no-pager", unit], capture_output=True, text=True)
        level = [line for line in security.stdout.splitlines() if "Overall exposure level" in line]
        print("%s (at most %.1f)" % (level[0].strip() if level else "%s: no exposure level" % unit, most / 10))
        if security.returncode != 0:
            failures.append("systemd-analyze security %s exposes more than %.1f: %s" % (
                unit, most / 10, level[0] if level else security.stderr.strip()))
    return failures


def lintian_findings(package):
    """Every tag lintian has on the package, down to the pedantic and informational ones."""
    result = subprocess.run(["lintian", "--pedantic", "--display-info", package], capture_output=True, text=True)
    findings = [line for line in result.stdout.splitlines() if line[:3] in ("E: ", "W: ", "I: ", "P: ", "X: ")]
    if result.returncode != 0 and not findings:
        findings.append("exit %d: %s" % (result.returncode, result.stderr.strip()))
    return ["lintian: " + line for line in findings]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    options = parser.parse_args()

    package = make_package(options)
    if not package:
        return 1
    failures = []
    listing = subprocess.run(["dpkg-deb", "--contents", package], check=True, capture_output=True, text=True).stdout
    files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
    if files != WANTED:
        failures.append("package holds %s, wanted %s" % (files, WANTED))
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "--extract", package, root], check=True)
        failures += program_failures(root)
        stand_ins = as_a_system(root)
        failures += user_failures(package, root, stand_ins)
        failures += unit_failures(root)
    failures += lintian_findings(package)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("%s: %s" % (package, ", ".join(files)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
