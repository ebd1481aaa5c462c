"""scripts/release-mac with stand-ins for Apple's tools (apple_tools.py): the order and flags of
its calls, the entitlements each binary gets, what it refuses, and where it stops.

The bundle is a small tree made here, or the cross-built Virelo.app when VIRELO_MAC_BUNDLE
names one.
"""

import hashlib
import json
import os
import plistlib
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
RELEASE = ROOT / "scripts/release-mac"
APP_ENTITLEMENTS = ROOT / "shell/resources/Virelo.entitlements"
HOST_ENTITLEMENTS = ROOT / "shell/resources/VireloHost.entitlements"
IDENTITY = "Developer ID Application: Virelo Test (ABCDE12345)"
PROFILE = ["--keychain-profile", "virelo-notary"]
TOOLS = ("codesign", "xcrun", "ditto", "hdiutil", "spctl", "xattr")
FINDER_INFO = "user.com.apple.FinderInfo"


@pytest.fixture
def source_app(tmp_path):
    """A bundle to release: the cross-built one, or a small tree of the same shape."""
    if CROSS_BUNDLE:
        if not Path(CROSS_BUNDLE, "Contents/Info.plist").is_file():
            pytest.skip(f"no cross-built Virelo.app at {CROSS_BUNDLE}")
        return Path(CROSS_BUNDLE)
    app = tmp_path / "src/Virelo.app"
    for rel, data in {
        "Contents/MacOS/Virelo": b"\xcf\xfa\xed\xfe main",
        "Contents/Helpers/VireloHost": b"\xcf\xfa\xed\xfe host",
        "Contents/Resources/AppIcon.icns": b"icns",
        "Contents/Info.plist": plistlib.dumps({
            "CFBundleExecutable": "Virelo", "CFBundleIdentifier": "app.virelo.launcher",
            "CFBundleShortVersionString": "0.1.0"}),
    }.items():
        (app / rel).parent.mkdir(parents=True, exist_ok=True)
        (app / rel).write_bytes(data)
    # What a Finder copy leaves behind; codesign refuses a bundle that carries it.
    os.setxattr(app / "Contents/Resources/AppIcon.icns", FINDER_INFO, b"\0" * 32)
    return app


def version_of(app):
    return plistlib.loads((app / "Contents/Info.plist").read_bytes())["CFBundleShortVersionString"]


class Run:
    def __init__(self, proc, out, state):
        self.rc, self.stdout, self.stderr = proc.returncode, proc.stdout, proc.stderr
        self.out, self.state = out, state
        log = state / "calls.jsonl"
        self.calls = [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def index(self, tool, *words, start=0):
        """Position of the first call of tool from start on whose arguments include all words."""
        for i, call in enumerate(self.calls[start:], start):
            if call["tool"] == tool and all(w in call["args"] for w in words):
                return i
        raise AssertionError(f"no {tool} call with {words} after #{start}:\n{self.stderr}")

    def sign_calls(self):
        return [c["args"] for c in self.calls if c["tool"] == "codesign" and "--sign" in c["args"]]


def release(tmp_path, app, *args, env=None, identity=IDENTITY, credentials=PROFILE):
    bin_dir, state, out = tmp_path / "bin", tmp_path / "state", tmp_path / "out"
    bin_dir.mkdir(parents=True, exist_ok=True)
    state.mkdir(exist_ok=True)
    for tool in TOOLS:
        if not (bin_dir / tool).exists():
            (bin_dir / tool).symlink_to(HERE / "apple_tools.py")
    run_env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", VIRELO_STANDIN_STATE=str(state),
                   VIRELO_RELEASE_RETRY_SECONDS="0")
    for name in ("VIRELO_SIGN_IDENTITY", "VIRELO_NOTARY_PROFILE", "VIRELO_NOTARY_KEY",
                 "VIRELO_NOTARY_KEY_ID", "VIRELO_NOTARY_ISSUER", "VIRELO_HOST_ENTITLEMENTS"):
        run_env.pop(name, None)
    run_env.update(env or {})
    cmd = [str(RELEASE), *(["--identity", identity] if identity is not None else []), *credentials,
           "--app", str(app), "--out", str(out), *args]
    proc = subprocess.run(cmd, env=run_env, capture_output=True, text=True, timeout=300)
    return Run(proc, out, state)


def standin(run, tool, *args):
    """The stand-in on its own, over the state a release left."""
    env = dict(os.environ, VIRELO_STANDIN_STATE=str(run.state))
    return subprocess.run([str(run.out.parent / "bin" / tool), *args], env=env, capture_output=True,
                          text=True)


def tree_digest(root):
    h = hashlib.sha256()
    for p in sorted(root.rglob("*")):
        h.update(str(p.relative_to(root)).encode())
        if p.is_file():
            h.update(p.read_bytes())
    return h.hexdigest()


@pytest.fixture
def api_key(tmp_path):
    key = tmp_path / "AuthKey_TESTKEY123.p8"
    key.write_text("-----BEGIN PRIVATE KEY-----\nnot-a-real-key-4f1c9e\n-----END PRIVATE KEY-----\n")
    return key


@pytest.mark.parametrize("credential", ["keychain profile", "API key and host entitlements"])
def test_release_signs_inside_out_then_notarizes_staples_and_packs(tmp_path, source_app, api_key, credential):
    before = tree_digest(source_app)
    host_entitlements, extra = HOST_ENTITLEMENTS, []
    credentials, notary_auth = PROFILE, PROFILE
    if credential.startswith("API key"):
        issuer = "69a6de7e-0000-47e3-e053-5b8c7c11a4d1"
        credentials = ["--api-key", str(api_key), "--api-key-id", "TESTKEY123", "--api-issuer", issuer]
        notary_auth = ["--key", str(api_key), "--key-id", "TESTKEY123", "--issuer", issuer]
        host_entitlements = tmp_path / "host.entitlements"
        host_entitlements.write_bytes(plistlib.dumps(
            {"com.apple.security.cs.allow-unsigned-executable-memory": True}))
        extra = ["--host-entitlements", str(host_entitlements)]
    if CROSS_BUNDLE:
        # The cross build's last configuration bundles no host; a release must ship one.
        host = tmp_path / "VireloHost"
        host.write_text("#!/bin/sh\n# host stand-in\nexit 0\n")
        extra += ["--host", str(host)]
    run = release(tmp_path, source_app, *extra, credentials=credentials)
    assert run.rc == 0, run.stdout + run.stderr

    app = run.out / "image" / source_app.name
    dmg = run.out / f"Virelo-{version_of(source_app)}.dmg"
    helpers = sorted(p for p in (app / "Contents/Helpers").iterdir())
    assert helpers, "the release needs a host in Contents/Helpers"

    # One item per call, inside out, each with its own entitlements; never --deep.
    signed = [(args[-1], args[args.index("--entitlements") + 1] if "--entitlements" in args else None)
              for args in run.sign_calls()]
    assert signed == [*[(str(h), str(host_entitlements)) for h in helpers],
                      (str(app), str(APP_ENTITLEMENTS)), (str(dmg), None)]
    for args in run.sign_calls():
        assert "--deep" not in args
        assert "--timestamp" in args
        assert args[-1] == str(dmg) or args[args.index("--options") + 1] == "runtime"
        assert args[args.index("--sign") + 1] == IDENTITY

    # The copy is cleared before the first signature, and each stage waits for the one before.
    order = [
        run.index("ditto", str(source_app), str(app)),
        run.index("xattr", "-cr", str(app)),
        run.index("codesign", "--sign", str(helpers[0])),
        run.index("codesign", "--sign", str(app)),
        run.index("codesign", "--verify", "--strict", "--deep", str(app)),
        run.index("ditto", "-c", "-k", "--keepParent", str(app)),
        run.index("xcrun", "notarytool", "submit", "--wait"),
        run.index("xcrun", "stapler", "staple", str(app)),
        run.index("xcrun", "stapler", "validate", str(app)),
        run.index("spctl", "--assess", "execute", str(app)),
        run.index("hdiutil", "create", "-srcfolder", str(run.out / "image"), "UDZO", str(dmg)),
        run.index("codesign", "--sign", str(dmg)),
        run.index("xcrun", "notarytool", "submit", str(dmg), "--wait"),
        run.index("xcrun", "stapler", "staple", str(dmg)),
        run.index("xcrun", "stapler", "validate", str(dmg)),
        run.index("spctl", "--assess", "open", "--context", "context:primary-signature", str(dmg)),
    ]
    assert order == sorted(order)
    assert not any(c["failed"] for c in run.calls)

    submits = [c["args"] for c in run.calls if c["args"][:2] == ["notarytool", "submit"]]
    assert len(submits) == 2
    for args in submits:
        assert " ".join(notary_auth) in " ".join(args)
    key_text = api_key.read_text().splitlines()[1]
    assert key_text not in run.stdout + run.stderr + (run.state / "calls.jsonl").read_text()

    # Nothing touched the bundle after its signature (the ticket sits outside the seal), and
    # the source is as it was, detritus included.
    assert standin(run, "codesign", "--verify", "--strict", "--deep", str(app)).returncode == 0
    assert standin(run, "spctl", "--assess", "--type", "execute", str(app)).returncode == 0
    assert tree_digest(source_app) == before
    if CROSS_BUNDLE:
        # What the cross build checks on its bundle holds for the signed copy too.
        assert bundle_checks.check_bundle(str(app), os.environ["VIRELO_MAC_DEPLOYMENT_TARGET"],
                                          str(host)) == []
    else:
        assert FINDER_INFO in os.listxattr(source_app / "Contents/Resources/AppIcon.icns")

    with tarfile.open(dmg) as image:
        members = {m.name: m for m in image.getmembers()}
    assert f"Virelo/{app.name}/Contents/Info.plist" in members
    link = members["Virelo/Applications"]
    assert link.issym() and link.linkname == "/Applications"


FAILURES = [
    # (row, environment, identity, step it stops at, what it says, the last call: tool and words)
    ("helper signing fails", {"VIRELO_STANDIN_FAIL": "codesign:VireloHost"}, IDENTITY,
     "sign Virelo.app/Contents/Helpers/VireloHost", "errSecInternalComponent", ("codesign", "--sign")),
    ("the seal does not verify", {"VIRELO_STANDIN_FAIL": "codesign:--verify"}, IDENTITY,
     "check the signatures of Virelo.app", "sealed resource", ("codesign", "--verify")),
    ("signature without the runtime flag", {"VIRELO_STANDIN_CODESIGN_DROPS": "runtime"}, IDENTITY,
     "check the signatures of Virelo.app", "hardened runtime", ("codesign", "-dvvv")),
    ("signature without a timestamp", {"VIRELO_STANDIN_CODESIGN_DROPS": "timestamp"}, IDENTITY,
     "check the signatures of Virelo.app", "timestamp", ("codesign", "-dvvv")),
    ("not a Developer ID", {}, "Apple Development: Virelo Test (ABCDE12345)",
     "check the signatures of Virelo.app", "Developer ID Application", ("codesign", "-dvvv")),
    ("the archive cannot be written", {"VIRELO_STANDIN_FAIL": "ditto:-k"}, IDENTITY,
     "notarize Virelo.app", "Permission denied", ("ditto", "-k")),
    ("the notary refuses the app", {"VIRELO_STANDIN_FAIL": "xcrun:submit*1"}, IDENTITY,
     "notarize Virelo.app", "The signature of the binary is invalid.", ("xcrun", "notarytool", "log")),
    ("stapling the app fails", {"VIRELO_STANDIN_FAIL": "xcrun:staple*1"}, IDENTITY,
     "staple Virelo.app", "Error 65", ("xcrun", "stapler", "staple")),
    ("Gatekeeper rejects the app", {"VIRELO_STANDIN_FAIL": "spctl:execute"}, IDENTITY,
     "assess Virelo.app", "rejected", ("spctl", "execute")),
    ("the image stays busy", {"VIRELO_STANDIN_FAIL": "hdiutil:create"}, IDENTITY,
     "disk image Virelo-{v}.dmg", "still busy after 5 attempts", ("hdiutil", "create")),
    ("the notary refuses the image", {"VIRELO_STANDIN_FAIL": "xcrun:Virelo-{v}.dmg*1"}, IDENTITY,
     "notarize Virelo-{v}.dmg", "The signature of the binary is invalid.", ("xcrun", "notarytool", "log")),
    ("Gatekeeper rejects the image", {"VIRELO_STANDIN_FAIL": "spctl:open"}, IDENTITY,
     "assess Virelo-{v}.dmg", "rejected", ("spctl", "open")),
]


@pytest.mark.parametrize("row,env,identity,step,says,last", FAILURES, ids=[f[0] for f in FAILURES])
def test_stops_at_the_first_failing_step_and_names_it(tmp_path, source_app, row, env, identity, step, says, last):
    v = version_of(source_app)
    env = {k: val.format(v=v) for k, val in env.items()}
    run = release(tmp_path, source_app, env=env, identity=identity)
    assert run.rc != 0
    assert f'stopped at step "{step.format(v=v)}"' in run.stderr
    assert says in run.stdout + run.stderr
    tool, *words = last
    assert run.calls[-1]["tool"] == tool and all(w in run.calls[-1]["args"] for w in words), run.calls[-1]
    failed = [i for i, c in enumerate(run.calls) if c["failed"]]
    if failed:
        # Nothing after the failure but the notary log or another attempt at the same call.
        assert all(c["args"] == run.calls[failed[0]]["args"] or c["args"][:2] == ["notarytool", "log"]
                   for c in run.calls[failed[0]:])
    if row == "the image stays busy":
        assert sum(c["tool"] == "hdiutil" for c in run.calls) == 5


def test_a_busy_disk_image_is_tried_again(tmp_path, source_app):
    run = release(tmp_path, source_app, env={"VIRELO_STANDIN_FAIL": "hdiutil:create*2"})
    assert run.rc == 0, run.stderr
    assert [c["failed"] for c in run.calls if c["tool"] == "hdiutil"] == [True, True, False]


@pytest.mark.parametrize("identity,credentials,says", [
    (None, PROFILE, "--identity"),
    ("-", PROFILE, "ad-hoc"),
    (IDENTITY, [], "notary credentials"),
    (IDENTITY, [*PROFILE, "--api-key-id", "TESTKEY123"], "notary credentials"),
    (IDENTITY, ["--api-key", "/nonexistent/AuthKey.p8", "--api-key-id", "K", "--api-issuer", "I"],
     "cannot read the API key"),
], ids=["no identity", "ad hoc", "no credentials", "both kinds", "unreadable key"])
def test_refuses_bad_settings_before_running_any_tool(tmp_path, source_app, identity, credentials, says):
    run = release(tmp_path, source_app, identity=identity, credentials=credentials)
    assert run.rc == 2
    assert says in run.stderr
    assert run.calls == []


def test_a_bundle_without_a_host_is_not_released(tmp_path, source_app):
    if CROSS_BUNDLE:
        pytest.skip("it takes the host out of its bundle")
    for helper in (source_app / "Contents/Helpers").iterdir():
        helper.unlink()
    run = release(tmp_path, source_app)
    assert run.rc == 1
    assert 'stopped at step "copy"' in run.stderr and "--host" in run.stderr
    assert not run.sign_calls()

    # Given one, it goes in as Contents/Helpers/VireloHost and is signed first.
    host = tmp_path / "VireloHost"
    host.write_bytes(b"\xcf\xfa\xed\xfe another host")
    run = release(tmp_path / "again", source_app, "--host", str(host))
    assert run.rc == 0, run.stderr
    copied = run.out / "image/Virelo.app/Contents/Helpers/VireloHost"
    assert copied.read_bytes() == host.read_bytes()
    assert run.sign_calls()[0][-1] == str(copied)
