#!/usr/bin/env python3
"""Link stubs for libSystem and libc++ in the Mac cross build.

The SDK has no link stubs for those two, so the names that the objects need and that no linked
library exports are written into stand-in stubs (libSystem.tbd, libc++.tbd in OUT_DIR): the link
then fails only on names that a framework, libobjc or libcurl of macOS 11 should have provided.
Names with those libraries' prefixes never go into a stub, so a call newer than macOS 11's
libcurl, or a class or constant missing from a framework, stays an undefined symbol.

usage: macos_link_stubs.py --nm LLVM_NM --sdk SDK --out-dir DIR
         --libraries TBD_OR_INSTALL_NAME... --inputs OBJECT_OR_ARCHIVE...
"""
import argparse
import os
import re
import subprocess
import sys

ARCHS = ("arm64", "x86_64")

# Prefixes of the frameworks, libobjc and libcurl: never satisfied by a stand-in.
LIBRARY_OWNED = re.compile(
    r"^_(OBJC_|objc_|NS|CF|kCF|CG|kCG|WK|UN|Sec|kSec|curl_)|^___CF|^___NS")
# libc++ and libc++abi (mangled C++, the exception and RTTI runtime).
CXX_RUNTIME = re.compile(r"^__Z|^___cxa_|^___gxx_|^___dynamic_cast")


def nm(tool, path, arch, *flags):
    out = subprocess.run([tool, f"--arch={arch}", "--just-symbol-name", *flags, path],
                         check=True, capture_output=True, text=True).stdout
    return {line.strip() for line in out.splitlines()
            if line.strip() and not line.endswith(":")}


def tbd_path(sdk, name):
    """A .tbd path, or an install name resolved inside the SDK."""
    if name.endswith(".tbd"):
        return name
    base = os.path.join(sdk, name.lstrip("/"))
    if base.endswith(".dylib"):
        base = base[: -len(".dylib")]
    return base + ".tbd"


def reexports(path):
    text = open(path, encoding="utf-8").read()
    section = re.search(r"^reexported-libraries:\n(.*?)^\S", text, re.M | re.S)
    return re.findall(r"'([^']+)'", section.group(1)) if section else []


def write_stub(path, install_name, symbols):
    quoted = ", ".join(f"'{s}'" for s in sorted(symbols))
    with open(path, "w", encoding="utf-8") as f:
        f.write("--- !tapi-tbd\ntbd-version:     4\n"
                "targets:         [ x86_64-macos, arm64-macos ]\n"
                f"install-name:    '{install_name}'\n")
        if symbols:
            f.write("exports:\n  - targets:         [ x86_64-macos, arm64-macos ]\n"
                    f"    symbols:         [ {quoted} ]\n")
        f.write("...\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--nm", required=True)
    p.add_argument("--sdk", required=True)
    p.add_argument("--out-dir", required=True)
    p.add_argument("--libraries", nargs="+", required=True)
    p.add_argument("--inputs", nargs="+", required=True)
    a = p.parse_args()

    # Every library the link sees, with what each re-exports (Foundation brings CoreFoundation
    # and libobjc, AppKit brings Foundation).
    pending = [tbd_path(a.sdk, lib) for lib in a.libraries]
    seen = set()
    while pending:
        lib = pending.pop()
        if lib in seen or not os.path.exists(lib):
            continue
        seen.add(lib)
        pending += [tbd_path(a.sdk, r) for r in reexports(lib)]

    # ld64's lazy binding needs dyld's binder, which libSystem exports.
    system, cxx = {"dyld_stub_binder"}, set()
    for arch in ARCHS:
        exported = set()
        for lib in seen:
            exported |= nm(a.nm, lib, arch, "--extern-only", "--defined-only")
        undefined = set()
        for path in a.inputs:
            undefined |= nm(a.nm, path, arch, "--undefined-only")
        defined_here = set()
        for path in a.inputs:
            defined_here |= nm(a.nm, path, arch, "--extern-only", "--defined-only")
        for name in undefined - exported - defined_here:
            if LIBRARY_OWNED.search(name):
                continue
            (cxx if CXX_RUNTIME.search(name) else system).add(name)

    os.makedirs(a.out_dir, exist_ok=True)
    write_stub(os.path.join(a.out_dir, "libSystem.tbd"), "/usr/lib/libSystem.B.dylib", system)
    write_stub(os.path.join(a.out_dir, "libc++.tbd"), "/usr/lib/libc++.1.dylib", cxx)
    return 0


if __name__ == "__main__":
    sys.exit(main())
