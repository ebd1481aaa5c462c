"""Test mode, for driving a real shell from outside (VIRELO_DEVHOST_TEST_DIR=<dir>):

- "/" serves <dir>/index.html instead of the launcher page, and /test/ serves <dir>;
- POST /test/report appends the request body as one line to <dir>/reports.jsonl;
- every request is logged to <dir>/requests.jsonl (method, Host header, path, query without the
  token's value, whether the token matched);
- <dir>/host.pid holds the service's process id;
- with VIRELO_DEVHOST_GAME_RUNNING=1 the status reports a running game until /shell/kill-games;
- with VIRELO_DEVHOST_DROP_PAGE=<n> the first n requests for "/" get no answer: the connection
  closes as soon as the request has arrived ("always": every one; the count is per service run);
- with VIRELO_DEVHOST_PAGE_ATTACHMENT=1 "/" is answered as a file to save
  (Content-Disposition: attachment; filename="launcher.bin");
- GET /test/never is never answered: the request stays open until the service ends, as a
  sub-resource that never arrives.
"""

import asyncio

import json
import os
from pathlib import Path

from aiohttp import web


class TestMode:
    def __init__(self, folder: str):
        self.dir = Path(folder)
        self.game_running = os.environ.get("VIRELO_DEVHOST_GAME_RUNNING") == "1"
        drop = os.environ.get("VIRELO_DEVHOST_DROP_PAGE", "0")
        self.page_drops_left = -1 if drop == "always" else int(drop)
        self.page_attachment = os.environ.get("VIRELO_DEVHOST_PAGE_ATTACHMENT") == "1"
        (self.dir / "host.pid").write_text(str(os.getpid()))

    @classmethod
    def from_env(cls) -> "TestMode | None":
        folder = os.environ.get("VIRELO_DEVHOST_TEST_DIR")
        return cls(folder) if folder else None

    def _append(self, name: str, line: str) -> None:
        with open(self.dir / name, "a", encoding="utf-8") as f:
            f.write(line.replace("\n", " ") + "\n")

    def log_request(self, request: web.Request, token_ok: bool) -> None:
        query = {k: ("<token>" if k == "token" else v) for k, v in request.query.items()}
        self._append("requests.jsonl", json.dumps({
            "method": request.method, "host": request.host, "path": request.path,
            "query": query, "tokenOk": token_ok}))

    def status(self, status: dict) -> dict:
        return {**status, "gameRunning": True} if self.game_running else status

    def kill_games(self) -> None:
        self.game_running = False

    def add_routes(self, app: web.Application, page_handler) -> None:
        async def index(request):
            if self.page_drops_left != 0:
                if self.page_drops_left > 0:
                    self.page_drops_left -= 1
                request.transport.close()
                raise web.HTTPNoContent()  # never sent: the connection is gone
            if self.page_attachment:
                return web.FileResponse(self.dir / "index.html", headers={
                    "Content-Disposition": 'attachment; filename="launcher.bin"'})
            return web.FileResponse(self.dir / "index.html")

        async def never(request):
            await asyncio.sleep(3600)
            return web.Response(status=204)

        async def report(request):
            self._append("reports.jsonl", await request.text())
            return web.Response(text="ok")

        app.router.add_get("/", index)
        app.router.add_get("/test/never", never)
        app.router.add_post("/test/report", report)
        app.router.add_static("/test/", self.dir)
