"""The bridge port: VireloBridge connects here as CONTROL (one per serve-pipe run, alive for
the whole run) or PROXY (one per pipe client, carrying that client's bytes)."""

import asyncio
import hmac

from .jsonrpc import JsonRpcStream
from .report import Reporter, shorten

# A request line is a role word, a space and a 64-character token; anything much longer is
# not one of ours.
MAX_REQUEST_LINE = 256
ROLES = (b"CONTROL", b"PROXY")


class BridgeSession:
    """What the listener knows of one serve-pipe run: its token and its connections."""

    def __init__(self, token: bytes, label: str):
        self.token = token
        self.label = label
        self.control: asyncio.StreamWriter | None = None
        self.control_closed = asyncio.Event()
        self.proxies = 0
        self.exchanges: list[tuple[bytes, bytes | None]] = []

    def close_control(self) -> None:
        if self.control is not None and not self.control.is_closing():
            self.control.close()


class BridgeListener:
    def __init__(self, reporter: Reporter):
        self._reporter = reporter
        self._sessions: list[BridgeSession] = []
        self._server: asyncio.AbstractServer | None = None
        self._tasks: set[asyncio.Task] = set()
        self.port = 0

    async def start(self) -> int:
        self._server = await asyncio.start_server(self._accept, "127.0.0.1", 0)
        self.port = self._server.sockets[0].getsockname()[1]
        return self.port

    async def close(self) -> None:
        if self._server is not None:
            self._server.close()
            await self._server.wait_closed()
        for task in list(self._tasks):
            task.cancel()
        await asyncio.gather(*self._tasks, return_exceptions=True)

    def register(self, session: BridgeSession) -> None:
        self._sessions.append(session)

    def unregister(self, session: BridgeSession) -> None:
        if session in self._sessions:
            self._sessions.remove(session)

    def _match(self, token: bytes) -> BridgeSession | None:
        found = None
        for session in self._sessions:  # every token compared, in constant time each
            if hmac.compare_digest(token, session.token) and found is None:
                found = session
        return found

    async def _accept(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        task = asyncio.current_task()
        self._tasks.add(task)
        try:
            await self._serve(reader, writer)
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            self._tasks.discard(task)
            writer.close()

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        received = b""
        while b"\n" not in received and len(received) <= MAX_REQUEST_LINE:
            chunk = await reader.read(MAX_REQUEST_LINE)
            if not chunk:
                break
            received += chunk
        line, newline, payload = received.partition(b"\n")
        if not newline or len(line) > MAX_REQUEST_LINE:
            self._reporter.step("bridge connection refused: no request line")
            return
        role, space, token = line.partition(b" ")
        session = self._match(token) if space and role in ROLES else None
        if session is None or (role == b"CONTROL" and session.control is not None):
            # The reason is told without the line itself: it may hold a token.
            self._reporter.step("bridge connection refused: bad role or token")
            return
        if role == b"CONTROL":
            session.control = writer  # before the reply: the ready line may follow at once
        writer.write(b"OK\n")
        await writer.drain()
        if role == b"CONTROL":
            await self._control(session, reader, writer)
        else:
            await self._proxy(session, reader, writer, payload)

    async def _control(self, session, reader, writer) -> None:
        self._reporter.step(f"{session.label}: CONTROL connection accepted")
        try:
            while await reader.read(4096):
                pass  # the bridge sends nothing more; whatever comes is ignored
        finally:
            session.control_closed.set()

    async def _proxy(self, session, reader, writer, first: bytes) -> None:
        session.proxies += 1
        number = session.proxies
        self._reporter.step(f"{session.label}: pipe client {number} connected (PROXY)")
        stream = JsonRpcStream()
        data = first  # payload that came in the same segment as the request line
        while data or (data := await reader.read(65536)):
            for request, answer in stream.feed(data):
                session.exchanges.append((request, answer))
                self._reporter.step(f"{session.label}: JSON-RPC request: {shorten(request)}")
                if answer is not None:
                    writer.write(answer)
                    await writer.drain()
                    self._reporter.step(f"{session.label}: JSON-RPC answer: {shorten(answer)}")
            data = b""
        self._reporter.step(f"{session.label}: pipe client {number} disconnected")
