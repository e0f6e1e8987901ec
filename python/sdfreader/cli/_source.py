"""Opening the file a command names: standard input and pipes are read into
memory once, since they cannot be read twice or at random; the header is probed
before the password is asked for."""

from __future__ import annotations

import argparse
import os
import stat
import sys
from dataclasses import dataclass
from typing import Optional

from _sdfreader import PASSWORD_REQUIRED_MESSAGE

from .._database import Database, open_probed, probe, probe_bytes
from .._file_info import DamagedHeaderError, FileInfo, mode_name
from ._passwords import PASSWORD_ENV, password_for
from ._terminal import CommandError


@dataclass
class Context:
    """What an error message names: the file, and the table being read if any;
    and the database opened, whose damage is reported at the end."""

    file: Optional[str] = None
    table: Optional[str] = None
    database: Optional[Database] = None


@dataclass
class Source:
    """The file to read, probed once: its header's facts, and its bytes when it
    had to be read into memory (standard input, a pipe, a FIFO)."""

    info: FileInfo
    data: Optional[bytes] = None


def _read_stream(path: str) -> bytes:
    if path == "-":
        if sys.stdin is None or not hasattr(sys.stdin, "buffer"):
            raise CommandError("-: standard input is closed")
        return sys.stdin.buffer.read()
    with open(path, "rb") as f:
        return f.read()


def _is_stream(path: str) -> bool:
    """Whether the path is a pipe or socket (also /dev/stdin and <(...) on a pipe): read only once, in order."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)


def probe_source(args: argparse.Namespace) -> Source:
    cached: Optional[Source] = getattr(args, "source", None)
    if cached is not None:  # standard input can be read once only
        return cached
    path = args.file
    if path == "-" or _is_stream(path):
        if path == "-" and args.password_file == "-":
            raise CommandError("standard input cannot hold both the file and the password (use another password source)")
        data = _read_stream(path)
        args.source = Source(probe_bytes(data, path), data)
    elif os.path.isdir(path):
        raise CommandError(f"{path}: is a directory, not a .sdf file")
    elif not os.path.exists(path):
        raise CommandError(f"{path}: no such file")
    else:
        args.source = Source(probe(path))
    return args.source


def open_database(args: argparse.Namespace, ctx: Optional[Context] = None) -> Database:
    source = probe_source(args)
    info = source.info
    if not info.readable:
        raise CommandError(f"{args.file}: encryption mode {mode_name(info.encryption_mode)} is not supported by this reader")
    password = password_for(args) if info.encrypted else None
    try:
        db = open_probed(info, password, source.data, on_bad_value="none", max_value_bytes=args.max_value_bytes,
                         allow_damaged=args.allow_damaged)
    except DamagedHeaderError as exc:  # said here as a command line says it
        refusal = PASSWORD_REQUIRED_MESSAGE if password is None else str(exc.__cause__)
        raise CommandError(f"{args.file}: {refusal}, but the header looks damaged: the file's pages read as "
                           f"encryption mode {mode_name(exc.readable_as)} (--allow-damaged reads them so)") from None
    except RuntimeError as exc:
        if password is None and str(exc) == PASSWORD_REQUIRED_MESSAGE:
            raise CommandError(
                f"{args.file}: {PASSWORD_REQUIRED_MESSAGE} (use --password-file, --ask-password or {PASSWORD_ENV})"
            ) from None
        raise
    if ctx is not None:
        ctx.database = db
    return db
