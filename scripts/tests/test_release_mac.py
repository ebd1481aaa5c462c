"""scripts/release-mac with stand-ins for Apple's tools (apple_tools.py): what it signs, in which
order and with what, what it refuses, and where it stops, leaving no image behind.

The bundle starts ad hoc signed, as the build leaves it: a small tree made here, with code in
every place code can sit, or the cross-built Virelo.app (VIRELO_MAC_BUNDLE) with the universal
Mach-O programs that mac.bundle built (VIRELO_MAC_CODE).
"""

import hashlib
import json
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "shell/cocoa/tests"))
import bundle_checks  # noqa: E402

CROSS_BUNDLE = os.environ.get("VIRELO_MAC_BUNDLE")
CROSS_CODE = os.environ.get("VIRELO_MAC_CODE")
RELEASE = ROOT / "scripts/release-mac"
MANIFEST = ROOT / "shell/resources/executables.manifest"
HOST_ENTITLEMENTS = ROOT / "shell/resources/VireloHost.entitlements"
IDENTITY = "Developer ID Application: Virelo Test (ABCDE12345)"
SHA1 = "5E1D2C3B4A5968778695A4B3C2D1E0F1A2B3C4D5"  # the stand-in's one identity
PROFILE = ["--keychain-profile", "virelo-notary"]
TOOLS = ("codesign", "xcrun", "ditto", "hdiutil", "spctl", "security", "sw_vers", "sleep")
FINDER_INFO = "user.com.apple.FinderInfo"
UNSIGNED_MEMORY = "com.apple.security.cs.allow-unsigned-executable-memory"
TASK_ALLOW = "com.apple.security.get-task-allow"
LIBRARY_VALIDATION = "com.apple.security.cs.disable-library-validation"
HOST = "Contents/Helpers/VireloHost"
LOADER = "Contents/Helpers/compat/bin/loader"
LIBRARY = "Contents/Frameworks/compat/libcompat.dylib"
# Found only through the loader's run paths; its file name's stem is the library's too.
INNER_LIBRARY = "Contents/Helpers/compat/lib/libcompat.1.dylib"
MARK = ".made-by-release-mac"
# CPU type and subtype of each slice the tests make.
CPU = {"arm64": (0x0100000C, 0), "arm64e": (0x0100000C, 2), "x86_64": (0x01000007, 3),
       "x86_64h": (0x01000007, 8)}


def macho(filetype=2, archs=("arm64", "x86_64"), minos="11.0", libs=(), rpaths=(), tag=b"",
          sdk="14.0", version_min=False):
    """A Mach-O header as the linker writes it: a build version (or, with version_min, the older
    LC_VERSION_MIN_MACOSX), linked libraries, run paths; the slices by name, subtype included."""
    def padded(text, fixed):
        raw = text.encode() + b"\0"
        return raw + b"\0" * (-(fixed + len(raw)) % 8)

    def packed(version):
        major, minor = (int(p) for p in version.split(".")[:2])
        return major << 16 | minor << 8

    def thin(arch):
        needs = packed(minos)
        if version_min:
            cmds = [struct.pack("<4I", 0x24, 16, needs, packed(sdk))]
        else:
            cmds = [struct.pack("<6I", 0x32, 24, 1, needs, packed(sdk), 0)]
        for lib in ("/usr/lib/libSystem.B.dylib", *libs):
            name = padded(lib, 24)
            cmds.append(struct.pack("<6I", 0xC, 24 + len(name), 24, 2, 1 << 16, 1 << 16) + name)
        for path in rpaths:
            name = padded(path, 12)
            cmds.append(struct.pack("<3I", 0x8000001C, 12 + len(name), 12) + name)
        body = b"".join(cmds)
        return struct.pack("<I2i5I", 0xFEEDFACF, *CPU[arch], filetype, len(cmds), len(body), 0, 0) \
            + body + tag
    if len(archs) == 1:
        return thin(archs[0])
    slices = [thin(a) for a in archs]
    out = struct.pack(">2I", 0xCAFEBABE, len(slices))
    offset = 4096
    for arch, data in zip(archs, slices):
        out += struct.pack(">2i3I", *CPU[arch], offset, len(data), 12)
        offset += -(-len(data) // 4096) * 4096
    blob = bytearray(out.ljust(4096, b"\0"))
    for data in slices:
        blob += data.ljust(-(-len(data) // 4096) * 4096, b"\0")
    return bytes(blob)


def write(path, data, mode=0o755):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    path.chmod(mode)


def info_plist(**changes):
    info = {"CFBundleExecutable": "Virelo", "CFBundleIdentifier": "app.virelo.launcher",
            "CFBundleShortVersionString": "0.1.0", "LSMinimumSystemVersion": "11.0",
            "NSHumanReadableCopyright": "Copyright © 2026 Virelo"}
    info.update(changes)
    return plistlib.dumps({k: v for k, v in info.items() if v is not None})


class Tools:
    """The stand-ins on PATH and the state they share, from the build's ad hoc signature on."""

    def __init__(self, tmp_path, extra=()):
        self.bin, self.state = tmp_path / "bin", tmp_path / "state"
        self.bin.mkdir(parents=True)
        self.state.mkdir()
        for tool in (*TOOLS, *extra):
            (self.bin / tool).symlink_to(HERE / "apple_tools.py")
        # The interpreter that runs these tests runs scripts/release-mac-code too, found first
        # on PATH as a Mac's own python3 is, and not through a version manager's shims.
        (self.bin / "python3").symlink_to(sys.executable)

    def env(self, **more):
        env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}",
                   VIRELO_STANDIN_STATE=str(self.state))
        for name in ("VIRELO_SIGN_IDENTITY", "VIRELO_NOTARY_PROFILE", "VIRELO_NOTARY_KEY",
                     "VIRELO_NOTARY_KEY_ID", "VIRELO_NOTARY_ISSUER", "VIRELO_HOST_ENTITLEMENTS",
                     "VIRELO_NOTARY_TIMEOUT", "VIRELO_STANDIN_FAIL"):
            env.pop(name, None)
        env.update(more)
        return env

    def run(self, tool, *args, **env):
        return subprocess.run([str(self.bin / tool), *map(str, args)], env=self.env(**env),
                              capture_output=True, text=True, timeout=60)


def sign_ad_hoc(tools, app):
    """What the build does after linking: ad hoc, nested code first, the bundle last (one
    call, as codesign takes several items in order)."""
    code = [p for p in app.rglob("*") if p.is_file() and not p.is_symlink()
            and p.read_bytes()[:4] in (b"\xca\xfe\xba\xbe", b"\xcf\xfa\xed\xfe")
            and p != app / "Contents/MacOS/Virelo"]
    bundles = {b for p in code for b in p.parents if app in b.parents and not b.is_symlink()
               and ((b / "Contents/Info.plist").is_file() or b.parent.name == "Versions")}
    targets = sorted([*code, *bundles], key=lambda p: -len(p.parts)) + [app]
    done = tools.run("codesign", "--force", "--sign", "-", "--timestamp=none", *targets)
    assert done.returncode == 0, done.stderr


@pytest.fixture
def tools(tmp_path):
    return Tools(tmp_path)


def make_app(app):
    """A bundle to release, with code in Helpers and subfolders of it, in Frameworks (a library
    and a framework) and in Resources."""
    if CROSS_BUNDLE:
        if not Path(CROSS_BUNDLE, "Contents/Info.plist").is_file():
            pytest.skip(f"no cross-built Virelo.app at {CROSS_BUNDLE}")
        shutil.copytree(CROSS_BUNDLE, app, symlinks=True)
        code = Path(CROSS_CODE)
        for rel, name in ((HOST, "VireloHost"), (LOADER, "loader"),
                          (LIBRARY, "libcompat.dylib")):
            write(app / rel, (code / name).read_bytes())
    else:
        write(app / "Contents/Info.plist", info_plist(), 0o644)
        write(app / "Contents/MacOS/Virelo", macho(tag=b"main"))
        write(app / HOST, macho(tag=b"host"))
        write(app / LOADER, macho(libs=["@rpath/libcompat.dylib"],
                                  rpaths=["@executable_path/../../../Frameworks/compat",
                                          "@executable_path/../lib"]))
        write(app / LIBRARY, macho(filetype=6, libs=["@rpath/libcompat.1.dylib"], tag=b"library"))
        write(app / INNER_LIBRARY, macho(filetype=6, tag=b"inner library"))
        version = app / "Contents/Frameworks/Compat.framework/Versions/A"
        write(version / "Compat", macho(filetype=6, tag=b"framework"))
        write(version / "Resources/Info.plist",
              plistlib.dumps({"CFBundleIdentifier": "app.virelo.compat"}), 0o644)
        (version.parent / "Current").symlink_to("A")
        (version.parent.parent / "Compat").symlink_to("Versions/Current/Compat")
        write(app / "Contents/Resources/compat/module.so", macho(filetype=8, tag=b"module"))
        write(app / "Contents/Resources/compat/share/wine.inf", b"[Version]\n", 0o644)
    write(app / "Contents/Resources/AppIcon.icns", b"icns", 0o644)


@pytest.fixture(scope="module")
def built_app(tmp_path_factory):
    """The bundle as the build leaves it, made and signed once for every test: the folder
    and the stand-ins' record of its signatures."""
    root = tmp_path_factory.mktemp("built")
    tools = Tools(root)
    app = root / "Virelo.app"
    make_app(app)
    resign(tools, app)
    return app, {name: (tools.state / name).read_text() for name in ("signatures.json", "serial.json")}


@pytest.fixture
def source_app(tmp_path, tools, built_app):
    """A copy of the built bundle, signatures and what is attached to its files included."""
    built, state = built_app
    app = tmp_path / "src/Virelo.app"
    shutil.copytree(built, app, symlinks=True)  # copy2 keeps extended attributes
    signatures = {str(app) + key[len(str(built)):] if key.startswith(str(built) + "/") or key == str(built)
                  else key: sig for key, sig in json.loads(state["signatures.json"]).items()}
    (tools.state / "signatures.json").write_text(json.dumps(signatures))
    (tools.state / "serial.json").write_text(state["serial.json"])
    return app


# What a Finder copy and a download attach to files after the build signed them.
ATTACHED = {"Contents/Resources/AppIcon.icns": FINDER_INFO,
            HOST: "user.com.apple.ResourceFork",
            "Contents/MacOS/Virelo": "user.com.apple.quarantine"}


def resign(tools, app):
    """The build's ad hoc signature over the bundle as it is now, then what is attached later."""
    for rel, name in ATTACHED.items():
        if name in (os.listxattr(app / rel) if (app / rel).exists() else []):
            os.removexattr(app / rel, name)
    sign_ad_hoc(tools, app)
    for rel, name in ATTACHED.items():
        if (app / rel).exists():
            os.setxattr(app / rel, name, b"\0" * 32)


def manifest(tmp_path, *lines):
    """The repository's manifest, with the loader granted what it needs and any more lines."""
    granted = tmp_path / "loader.entitlements"
    granted.write_bytes(plistlib.dumps({UNSIGNED_MEMORY: True}))
    repository = []
    for line in MANIFEST.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            rel, file, *archs = line.split()
            repository.append(" ".join([rel, file if file == "none" else str(MANIFEST.parent / file),
                                        *archs]))
    path = tmp_path / "executables.manifest"
    path.write_text("\n".join([*repository, f"{LOADER} {granted}", *lines]) + "\n")
    return path


def entitlements_file(tmp_path, *keys):
    path = tmp_path / f"{'-'.join(k.rsplit('.', 1)[-1] for k in keys) or 'none'}.entitlements"
    path.write_bytes(plistlib.dumps({k: True for k in keys}))
    return path


class Run:
    def __init__(self, proc, out, tools):
        self.rc, self.stdout, self.stderr = proc.returncode, proc.stdout, proc.stderr
        self.out, self.tools = out, tools
        log = tools.state / "calls.jsonl"
        self.calls = [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []
        self.dmg = out / "Virelo-0.1.0.dmg"
        works = [w for w in out.glob("work.*") if (w / MARK).is_file()] if out.is_dir() else []
        assert len(works) <= 1, f"work folders of more than one run: {works}"
        self.work = works[0] if works else None

    def index(self, tool, *words, start=0):
        """Position of the first call of tool from start on whose arguments include all words."""
        for i, call in enumerate(self.calls[start:], start):
            if call["tool"] == tool and all(w in call["args"] for w in words):
                return i
        raise AssertionError(f"no {tool} call with {words} after #{start}:\n{self.stderr}")

    def sign_calls(self):
        return [c["args"] for c in self.calls if c["tool"] == "codesign" and "--sign" in c["args"]
                and c["args"][c["args"].index("--sign") + 1] != "-"
                and not c["args"][-1].endswith("keychain-check")]


def release(tools, app, *args, env=None, identity=IDENTITY, credentials=PROFILE, stale=True, out=None):
    out = out or tools.state.parent / "out"
    if stale:
        # An image of the same name and the work folder of an earlier run, which no run may
        # leave in place, and folders of someone else's, which every run must.
        write(out / "Virelo-0.1.0.dmg", b"an earlier run's image", 0o644)
        write(out / "work.earlier" / MARK, b"", 0o644)
        write(out / "work/notes.txt", b"someone's notes", 0o644)
        write(out / "work.theirs/notes.txt", b"someone's notes", 0o644)
    cmd = [str(RELEASE), *(["--identity", identity] if identity is not None else []), *credentials,
           "--app", str(app), "--out", str(out), *map(str, args)]
    proc = subprocess.run(cmd, env=tools.env(**(env or {})), capture_output=True, text=True, timeout=60)
    if stale:
        assert not (out / "work.earlier").exists()
        assert [(out / f).read_bytes() for f in ("work/notes.txt", "work.theirs/notes.txt")] == \
            [b"someone's notes"] * 2
    return Run(proc, out, tools)


def tree_digest(root):
    h = hashlib.sha256()
    for p in sorted(root.rglob("*")):
        h.update(str(p.relative_to(root)).encode())
        if p.is_file():
            h.update(p.read_bytes())
        if not p.is_symlink():
            h.update(repr(sorted(os.listxattr(p))).encode())
    return h.hexdigest()


def read_back(run, item):
    """The entitlements in item's signature, as codesign -d prints them (None: none)."""
    shown = run.tools.run("codesign", "-d", "--entitlements", "-", "--xml", item)
    assert shown.returncode == 0, shown.stderr
    return plistlib.loads(shown.stdout.encode()) if shown.stdout.strip() else None


@pytest.fixture
def api_key(tmp_path):
    key = tmp_path / "AuthKey_TESTKEY123.p8"
    key.write_text("-----BEGIN PRIVATE KEY-----\nnot-a-real-key-4f1c9e\n-----END PRIVATE KEY-----\n")
    return key


@pytest.mark.parametrize("credential", ["keychain profile", "API key, SHA-1, host entitlements"])
def test_release_signs_inside_out_then_notarizes_staples_and_packs(tmp_path, tools, source_app, api_key,
                                                                   credential):
    before = tree_digest(source_app)
    host_granted, extra, identity = None, [], IDENTITY
    credentials, notary_auth = PROFILE, PROFILE
    if credential.startswith("API key"):
        issuer = "69a6de7e-0000-47e3-e053-5b8c7c11a4d1"
        credentials = ["--api-key", str(api_key), "--api-key-id", "TESTKEY123", "--api-issuer", issuer]
        notary_auth = ["--key", str(api_key), "--key-id", "TESTKEY123", "--issuer", issuer]
        identity = SHA1.lower()
        host_granted = {UNSIGNED_MEMORY: True}
        extra = ["--host-entitlements", entitlements_file(tmp_path, UNSIGNED_MEMORY)]
    run = release(tools, source_app, "--manifest", manifest(tmp_path), *extra, identity=identity,
                  credentials=credentials)
    assert run.rc == 0, run.stdout + run.stderr
    assert run.dmg.read_bytes() != b"an earlier run's image"
    assert not list(run.work.glob("*.dmg"))

    app = run.work / "image" / source_app.name
    signed = [Path(args[-1]) for args in run.sign_calls()]
    assert signed[-2:] == [app, run.work / run.dmg.name]
    # Every Mach-O, wherever it sits, is signed once, as itself or as the bundle it is the main
    # binary of; and nothing is signed before the code it contains.
    code = sorted(p for p in app.rglob("*") if p.is_file() and not p.is_symlink()
                  and p.read_bytes()[:4] in (b"\xca\xfe\xba\xbe", b"\xcf\xfa\xed\xfe"))
    framework = app / "Contents/Frameworks/Compat.framework/Versions/A"
    main = {app / "Contents/MacOS/Virelo": app, framework / "Compat": framework}
    covered = {p: main.get(p, p) for p in code}
    assert sorted(signed[:-1], key=str) == sorted(set(covered.values()), key=str)
    for i, item in enumerate(signed):
        assert not any(item in later.parents for later in signed[i + 1:]), f"{item} before what it holds"
    if not CROSS_BUNDLE:
        module = app / "Contents/Resources/compat/module.so"
        assert {app / LOADER, app / LIBRARY, framework, module} <= set(signed)

    for args in run.sign_calls():
        assert args[args.index("--sign") + 1] == SHA1
        assert "--deep" not in args and "--timestamp" in args
        if args[-1].endswith(".dmg"):
            assert args[args.index("--identifier") + 1] == "app.virelo.launcher.dmg"
        else:
            assert "--force" in args and args[args.index("--options") + 1] == "runtime"
    # Identifiers from the path in the bundle, so that files of one name never share one.
    identifiers = {Path(a[-1]): a[a.index("--identifier") + 1] for a in run.sign_calls()
                   if "--identifier" in a}
    assert identifiers[app / HOST] == "app.virelo.launcher.Helpers.VireloHost"
    assert len(set(identifiers.values())) == len(identifiers)

    # What each signature grants, read back: the manifest's, for executables only.
    assert read_back(run, app / HOST) == (host_granted or {})
    assert read_back(run, app / LOADER) == {UNSIGNED_MEMORY: True}
    assert read_back(run, app / LIBRARY) is None
    assert read_back(run, app) is None

    # The identity is settled and used before anything else; each stage waits for the one before.
    order = [
        run.index("sw_vers", "-productVersion"),
        run.index("spctl", "--status"),
        run.index("security", "find-identity"),
        run.index("codesign", "--sign", SHA1),
        run.index("ditto", "--norsrc", "--noextattr", "--noqtn", str(source_app), str(app)),
        run.index("codesign", "--sign", str(app / LOADER)),
        run.index("codesign", "--sign", str(app)),
        run.index("codesign", "--verify", "--strict", "--deep", str(app)),
        run.index("codesign", "--entitlements", "-", str(app)),
        run.index("ditto", "-c", "-k", "--keepParent", str(app)),
        (submit := run.index("xcrun", "notarytool", "submit", "--wait", "--timeout", "1h")),
        run.index("xcrun", "stapler", "staple", str(app)),
        run.index("xcrun", "stapler", "validate", str(app)),
        run.index("spctl", "--assess", "execute", str(app)),
        run.index("hdiutil", "create", "-srcfolder", str(app.parent), "UDZO"),
        # The keychain tried again: it may have locked while the notary worked.
        run.index("codesign", "--sign", "--timestamp=none", start=submit + 1),
        run.index("codesign", "--sign", "--identifier", "app.virelo.launcher.dmg"),
        run.index("xcrun", "notarytool", "submit", "--wait", "--timeout", "1h", start=submit + 1),
        run.index("xcrun", "stapler", "staple", str(run.work / run.dmg.name)),
        run.index("spctl", "--assess", "open", "--context", "context:primary-signature"),
    ]
    assert order == sorted(order)
    assert not any(c["failed"] for c in run.calls)

    submits = [c["args"] for c in run.calls if c["args"][:2] == ["notarytool", "submit"]]
    assert len(submits) == 2
    for args in submits:
        assert " ".join(notary_auth) in " ".join(args)
    key_text = api_key.read_text().splitlines()[1]
    assert key_text not in run.stdout + run.stderr + (run.tools.state / "calls.jsonl").read_text()

    # The copy carries nothing that was attached to the source, which is as it was; nothing
    # touched the bundle after its signature (the ticket sits outside the seal).
    assert not [(p, os.listxattr(p)) for p in [app, *app.rglob("*")]
                if not p.is_symlink() and os.listxattr(p)]
    assert tree_digest(source_app) == before
    assert tools.run("codesign", "--verify", "--strict", "--deep", app).returncode == 0
    assert tools.run("spctl", "--assess", "--type", "execute", app).returncode == 0
    if CROSS_BUNDLE:
        # What the cross build checks on its bundle holds for the signed copy too.
        assert bundle_checks.check_bundle(str(app), os.environ["VIRELO_MAC_DEPLOYMENT_TARGET"],
                                          str(Path(CROSS_CODE, "VireloHost"))) == []

    with tarfile.open(run.dmg) as image:
        members = {m.name: m for m in image.getmembers()}
    assert f"Virelo/{app.name}/Contents/Info.plist" in members
    link = members["Virelo/Applications"]
    assert link.issym() and link.linkname == "/Applications"
    if not CROSS_BUNDLE:
        # What the notary was sent keeps the framework's links as links.
        import zipfile

        with zipfile.ZipFile(run.work / f"{app.name}.zip") as archive:
            current = archive.getinfo(f"{app.name}/Contents/Frameworks/Compat.framework/Versions/Current")
            assert (current.external_attr >> 16) & 0o170000 == 0o120000
            assert archive.read(current) == b"A"


def small_bundle(tmp_path, extra=None):
    """An app bundle with one executable, and a file at extra[0] holding extra[1]."""
    app = tmp_path / "small/Virelo.app"
    write(app / "Contents/Info.plist", info_plist(), 0o644)
    write(app / "Contents/MacOS/Virelo", macho(tag=b"small"))
    if extra:
        write(app / extra[0], extra[1])
    return app


def image_of_unsigned_code(tools, tmp_path):
    """A signed disk image whose app inside was never signed."""
    app = small_bundle(tmp_path)
    dmg = tmp_path / "small.dmg"
    for args in (["hdiutil", "create", "-volname", "V", "-srcfolder", app.parent, "-format", "UDZO", dmg],
                 ["codesign", "--sign", SHA1, "--timestamp", dmg]):
        assert tools.run(*args).returncode == 0
    return ["xcrun", "notarytool", "submit", dmg, *PROFILE, "--wait"]


def files(tmp_path):
    write(tmp_path / "file.txt", b"text", 0o644)
    return small_bundle(tmp_path), tmp_path / "file.txt"


# (row, the call given what files() made (an app and a file), what the stand-in says)
WRONG_COMMANDS = [
    ("codesign, a misspelt option", lambda app, f: ["codesign", "--sing", "-", f], "unrecognized option"),
    ("codesign, a script in Helpers", None, "In subcomponent: "),
    ("codesign, a file in Contents", None, "In subcomponent: "),
    ("ditto, a misspelt option", lambda app, f: ["ditto", "--norsrcc", app, f.parent / "copy"],
     "unknown option --norsrcc"),
    ("ditto -c, a misspelt option",
     lambda app, f: ["ditto", "-c", "-k", "--keepParnt", app, f.parent / "a.zip"], "unknown option --keepParnt"),
    ("hdiutil, an unknown format", lambda app, f: ["hdiutil", "create", "-srcfolder", app, "-format", "UDZ0",
                                                   f.parent / "a.dmg"], 'unknown image format "UDZ0"'),
    ("hdiutil, an unknown file system",
     lambda app, f: ["hdiutil", "create", "-srcfolder", app, "-fs", "HFS++", f.parent / "a.dmg"],
     'unrecognized file system "HFS++"'),
    ("hdiutil, a misspelt option", lambda app, f: ["hdiutil", "create", "-volnam", "V", "-srcfolder", app,
                                                   f.parent / "a.dmg"], "unrecognized option: -volnam"),
    ("spctl, a misspelt option", lambda app, f: ["spctl", "--asess", "--type", "execute", app],
     "unrecognized option"),
    ("spctl, an unknown type", lambda app, f: ["spctl", "--assess", "--type", "exe", app],
     "unrecognized assessment type"),
    ("notarytool, a misspelt option", lambda app, f: ["xcrun", "notarytool", "submit", f, *PROFILE, "--wiat"],
     "Unknown option '--wiat'"),
    ("notarytool, a time-out it does not take", lambda app, f: [
        "xcrun", "notarytool", "submit", f, *PROFILE, "--wait", "--timeout", "1h30m"], "is invalid for"),
    ("notarytool, a misspelt command", lambda app, f: ["xcrun", "notarytool", "submitt", f, *PROFILE],
     "unsupported"),
    ("stapler, a misspelt command", lambda app, f: ["xcrun", "stapler", "stapel", app], "Usage"),
    ("sw_vers, a misspelt option", lambda app, f: ["sw_vers", "-productversion"], "usage"),
    ("security, a missing option", lambda app, f: ["security", "find-identity", "-p", "codesigning"],
     "only find-identity"),
    ("notarytool, unsigned code on a signed image", None, "The binary is not signed."),
]


@pytest.mark.parametrize("row,call,says", WRONG_COMMANDS, ids=[w[0] for w in WRONG_COMMANDS])
def test_each_stand_in_refuses_what_its_tool_refuses(tmp_path, tools, row, call, says):
    if row == "codesign, a script in Helpers":
        script = ("Contents/Helpers/run.sh", b"#!/bin/sh\n")
        args = ["codesign", "--sign", "-", small_bundle(tmp_path, script)]
    elif row == "codesign, a file in Contents":
        args = ["codesign", "--sign", "-", small_bundle(tmp_path, ("Contents/notes.txt", b"notes"))]
    elif row.startswith("notarytool, unsigned code"):
        args = image_of_unsigned_code(tools, tmp_path)
    else:
        args = call(*files(tmp_path))
    done = tools.run(*args)
    said = done.stdout + done.stderr
    assert done.returncode != 0 or "status: Invalid" in done.stdout, said
    if "status: Invalid" in done.stdout:
        # The notary's reasons are in its log, as notarytool gives them.
        submission = done.stdout.rsplit("  id: ", 1)[1].split()[0]
        said += tools.run("xcrun", "notarytool", "log", submission, *PROFILE).stdout
    assert says in said


def replace(rel, **header):
    def change(tmp_path, app):
        write(app / rel, macho(**header))
    return change


def grant(rel, *keys):
    def change(tmp_path, app):
        return ["--manifest", manifest(tmp_path, f"{rel} {entitlements_file(tmp_path, *keys)}")]
    return change


def after_build(rel, data):
    """A file put into the bundle after the build signed it (codesign would refuse the bundle
    with it), as a copy made by hand or a build without signing leaves it."""
    def change(tmp_path, app):
        write(app / rel, data, 0o644)
    change.after_build = True
    return change


def colliding_names(tmp_path, app):
    for name in ("lib z.dylib", "lib-z.dylib"):
        write(app / "Contents/Frameworks/compat" / name, macho(filetype=6, tag=name.encode()))


def older_minimum(tmp_path, app):
    write(app / "Contents/Info.plist", info_plist(LSMinimumSystemVersion="10.15"), 0o644)


def nested_bundle(tmp_path, app):
    write(app / "Contents/Helpers/Tool.app/Contents/Info.plist", info_plist(CFBundleExecutable="Tool"),
          0o644)
    write(app / "Contents/Helpers/Tool.app/Contents/MacOS/Tool", macho())


def plain_copyright(tmp_path, app):
    write(app / "Contents/Info.plist", info_plist(NSHumanReadableCopyright="Virelo"), 0o644)


OTHER_IDENTITIES = {"VIRELO_STANDIN_IDENTITIES": json.dumps([
    [SHA1, IDENTITY], ["0" * 40, IDENTITY], ["1" * 40, "Apple Development: Virelo Test (ABCDE12345)"]])}
CHECK = "check the code in Virelo.app"
SIGNATURES = "check the signatures of Virelo.app"
MAC = "this Mac"
FIRST_SIGNED = "sign Virelo.app/Contents/Frameworks/Compat.framework/Versions/A"
PROMPTS = {"VIRELO_SIGN_TRIAL_TIMEOUT": "1"}
# (row, change to the bundle or the manifest, environment, identity, step it stops at, what it says)
FAILURES = [
    ("no such identity", None, {}, "Developer ID Application: Someone Else", "identity",
     "no valid code-signing identity matches"),
    ("ambiguous identity", None, OTHER_IDENTITIES, "Developer ID Application: Virelo", "identity",
     "matches 2 identities"),
    ("not a Developer ID", None, OTHER_IDENTITIES, "Apple Development", "identity",
     "not a Developer ID Application identity"),
    ("macOS 11", None, {"VIRELO_STANDIN_MACOS": "11.7.10"}, IDENTITY, MAC,
     "macOS 11.7.10: a release is made on macOS 12 or later"),
    ("Gatekeeper disabled", None, {"VIRELO_STANDIN_GATEKEEPER": "disabled"}, IDENTITY, MAC,
     'Gatekeeper says "assessments disabled"'),
    ("locked keychain", None, {"VIRELO_STANDIN_FAIL": "codesign:keychain-check"}, IDENTITY, "identity",
     "keychain locked"),
    ("keychain asks for a password", None, {**PROMPTS, "VIRELO_STANDIN_KEYCHAIN": "prompts"}, IDENTITY,
     "identity", "codesign gave no answer within 1 s"),
    ("keychain locked before the image is signed", None,
     {**PROMPTS, "VIRELO_STANDIN_KEYCHAIN": "prompts-after-notary"}, IDENTITY, "sign Virelo-0.1.0.dmg",
     "codesign gave no answer within 1 s"),
    ("a data file in Helpers", after_build("Contents/Helpers/compat/share/wine.inf", b"[Version]\n"),
     {}, IDENTITY, CHECK, "Contents/Helpers/compat/share/wine.inf: not code, in Contents/Helpers"),
    ("a file in Contents", after_build("Contents/README.txt", b"read me"), {}, IDENTITY, CHECK,
     "Contents/README.txt: a file directly in Contents"),
    ("an arm64e slice", replace(HOST, archs=["arm64e", "x86_64"]), {}, IDENTITY, CHECK,
     f"{HOST}: its arm64e slice"),
    ("an x86_64h slice", replace(HOST, archs=["arm64", "x86_64h"]), {}, IDENTITY, CHECK,
     f"{HOST}: its x86_64h slice"),
    ("a missing @rpath library", replace(LOADER, libs=["@rpath/libgone.dylib"],
                                         rpaths=["@executable_path/../../../Frameworks/compat"]),
     {}, IDENTITY, CHECK, f"{LOADER} (arm64): links @rpath/libgone.dylib, which is not in the bundle"),
    ("a library's @rpath library missing", replace(LIBRARY, filetype=6, libs=["@rpath/libgone.dylib"]),
     {}, IDENTITY, CHECK, f"{LIBRARY} (x86_64): links @rpath/libgone.dylib, which is not in the "
     f"bundle, loaded by {LOADER}"),
    ("SDK 10.8", replace(HOST, sdk="10.8"), {}, IDENTITY, CHECK,
     f"{HOST} (arm64): built with the macOS 10.8 SDK"),
    ("no SDK in an older header", replace(LIBRARY, filetype=6, version_min=True, sdk="0.0"), {}, IDENTITY,
     CHECK, f"{LIBRARY} (x86_64): built with no SDK version"),
    ("identifiers that would collide", colliding_names, {}, IDENTITY, CHECK,
     "its identifier app.virelo.launcher.Frameworks.compat.lib-z.dylib is also that of"),
    ("arm64 held to 11.0 under an older minimum", older_minimum, {}, IDENTITY, CHECK,
     f"{HOST} (x86_64): needs macOS 11.0, but LSMinimumSystemVersion is 10.15"),
    ("executable not in the manifest", lambda tmp_path, app: [], {}, IDENTITY, CHECK,
     f"{LOADER}: an executable the manifest"),
    ("one slice only", replace(LOADER, archs=["x86_64"]), {}, IDENTITY, CHECK, "missing arm64"),
    ("minimum macOS too new", replace(LIBRARY, filetype=6, minos="12.0"), {}, IDENTITY, CHECK,
     f"{LIBRARY} (arm64): needs macOS 12.0, but LSMinimumSystemVersion is 11.0"),
    ("links a library outside", replace(HOST, libs=["/opt/homebrew/lib/libintl.8.dylib"]), {}, IDENTITY,
     CHECK, "links /opt/homebrew/lib/libintl.8.dylib, which is neither"),
    ("run path outside", replace(LOADER, rpaths=["/usr/local/lib"]), {}, IDENTITY, CHECK,
     "run path /usr/local/lib lets @rpath reach outside"),
    ("loader path outside", replace(LIBRARY, filetype=6, libs=["@loader_path/../../../../libz.dylib"]),
     {}, IDENTITY, CHECK, "links @loader_path/../../../../libz.dylib, outside the bundle"),
    ("a bundle inside the app", nested_bundle, {}, IDENTITY, CHECK, "Helpers/Tool.app: a bundle"),
    ("no real copyright", plain_copyright, {}, IDENTITY, CHECK, "NSHumanReadableCopyright"),
    ("get-task-allow on a helper", grant(HOST, TASK_ALLOW), {}, IDENTITY, CHECK, f"grants {TASK_ALLOW}"),
    *[(f"{key.rsplit('.', 1)[-1]} on the app", grant("Contents/MacOS/Virelo", key), {}, IDENTITY, CHECK,
       f"the app itself gets no entitlements; the manifest grants {key}")
      for key in (TASK_ALLOW, LIBRARY_VALIDATION, "com.apple.security.cs.allow-dyld-environment-variables")],
    ("entitlements on a library", grant(LIBRARY, UNSIGNED_MEMORY), {}, IDENTITY, CHECK,
     f"{LIBRARY}: not an executable"),
    ("helper signing fails", None, {"VIRELO_STANDIN_FAIL": "codesign:VireloHost"}, IDENTITY,
     "sign Virelo.app/Contents/Helpers/VireloHost", "errSecInternalComponent"),
    ("the timestamp service is down", None, {"VIRELO_STANDIN_TIMESTAMP_DOWN": "always"}, IDENTITY,
     FIRST_SIGNED, "the timestamp service failed 5 times"),
    ("the seal does not verify", None, {"VIRELO_STANDIN_FAIL": "codesign:--verify"}, IDENTITY,
     SIGNATURES, "sealed resource"),
    ("signature without the runtime flag", None, {"VIRELO_STANDIN_CODESIGN_DROPS": "runtime"}, IDENTITY,
     SIGNATURES, "hardened runtime"),
    ("signature without a timestamp", None, {"VIRELO_STANDIN_CODESIGN_DROPS": "timestamp"}, IDENTITY,
     SIGNATURES, "timestamp"),
    ("signature grants more", None, {"VIRELO_STANDIN_CODESIGN_ADDS": LIBRARY_VALIDATION}, IDENTITY,
     SIGNATURES, f"extra ['{LIBRARY_VALIDATION}']"),
    ("signature grants get-task-allow", None, {"VIRELO_STANDIN_CODESIGN_ADDS": TASK_ALLOW}, IDENTITY,
     SIGNATURES, f"the signature carries {TASK_ALLOW}"),
    ("the archive cannot be written", None, {"VIRELO_STANDIN_FAIL": "ditto:-k"}, IDENTITY,
     "notarize Virelo.app", "Permission denied"),
    ("the notary refuses the app", None, {"VIRELO_STANDIN_FAIL": "xcrun:submit*1"}, IDENTITY,
     "notarize Virelo.app", "The signature of the binary is invalid."),
    ("the notary takes too long", None, {"VIRELO_STANDIN_NOTARY": "slow"}, IDENTITY, "notarize Virelo.app",
     "no verdict within the time-out of 1h"),
    ("stapling the app fails", None, {"VIRELO_STANDIN_FAIL": "xcrun:staple*1"}, IDENTITY,
     "staple Virelo.app", "stapling failed"),
    ("the ticket never comes", None, {"VIRELO_STANDIN_TICKET_DELAY": "99"}, IDENTITY, "staple Virelo.app",
     "still no ticket to staple after 8 attempts over 510s"),
    ("Gatekeeper rejects the app", None, {"VIRELO_STANDIN_FAIL": "spctl:execute"}, IDENTITY,
     "assess Virelo.app", "rejected"),
    ("assessments disabled after the check", None, {"VIRELO_STANDIN_GATEKEEPER": "disabled-later"},
     IDENTITY, "assess Virelo.app", "no source=Notarized Developer ID"),
    ("the image stays busy", None, {"VIRELO_STANDIN_FAIL": "hdiutil:create"}, IDENTITY,
     "disk image Virelo-0.1.0.dmg", "still busy after 5 attempts"),
    ("the notary refuses the image", None, {"VIRELO_STANDIN_FAIL": "xcrun:Virelo-0.1.0.dmg*1"}, IDENTITY,
     "notarize Virelo-0.1.0.dmg", "The signature of the binary is invalid."),
    ("Gatekeeper rejects the image", None, {"VIRELO_STANDIN_FAIL": "spctl:open"}, IDENTITY,
     "assess Virelo-0.1.0.dmg", "rejected"),
]
# What a row must not say: the arm64 slices, held to 11.0, are not refused.
UNSAID = {"arm64 held to 11.0 under an older minimum": "(arm64): needs macOS"}


@pytest.mark.parametrize("row,change,env,identity,step,says", FAILURES, ids=[f[0] for f in FAILURES])
def test_stops_at_the_failing_step_and_leaves_no_image(tmp_path, tools, source_app, row, change, env,
                                                       identity, step, says):
    if CROSS_BUNDLE:
        pytest.skip("on the small bundle only")
    args = ["--manifest", manifest(tmp_path)]
    if change:
        changed = change(tmp_path, source_app)
        args = args if changed is None else changed
        if not getattr(change, "after_build", False):
            resign(tools, source_app)
    run = release(tools, source_app, *args, env=env, identity=identity)
    assert run.rc != 0, run.stdout + run.stderr
    assert f'stopped at step "{step}"' in run.stderr
    assert says in run.stdout + run.stderr
    assert row not in UNSAID or UNSAID[row] not in run.stderr
    assert not run.dmg.exists() and not list(run.out.glob("*.dmg"))
    if step in (MAC, "identity", CHECK):
        assert not run.sign_calls()
    failed = [i for i, c in enumerate(run.calls) if c["failed"]]
    if failed:
        # Nothing after the failure but the notary log or another attempt at the same call.
        assert all(c["args"] == run.calls[failed[0]]["args"] or c["args"][:2] == ["notarytool", "log"]
                   or c["tool"] == "sleep" for c in run.calls[failed[0]:])
    sleeps = [c["args"] for c in run.calls if c["tool"] == "sleep"]
    if row == "the image stays busy":
        assert sleeps == [["5"]] * 4
    if row == "the ticket never comes":
        assert sleeps == [[s] for s in ("10", "20", "40", "80", "120", "120", "120")]
    if row == "the timestamp service is down":
        assert sleeps == [["15"], ["30"], ["60"], ["120"]]
        assert "A timestamp was expected but was not found." in run.stderr


def test_busy_image_missing_ticket_and_timestamp_service_are_waited_out(tmp_path, tools, source_app):
    env = {"VIRELO_STANDIN_FAIL": "hdiutil:create*2", "VIRELO_STANDIN_TICKET_DELAY": "2",
           "VIRELO_STANDIN_TIMESTAMP_DOWN": "1"}
    run = release(tools, source_app, "--manifest", manifest(tmp_path), env=env)
    assert run.rc == 0, run.stderr
    assert [c["failed"] for c in run.calls if c["tool"] == "hdiutil"] == [True, True, False]
    staples = [c["failed"] for c in run.calls if c["args"][:2] == ["stapler", "staple"]]
    assert staples == [True, True, False] * 2
    # The first signature met the timestamp service down, and was made again.
    signs = [(c["args"][-1], c["failed"]) for c in run.calls if c["tool"] == "codesign"
             and "--timestamp" in c["args"]]
    assert signs[0][1] and signs[1] == (signs[0][0], False)
    sleeps = [c["args"] for c in run.calls if c["tool"] == "sleep"]
    assert sleeps == [["15"], ["10"], ["20"], ["5"], ["5"], ["10"], ["20"]]


def timeout(value):
    return {"VIRELO_NOTARY_TIMEOUT": value}


@pytest.mark.parametrize("identity,credentials,env,out,says", [
    (None, PROFILE, {}, None, "--identity"),
    ("-", PROFILE, {}, None, "ad-hoc"),
    (IDENTITY, [], {}, None, "notary credentials"),
    (IDENTITY, [*PROFILE, "--api-key-id", "TESTKEY123"], {}, None, "notary credentials"),
    (IDENTITY, ["--api-key", "/nonexistent/AuthKey.p8", "--api-key-id", "K", "--api-issuer", "I"], {},
     None, "cannot read the API key"),
    *[(IDENTITY, PROFILE, timeout(value), None, f'VIRELO_NOTARY_TIMEOUT "{value}": seconds, or a number')
      for value in ("1h30m", "10ms", "0", "1.5h", "-5", "h")],
    (IDENTITY, PROFILE, {"VIRELO_SIGN_TRIAL_TIMEOUT": "soon"}, None, "VIRELO_SIGN_TRIAL_TIMEOUT"),
    # An earlier run's work folder there is removed, and the app with it.
    (IDENTITY, PROFILE, {}, "the app's folder", "lies inside the output folder"),
    (IDENTITY, PROFILE, {}, "above the app's folder", "lies inside the output folder"),
], ids=["no identity", "ad hoc", "no credentials", "both kinds", "unreadable key",
        *[f"time-out {v}" for v in ("1h30m", "10ms", "0", "1.5h", "-5", "h")],
        "trial time-out", "app in --out", "app below --out"])
def test_refuses_bad_settings_before_running_any_tool(tools, source_app, identity, credentials, env, out,
                                                      says):
    out = {None: None, "the app's folder": source_app.parent,
           "above the app's folder": source_app.parent.parent}[out]
    run = release(tools, source_app, identity=identity, credentials=credentials, env=env, stale=False,
                  out=out)
    assert run.rc == 2
    assert says in run.stderr
    assert [c["tool"] for c in run.calls] == ["codesign"] * len(run.calls)  # the fixture's own
    assert (source_app / "Contents/Info.plist").is_file()


@pytest.mark.parametrize("version", [
    "../../../escaped", "1.0/../../x", "/tmp/x", "1.0 beta", "v1.0", "1..2", ".1", "1.", "",
    "1.0\n2", "1,0", "\u0661.0",
], ids=["up", "inner up", "absolute", "space", "prefix", "empty part", "leading dot",
        "trailing dot", "empty", "line break", "comma", "other digits"])
def test_refuses_a_bundle_version_that_is_not_dotted_numbers_before_anything(tools, source_app, version):
    info = source_app / "Contents/Info.plist"
    plist = plistlib.loads(info.read_bytes())
    plist["CFBundleShortVersionString"] = version
    info.write_bytes(plistlib.dumps(plist))
    run = release(tools, source_app, stale=False)
    assert run.rc == 2
    assert "is not dotted numbers" in run.stderr
    assert [c["tool"] for c in run.calls] == ["codesign"] * len(run.calls)  # the fixture's own
    assert not run.out.exists()  # not even --out was made
    assert not (tools.state.parent / "escaped").exists()


def test_a_bundle_without_a_host_is_not_released(tmp_path, tools, source_app):
    if CROSS_BUNDLE:
        pytest.skip("it takes the host out of its bundle")
    (source_app / HOST).unlink()
    resign(tools, source_app)
    run = release(tools, source_app, "--manifest", manifest(tmp_path))
    assert run.rc == 1
    assert 'stopped at step "copy"' in run.stderr and "--host" in run.stderr
    assert not run.sign_calls() and not run.dmg.exists()

    # Given one, it goes in as Contents/Helpers/VireloHost, without what is attached to it.
    host = tmp_path / "VireloHost"
    write(host, macho(tag=b"another host"))
    os.setxattr(host, "user.com.apple.quarantine", b"0081;0;Safari;")
    run = release(tools, source_app, "--manifest", manifest(tmp_path), "--host", host)
    assert run.rc == 0, run.stderr
    copied = run.work / "image/Virelo.app/Contents/Helpers/VireloHost"
    assert copied.read_bytes() == host.read_bytes() and not os.listxattr(copied)
    assert str(copied) in [a[-1] for a in run.sign_calls()]

    # The host the app starts first when it is there, x86_64 only as the manifest lets it be,
    # with the host's entitlements.
    write(source_app / "Contents/Helpers/VireloHost-x64", macho(archs=["x86_64"], tag=b"x64 host"))
    resign(tools, source_app)
    granted = entitlements_file(tmp_path, UNSIGNED_MEMORY)
    run = release(tools, source_app, "--manifest", manifest(tmp_path), "--host-entitlements", granted)
    assert run.rc == 0, run.stderr
    assert read_back(run, run.work / "image/Virelo.app/Contents/Helpers/VireloHost-x64") == \
        {UNSIGNED_MEMORY: True}


def test_a_release_build_is_configured_afresh_in_its_own_folder(tmp_path, source_app):
    if CROSS_BUNDLE:
        pytest.skip("on the small bundle only")
    # A checkout of its own, so that the build step's setup and folders are the test's.
    root = tmp_path / "checkout"
    for rel in ("scripts/release-mac", "scripts/release-mac-code", "CMakeLists.txt",
                "shell/resources/VireloHost.entitlements", "shell/resources/executables.manifest"):
        write(root / rel, (ROOT / rel).read_bytes(), (ROOT / rel).stat().st_mode & 0o777)
    write(root / "scripts/setup", b"#!/bin/sh\necho setup >> \"$VIRELO_STANDIN_STATE/setup.log\"\n")
    for folder in ("run", "release-mac"):
        write(root / f"build/{folder}/CMakeCache.txt", b"VIRELO_BUNDLE_HOST:FILEPATH=/old/host\n", 0o644)
    tools = Tools(tmp_path / "build-test", extra=("cmake", "uname"))
    resign(tools, source_app)
    host = tmp_path / "VireloHost"
    write(host, (source_app / HOST).read_bytes())
    out = tmp_path / "out"
    proc = subprocess.run(
        [str(root / "scripts/release-mac"), "--identity", IDENTITY, *PROFILE, "--out", str(out),
         "--manifest", str(manifest(tmp_path)), "--host", str(host)],
        env=tools.env(VIRELO_STANDIN_BUILT_APP=str(source_app)), capture_output=True, text=True,
        timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    configured = json.loads((tools.state / "configure.json").read_text())
    assert configured["build"] == str(root / "build/release-mac")
    assert configured["held"] == []
    wanted = {"-DCMAKE_BUILD_TYPE=Release", "-DVIRELO_WINDOWS=OFF", f"-DVIRELO_BUNDLE_HOST={host}"}
    assert wanted <= set(configured["args"])
    assert (tools.state / "setup.log").read_text() == "setup\n"
    assert (out / "Virelo-0.1.0.dmg").is_file()
