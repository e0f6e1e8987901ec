"""Running a command: its exit status, damage warned about, errors told in one
line, and SIGTERM/SIGHUP unwound like Ctrl-C so that every clean-up runs."""

from __future__ import annotations

import argparse
import os
import signal
import sys
from typing import Any, Optional, Sequence

from .. import _many, _pg_script
from .._file_info import describe_finding
from ._exporting import output_format
from ._parser import Parser, build_parser, unrecognized
from ._passwords import PASSWORD_ENV, choose_password_files, password_for, read_password_file
from ._source import Context
from ._terminal import PROG, CommandError, OutputFailed, say
from ._union import export_union

EXIT_DAMAGED = 3


def error_message(exc: BaseException, ctx: Context) -> str:
    if isinstance(exc, CommandError):
        return f"{PROG}: {exc}"
    if isinstance(exc, OSError) and exc.filename is not None:
        return f"{PROG}: {exc.filename}: {exc.strerror or exc}"
    if isinstance(exc, UnicodeDecodeError):
        text = f"text in the file is not valid UTF-8 ({exc.reason})"
    elif isinstance(exc, (RuntimeError, ValueError, IndexError, OSError, MemoryError)):
        text = str(exc) or type(exc).__name__
    else:
        text = f"internal error: {type(exc).__name__}: {exc}"
    parts = [PROG]
    if ctx.file:
        parts.append(ctx.file)
        if text.endswith(": " + ctx.file):  # the reader's messages end with the path
            text = text[: -len(ctx.file) - 2]
    if ctx.table is not None and not text.startswith(f"no such table: {ctx.table}"):
        parts.append(f"table {ctx.table}")
    return ": ".join(parts + [" ".join(text.splitlines())])


class Terminated(BaseException):
    """SIGTERM or SIGHUP arrived: unwound like Ctrl-C, so that every clean-up runs."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def terminate(signum: int, frame: Any) -> None:
    raise Terminated(signum)


def report_damage(ctx: Context) -> bool:
    """Print each finding once as a warning; whether there was any."""
    if ctx.database is None:
        return False
    findings = ctx.database.damage()
    for finding in findings:
        say(f"{PROG}: {ctx.file}: warning: {describe_finding(finding)}")
    return bool(findings)


def silence_stdout() -> None:
    """Point standard output at the null device, so that the flush at exit cannot fail again."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (AttributeError, OSError, ValueError):
        pass


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    try:
        parser = build_parser()
        args, extra = parser.parse_known_args(argv)
    except KeyboardInterrupt:  # before any command started: nothing to clean up
        say(f"{PROG}: interrupted")
        return 130
    if extra:  # reported by the subcommand, so that the message points to its help
        subcommands: dict[str, Parser] = parser.subcommands  # type: ignore[attr-defined]
        subcommands[args.command].error(f"unrecognized arguments: {unrecognized(extra)}")
    files = getattr(args, "file", None)
    if isinstance(files, list) and len(files) == 1:
        args.file = files[0]
    if files is not None:
        try:
            choose_password_files(args, files if isinstance(files, list) else [files])
        except CommandError as exc:
            say(f"{PROG}: {exc}")
            return 1
    previous = {}
    for signum in (signal.SIGTERM, getattr(signal, "SIGHUP", None)):
        if signum is not None:
            try:
                previous[signum] = signal.signal(signum, terminate)
            except ValueError:  # not the main thread: the caller's signals stay as they are
                pass
    try:
        if getattr(args, "union", False):
            return run_several(args, args.file if isinstance(args.file, list) else [args.file])
        if isinstance(getattr(args, "file", None), list):
            return run_several(args, args.file)
        return run_one(args)
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def run_one(args: argparse.Namespace) -> int:
    """One file's command: its exit status, with damage warned about and errors told."""
    ctx = Context(file=getattr(args, "file", None))
    try:
        status = int(args.handler(args, ctx))
        if report_damage(ctx) and status == 0 and not args.allow_damaged:
            return EXIT_DAMAGED
        return status
    except KeyboardInterrupt:
        say(f"{PROG}: interrupted")
        return 130
    except Terminated as exc:
        say(f"{PROG}: terminated")
        return 128 + exc.signum
    except BrokenPipeError:  # the reader of standard output went away (| head)
        silence_stdout()
        return 1
    except OutputFailed as exc:
        say(error_message(exc, ctx))
        silence_stdout()
        return 1
    except Exception as exc:
        report_damage(ctx)
        say(error_message(exc, ctx))
        return 1


def run_several(args: argparse.Namespace, files: list[str]) -> int:
    """info or export over several files (see _many)."""
    try:
        if "-" in files:
            raise CommandError("-: standard input cannot be one of several files")
        if args.command == "export":
            if args.output == "-":
                raise CommandError("-o -: several files cannot be written to standard output")
            if output_format(args) in ("sqlite", _pg_script.FORMAT):
                raise CommandError(f"{args.output}: several files export to a folder (csv, jsonl or parquet)")
        password: Any = None
        if args.password_file or args.ask_password:  # asked once, for every file that needs one
            password = password_for(argparse.Namespace(**dict(vars(args), file=files[0], password_files={})))
        if args.password_files:  # each file named with FILE=PATH has its own
            common = password or os.environ.get(PASSWORD_ENV) or None
            password = {f: read_password_file(args.password_files[f]) if f in args.password_files else common
                        for f in files}
        if getattr(args, "union", False):  # the environment's password too, which run_each leaves to each file
            return export_union(args, files, password or os.environ.get(PASSWORD_ENV) or None)
    except CommandError as exc:
        say(f"{PROG}: {exc}")
        return 1
    except OSError as exc:
        say(error_message(exc, Context()))
        return 1
    return _many.run_each(run_one, args, files, password, lambda text: say(f"{PROG}: {text}"))
