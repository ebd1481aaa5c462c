"""Step lines for people: on standard error (standard output belongs to the shell), and a
short history the page shows. Secrets never reach this module."""

import collections
import sys
import time


class Reporter:
    def __init__(self, stream=None, keep: int = 200):
        self._stream = stream if stream is not None else sys.stderr
        self.history: collections.deque[str] = collections.deque(maxlen=keep)
        self._listeners = []

    def subscribe(self, callback):
        self._listeners.append(callback)

    def unsubscribe(self, callback):
        if callback in self._listeners:
            self._listeners.remove(callback)

    def step(self, text: str) -> None:
        line = f"{time.strftime('%H:%M:%S')} {text}"
        self.history.append(line)
        try:
            print(f"devhost: {text}", file=self._stream, flush=True)
        except (BrokenPipeError, ValueError):
            pass  # nobody reads our stderr any more; the page still gets the line
        for callback in list(self._listeners):
            callback(line)


def shorten(data: bytes, limit: int = 400) -> str:
    text = data.decode("utf-8", "replace").rstrip("\r\n")
    return text if len(text) <= limit else text[:limit] + f"… ({len(data)} bytes)"
