#!/usr/bin/python3
"""Stand-ins for codesign, xcrun (notarytool, stapler), ditto, hdiutil, spctl and xattr.

Run under the tool's name (a link to this file). Every call is appended to calls.jsonl in
$VIRELO_STANDIN_STATE, and the tools keep a small model of what the real ones keep in the
signature, the notary service and the ticket, so that a wrong order or a missing flag fails
where it would fail on a Mac:

- codesign --sign records the flags it was given; a bundle's seal (Contents/_CodeSignature/
  CodeResources) lists every file's digest and each nested item's signature, and signing a
  bundle whose nested code is unsigned, or that carries Finder information, fails.
- --verify recomputes the seal, so a file written or a helper re-signed after the app shows.
- -d prints what codesign -dvvv prints: the runtime flag, Authority= and Timestamp= lines
  only when the signature has them.
- notarytool accepts only Developer ID signatures with the runtime flag and a timestamp and
  answers "status: Invalid" (exit 0, as notarytool does) otherwise; stapler and spctl need
  an accepted submission for the item's current signature.
- ditto copies (keeping links and extended attributes) and zips with --keepParent; hdiutil
  create writes a tar of the source folder as the "image".

VIRELO_STANDIN_FAIL makes calls fail the way the tool fails: comma-separated TOOL:WORD or
TOOL:WORD*N entries match a call of TOOL with WORD among its arguments (or as an argument's
file name), every time or for the first N matching calls. VIRELO_STANDIN_CODESIGN_DROPS=
runtime|timestamp makes codesign --sign leave that out of the signature unannounced.
"""

import hashlib
import json
import os
import plistlib
import re
import shutil
import sys
import tarfile
import uuid
import zipfile
from pathlib import Path

STATE = Path(os.environ["VIRELO_STANDIN_STATE"])
TOOL = Path(sys.argv[0]).name
ARGS = sys.argv[1:]
DETRITUS = ("user.com.apple.FinderInfo", "user.com.apple.ResourceFork")
SEAL = "Contents/_CodeSignature/CodeResources"
TICKET = "Contents/CodeResources"  # where stapler puts a bundle's ticket, outside the seal


def load(name, default):
    path = STATE / name
    return json.loads(path.read_text()) if path.exists() else default


def save(name, value):
    (STATE / name).write_text(json.dumps(value, indent=1, sort_keys=True))


REFUSED = []  # set when a call exits 0 but says no (notarytool's Invalid verdict)


def record_call(code):
    with open(STATE / "calls.jsonl", "a") as log:
        log.write(json.dumps({"tool": TOOL, "args": ARGS, "failed": code != 0 or bool(REFUSED)}) + "\n")


def injected_failure():
    """True when VIRELO_STANDIN_FAIL asks this call to fail (counting N-limited entries)."""
    counts = load("fail_counts.json", {})
    hit = False
    for entry in filter(None, os.environ.get("VIRELO_STANDIN_FAIL", "").split(",")):
        rule, _, limit = entry.partition("*")
        tool, _, word = rule.partition(":")
        if tool != TOOL or not any(word in (a, os.path.basename(a)) for a in ARGS):
            continue
        counts[entry] = counts.get(entry, 0) + 1
        if not limit or counts[entry] <= int(limit):
            hit = True
    save("fail_counts.json", counts)
    return hit


def finish(code, err="", out=""):
    if out:
        sys.stdout.write(out if out.endswith("\n") else out + "\n")
    if err:
        sys.stderr.write(err if err.endswith("\n") else err + "\n")
    sys.exit(code)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def is_bundle(path):
    return path.is_dir() and (path / "Contents").is_dir()


def main_executable(bundle):
    try:
        info = plistlib.loads((bundle / "Contents/Info.plist").read_bytes())
        return bundle / "Contents/MacOS" / info["CFBundleExecutable"]
    except Exception:
        return None


def nested_code(bundle):
    """What codesign treats as nested code: helpers and any other executable beside the main one."""
    found = []
    helpers = bundle / "Contents/Helpers"
    if helpers.is_dir():
        found += sorted(p for p in helpers.iterdir() if not p.name.startswith("."))
    macos = bundle / "Contents/MacOS"
    if macos.is_dir():
        main = main_executable(bundle)
        found += sorted(p for p in macos.iterdir() if p != main and not p.name.startswith("."))
    return found


def signatures():
    return load("signatures.json", {})


def current_digest(path):
    """The digest a signature over the item as it is now would have (None: cannot tell)."""
    if is_bundle(path):
        seal = path / SEAL
        return digest(seal.read_bytes()) if seal.exists() else None
    return digest(path.read_bytes()) if path.is_file() else None


def seal_of(bundle, sigs):
    files, nested = {}, {}
    skip = {SEAL, TICKET}
    nested_paths = {str(p.resolve()) for p in nested_code(bundle)}
    for path in sorted(bundle.rglob("*")):
        rel = path.relative_to(bundle).as_posix()
        if rel in skip or path.is_dir() and not path.is_symlink():
            continue
        if path.is_symlink():
            files[rel] = "link:" + os.readlink(path)
        elif str(path.resolve()) in nested_paths:
            # The nested item's own signature, as a real seal records its code directory hash.
            sig = sigs.get(str(path.resolve()))
            nested[rel] = {"serial": sig["serial"] if sig else 0, "digest": current_digest(path)}
        else:
            files[rel] = digest(path.read_bytes())
    return plistlib.dumps({"files": files, "nested": nested}, sort_keys=True)


def verify(path, sigs, deep):
    """An error text, or None when the signature holds for the item as it is now."""
    key = str(path.resolve())
    sig = sigs.get(key)
    if sig is None:
        return f"{path}: code object is not signed at all"
    if is_bundle(path):
        stored = path / SEAL
        if not stored.exists() or stored.read_bytes() != seal_of(path, sigs):
            return f"{path}: a sealed resource is missing or invalid"
        if deep:
            for inner in nested_code(path):
                problem = verify(inner, sigs, deep)
                if problem:
                    return f"{path}: nested code is modified or invalid\n{problem}"
    if current_digest(path) != sig["digest"]:
        return f"{path}: invalid signature (code or signature have been modified)"
    return None


def authority(identity):
    if identity == "-":
        return None
    if re.fullmatch(r"[0-9A-Fa-f]{40}", identity):
        return "Developer ID Application: Stand-in Signer (STANDIN123)"
    return identity


def codesign():
    op, paths, opts = None, [], {"verbose": 0, "flags": []}
    it = iter(ARGS)
    for arg in it:
        if arg in ("-s", "--sign"):
            op, opts["identity"] = "sign", next(it)
        elif arg in ("--verify",):
            op = op or "verify"
        elif arg in ("--display",):
            op = "display"
        elif arg.startswith("--verbose"):
            opts["verbose"] += int(arg.partition("=")[2] or 1)
        elif arg in ("-f", "--force", "--strict") or arg.startswith("--strict="):
            opts["flags"].append(arg)
        elif arg == "--deep":
            opts["flags"].append(arg)
        elif arg in ("-o", "--options"):
            opts["options"] = next(it).split(",")
        elif arg == "--timestamp" or arg.startswith("--timestamp="):
            opts["timestamp"] = arg != "--timestamp=none"
        elif arg == "--entitlements":
            opts["entitlements"] = next(it)
        elif arg in ("-i", "--identifier"):
            opts["identifier"] = next(it)
        elif re.fullmatch(r"-[dvf]+", arg):
            if "d" in arg:
                op = "display"
            if "f" in arg:
                opts["flags"].append("--force")
            vs = arg.count("v")
            if vs and op is None:
                op, vs = "verify", vs - 1
            opts["verbose"] += vs
        elif arg.startswith("-"):
            finish(2, f"codesign: unrecognized option `{arg}'")
        else:
            paths.append(Path(arg))
    if op is None or not paths:
        finish(2, "Usage: codesign -s identity [-fv*] [-o flags] [-r reqs] [-i ident] path ...")
    if injected_failure():
        if op == "sign":
            finish(1, f"{paths[0]}: errSecInternalComponent")
        finish(1, f"{paths[0]}: a sealed resource is missing or invalid")
    sigs = signatures()
    for path in paths:
        if not path.exists():
            finish(1, f"{path}: No such file or directory")
        {"sign": sign, "verify": verify_cmd, "display": display}[op](path, opts, sigs)
    save("signatures.json", sigs)


def sign(path, opts, sigs):
    key = str(path.resolve())
    if key in sigs and "--force" not in opts["flags"]:
        finish(1, f"{path}: is already signed")
    entitlements = None
    if "entitlements" in opts:
        text = Path(opts["entitlements"]).read_bytes()
        try:
            plistlib.loads(text)
        except Exception:
            finish(1, f"{path}: invalid entitlements blob\nAMFIUnserializeXML: syntax error")
        entitlements = os.path.abspath(opts["entitlements"])
    if is_bundle(path):
        for f in [path, *path.rglob("*")]:
            if not f.is_symlink() and any(a in DETRITUS for a in os.listxattr(f)):
                finish(1, f"{path}: resource fork, Finder information, or similar detritus not allowed")
        for inner in nested_code(path):
            if "--deep" in opts["flags"]:
                sign(inner, opts, sigs)
            elif verify(inner, sigs, deep=False):
                finish(1, f"{path}: code object is not signed at all\nIn subcomponent: {inner}")
        (path / SEAL).parent.mkdir(exist_ok=True)
        (path / SEAL).write_bytes(seal_of(path, sigs))
    drops = os.environ.get("VIRELO_STANDIN_CODESIGN_DROPS", "")
    serial = load("serial.json", 0) + 1
    save("serial.json", serial)
    sigs[key] = {
        "serial": serial,
        "identity": opts["identity"],
        "runtime": "runtime" in opts.get("options", []) and drops != "runtime",
        "timestamp": opts.get("timestamp", False) and drops != "timestamp",
        "entitlements": entitlements,
        "deep": "--deep" in opts["flags"],
        "digest": current_digest(path),
    }


def verify_cmd(path, opts, sigs):
    problem = verify(path, sigs, deep="--deep" in opts["flags"])
    if problem:
        finish(1, problem)
    if opts["verbose"]:
        sys.stderr.write(f"{path}: valid on disk\n{path}: satisfies its Designated Requirement\n")


def display(path, opts, sigs):
    sig = sigs.get(str(path.resolve()))
    if sig is None:
        finish(1, f"{path}: code object is not signed at all")
    who = authority(sig["identity"])
    bundle = is_bundle(path)
    lines = [
        f"Executable={main_executable(path) if bundle else path.resolve()}",
        f"Identifier={opts.get('identifier', 'app.virelo.launcher' if bundle else path.stem)}",
        "Format=" + ("app bundle with Mach-O universal (x86_64 arm64)" if bundle
                     else "disk image" if path.suffix == ".dmg" else "Mach-O universal (x86_64 arm64)"),
        "CodeDirectory v=20500 size=1830 "
        + ("flags=0x10000(runtime)" if sig["runtime"] else "flags=0x0(none)")
        + " hashes=46+7 location=embedded",
    ]
    if opts["verbose"] >= 2:
        lines += ["Hash type=sha256 size=32", f"CDHash={sig['digest'][:40]}"]
        if who is None:
            lines += ["Signature=adhoc"]
        else:
            lines += ["Signature size=9054", f"Authority={who}",
                      "Authority=Developer ID Certification Authority", "Authority=Apple Root CA"]
            lines += ["Timestamp=Dec 17, 2025 at 06:00:00" if sig["timestamp"]
                      else "Signed Time=Dec 17, 2025 at 06:00:00"]
        team = re.search(r"\(([A-Z0-9]+)\)$", who or "")
        lines += [f"TeamIdentifier={team.group(1) if team else 'not set'}"]
        if sig["runtime"]:
            lines += ["Runtime Version=11.0.0"]
    sys.stderr.write("\n".join(lines) + "\n")


def notary_problems(sig, what, code):
    if not sig:
        return [f"{what}: The binary is not signed."]
    problems = []
    if not (authority(sig["identity"]) or "").startswith("Developer ID Application:"):
        problems.append(f"{what}: The binary is not signed with a valid Developer ID certificate.")
    if not sig["timestamp"]:
        problems.append(f"{what}: The signature does not include a secure timestamp.")
    if code and not sig["runtime"]:
        problems.append(f"{what}: The executable does not have the hardened runtime enabled.")
    return problems


def submitted_items(path, sigs):
    """(digest a ticket is issued for, signature, name, is code) for what a submission holds."""
    if path.suffix != ".zip":
        sig = sigs.get(str(path.resolve()))
        if not sig or sig["digest"] != digest(path.read_bytes()):
            sig = None
        return [(sig and sig["digest"], sig, path.name, False)]
    items = []
    with zipfile.ZipFile(path) as archive:
        for seal in (n for n in archive.namelist() if n.endswith(".app/" + SEAL)):
            app = seal[: -len(SEAL)]
            d = digest(archive.read(seal))
            sig = next((s for s in sigs.values() if s["digest"] == d), None)
            items.append((d, sig, app.rstrip("/"), True))
            for rel, sealed in plistlib.loads(archive.read(seal))["nested"].items():
                inner = next((s for s in sigs.values() if s["serial"] == sealed["serial"]), None)
                items.append((None, inner, app + rel, True))
    return items


def notarytool(args):
    auth = {}
    it = iter(args[1:])
    positional = []
    for arg in it:
        if arg in ("--keychain-profile", "-p", "--key", "--key-id", "--issuer", "--output-format"):
            auth[arg] = next(it)
        elif arg == "--wait":
            auth[arg] = True
        else:
            positional.append(arg)
    if not ("--keychain-profile" in auth or "-p" in auth or
            {"--key", "--key-id", "--issuer"} <= auth.keys()):
        finish(1, out="Error: No authentication arguments found.")
    if "--key" in auth and not Path(auth["--key"]).is_file():
        finish(1, out=f"Error: The private key file {auth['--key']} does not exist.")
    subs = load("submissions.json", {})
    if args[0] == "log":
        sub = subs.get(positional[0] if positional else "")
        if sub is None:
            finish(1, out="Submission log is not yet available or submissionId does not exist")
        finish(0, out=json.dumps({
            "jobId": positional[0], "status": sub["status"], "archiveFilename": sub["name"],
            "statusSummary": "Archive contains critical validation errors" if sub["issues"] else "Ready for distribution",
            "issues": [{"severity": "error", "message": m} for m in sub["issues"]] or None,
        }, indent=2))
    if args[0] != "submit" or not positional:
        finish(64, "Error: unsupported in this stand-in: notarytool " + " ".join(args))
    path = Path(positional[0])
    if not path.is_file():
        finish(1, out=f"Error: File does not exist at path: {path}")
    sigs = signatures()
    items = submitted_items(path, sigs)
    issues = [p for (_, sig, name, code) in items for p in notary_problems(sig, name, code)]
    if not items:
        issues.append(f"{path.name}: The archive holds no signed code.")
    if injected_failure():
        issues.append(f"{items[0][2] if items else path.name}: The signature of the binary is invalid.")
    status = "Invalid" if issues else "Accepted"
    sub_id = str(uuid.uuid4())
    subs[sub_id] = {"status": status, "issues": issues, "name": path.name}
    save("submissions.json", subs)
    if status == "Accepted":
        tickets = load("tickets.json", [])
        save("tickets.json", tickets + [d for (d, _, _, _) in items if d])
    if status != "Accepted":
        REFUSED.append(sub_id)
    lines = [f"Conducting pre-submission checks for {path.name} and initiating connection to the Apple notary service...",
             "Submission ID received", f"  id: {sub_id}",
             "Upload progress: 100.00% (1.02 KB of 1.02 KB)", "Successfully uploaded file",
             f"  id: {sub_id}", f"  path: {path.resolve()}"]
    if auth.get("--wait"):
        lines += ["Waiting for processing to complete.", f"Current status: {status}....Processing complete",
                  f"  id: {sub_id}", f"  status: {status}"]
    finish(0, out="\n".join(lines))


def stapler(args):
    if len(args) < 2 or args[0] not in ("staple", "validate"):
        finish(64, "Usage: stapler staple|validate [-v] path")
    path = Path(args[-1])
    sigs = signatures()
    d = current_digest(path) if path.exists() else None
    processing = f"Processing: {path}"
    if injected_failure():
        finish(65, out=f"{processing}\nThe {args[0]} action failed! Error 65.")
    stapled = load("stapled.json", {})
    if args[0] == "staple":
        if d is None or d not in load("tickets.json", []):
            finish(65, out=f'{processing}\nCloudKit query for {path.name} (2/{(d or "0" * 40)[:40]}) failed due to "Record not found".\n'
                            "The staple and validate action failed! Error 65.")
        if is_bundle(path):
            (path / TICKET).write_text(f"ticket:{d}\n")
        else:
            stapled[str(path.resolve())] = d
            save("stapled.json", stapled)
        finish(0, out=f"{processing}\nThe staple and validate action worked!")
    if is_bundle(path):
        ticket = (path / TICKET).read_text().strip() if (path / TICKET).exists() else None
    else:
        ticket = "ticket:" + stapled[str(path.resolve())] if str(path.resolve()) in stapled else None
    if d is None or ticket != f"ticket:{d}":
        finish(65, out=f"{processing}\n{path.name} does not have a ticket stapled to it.")
    finish(0, out=f"{processing}\nThe validate action worked!")


def xcrun():
    if ARGS and ARGS[0] == "notarytool" and len(ARGS) > 1:
        return notarytool(ARGS[1:])
    if ARGS and ARGS[0] == "stapler":
        return stapler(ARGS[1:])
    finish(72, f"xcrun: error: unable to find utility \"{ARGS[0] if ARGS else ''}\", not a developer tool or in PATH")


def spctl():
    kind, context, path = "execute", None, None
    it = iter(ARGS)
    for arg in it:
        if arg in ("-t", "--type"):
            kind = next(it)
        elif arg == "--context":
            context = next(it)
        elif arg in ("-a", "--assess") or re.fullmatch(r"-v+|--verbose(=\d+)?", arg):
            pass
        else:
            path = Path(arg)
    if "-a" not in ARGS and "--assess" not in ARGS or path is None:
        finish(2, "usage: spctl --assess [--type type] [-v] path ...")
    failed = injected_failure()
    sigs = signatures()
    sig = sigs.get(str(path.resolve()))
    source = None
    if failed:
        source = "Unnotarized Developer ID"
    elif kind == "open" and context != "context:primary-signature":
        source = "Insufficient Context"
    elif sig is None or verify(path, sigs, deep=True):
        source = "no usable signature"
    elif not (authority(sig["identity"]) or "").startswith("Developer ID Application:"):
        source = "Apple Development"
    elif kind in ("execute", "exec") and not sig["runtime"]:
        source = "Unnotarized Developer ID"
    elif current_digest(path) not in load("tickets.json", []):
        source = "Unnotarized Developer ID"
    if source:
        finish(3, f"{path}: rejected\nsource={source}")
    finish(0, f"{path}: accepted\nsource=Notarized Developer ID")


def ditto():
    flags = [a for a in ARGS if a.startswith("-")]
    paths = [a for a in ARGS if not a.startswith("-")]
    if len(paths) != 2:
        finish(1, "usage: ditto [ <options> ] src [ ... src ] dst")
    failed = injected_failure()
    src, dst = Path(paths[0]), Path(paths[1])
    if failed:
        finish(1, f"ditto: {dst}: Permission denied")
    if "-c" in flags:
        if "-k" not in flags:
            finish(1, "ditto: only PKZip archives (-k) in this stand-in")
        base = src.parent if "--keepParent" in flags else src
        with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as archive:
            for f in sorted([src, *src.rglob("*")]):
                if f.is_file() and not f.is_symlink():
                    archive.write(f, f.relative_to(base).as_posix())
        return
    if src.is_dir():
        shutil.copytree(src, dst, symlinks=True, dirs_exist_ok=True)  # copy2 keeps xattrs
    else:
        shutil.copy2(src, dst)


def hdiutil():
    if not ARGS or ARGS[0] != "create":
        finish(1, "hdiutil: only create in this stand-in")
    opts, it, out = {}, iter(ARGS[1:]), None
    for arg in it:
        if arg in ("-volname", "-srcfolder", "-format", "-fs"):
            opts[arg] = next(it)
        elif arg == "-ov":
            opts[arg] = True
        else:
            out = Path(arg)
    failed = injected_failure()
    if failed:
        finish(1, "hdiutil: create failed - Resource busy")
    if out is None or "-srcfolder" not in opts:
        finish(1, "hdiutil: create: a size or a source folder is required")
    if out.exists() and "-ov" not in opts:
        finish(1, "hdiutil: create failed - File exists")
    volume = opts.get("-volname", Path(opts["-srcfolder"]).name)
    with tarfile.open(out, "w:gz") as image:
        image.add(opts["-srcfolder"], arcname=volume)
    finish(0, out=f"created: {out}")


def xattr():
    if not ARGS or ARGS[0] not in ("-cr", "-rc") and not {"-c", "-r"} <= set(ARGS):
        finish(2, "usage: xattr -cr file ... (only clearing in this stand-in)")
    failed = injected_failure()
    if failed:
        finish(1, f"xattr: [Errno 13] Permission denied: '{ARGS[-1]}'")
    for target in (Path(a) for a in ARGS if not a.startswith("-")):
        for f in [target, *target.rglob("*")]:
            if not f.is_symlink():
                for name in os.listxattr(f):
                    if name.startswith("user."):
                        os.removexattr(f, name)


if __name__ == "__main__":
    exit_code = 0
    try:
        {"codesign": codesign, "xcrun": xcrun, "spctl": spctl, "ditto": ditto,
         "hdiutil": hdiutil, "xattr": xattr}[TOOL]()
    except SystemExit as e:
        exit_code = e.code or 0
    record_call(exit_code)
    sys.exit(exit_code)
