"""The host's side of the game client's JSON-RPC traffic on a PROXY connection.

The pipe is a byte stream with no framing of its own, so requests are cut out of the stream
as whole JSON values (objects or batches), whether they come one per line, back to back,
pretty-printed or split across reads. Every answer is one compact JSON line.
"""

import json

from . import VERSION

PARSE_ERROR = -32700
INVALID_REQUEST = -32600

# A value still open after this many bytes is not going to end well; answer and drop it.
MAX_MESSAGE = 1 << 20


def _encode(answer) -> bytes:
    return json.dumps(answer, separators=(",", ":"), ensure_ascii=False).encode("utf-8") + b"\n"


def _error(code: int, message: str, id_=None) -> dict:
    return {"jsonrpc": "2.0", "id": id_, "error": {"code": code, "message": message}}


def answer_for(message) -> dict | list | None:
    """The answer to one decoded JSON value; None for notifications (nothing is sent)."""
    if isinstance(message, list):
        if not message:
            return _error(INVALID_REQUEST, "Invalid Request")
        answers = [a for a in (answer_for(m) for m in message) if a is not None]
        return answers or None
    if not isinstance(message, dict) or message.get("jsonrpc") != "2.0" \
            or not isinstance(message.get("method"), str):
        id_ = message.get("id") if isinstance(message, dict) else None
        return _error(INVALID_REQUEST, "Invalid Request", id_ if isinstance(id_, (str, int)) else None)
    if "id" not in message:
        return None
    # Any method is answered: the stand-in echoes what it got so a client sees its own
    # request come back through the relay.
    result = {"method": message["method"], "host": "virelo-devhost", "version": VERSION}
    if "params" in message:
        result["params"] = message["params"]
    return {"jsonrpc": "2.0", "id": message["id"], "result": result}


class JsonRpcStream:
    """Feed it received bytes; it returns (request bytes, answer bytes or None) per value."""

    def __init__(self):
        self._buf = bytearray()
        self._scan = 0        # next byte to look at
        self._start = None    # start of the value being scanned
        self._depth = 0
        self._in_string = False
        self._escape = False

    def feed(self, data: bytes) -> list[tuple[bytes, bytes | None]]:
        self._buf += data
        out = []
        buf = self._buf
        i = self._scan
        while i < len(buf):
            c = buf[i]
            if self._start is None:
                if c in b" \t\r\n":
                    i += 1
                    continue
                if c not in b"{[":
                    # Not a request: drop the rest of this line and say so once.
                    end = buf.find(b"\n", i)
                    if end == -1:
                        if len(buf) - i <= MAX_MESSAGE:
                            break
                        end = len(buf) - 1
                    out.append((bytes(buf[i:end + 1]), _encode(_error(PARSE_ERROR, "Parse error"))))
                    i = end + 1
                    continue
                self._start = i
                self._depth = 0
            if self._in_string:
                if self._escape:
                    self._escape = False
                elif c == 0x5C:
                    self._escape = True
                elif c == 0x22:
                    self._in_string = False
            elif c == 0x22:
                self._in_string = True
            elif c in b"{[":
                self._depth += 1
            elif c in b"}]":
                self._depth -= 1
                if self._depth == 0:
                    raw = bytes(buf[self._start:i + 1])
                    out.append((raw, self._answer(raw)))
                    self._start = None
            i += 1
        if self._start is not None and i - self._start > MAX_MESSAGE:
            out.append((bytes(buf[self._start:i]), _encode(_error(PARSE_ERROR, "Parse error"))))
            self._start, self._in_string, self._escape = None, False, False
        # Keep only what is still needed.
        keep_from = self._start if self._start is not None else i
        del buf[:keep_from]
        if self._start is not None:
            self._start = 0
        self._scan = i - keep_from
        return out

    @staticmethod
    def _answer(raw: bytes) -> bytes | None:
        try:
            message = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return _encode(_error(PARSE_ERROR, "Parse error"))
        answer = answer_for(message)
        return None if answer is None else _encode(answer)
