#!/usr/bin/env python3
"""What Virelo.app must hold to start on a Mac, checked on a built bundle from Linux.

usage: bundle_checks.py BUNDLE --deployment-target 11.0 [--host FILE] [--otool T] [--lipo T]
Prints each problem found and exits 1, or prints nothing and exits 0. Importable: check_bundle().
"""
import argparse
import filecmp
import os
import plistlib
import re
import subprocess
import sys

LLVM = "/usr/lib/llvm-19/bin"
SLICES = {"arm64", "x86_64"}
# The shell's eleven languages, and the development region, as system panels look them up.
LOCALIZATIONS = {"en", "en-GB", "es", "de", "fr", "it", "pl", "cs", "tr", "ru", "th", "zh-HK"}


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def build_minimums(otool, executable, arch):
    """Every LC_BUILD_VERSION minimum of one slice (there must be exactly one)."""
    out = run(otool, "-l", "-arch", arch, executable)
    minimums = []
    for command in re.split(r"\n\s*Load command \d+\n", out):
        if re.search(r"^\s*cmd LC_BUILD_VERSION$", command, re.M):
            found = re.search(r"^\s*minos (\S+)$", command, re.M)
            minimums.append(found.group(1) if found else None)
    return minimums


def same_version(a, b):
    def parts(v):
        p = [int(x) for x in v.split(".")]
        return p + [0] * (3 - len(p))
    return parts(a) == parts(b)


def check_bundle(bundle, deployment_target, host=None, otool=f"{LLVM}/llvm-otool",
                 lipo=f"{LLVM}/llvm-lipo"):
    problems = []
    contents = os.path.join(bundle, "Contents")
    plist_path = os.path.join(contents, "Info.plist")
    try:
        with open(plist_path, "rb") as f:
            info = plistlib.load(f)
    except (OSError, plistlib.InvalidFileException, ValueError) as e:
        return [f"Info.plist does not parse: {e}"]

    expected = {
        "CFBundleIdentifier": "app.virelo.launcher",
        "CFBundleExecutable": "Virelo",
        "CFBundlePackageType": "APPL",
        "CFBundleIconFile": "AppIcon",
        "NSPrincipalClass": "NSApplication",
    }
    for key, value in expected.items():
        if info.get(key) != value:
            problems.append(f"Info.plist {key} is {info.get(key)!r}, not {value!r}")
    ats = info.get("NSAppTransportSecurity", {})
    if ats.get("NSAllowsLocalNetworking") is not True:
        problems.append("Info.plist lacks NSAppTransportSecurity.NSAllowsLocalNetworking")
    if set(info.get("CFBundleLocalizations", [])) != LOCALIZATIONS:
        problems.append(f"Info.plist CFBundleLocalizations is {info.get('CFBundleLocalizations')}")
    if not re.match(r"Copyright © \d{4}(-\d{4})? \S", info.get("NSHumanReadableCopyright", "")):
        problems.append(f"Info.plist NSHumanReadableCopyright is "
                        f"{info.get('NSHumanReadableCopyright')!r}, not a copyright line")
    declared = info.get("LSMinimumSystemVersion", "")
    if not declared or not same_version(declared, deployment_target):
        problems.append(f"LSMinimumSystemVersion {declared!r} is not the deployment target "
                        f"{deployment_target}")

    for resource in ("virelo-logo.png", "AppIcon.icns"):
        if not os.path.isfile(os.path.join(contents, "Resources", resource)):
            problems.append(f"Contents/Resources/{resource} is missing")

    executable = os.path.join(contents, "MacOS", info.get("CFBundleExecutable", "Virelo"))
    if not os.access(executable, os.X_OK):
        return problems + [f"{executable} is missing or not executable"]
    slices = set(run(lipo, "-archs", executable).split())
    if slices != SLICES:
        problems.append(f"the executable's slices are {sorted(slices)}, not {sorted(SLICES)}")
    for arch in sorted(slices & SLICES):
        minimums = build_minimums(otool, executable, arch)
        if len(minimums) != 1 or not minimums[0] or not same_version(minimums[0], deployment_target):
            problems.append(f"{arch} slice: LC_BUILD_VERSION minimum {minimums}, "
                            f"not {deployment_target}")

    helper = os.path.join(contents, "Helpers", "VireloHost")
    if host:
        if not os.path.isfile(helper) or not filecmp.cmp(host, helper, shallow=False):
            problems.append(f"Contents/Helpers/VireloHost is not a copy of {host}")
        else:
            found = subprocess.run([lipo, "-archs", helper], capture_output=True, text=True)
            if set(found.stdout.split()) != SLICES:
                problems.append(f"Contents/Helpers/VireloHost is not a universal Mach-O: "
                                f"{found.stdout.strip() or found.stderr.strip()}")
    elif os.path.exists(helper):
        problems.append("Contents/Helpers/VireloHost is there, but no host was configured")
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bundle")
    p.add_argument("--deployment-target", required=True)
    p.add_argument("--host")
    p.add_argument("--otool", default=f"{LLVM}/llvm-otool")
    p.add_argument("--lipo", default=f"{LLVM}/llvm-lipo")
    a = p.parse_args()
    problems = check_bundle(a.bundle, a.deployment_target, a.host, a.otool, a.lipo)
    for problem in problems:
        print(f"{a.bundle}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
