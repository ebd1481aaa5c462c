#!/usr/bin/env python3
"""Builds Virelo.app from Linux with the Mac cross toolchain and checks what was built.

  mac_cross_test.py bundle  --source S --build-dir B --sdk SDK --deployment-target V
  mac_cross_test.py analyze --source S --build-dir B --sdk SDK

bundle:  universal Mach-O programs to ship inside the app (a host, a loader in a subfolder and
         the library it links, left in B/mac-cross-test/code for the release test), a
         universal build with that host bundled and a recording codesign, then the bundle
         checks and the signing order; then without the host, which must leave the bundle.
analyze: the clang static analyzer over every object of the app (core and Cocoa backend).
Exits 77 (ctest's skip) when there is no SDK, so a machine without one never passes unbuilt.
"""
import argparse
import glob
import json
import os
import plistlib
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bundle_checks  # noqa: E402

SKIP = 77
LLVM = "/usr/lib/llvm-19/bin"
ANALYZE_BUILD = "/usr/bin/analyze-build-19"


class Failed(Exception):
    pass


def run(cmd, env=None, cwd=None):
    """Runs a step; a failure names it with its status and the last lines it printed."""
    print("+", " ".join(cmd), flush=True)
    p = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    if p.returncode != 0:
        tail = "\n".join(p.stdout.splitlines()[-40:])
        raise Failed(f"{cmd[0]} {cmd[1] if len(cmd) > 1 else ''} ended with status "
                     f"{p.returncode}:\n{tail}")
    return p.stdout


def configure(a, build_dir, *options):
    run([a.cmake, "-S", a.source, "-B", build_dir, "-G", "Ninja",
         f"-DCMAKE_TOOLCHAIN_FILE={a.source}/cmake/macos-cross.cmake",
         f"-DVIRELO_MACOS_SDK={a.sdk}", "-DCMAKE_BUILD_TYPE=Release",
         # -Wall -Wextra come from the project: any warning fails the build.
         "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON", *options])


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def signing_calls(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def check_signing(calls, bundle, helper):
    """Nested code first, the bundle that seals it last; one item per call, never --deep."""
    problems = []
    targets = [call[-1] for call in calls]
    expected = ([helper] if helper else []) + [bundle]
    if [os.path.realpath(t) for t in targets] != [os.path.realpath(t) for t in expected]:
        problems.append(f"codesign signed {targets}, expected {expected} in that order")
    for call in calls:
        if "--deep" in call:
            problems.append(f"codesign called with --deep: {call}")
        if "--sign" not in call:
            problems.append(f"codesign called without --sign: {call}")
    return problems


# The SDK has no libSystem to link against; these programs need nothing from it but the
# lazy binder.
LIBSYSTEM_STUB = """--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/usr/lib/libSystem.B.dylib'
exports:
  - targets:         [ x86_64-macos, arm64-macos ]
    symbols:         [ dyld_stub_binder ]
...
"""
PROGRAMS = {
    "host.c": "int main(void) { return 0; }\n",
    "compat.c": "int compat_answer(void) { return 42; }\n",
    "loader.c": "int compat_answer(void);\nint main(void) { return compat_answer() == 42 ? 0 : 1; }\n",
}


def build_code(a, code):
    """A host, a library found by @rpath and a loader that links it, each with both slices."""
    os.makedirs(os.path.join(code, "bin"), exist_ok=True)
    for name, text in {**PROGRAMS, "libSystem.tbd": LIBSYSTEM_STUB}.items():
        with open(os.path.join(code, name), "w", encoding="utf-8") as f:
            f.write(text)
    for tool in ("lipo", "ld64.lld"):
        link = os.path.join(code, "bin", tool)
        if not os.path.lexists(link):
            os.symlink(os.path.join(LLVM, "llvm-lipo" if tool == "lipo" else tool), link)
    cc = [f"{LLVM}/clang", "--target=arm64-apple-macos", "-arch", "arm64", "-arch", "x86_64",
          "-isysroot", a.sdk, f"-mmacosx-version-min={a.deployment_target}", "-B",
          os.path.join(code, "bin"), "-fuse-ld=lld", "-L", code, "-Wall", "-Werror"]
    run([*cc, "-o", "VireloHost", "host.c"], cwd=code)
    run([*cc, "-dynamiclib", "-install_name", "@rpath/libcompat.dylib", "-o", "libcompat.dylib",
         "compat.c"], cwd=code)
    # Installed as Contents/Helpers/compat/bin/loader, beside Contents/Frameworks/compat/.
    run([*cc, "-o", "loader", "loader.c", "libcompat.dylib",
         "-Wl,-rpath,@executable_path/../../../Frameworks/compat"], cwd=code)
    return os.path.join(code, "VireloHost")


def bundle_test(a):
    build_dir = os.path.join(a.build_dir, "mac-cross")
    work = os.path.join(a.build_dir, "mac-cross-test")
    os.makedirs(work, exist_ok=True)
    log = os.path.join(work, "codesign.log")
    # Built anew each run: a newer helper re-runs the bundle step, so signing is seen.
    host = build_code(a, os.path.join(work, "code"))
    env = dict(os.environ, VIRELO_CODESIGN_LOG=log)
    codesign = os.path.join(HERE, "codesign_recorder.py")

    problems = []
    for label, bundled in (("with a bundled host", host), ("without one", "")):
        if os.path.exists(log):
            os.remove(log)
        configure(a, build_dir, "-DVIRELO_MAC_CODESIGN=ON", f"-DVIRELO_CODESIGN={codesign}",
                  f"-DVIRELO_BUNDLE_HOST={bundled}")
        run([a.cmake, "--build", build_dir], env=env)
        bundle = os.path.join(build_dir, "shell/cocoa/Virelo.app")
        target = cache_value(build_dir, "CMAKE_OSX_DEPLOYMENT_TARGET")
        if target != a.deployment_target:
            problems.append(f"{label}: the cross build's deployment target is {target}, the "
                            f"project's {a.deployment_target}")
        found = bundle_checks.check_bundle(bundle, a.deployment_target, bundled or None)
        helper = os.path.join(bundle, "Contents/Helpers/VireloHost") if bundled else None
        found += check_signing(signing_calls(log), bundle, helper)
        problems += [f"{label}: {p}" for p in found]
        print(f"{label}: {len(found)} problem(s)", flush=True)
    return problems


def analyze_test(a):
    build_dir = os.path.join(a.build_dir, "mac-analyze")
    reports = os.path.join(build_dir, "analyzer-reports")
    # One slice: the two differ in no code path of ours, and the analysis is the slow part.
    configure(a, build_dir, "-DVIRELO_MAC_CODESIGN=OFF", "-DCMAKE_OSX_ARCHITECTURES=arm64")
    # The embedded bootstrap script is a generated source: make it, nothing else.
    run([a.cmake, "--build", build_dir, "--target", "shell/core/bootstrap_js.cpp"])
    shutil.rmtree(reports, ignore_errors=True)
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        units = [u["file"] for u in json.load(f)]
    ours = [u for u in units if "/shell/core/" in u or "/shell/cocoa/" in u]
    if len(ours) < 20:
        return [f"only {len(ours)} of the app's sources are in the compilation database"]
    run([ANALYZE_BUILD, "--cdb", os.path.join(build_dir, "compile_commands.json"),
         "--use-analyzer", f"{LLVM}/clang", "--output", reports, "--plist"])
    problems = []
    for path in sorted(glob.glob(os.path.join(reports, "*", "*.plist"))):
        with open(path, "rb") as f:
            report = plistlib.load(f)
        for d in report.get("diagnostics", []):
            loc = d["location"]
            source = os.path.relpath(report["files"][loc["file"]], a.source)
            problems.append(f"{source}:{loc['line']}:{loc['col']}: {d['description']} "
                            f"[{d['check_name']}]")
    failures = glob.glob(os.path.join(reports, "*", "failures", "*"))
    if failures:
        problems.append(f"the analyzer could not analyze {len(failures)} unit(s): see {reports}")
    print(f"analyzed {len(ours)} sources: {len(problems)} report(s)", flush=True)
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=("bundle", "analyze"))
    p.add_argument("--source", required=True)
    p.add_argument("--build-dir", required=True)
    p.add_argument("--sdk", required=True)
    p.add_argument("--deployment-target", default="11.0")
    p.add_argument("--cmake", default="cmake")
    a = p.parse_args()
    if not os.path.isdir(os.path.join(a.sdk, "usr", "include")):
        print(f"skipped: no macOS SDK at {a.sdk} (scripts/test unpacks "
              "../shared/macos-sdk/sdk.tar.xz there when it exists)")
        return SKIP
    try:
        problems = bundle_test(a) if a.mode == "bundle" else analyze_test(a)
    except Failed as e:
        print(f"FAILED: {e}")
        return 1
    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
