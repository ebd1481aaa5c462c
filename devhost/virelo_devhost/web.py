"""HTTP on the host port: the launcher page, the shell's /shell/ requests and the page's
WebSocket. Everything under /shell/ and every WebSocket needs the connection token."""

import asyncio
import json
from pathlib import Path

from aiohttp import WSCloseCode, WSMsgType, web

from .auth import token_matches
from .launcher import Launcher
from .report import Reporter
from .test_mode import TestMode

PAGE_DIR = Path(__file__).resolve().parent.parent / "page"
WS_PATH = "/ws"


def _needs_token(path: str) -> bool:
    return path.startswith("/shell/") or path == WS_PATH


def _token_ok(request: web.Request, token: str) -> bool:
    given = request.query.getall("token", [])
    # Exactly one value: two would leave it open which one was meant.
    return len(given) == 1 and token_matches(given[0], token)


def make_app(launcher: Launcher, reporter: Reporter, token: str) -> web.Application:
    test_mode = TestMode.from_env()

    @web.middleware
    async def guard(request: web.Request, handler):
        if test_mode:
            test_mode.log_request(request, _token_ok(request, token))
        if _needs_token(request.path) and not _token_ok(request, token):
            reporter.step(f"refused {request.method} {request.path}: missing or wrong token")
            response = web.Response(status=403, text="Forbidden\n")
        else:
            response = await handler(request)
        response.headers.setdefault("Cache-Control", "no-store")
        return response

    async def page(request):
        return web.FileResponse(PAGE_DIR / "index.html")

    async def status(request):
        status = launcher.status()
        return web.json_response(test_mode.status(status) if test_mode else status)

    async def kill_games(request):
        if test_mode:
            test_mode.kill_games()
        await launcher.kill_games()
        return web.json_response({"ok": True, "gameRunning": launcher.game_running})

    async def websocket(request):
        ws = web.WebSocketResponse(heartbeat=30)
        await ws.prepare(request)
        sockets.add(ws)
        outbox: asyncio.Queue = asyncio.Queue()
        on_state = outbox.put_nowait
        on_line = lambda line: outbox.put_nowait({"type": "log", "line": line})  # noqa: E731
        launcher.subscribe(on_state)
        reporter.subscribe(on_line)

        async def pump():
            while True:
                await ws.send_json(await outbox.get())

        sender = asyncio.create_task(pump())
        outbox.put_nowait({"type": "log-history", "lines": list(reporter.history)})
        outbox.put_nowait(launcher.page_state())
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    _page_request(launcher, msg.data, outbox)
        finally:
            sockets.discard(ws)
            launcher.unsubscribe(on_state)
            reporter.unsubscribe(on_line)
            sender.cancel()
            await asyncio.gather(sender, return_exceptions=True)
        return ws

    sockets: set[web.WebSocketResponse] = set()

    async def close_sockets(app):
        # The host ends when the shell does: an open page must not hold that up for the
        # server's shutdown time-out.
        for ws in list(sockets):
            await ws.close(code=WSCloseCode.GOING_AWAY, message=b"host ending")

    app = web.Application(middlewares=[guard])
    app.on_shutdown.append(close_sockets)
    if test_mode:
        test_mode.add_routes(app, page)
    else:
        app.router.add_get("/", page)
    app.router.add_static("/page/", PAGE_DIR)
    app.router.add_get("/shell/status", status)
    app.router.add_post("/shell/kill-games", kill_games)
    app.router.add_get(WS_PATH, websocket)
    return app


def _page_request(launcher: Launcher, text: str, outbox: asyncio.Queue) -> None:
    try:
        message = json.loads(text)
    except ValueError:
        return
    if not isinstance(message, dict):
        return
    kind = message.get("type")
    if kind == "play":
        if not launcher.play():
            outbox.put_nowait({"type": "notice", "text": "A game session is already under way."})
    elif kind == "kill":
        asyncio.create_task(launcher.kill_games())
    elif kind == "fingerprint":
        launcher.request_fingerprint()
    elif kind == "game-directory" and isinstance(message.get("path"), str) and message["path"]:
        launcher.set_game_directory(message["path"])
