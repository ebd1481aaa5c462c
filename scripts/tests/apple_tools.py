#!/usr/bin/python3 -S
"""Stand-ins for codesign, xcrun (notarytool, stapler), ditto, hdiutil, spctl, security,
sw_vers and sleep, and for cmake and uname where a test builds "on a Mac".

Run under the tool's name (a link to this file). Every call is appended to calls.jsonl in
$VIRELO_STANDIN_STATE, and the tools keep a small model of what the real ones keep in the
signature, the notary service and the ticket, so that a wrong order or a missing flag fails
where it would fail on a Mac:

- Code is any Mach-O, found by its first bytes wherever it sits; a bundle is a folder with
  Contents/Info.plist, or a framework's version folder. Every file in Contents/MacOS,
  Helpers, Frameworks, PlugIns and XPCServices (outside a framework's version folder) and
  directly in Contents is nested code to codesign: one that is no Mach-O makes the bundle's
  signature fail, as it does on a Mac.
- codesign --sign records the flags and the entitlements' contents; an item that already has
  a signature (the build's ad hoc one travels with ditto's copy) needs --force. A bundle's
  seal lists every file's digest and each nested item's signature, and signing a bundle whose
  nested code is unsigned, or an item that carries Finder information, fails. Identities are
  those `security` lists, by SHA-1 or by a part of the name that matches one.
- --verify recomputes the seal, so a file written or a nested item re-signed after the bundle
  shows. -d prints what codesign -dvvv prints (the runtime flag, Authority= and Timestamp=
  only when the signature has them), or with --entitlements - the entitlements as XML.
- notarytool accepts only Developer ID signatures with a timestamp, the runtime flag on every
  executable, no get-task-allow and an SDK of 10.9 or later, for every Mach-O in the upload
  (a zip, or the disk image opened), and answers "status: Invalid" (exit 0, as notarytool
  does) otherwise; stapler and spctl need an accepted submission for the item's current
  signature. spctl --status tells whether assessments are enabled; with them disabled every
  assessment is "accepted" with "override=security disabled", as spctl(8) says.
- ditto copies (keeping links, signatures, and the extended attributes its flags keep) and zips
  with --keepParent, links as links; hdiutil create writes a tar of the source folder as the
  "image". Both refuse options they do not know, and hdiutil a -format or -fs it does not.

VIRELO_STANDIN_FAIL makes calls fail the way the tool fails: comma-separated TOOL:WORD or
TOOL:WORD*N entries match a call of TOOL with WORD among its arguments (or as an argument's
file name), every time or for the first N matching calls. VIRELO_STANDIN_CODESIGN_DROPS=
runtime|timestamp makes codesign --sign leave that out of the signature unannounced, and
VIRELO_STANDIN_CODESIGN_ADDS=KEY puts that entitlement into every executable's signature.
VIRELO_STANDIN_IDENTITIES is a JSON list of [SHA-1, name] that `security` lists;
VIRELO_STANDIN_TICKET_DELAY=N has stapler answer "Record not found" N times per item before
it sees a ticket; VIRELO_STANDIN_NOTARY=slow has notarytool --wait reach its --timeout.
VIRELO_STANDIN_TIMESTAMP_DOWN=N|always has the first N (or every) timestamped signature fail
with "The timestamp service is not available." or, every other time, "A timestamp was expected
but was not found."; VIRELO_STANDIN_KEYCHAIN=prompts (or
prompts-after-notary: once a submission was accepted) has every signature with an identity
wait for a password, as a key without the codesign partition does, for 30 s before it fails.
VIRELO_STANDIN_MACOS is the version sw_vers reports (default 14.5);
VIRELO_STANDIN_GATEKEEPER=disabled turns assessments off, disabled-later after spctl's first
call.
"""

import json
import os
import plistlib
import re
import sys
from pathlib import Path

try:
    from _sha256 import sha256  # without loading OpenSSL, as hashlib does
except ImportError:
    from hashlib import sha256

# shutil, tarfile, uuid and zipfile are imported where they are used, and site not at all
# (-S): each call is a process of its own, and a release makes about fifty.

STATE = Path(os.environ["VIRELO_STANDIN_STATE"])
TOOL = Path(sys.argv[0]).name
ARGS = sys.argv[1:]
FINDER_INFO, RESOURCE_FORK = "user.com.apple.FinderInfo", "user.com.apple.ResourceFork"
QUARANTINE = "user.com.apple.quarantine"
DETRITUS = (FINDER_INFO, RESOURCE_FORK)
MACHO_MAGIC = {b"\xca\xfe\xba\xbe", b"\xca\xfe\xba\xbf", b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe"}
IDENTITIES = [["5E1D2C3B4A5968778695A4B3C2D1E0F1A2B3C4D5",
               "Developer ID Application: Virelo Test (ABCDE12345)"]]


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
    return sha256(data).hexdigest()


def is_macho(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) in MACHO_MAGIC
    except OSError:
        return False


def macho_filetype(data):
    """The file type of a Mach-O's first slice (2: executable), from its bytes."""
    if data[:4] in (b"\xca\xfe\xba\xbe",):
        offset = int.from_bytes(data[16:20], "big")
        data = data[offset:offset + 32]
    return int.from_bytes(data[12:16], "little")


def is_framework_version(path):
    return path.parent.name == "Versions" and path.parent.parent.suffix == ".framework"


CODE_PLACES = ("MacOS", "Helpers", "Frameworks", "PlugIns", "XPCServices")
CONTENTS_FILES = {"Info.plist", "PkgInfo", "embedded.provisionprofile", "CodeResources"}


def non_code_in_code_places(bundle):
    """Files that codesign takes for nested code in an app bundle but cannot sign."""
    contents = bundle / "Contents"
    if not (contents / "Info.plist").is_file():
        return []
    found = [f for f in contents.iterdir() if f.is_file() and not f.is_symlink()
             and f.name not in CONTENTS_FILES]
    for place in CODE_PLACES:
        for f in files_under(contents / place):
            rel = f.relative_to(contents / place).parts
            in_version = any(p.endswith(".framework") and rel[i + 1:i + 2] == ("Versions",)
                             and len(rel) > i + 3 for i, p in enumerate(rel))
            inner_bundle = any(is_bundle(b) for b in f.parents if contents in b.parents)
            if not f.is_symlink() and not in_version and not inner_bundle and not is_macho(f):
                found.append(f)
    return found


def is_bundle(path):
    return path.is_dir() and not path.is_symlink() and (
        (path / "Contents/Info.plist").is_file() or is_framework_version(path))


def seal_path(bundle):
    return bundle / ("_CodeSignature/CodeResources" if is_framework_version(bundle)
                     else "Contents/_CodeSignature/CodeResources")


def ticket_path(bundle):
    """Where stapler puts a bundle's ticket, outside the seal."""
    return bundle / "Contents/CodeResources"


def main_executable(bundle):
    if is_framework_version(bundle):
        return bundle / bundle.parent.parent.stem
    try:
        info = plistlib.loads((bundle / "Contents/Info.plist").read_bytes())
        return bundle / "Contents/MacOS" / info["CFBundleExecutable"]
    except Exception:
        return None


def files_under(root):
    """Every file and link under root, no link followed."""
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = Path(folder, name)
            if path.is_symlink() or path.is_file():
                yield path


def nested_code(bundle):
    """Each piece of code the bundle's seal must record: a Mach-O anywhere in it, or the
    outermost bundle nested in it that holds one."""
    found, main = [], main_executable(bundle)
    for path in files_under(bundle):
        if path.is_symlink() or path == main or not is_macho(path):
            continue
        item = path
        for parent in reversed(path.relative_to(bundle).parents):
            if parent != Path(".") and is_bundle(bundle / parent):
                item = bundle / parent
                break
        if item not in found:
            found.append(item)
    return found


def signatures():
    return load("signatures.json", {})


def current_digest(path):
    """The digest a signature over the item as it is now would have (None: cannot tell)."""
    if is_bundle(path):
        seal = seal_path(path)
        return digest(seal.read_bytes()) if seal.exists() else None
    return digest(path.read_bytes()) if path.is_file() else None


def seal_of(bundle, sigs):
    files, nested = {}, {}
    skip = {seal_path(bundle), ticket_path(bundle)}
    items = nested_code(bundle)
    inner_bundles = [i for i in items if i.is_dir()]
    for path in files_under(bundle):
        if path in skip or any(b in path.parents for b in inner_bundles):
            continue
        rel = path.relative_to(bundle).as_posix()
        if path.is_symlink():
            files[rel] = "link:" + os.readlink(path)
        elif path not in items:
            files[rel] = digest(path.read_bytes())
    for item in items:
        # The nested item's own signature, as a real seal records its code directory hash.
        sig = sigs.get(str(item.resolve()))
        nested[item.relative_to(bundle).as_posix()] = {
            "serial": sig["serial"] if sig else 0, "digest": current_digest(item)}
    return plistlib.dumps({"files": files, "nested": nested}, sort_keys=True)


def verify(path, sigs, deep):
    """An error text, or None when the signature holds for the item as it is now."""
    key = str(path.resolve())
    sig = sigs.get(key)
    if sig is None:
        return f"{path}: code object is not signed at all"
    if is_bundle(path):
        stored = seal_path(path)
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


def identities():
    return json.loads(os.environ.get("VIRELO_STANDIN_IDENTITIES") or json.dumps(IDENTITIES))


def authority(identity):
    """The certificate's name for an identity as codesign resolves it (None: ad hoc)."""
    if identity == "-":
        return None
    if re.fullmatch(r"[0-9A-Fa-f]{40}", identity):
        found = {name for sha, name in identities() if sha.upper() == identity.upper()}
    else:
        found = {name for _, name in identities() if identity in name}
    if len(found) != 1:
        finish(1, f"{identity}: " + ("no identity found" if not found else "ambiguous (matches "
                                     + " and ".join(sorted(found)) + ")"))
    return found.pop()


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
        elif arg == "--xml":
            opts["xml"] = True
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


def keychain_prompts():
    mode = os.environ.get("VIRELO_STANDIN_KEYCHAIN", "")
    if mode == "prompts-after-notary":
        return any(s["status"] == "Accepted" for s in load("submissions.json", {}).values())
    return mode == "prompts"


def timestamp_down():
    """The service's failure for this signature, in turn one of its two kinds, or None."""
    setting = os.environ.get("VIRELO_STANDIN_TIMESTAMP_DOWN", "")
    if not setting:
        return None
    count = load("timestamp_count.json", 0) + 1
    save("timestamp_count.json", count)
    if setting != "always" and count > int(setting):
        return None
    return ("The timestamp service is not available." if count % 2
            else "A timestamp was expected but was not found.")


def sign(path, opts, sigs):
    key = str(path.resolve())
    who = authority(opts["identity"])
    if who and keychain_prompts():
        import time

        time.sleep(30)
        finish(1, f"{path}: errSecInternalComponent")
    if key in sigs and "--force" not in opts["flags"]:
        finish(1, f"{path}: is already signed")
    down = who and opts.get("timestamp") and timestamp_down()
    if down:
        finish(1, f"{path}: {down}")
    entitlements = None
    if "entitlements" in opts:
        try:
            entitlements = plistlib.loads(Path(opts["entitlements"]).read_bytes())
        except Exception:
            finish(1, f"{path}: invalid entitlements blob\nAMFIUnserializeXML: syntax error")
    added = os.environ.get("VIRELO_STANDIN_CODESIGN_ADDS")
    if added and is_macho(path) and macho_filetype(path.read_bytes()) == 2:
        entitlements = dict(entitlements or {}, **{added: True})
    for f in [path, *(files_under(path) if path.is_dir() else [])]:
        if not f.is_symlink() and any(a in DETRITUS for a in os.listxattr(f)):
            finish(1, f"{path}: resource fork, Finder information, or similar detritus not allowed")
    if is_bundle(path):
        for inner in non_code_in_code_places(path):
            finish(1, f"{path}: code object is not signed at all\nIn subcomponent: {inner}")
        for inner in nested_code(path):
            if "--deep" in opts["flags"]:
                sign(inner, opts, sigs)
            elif verify(inner, sigs, deep=False):
                finish(1, f"{path}: code object is not signed at all\nIn subcomponent: {inner}")
        seal_path(path).parent.mkdir(exist_ok=True)
        seal_path(path).write_bytes(seal_of(path, sigs))
    elif path.is_dir():
        finish(1, f"{path}: bundle format unrecognized, invalid, or unsuitable")
    drops = os.environ.get("VIRELO_STANDIN_CODESIGN_DROPS", "")
    serial = load("serial.json", 0) + 1
    save("serial.json", serial)
    sigs[key] = {
        "serial": serial,
        "identity": opts["identity"],
        "authority": who,
        "identifier": opts.get("identifier"),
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
    who = sig["authority"]
    bundle = is_bundle(path)
    if opts.get("entitlements") in ("-", ":-"):
        sys.stderr.write(f"Executable={main_executable(path) if bundle else path.resolve()}\n")
        if sig["entitlements"] is not None:
            sys.stdout.buffer.write(plistlib.dumps(sig["entitlements"]))
        return
    default = "app.virelo.launcher" if bundle else path.stem
    lines = [
        f"Executable={main_executable(path) if bundle else path.resolve()}",
        f"Identifier={sig['identifier'] or default}",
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


def oldest_sdk(data):
    """The lowest SDK version any slice of a Mach-O declares (0: none declared)."""
    import struct

    offsets = [0]
    if data[:4] == b"\xca\xfe\xba\xbe":
        count = int.from_bytes(data[4:8], "big")
        offsets = [int.from_bytes(data[8 + 20 * i + 8:8 + 20 * i + 12], "big") for i in range(count)]
    found = []
    for at in offsets:
        ncmds = int.from_bytes(data[at + 16:at + 20], "little")
        cursor, sdk = at + 32, 0
        for _ in range(ncmds):
            cmd, size = struct.unpack("<II", data[cursor:cursor + 8])
            if cmd == 0x32:
                sdk = int.from_bytes(data[cursor + 16:cursor + 20], "little")
            elif cmd == 0x24:
                sdk = int.from_bytes(data[cursor + 12:cursor + 16], "little")
            cursor += max(size, 8)
        found.append(sdk)
    return min(found)


def notary_problems(sig, what, executable, sdk=None):
    if sdk is not None and sdk < 0x000A0900:
        return [f"{what}: The binary uses an SDK older than the 10.9 SDK."]
    if not sig:
        return [f"{what}: The binary is not signed."]
    problems = []
    if not (sig["authority"] or "").startswith("Developer ID Application:"):
        problems.append(f"{what}: The binary is not signed with a valid Developer ID certificate.")
    if not sig["timestamp"]:
        problems.append(f"{what}: The signature does not include a secure timestamp.")
    if executable and not sig["runtime"]:
        problems.append(f"{what}: The executable does not have the hardened runtime enabled.")
    if "com.apple.security.get-task-allow" in (sig["entitlements"] or {}):
        problems.append(f"{what}: The executable requests the com.apple.security.get-task-allow "
                        "entitlement.")
    return problems


def latest_signature(d, sigs):
    """The last signature made over content with this digest: a copy's, once it is re-signed."""
    found = [s for s in sigs.values() if s["digest"] == d]
    return max(found, key=lambda s: s["serial"]) if found else None


def unpack_zip(path, into):
    """Files, and links as links (zipfile's extractall writes a link as a file)."""
    import zipfile

    with zipfile.ZipFile(path) as archive:
        for member in archive.infolist():
            target = into / member.filename
            target.parent.mkdir(parents=True, exist_ok=True)
            if (member.external_attr >> 16) & 0o170000 == 0o120000:
                target.symlink_to(archive.read(member).decode())
            elif not member.is_dir():
                target.write_bytes(archive.read(member))


def submitted_items(path, sigs):
    """(digest a ticket is issued for, signature, name, is an executable, SDK) for every piece
    of code a submission holds: the disk image itself, and each Mach-O in the zip or on the
    image, wherever it sits, under its own signature or, for a bundle's main executable, the
    bundle's."""
    items = []
    if path.suffix != ".zip":
        sig = sigs.get(str(path.resolve()))
        if not sig or sig["digest"] != digest(path.read_bytes()):
            sig = None
        items.append((sig and sig["digest"], sig, path.name, False, None))
    unpacked = STATE / f"unpacked-{os.getpid()}"
    unpacked.mkdir()
    try:
        if path.suffix == ".zip":
            unpack_zip(path, unpacked)
        else:
            import tarfile

            with tarfile.open(path) as image:
                image.extractall(unpacked)  # the stand-in's own image: names stay inside
        for f in files_under(unpacked):
            if f.is_symlink() or not is_macho(f):
                continue
            owner = next((b for b in f.parents if unpacked in b.parents and is_bundle(b)
                          and main_executable(b) == f), None)
            d = current_digest(owner or f)
            name = (owner or f).relative_to(unpacked).as_posix()
            data = f.read_bytes()
            items.append((d if owner else None, d and latest_signature(d, sigs), name,
                          macho_filetype(data) == 2, oldest_sdk(data)))
    finally:
        import shutil

        shutil.rmtree(unpacked)
    return items


def notarytool(args):
    auth = {}
    it = iter(args[1:])
    positional = []
    for arg in it:
        if arg in ("--keychain-profile", "-p", "--key", "--key-id", "--issuer", "--output-format",
                   "--timeout"):
            auth[arg] = next(it, "")
        elif arg == "--wait":
            auth[arg] = True
        elif arg.startswith("-"):
            finish(64, f"Error: Unknown option '{arg}'")
        else:
            positional.append(arg)
    if "--timeout" in auth and not re.fullmatch(r"[1-9][0-9]*[mh]?", auth["--timeout"]):
        finish(64, f"Error: The value '{auth['--timeout']}' is invalid for '--timeout <timeout>'")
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
    issues = [p for (_, sig, name, code, sdk) in items for p in notary_problems(sig, name, code, sdk)]
    if not items:
        issues.append(f"{path.name}: The archive holds no signed code.")
    if injected_failure():
        issues.append(f"{items[0][2] if items else path.name}: The signature of the binary is invalid.")
    status = "Invalid" if issues else "Accepted"
    import uuid

    sub_id = str(uuid.uuid4())
    subs[sub_id] = {"status": status, "issues": issues, "name": path.name}
    save("submissions.json", subs)
    if status == "Accepted":
        tickets = load("tickets.json", [])
        save("tickets.json", tickets + [d for (d, *_) in items if d])
    if status != "Accepted":
        REFUSED.append(sub_id)
    lines = [f"Conducting pre-submission checks for {path.name} and initiating connection to the Apple notary service...",
             "Submission ID received", f"  id: {sub_id}",
             "Upload progress: 100.00% (1.02 KB of 1.02 KB)", "Successfully uploaded file",
             f"  id: {sub_id}", f"  path: {path.resolve()}"]
    if auth.get("--wait") and os.environ.get("VIRELO_STANDIN_NOTARY") == "slow":
        lines += [f"Waiting for processing to complete. Wait timeout is set to {auth.get('--timeout')}.",
                  "Current status: In Progress.........", f"  id: {sub_id}", "  status: In Progress"]
        finish(1, out="\n".join(lines))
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
        counts = load("staple_counts.json", {})
        counts[str(path)] = counts.get(str(path), 0) + 1
        save("staple_counts.json", counts)
        early = counts[str(path)] <= int(os.environ.get("VIRELO_STANDIN_TICKET_DELAY", "0"))
        if early or d is None or d not in load("tickets.json", []):
            finish(65, out=f'{processing}\nCloudKit query for {path.name} (2/{(d or "0" * 40)[:40]}) failed due to "Record not found".\n'
                            "The staple and validate action failed! Error 65.")
        if is_bundle(path):
            ticket_path(path).write_text(f"ticket:{d}\n")
        else:
            stapled[str(path.resolve())] = d
            save("stapled.json", stapled)
        finish(0, out=f"{processing}\nThe staple and validate action worked!")
    if is_bundle(path):
        ticket = ticket_path(path).read_text().strip() if ticket_path(path).exists() else None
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
    mode = os.environ.get("VIRELO_STANDIN_GATEKEEPER", "")
    # disabled-later: someone turns assessments off after the first question.
    disabled = mode == "disabled" or mode == "disabled-later" and load("spctl_asked.json", False)
    save("spctl_asked.json", True)
    if ARGS == ["--status"]:
        finish(1 if disabled else 0, out="assessments " + ("disabled" if disabled else "enabled"))
    it = iter(ARGS)
    for arg in it:
        if arg in ("-t", "--type"):
            kind = next(it, "")
            if kind not in ("execute", "exec", "install", "open"):
                finish(2, f"spctl: unrecognized assessment type {kind}")
        elif arg == "--context":
            context = next(it, "")
        elif arg in ("-a", "--assess") or re.fullmatch(r"-v+|--verbose(=\d+)?", arg):
            pass
        elif arg.startswith("-"):
            finish(2, f"spctl: unrecognized option `{arg}'")
        else:
            path = Path(arg)
    if "-a" not in ARGS and "--assess" not in ARGS or path is None:
        finish(2, "usage: spctl --assess [--type type] [-v] path ...")
    if disabled:
        finish(0, f"{path}: accepted\noverride=security disabled")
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
    elif not (sig["authority"] or "").startswith("Developer ID Application:"):
        source = "Apple Development"
    elif kind in ("execute", "exec") and not sig["runtime"]:
        source = "Unnotarized Developer ID"
    elif current_digest(path) not in load("tickets.json", []):
        source = "Unnotarized Developer ID"
    if source:
        finish(3, f"{path}: rejected\nsource={source}")
    finish(0, f"{path}: accepted\nsource=Notarized Developer ID")


def copy_signatures(src, dst):
    """A signature lives in the file (or the bundle's seal): a copy carries it."""
    sigs, src_key, dst_key = signatures(), str(src.resolve()), str(dst.resolve())
    for key, sig in list(sigs.items()):
        if key == src_key or key.startswith(src_key + "/"):
            sigs[dst_key + key[len(src_key):]] = dict(sig)
    save("signatures.json", sigs)


DITTO_FLAGS = {"-c", "-k", "-x", "-v", "-V", "--keepParent", "--norsrc", "--rsrc", "--noextattr",
               "--extattr", "--noqtn", "--qtn", "--noacl", "--acl", "--sequesterRsrc", "--nocache",
               "--hfsCompression", "--nohfsCompression"}


def ditto():
    flags = [a for a in ARGS if a.startswith("-")]
    paths = [a for a in ARGS if not a.startswith("-")]
    for flag in flags:
        if flag not in DITTO_FLAGS:
            finish(1, f"ditto: unknown option {flag}\nusage: ditto [ <options> ] src [ ... src ] dst")
    if len(paths) != 2:
        finish(1, "usage: ditto [ <options> ] src [ ... src ] dst")
    failed = injected_failure()
    src, dst = Path(paths[0]), Path(paths[1])
    if failed:
        finish(1, f"ditto: {dst}: Permission denied")
    if "-c" in flags:
        import zipfile

        if "-k" not in flags:
            finish(1, "ditto: only PKZip archives (-k) in this stand-in")
        base = src.parent if "--keepParent" in flags else src
        with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as archive:
            for f in sorted([src, *src.rglob("*")]):
                name = f.relative_to(base).as_posix()
                if f.is_symlink():
                    # A link stays a link, as ditto keeps it: a framework's Current among them.
                    member = zipfile.ZipInfo(name)
                    member.external_attr = (0o120777 << 16)
                    archive.writestr(member, os.readlink(f))
                elif f.is_file():
                    archive.write(f, name)
        return
    import shutil

    if src.is_dir():
        shutil.copytree(src, dst, symlinks=True, dirs_exist_ok=True)  # copy2 keeps xattrs
    else:
        shutil.copy2(src, dst)
    # What each flag leaves behind: a resource fork and Finder information are HFS metadata
    # (--norsrc), the quarantine flag has its own (--noqtn), --noextattr takes the rest.
    for f in [dst, *(files_under(dst) if dst.is_dir() else [])]:
        for name in [] if f.is_symlink() else os.listxattr(f):
            if name in (RESOURCE_FORK, FINDER_INFO):
                gone = "--norsrc" in flags or name == FINDER_INFO and "--noextattr" in flags
            elif name == QUARANTINE:
                gone = "--noqtn" in flags
            else:
                gone = name.startswith("user.") and "--noextattr" in flags
            if gone:
                os.removexattr(f, name)
    copy_signatures(src, dst)


HDIUTIL_FORMATS = {"UDRW", "UDRO", "UDCO", "UDZO", "ULFO", "ULMO", "UDBZ", "UDTO", "UDSP", "UDSB",
                   "UFBI"}
HDIUTIL_FILESYSTEMS = {"HFS+", "HFS+J", "JHFS+", "JHFS+X", "HFSX", "JHFSX", "APFS", "APFSX",
                       "Case-sensitive APFS", "Case-sensitive HFS+", "Case-sensitive Journaled HFS+",
                       "MS-DOS", "MS-DOS FAT12", "MS-DOS FAT16", "MS-DOS FAT32", "ExFAT", "UDF"}


def hdiutil():
    if not ARGS or ARGS[0] != "create":
        finish(1, "hdiutil: only create in this stand-in")
    opts, it, out = {}, iter(ARGS[1:]), None
    for arg in it:
        if arg in ("-volname", "-srcfolder", "-format", "-fs", "-size"):
            opts[arg] = next(it, "")
        elif arg in ("-ov", "-quiet", "-verbose"):
            opts[arg] = True
        elif arg.startswith("-"):
            finish(1, f"hdiutil: create: unrecognized option: {arg}\n"
                      "Usage: hdiutil create <sizespec> <imagepath>")
        else:
            out = Path(arg)
    if opts.get("-format", "UDZO") not in HDIUTIL_FORMATS:
        finish(1, f"hdiutil: create: unknown image format \"{opts['-format']}\"")
    if opts.get("-fs", "HFS+") not in HDIUTIL_FILESYSTEMS:
        finish(1, f"hdiutil: create failed - unrecognized file system \"{opts['-fs']}\"")
    failed = injected_failure()
    if failed:
        finish(1, "hdiutil: create failed - Resource busy")
    if out is None or "-srcfolder" not in opts:
        finish(1, "hdiutil: create: a size or a source folder is required")
    if out.exists() and "-ov" not in opts:
        finish(1, "hdiutil: create failed - File exists")
    import tarfile

    volume = opts.get("-volname", Path(opts["-srcfolder"]).name)
    with tarfile.open(out, "w:gz") as image:
        image.add(opts["-srcfolder"], arcname=volume)
    finish(0, out=f"created: {out}")


def security():
    if ARGS != ["find-identity", "-v", "-p", "codesigning"]:
        finish(2, "security: only find-identity -v -p codesigning in this stand-in")
    if injected_failure():
        finish(1, "security: SecKeychainSearchCopyNext: The specified keychain could not be found.")
    found = identities()
    lines = [f'  {i}) {sha} "{name}"' for i, (sha, name) in enumerate(found, 1)]
    finish(0, out="\n".join(lines + [f"     {len(found)} valid identities found"]))


def sleep():
    pass  # recorded, not waited


def sw_vers():
    version = os.environ.get("VIRELO_STANDIN_MACOS", "14.5")
    answers = {"-productVersion": version, "-productName": "macOS", "-buildVersion": "23F79"}
    if len(ARGS) > 1 or ARGS and ARGS[0] not in answers:
        finish(1, "usage: sw_vers [-productName|-productVersion|-buildVersion]")
    if ARGS:
        finish(0, out=answers[ARGS[0]])
    finish(0, out=f"ProductName:\tmacOS\nProductVersion:\t{version}\nBuildVersion:\t23F79")


def uname():
    finish(0, out="Darwin")


def cmake():
    """Configure records what it was given and what the build folder held; --build makes
    the bundle by copying VIRELO_STANDIN_BUILT_APP, signatures and all."""
    if ARGS[:1] == ["--build"]:
        build = Path(ARGS[1])
        if not (build / "CMakeCache.txt").exists():
            finish(1, f"Error: {build} is not a CMake build directory")
        app = build / "shell/cocoa/Virelo.app"
        import shutil

        shutil.copytree(os.environ["VIRELO_STANDIN_BUILT_APP"], app, symlinks=True)
        copy_signatures(Path(os.environ["VIRELO_STANDIN_BUILT_APP"]), app)
        return
    if "-B" not in ARGS:
        finish(1, "cmake: only -S/-B and --build in this stand-in")
    build = Path(ARGS[ARGS.index("-B") + 1])
    held = sorted(p.name for p in build.iterdir()) if build.is_dir() else []
    build.mkdir(parents=True, exist_ok=True)
    (build / "CMakeCache.txt").write_text("\n".join(ARGS) + "\n")
    save("configure.json", {"build": str(build), "held": held, "args": ARGS})


if __name__ == "__main__":
    exit_code = 0
    try:
        {"codesign": codesign, "xcrun": xcrun, "spctl": spctl, "ditto": ditto,
         "hdiutil": hdiutil, "security": security, "sleep": sleep, "sw_vers": sw_vers, "uname": uname,
         "cmake": cmake}[TOOL]()
    except SystemExit as e:
        exit_code = e.code or 0
    record_call(exit_code)
    sys.exit(exit_code)
