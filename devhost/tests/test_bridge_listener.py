"""The bridge port in-process: the handshake both ways, and JSON-RPC answered on PROXY."""

import asyncio
import io
import json

import pytest

from virelo_devhost.bridge_listener import BridgeListener, BridgeSession
from virelo_devhost.report import Reporter

TOKEN = b"5f" * 32
OTHER = b"a0" * 32


async def with_listener(body):
    reporter = Reporter(stream=io.StringIO())
    listener = BridgeListener(reporter)
    await listener.start()
    session = BridgeSession(TOKEN, "run")
    listener.register(session)
    try:
        return await body(listener, session, reporter)
    finally:
        await listener.close()


async def talk(port, data: bytes, half_close=False) -> bytes:
    """Sends the bytes, returns everything the listener sends until it closes or goes quiet
    after answering (a line that ends the reply is enough for an accepted handshake)."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(data)
    if half_close:
        writer.write_eof()
    await writer.drain()
    try:
        return await asyncio.wait_for(reader.readuntil(b"\n"), 30)
    except asyncio.IncompleteReadError as e:
        return e.partial
    finally:
        writer.close()


@pytest.mark.parametrize("request_bytes, accepted", [
    (b"CONTROL " + TOKEN + b"\n", True),
    (b"PROXY " + TOKEN + b"\n", True),
    (b"CONTROL " + OTHER + b"\n", False),          # a token nobody registered
    (b"CONTROL " + TOKEN[:-1] + b"\n", False),
    (b"CONTROL " + TOKEN + b"0\n", False),
    (b"CONTROL " + TOKEN.upper() + b"\n", False),
    (b"CONTROL " + TOKEN + b"\r\n", False),         # the bridge never sends a carriage return
    (b"control " + TOKEN + b"\n", False),
    (b"CONTROL  " + TOKEN + b"\n", False),
    (b"HELLO " + TOKEN + b"\n", False),
    (b"CONTROL\n", False),
    (b"\n", False),
    (b"x" * 600, False),                              # no line feed within the limit
])
def test_handshake(request_bytes, accepted):
    async def body(listener, session, reporter):
        reply = await talk(listener.port, request_bytes, half_close=b"\n" not in request_bytes)
        assert reply == (b"OK\n" if accepted else b"")
        # Neither the token nor what was sent in its place is ever reported.
        text = "\n".join(reporter.history)
        assert TOKEN.decode() not in text and OTHER.decode() not in text
    asyncio.run(with_listener(body))


def test_request_without_line_end_then_eof_is_refused():
    async def body(listener, session, reporter):
        assert await talk(listener.port, b"CONTROL " + TOKEN, half_close=True) == b""
    asyncio.run(with_listener(body))


def test_one_control_per_run_and_closing_it_ends_the_connection():
    async def body(listener, session, reporter):
        reader, writer = await asyncio.open_connection("127.0.0.1", listener.port)
        writer.write(b"CONTROL " + TOKEN + b"\n")
        assert await reader.readuntil(b"\n") == b"OK\n"
        assert await talk(listener.port, b"CONTROL " + TOKEN + b"\n") == b""
        writer.write(b"stray bytes are ignored")       # and do not end the run
        await writer.drain()
        await asyncio.sleep(0)
        assert not session.control_closed.is_set()
        session.close_control()
        try:  # unread stray bytes may turn the close into a reset; either ends the run
            assert await asyncio.wait_for(reader.read(), 30) == b""
        except ConnectionResetError:
            pass
        writer.close()
    asyncio.run(with_listener(body))


def test_unregistered_run_is_refused():
    async def body(listener, session, reporter):
        listener.unregister(session)
        assert await talk(listener.port, b"PROXY " + TOKEN + b"\n") == b""
    asyncio.run(with_listener(body))


def test_proxy_payload_in_the_handshake_segment_is_answered():
    request = b'{"jsonrpc":"2.0","id":"a1","method":"client.hello","params":{"v":1}}'
    second = b'{"jsonrpc":"2.0","id":2,"method":"client.bye"}\n'

    async def body(listener, session, reporter):
        reader, writer = await asyncio.open_connection("127.0.0.1", listener.port)
        writer.write(b"PROXY " + TOKEN + b"\n" + request)  # one segment: handshake and payload
        await writer.drain()
        assert await reader.readuntil(b"\n") == b"OK\n"
        first = json.loads(await asyncio.wait_for(reader.readuntil(b"\n"), 30))
        writer.write(second)
        answer2 = json.loads(await asyncio.wait_for(reader.readuntil(b"\n"), 30))
        writer.close()
        assert first["id"] == "a1" and first["result"]["params"] == {"v": 1}
        assert answer2["id"] == 2
        assert [r for r, _ in session.exchanges] == [request, second.rstrip(b"\n")]
    asyncio.run(with_listener(body))


def test_proxy_request_larger_than_one_read_is_answered_whole():
    blob = "ü" * 150_000                              # 300 000 bytes of UTF-8
    request = json.dumps({"jsonrpc": "2.0", "id": 3, "method": "client.upload", "params": [blob]},
                         ensure_ascii=False).encode()

    async def body(listener, session, reporter):
        reader, writer = await asyncio.open_connection("127.0.0.1", listener.port, limit=1 << 21)
        writer.write(b"PROXY " + TOKEN + b"\n")
        assert await reader.readuntil(b"\n") == b"OK\n"
        writer.write(request)
        await writer.drain()
        answer = json.loads(await asyncio.wait_for(reader.readuntil(b"\n"), 30))
        writer.close()
        assert answer["result"]["params"] == [blob]
        assert session.exchanges[0][0] == request
    asyncio.run(with_listener(body))
