"""The connection token: read once from standard input, compared in constant time."""

import hmac
import re

_TOKEN = re.compile(r"[0-9a-f]{64}")


def parse_token_line(line: bytes) -> str | None:
    """The token from the first input line, or None when the line is not 64 lowercase hex."""
    if line.endswith(b"\n"):
        line = line[:-1]
    try:
        text = line.decode("ascii")
    except UnicodeDecodeError:
        return None
    return text if _TOKEN.fullmatch(text) else None


def token_matches(given: str | bytes | None, expected: str | bytes) -> bool:
    if given is None:
        return False
    if isinstance(given, str):
        given = given.encode("utf-8", "surrogatepass")
    if isinstance(expected, str):
        expected = expected.encode("utf-8")
    return hmac.compare_digest(given, expected)
