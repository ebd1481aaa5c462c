"""The pure pieces: the token line and the JSON-RPC stream cutter."""

import json

import pytest

from virelo_devhost.auth import parse_token_line, token_matches
from virelo_devhost.jsonrpc import MAX_MESSAGE, JsonRpcStream

TOKEN = "0123456789abcdef" * 4


@pytest.mark.parametrize("line, expected", [
    (TOKEN.encode() + b"\n", TOKEN),
    (TOKEN.encode(), TOKEN),                      # last line without its line feed
    (TOKEN.upper().encode() + b"\n", None),
    (TOKEN[:63].encode() + b"\n", None),
    (TOKEN.encode() + b"0\n", None),
    (TOKEN.encode() + b"\r\n", None),
    (b" " + TOKEN.encode() + b"\n", None),
    (TOKEN[:63].encode() + b"g\n", None),
    (TOKEN[:62].encode() + "é".encode() + b"\n", None),
    (b"\n", None),
    (b"", None),
])
def test_token_line(line, expected):
    assert parse_token_line(line) == expected


def test_token_comparison():
    assert token_matches(TOKEN, TOKEN)
    for other in (None, "", TOKEN[:63], TOKEN + "0", TOKEN.upper(), TOKEN[:63] + "1"):
        assert not token_matches(other, TOKEN)


def req(id_, method="client.ping", **params):
    return json.dumps({"jsonrpc": "2.0", "id": id_, "method": method, "params": params})


def req_of_size(size, id_):
    """A request of exactly `size` bytes."""
    return req(id_, pad="x" * (size - len(req(id_, pad=""))))


def answers(chunks):
    """What the stream answers for the chunks, each answer decoded (None: no answer)."""
    stream = JsonRpcStream()
    out = []
    for chunk in chunks:
        for raw, answer in stream.feed(chunk.encode() if isinstance(chunk, str) else chunk):
            out.append((raw, None if answer is None else json.loads(answer)))
    return out


@pytest.mark.parametrize("chunks, expected", [
    # one request per line
    ([req(1) + "\n"], [("result", 1)]),
    # back to back in one read, no separator
    ([req(1) + req(2)], [("result", 1), ("result", 2)]),
    # split inside a string that holds braces and an escaped quote
    ([req(3, text='a}"{')[:30], req(3, text='a}"{')[30:45], req(3, text='a}"{')[45:]], [("result", 3)]),
    # pretty-printed over several lines
    ([json.dumps(json.loads(req(4)), indent=2)], [("result", 4)]),
    # a notification is not answered
    (['{"jsonrpc":"2.0","method":"client.log","params":[1]}\n'], [("none", None)]),
    # a line that is not JSON gets one parse error, then the stream goes on
    (["hello there\n" + req(5)], [("error", -32700), ("result", 5)]),
    (['{"jsonrpc": oops}\n'], [("error", -32700)]),
    (['{"jsonrpc":"1.0","id":6,"method":"x"}'], [("error", -32600)]),
    # a batch is answered as one array without its notifications
    (["[" + req(7) + ',{"jsonrpc":"2.0","method":"n"}]'], [("batch", [7])]),
    # at the bound: a value open for exactly MAX_MESSAGE bytes is kept, one byte more is not
    ([req_of_size(MAX_MESSAGE + 1, 10)[:-1], "}"], [("result", 10)]),
    ([req_of_size(MAX_MESSAGE + 2, 11)[:-1]], [("error", -32700)]),
    # and so is a line that is no request and has not ended
    (["x" * MAX_MESSAGE], []),
    (["x" * (MAX_MESSAGE + 1)], [("error", -32700)]),
])
def test_jsonrpc_stream(chunks, expected):
    got = []
    for raw, answer in answers(chunks):
        if answer is None:
            got.append(("none", None))
        elif isinstance(answer, list):
            got.append(("batch", [a["id"] for a in answer]))
        elif "error" in answer:
            got.append(("error", answer["error"]["code"]))
        else:
            got.append(("result", answer["id"]))
    assert got == expected


def test_jsonrpc_request_bytes_and_answer_shape():
    request = req(9, "client.getSession", locale="de-DE", note="ünïcode")
    [(raw, answer)] = answers([request.encode()[:17], request.encode()[17:] + b"\n"])
    assert raw == request.encode()
    assert answer["jsonrpc"] == "2.0" and answer["id"] == 9
    assert answer["result"]["method"] == "client.getSession"
    assert answer["result"]["params"] == {"locale": "de-DE", "note": "ünïcode"}


def test_jsonrpc_incomplete_value_waits():
    stream = JsonRpcStream()
    assert stream.feed(b'{"jsonrpc":"2.0","id":1,') == []
    assert stream.feed(b'"method":"m"') == []
    [(raw, answer)] = stream.feed(b"}")
    assert json.loads(answer)["id"] == 1
