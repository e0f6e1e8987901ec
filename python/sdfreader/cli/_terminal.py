"""What the command writes: standard output as UTF-8, lines on standard error,
and text from the file made safe to show on a terminal."""

from __future__ import annotations

import re
import sys
from typing import Callable

PROG = "sdfreader"


# C0 and C1 control characters and DEL: a terminal takes them as commands. The
# bidirectional embeddings, overrides and isolates reorder what follows them on
# the line, so a name could show as another: they are escaped too.
_BIDI = "\u202a-\u202e\u2066-\u2069"
_CONTROL = re.compile(f"[\x00-\x1f\x7f-\x9f{_BIDI}]")
_CONTROL_BUT_LINES = re.compile(f"[\x00-\x08\x0b-\x1f\x7f-\x9f{_BIDI}]")


def _escape(char: str) -> str:
    code = ord(char)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def terminal_safe(text: str, keep_lines: bool = False) -> str:
    """``text`` with each control character written as an escape (ESC as \\x1b,
    U+202E as \\u202e), new lines and tabs kept when ``keep_lines``."""
    pattern = _CONTROL_BUT_LINES if keep_lines else _CONTROL
    return pattern.sub(lambda m: _escape(m.group()), text)


class CommandError(Exception):
    """A failure the command reports in one line; exit status 1."""


class OutputFailed(CommandError):
    """Standard output could not be written (closed, disk full); not a broken pipe."""


class Output:
    """Standard output as UTF-8 whatever the locale says, written as given.

    A failure to write names standard output, not the file being read.
    """

    def __init__(self) -> None:
        if sys.stdout is None:  # started with standard output closed (>&-)
            raise OutputFailed("cannot write to standard output: it is closed")
        self._stream = sys.stdout
        self._buffer = getattr(sys.stdout, "buffer", None)
        try:
            self.terminal = sys.stdout.isatty()
        except (AttributeError, ValueError):
            self.terminal = False
        self._guard(self._stream.flush)

    def _guard(self, step: Callable[[], object]) -> None:
        try:
            step()
        except BrokenPipeError:
            raise
        except OSError as exc:
            raise OutputFailed(f"cannot write to standard output: {exc.strerror or exc}") from None

    def write(self, text: str) -> None:
        if self.terminal:
            text = terminal_safe(text, keep_lines=True)
        buffer = self._buffer
        if buffer is None:
            self._guard(lambda: self._stream.write(text))
        else:
            data = text.encode("utf-8")
            self._guard(lambda: buffer.write(data))

    def write_bytes(self, data: bytes) -> None:
        buffer = self._buffer
        if buffer is None:
            raise CommandError("standard output does not take bytes")
        self._guard(lambda: buffer.write(data))

    def flush(self) -> None:
        self._guard((self._buffer or self._stream).flush)


def say(text: str) -> None:
    """A line on standard error, unless it is closed; control characters escaped,
    since names in it come from the file."""
    if sys.stderr is not None:
        print(terminal_safe(text), file=sys.stderr)
