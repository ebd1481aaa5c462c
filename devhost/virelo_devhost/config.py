"""Settings of the stand-in. The shell starts the host with fixed command lines and its own
environment, so everything is read from VIRELO_* variables; options on the command line
(for direct use) override them."""

import dataclasses
import os
import shlex
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DEFAULT_APP_ID = "56872606-2c4e-4d28-ab9e-ea3e0f73dedf"
GAME_STANDIN = "game_client_standin.exe"
# The bridge is a 64-bit program: Wine's 64-bit loader runs it in the process started, so the
# run's pid and signals are the bridge's (the script says why `wine` would not do).
WINE = str(REPO / "scripts" / "wine64")


def default_bridge_exe() -> Path:
    """The bridge in the first build tree that has one (run, then dev, then test)."""
    candidates = [REPO / "build" / p / "windows" / "bin" / "VireloBridge.exe" for p in ("run", "dev", "test")]
    return next((c for c in candidates if c.is_file()), candidates[0])


@dataclasses.dataclass
class HostConfig:
    bridge_exe: Path
    wine: list[str]
    game_exe: Path
    game_directory: str
    game_lang: str
    app_id: str
    language: str
    site_url: str
    pipe_name: str
    port: int = 0  # the launcher page's port on 127.0.0.1; 0 lets the system choose
    ready_timeout: float = 120.0

    @classmethod
    def from_env(cls, env=None, **overrides) -> "HostConfig":
        env = os.environ if env is None else env

        def get(name, default=""):
            return env.get(name) or default

        bridge_exe = Path(overrides.get("bridge_exe") or get("VIRELO_BRIDGE_EXE") or default_bridge_exe())
        game_exe = Path(overrides.get("game_exe") or get("VIRELO_DEVHOST_GAME_EXE")
                        or bridge_exe.parent / GAME_STANDIN)
        wine = overrides.get("wine")
        if wine is None:
            wine = env.get("VIRELO_DEVHOST_WINE", shlex.quote(WINE))
        return cls(
            bridge_exe=bridge_exe.resolve(),
            wine=shlex.split(wine),
            game_exe=game_exe.resolve(),
            game_directory=overrides.get("game_dir") or get("VIRELO_DEVHOST_GAME_DIR", str(game_exe.resolve().parent)),
            game_lang=get("VIRELO_DEVHOST_GAME_LANG", "0"),
            app_id=get("VIRELO_DEVHOST_APP_ID", DEFAULT_APP_ID),
            language=overrides.get("language") or get("VIRELO_DEVHOST_LANGUAGE", "en"),
            site_url=get("VIRELO_DEVHOST_SITE_URL", "https://example.com/"),
            pipe_name=get("VIRELO_DEVHOST_PIPE_NAME"),
            port=int(get("VIRELO_DEVHOST_PORT", "0")),
        )


def windows_path(path: str) -> str:
    """A host path as a Windows program under Wine sees it (Z: is the root); a path that
    already has a drive letter is kept."""
    if len(path) >= 2 and path[1] == ":":
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")
