"""The ``sdfreader`` command: look into .sdf files and get their data out.

Data goes to standard output or to the files named; messages go to standard
error, one line each, as ``sdfreader: FILE[: table T]: message``; each damage
the reader finds in the file is a warning line there. Exit status: 0 on success,
1 on an error, 2 on bad usage, 3 when damage was found (the output may be
incomplete or hold values read as NULL) unless --allow-damaged is given.
Text written to a terminal has its control characters escaped.
"""

from __future__ import annotations

import argparse
import getpass
import itertools
import json
import os
import re
import sys
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence

from _sdfreader import PAGE_SIZE, PASSWORD_REQUIRED_MESSAGE, LazyLob

from . import _export, _values
from ._database import Database, FileInfo, describe_finding, mode_name, open_probed, probe, select_columns
from ._row_writer import ROW_FORMATS, RowWriter

PROG = "sdfreader"
PASSWORD_ENV = "SDFREADER_PASSWORD"
EXIT_DAMAGED = 3

# C0 and C1 control characters and DEL: a terminal takes them as commands.
_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")
_CONTROL_BUT_LINES = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f]")


def terminal_safe(text: str, keep_lines: bool = False) -> str:
    """``text`` with each control character written as an escape (ESC as \\x1b),
    new lines and tabs kept when ``keep_lines``."""
    pattern = _CONTROL_BUT_LINES if keep_lines else _CONTROL
    return pattern.sub(lambda m: f"\\x{ord(m.group()):02x}", text)

_PASSWORD_HELP = f"""\
passwords:
  An encrypted file needs its password, taken from --password-file PATH (a file
  holding it; "-" reads it from standard input), from --ask-password (asked on
  the terminal without echo) or from the environment variable {PASSWORD_ENV}.
  It is used only for encrypted files and is never printed or written anywhere.
"""


class CommandError(Exception):
    """A failure the command reports in one line; exit status 1."""


@dataclass
class _Context:
    """What an error message names: the file, and the table being read if any;
    and the database opened, whose damage is reported at the end."""

    file: Optional[str] = None
    table: Optional[str] = None
    database: Optional[Database] = None


class _Output:
    """Standard output as UTF-8 whatever the locale says, written as given."""

    def __init__(self) -> None:
        sys.stdout.flush()
        self._buffer = getattr(sys.stdout, "buffer", None)
        try:
            self.terminal = sys.stdout.isatty()
        except (AttributeError, ValueError):
            self.terminal = False

    def write(self, text: str) -> None:
        if self.terminal:
            text = terminal_safe(text, keep_lines=True)
        if self._buffer is None:
            sys.stdout.write(text)
        else:
            self._buffer.write(text.encode("utf-8"))

    def write_bytes(self, data: bytes) -> None:
        if self._buffer is None:
            raise CommandError("standard output does not take bytes")
        self._buffer.write(data)

    def flush(self) -> None:
        (self._buffer or sys.stdout).flush()


# --- arguments -------------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> Any:  # one line, status 2
        self.exit(2, f"{self.prog}: error: {message} (see '{self.prog} --help')\n")


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {text}")
    return value


def _parser() -> _Parser:
    from . import __version__

    parser = _Parser(
        prog=PROG,
        description="Read SQL Server Compact (.sdf) database files: list their tables and "
        "schemas, print rows, export tables to CSV, JSON Lines or SQLite.",
        epilog=_PASSWORD_HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    common = _Parser(add_help=False)
    secret = common.add_mutually_exclusive_group()
    secret.add_argument("--password-file", metavar="PATH", help='read the password from PATH ("-": standard input)')
    secret.add_argument("--ask-password", action="store_true", help="ask for the password on the terminal")
    common.add_argument("--allow-damaged", action="store_true",
                        help="exit 0 even when the file is damaged (damage is still reported)")
    common.add_argument("--max-value-bytes", type=_count, metavar="N",
                        help="read a long value (ntext, image) of more than N bytes as NULL, with a warning")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    def command(name: str, handler: Callable[[argparse.Namespace, _Context], int], summary: str) -> _Parser:
        sub = commands.add_parser(
            name, parents=[common], help=summary, description=summary, epilog=_PASSWORD_HELP,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        sub.add_argument("file", metavar="FILE", help="the .sdf file")
        sub.set_defaults(handler=handler)
        return sub

    sub = command("info", _info, "show encryption mode, size, page count and the tables with their row counts")
    sub.add_argument("--format", choices=("text", "json"), default="text")

    sub = command("tables", _tables, "list the tables, one name per line")
    sub.add_argument("--format", choices=("text", "json"), default="text")

    sub = command("schema", _schema, "show the columns of every table, or of the tables named")
    sub.add_argument("-t", "--table", dest="tables", action="append", metavar="TABLE", help="a table (repeatable)")
    sub.add_argument("--format", choices=("text", "json", "sql"), default="text",
                     help="sql: CREATE TABLE statements for SQLite")

    sub = command("rows", _rows, "print the rows of a table")
    sub.add_argument("table", metavar="TABLE")
    sub.add_argument("-c", "--column", dest="columns", action="append", metavar="COL",
                     help="print this column (repeatable; default: all, in table order)")
    sub.add_argument("--limit", type=_count, metavar="N", help="print at most N rows")
    sub.add_argument("--format", choices=ROW_FORMATS, default="csv")

    sub = command("export", _export_command, "export tables to CSV or JSON Lines files in a folder, or to SQLite")
    sub.add_argument("-o", "--output", required=True, metavar="OUT",
                     help="a folder (csv, jsonl) or a .sqlite/.sqlite3/.db file")
    sub.add_argument("--format", choices=_export.FORMATS,
                     help="default: sqlite for .sqlite/.sqlite3/.db, jsonl for *.jsonl, else csv")
    sub.add_argument("-t", "--table", dest="tables", action="append", metavar="TABLE",
                     help="export this table (repeatable; default: every table)")
    sub.add_argument("--overwrite", action="store_true", help="replace existing output files")
    sub.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")

    sub = command("blob", _blob, "write one long value (ntext, image) or binary/text value to a file")
    sub.add_argument("table", metavar="TABLE")
    sub.add_argument("column", metavar="COLUMN")
    sub.add_argument("--row", type=_count, required=True, metavar="N",
                     help="the row's position in storage order (the order of 'rows'), counting from 0")
    sub.add_argument("-o", "--output", required=True, metavar="PATH", help='the file to write ("-": standard output)')
    sub.add_argument("--raw", action="store_true",
                     help="write a long value's bytes as stored (ntext: UTF-16LE) instead of UTF-8 text")
    sub.add_argument("--overwrite", action="store_true", help="replace PATH if it exists")
    return parser


# --- opening ---------------------------------------------------------------


def _read_password_file(path: str) -> str:
    try:
        if path == "-":
            data = sys.stdin.buffer.read() if hasattr(sys.stdin, "buffer") else sys.stdin.read().encode("utf-8")
        else:
            with open(path, "rb") as f:
                data = f.read()
    except OSError as exc:
        raise CommandError(f"cannot read password file ({exc.strerror}): {path}") from None
    try:
        text = data.decode("utf-8")  # the error's text would show password bytes: not passed on
    except UnicodeDecodeError:
        raise CommandError(f"password file is not UTF-8 text: {path}") from None
    text = text.rstrip("\r\n")
    if not text:
        raise CommandError(f"password file is empty: {path}")
    return text


def _has_terminal() -> bool:
    if os.name == "nt":
        return True
    try:
        os.close(os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY))
        return True
    except OSError:
        return sys.stdin.isatty()


def _password(args: argparse.Namespace) -> Optional[str]:
    if args.password_file:
        return _read_password_file(args.password_file)
    if args.ask_password:
        if not _has_terminal():  # getpass would read standard input with echo and a warning
            raise CommandError(f"{args.file}: --ask-password needs a terminal (use --password-file - for standard input)")
        try:
            entered = getpass.getpass(f"Password for {args.file}: ")
        except EOFError:
            entered = ""
        if not entered:
            raise CommandError(f"{args.file}: no password entered")
        return entered
    return os.environ.get(PASSWORD_ENV) or None


def _probe(path: str) -> FileInfo:
    if os.path.isdir(path):
        raise CommandError(f"{path}: is a directory, not a .sdf file")
    if not os.path.exists(path):
        raise CommandError(f"{path}: no such file")
    return probe(path)


def _open(args: argparse.Namespace, info: Optional[FileInfo] = None, ctx: Optional[_Context] = None) -> Database:
    info = info or _probe(args.file)
    if not info.readable:
        raise CommandError(f"{args.file}: encryption mode {mode_name(info.encryption_mode)} is not supported by this reader")
    password = _password(args) if info.encrypted else None
    if info.encrypted and password is None:
        raise CommandError(
            f"{args.file}: {PASSWORD_REQUIRED_MESSAGE} (use --password-file, --ask-password or {PASSWORD_ENV})"
        )
    db = open_probed(info, password, on_bad_value="none", max_value_bytes=args.max_value_bytes)
    if ctx is not None:
        ctx.database = db
    return db


# --- commands --------------------------------------------------------------


def _info(args: argparse.Namespace, ctx: _Context) -> int:
    info = _probe(args.file)
    report: dict[str, Any] = {
        "file": args.file,
        "size": info.size,
        "page_count": info.page_count,
        "encryption_mode": mode_name(info.encryption_mode),
        "tables": None,
    }
    failure: Optional[BaseException] = None
    if not info.readable:
        report["note"] = f"encryption mode {mode_name(info.encryption_mode)} is not supported by this reader"
    elif info.encrypted and not (args.password_file or args.ask_password or os.environ.get(PASSWORD_ENV)):
        report["note"] = "password-protected: give the password to list the tables"
    else:
        try:
            with _open(args, info, ctx) as db:
                report["tables"] = []
                for table in db.tables():
                    ctx.table = table
                    report["tables"].append({
                        "name": table, "rows": db.count_rows(table), "rows_stored": db.stored_row_count(table),
                    })
                ctx.table = None
        except Exception as exc:  # the header's facts are still worth showing
            failure = exc
            report["tables"] = None
    out = _Output()
    if args.format == "json":
        out.write(json.dumps(report, indent=2, ensure_ascii=False) + "\n")
    else:
        _write_info_text(out, info, report)
    out.flush()
    if failure is not None:
        raise failure
    return 0


def _write_info_text(out: _Output, info: FileInfo, report: dict[str, Any]) -> None:
    pages = f"{info.page_count} page{'s' if info.page_count != 1 else ''}"
    if not info.whole_pages:
        pages += f" and {info.size % PAGE_SIZE} bytes: not a whole number of pages"
    out.write(f"file:        {report['file']}\n")
    out.write(f"size:        {info.size} bytes ({pages})\n")
    out.write(f"encryption:  {report['encryption_mode']}\n")
    tables = report["tables"]
    if tables is None:
        out.write(f"tables:      ({report.get('note', 'not read')})\n")
        return
    out.write(f"tables:      {len(tables)}\n")
    width = max((len(t["name"]) for t in tables), default=0)
    for t in tables:
        line = f"  {t['name'].ljust(width)}  {t['rows']} row{'s' if t['rows'] != 1 else ''}"
        if t["rows_stored"] is not None and t["rows_stored"] != t["rows"]:
            line += f" (the file stores {t['rows_stored']})"
        out.write(line + "\n")


def _tables(args: argparse.Namespace, ctx: _Context) -> int:
    with _open(args, ctx=ctx) as db:
        names = db.tables()
    out = _Output()
    if args.format == "json":
        out.write(json.dumps(names, ensure_ascii=False) + "\n")
    else:  # one name per line: a name's own line breaks are escaped on a terminal
        out.write("".join((terminal_safe(n) if out.terminal else n) + "\n" for n in names))
    out.flush()
    return 0


def _schema(args: argparse.Namespace, ctx: _Context) -> int:
    with _open(args, ctx=ctx) as db:
        names = list(dict.fromkeys(args.tables)) if args.tables else db.tables()
        schemas = [(name, db.schema(name)) for name in names]
    out = _Output()
    if args.format == "json":
        doc = [
            {"table": name, "columns": [
                {"ordinal": c.ordinal, "name": c.name, "type_name": c.type_name, "sql_type": _values.sql_type(c),
                 "declared_size": c.declared_size, "precision": c.precision, "scale": c.scale}
                for c in columns]}
            for name, columns in schemas
        ]
        out.write(json.dumps(doc, indent=2, ensure_ascii=False) + "\n")
    elif args.format == "sql":
        out.write("".join(_values.create_table_sql(name, columns) + "\n\n" for name, columns in schemas).rstrip("\n") + "\n")
    else:
        blocks = []
        for name, columns in schemas:
            width = max((len(c.name) for c in columns), default=0)
            lines = [name] + [f"  {c.ordinal:>3}  {c.name.ljust(width)}  {_values.sql_type(c)}" for c in columns]
            blocks.append("\n".join(lines) + "\n")
        out.write("\n".join(blocks))
    out.flush()
    return 0


def _rows(args: argparse.Namespace, ctx: _Context) -> int:
    with _open(args, ctx=ctx) as db:
        schema = db.schema(args.table)
        ctx.table = args.table
        columns = select_columns(schema, args.columns)
        rows = itertools.islice(db.rows(args.table), args.limit)
        out = _Output()
        writer = RowWriter(out.write, args.format, columns)
        writer.begin()
        for row in rows:
            writer.row(row)
        writer.end()
        out.flush()
    return 0


def _progress(quiet: bool) -> Optional[_export.ProgressFactory]:
    if quiet or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        return None

    def bar(table: str, total: Optional[int]) -> _export.Progress:
        progress: _export.Progress = tqdm(
            total=total, desc=table, unit=" rows", file=sys.stderr, leave=False, dynamic_ncols=True
        )
        return progress

    return bar


def _export_command(args: argparse.Namespace, ctx: _Context) -> int:
    fmt = _export.format_for(args.output, args.format)
    with _open(args, ctx=ctx) as db:
        manifest_path, manifest = _export.export(
            db, args.output, fmt, args.tables, args.overwrite, _progress(args.quiet),
            on_table=lambda table: setattr(ctx, "table", table),
        )
    folder = os.path.dirname(manifest_path)
    for entry in manifest["tables"]:
        written, stored = entry["rows_written"], entry["rows_stored"]
        if stored is not None and stored != written:
            _warn(f"{args.file}: table {entry['table']}: read {written} rows, the file stores {stored}")
        if not args.quiet:
            _warn(f"{entry['table']}: {written} row{'s' if written != 1 else ''} -> "
                  f"{os.path.join(folder, entry['file'])}", prefix=False)
    if not args.quiet:
        _warn(f"manifest: {manifest_path}", prefix=False)
    return 0


def _blob(args: argparse.Namespace, ctx: _Context) -> int:
    if args.output != "-" and os.path.lexists(args.output) and not args.overwrite:
        raise CommandError(f"{args.output}: output exists (add --overwrite to replace it)")
    with _open(args, ctx=ctx) as db:
        schema = db.schema(args.table)
        ctx.table = args.table
        select_columns(schema, [args.column])
        found = 0
        value: Any = None
        for found, row in enumerate(itertools.islice(db.rows(args.table), args.row + 1), start=1):
            value = row[args.column]
        if found <= args.row:
            raise CommandError(f"{args.file}: table {args.table}: no row {args.row} (the table has {found} rows)")
        where = f"{args.file}: table {args.table}: row {args.row}, column {args.column}"
        if value is None:
            raise CommandError(f"{where}: value is NULL")
        if isinstance(value, LazyLob):
            if args.raw:
                data = b"".join(value.read_chunks())
            else:
                content = value.read()
                data = content.encode("utf-8") if isinstance(content, str) else content
        elif isinstance(value, bytes):
            data = value
        elif isinstance(value, str) and not args.raw:
            data = value.encode("utf-8")
        elif isinstance(value, str):
            raise CommandError(f"{where}: --raw applies only to long values (ntext, image)")
        else:
            raise CommandError(f"{where}: not a text or binary value ({type(value).__name__})")
    if args.output == "-":
        out = _Output()
        out.write_bytes(data)
        out.flush()
        return 0
    temp = _export.temp_beside(args.output)
    try:
        with open(temp, "wb") as f:
            f.write(data)
        os.replace(temp, args.output)
    except BaseException:
        os.remove(temp)
        raise
    return 0


# --- entry point -----------------------------------------------------------


def _warn(text: str, prefix: bool = True) -> None:
    print(terminal_safe(f"{PROG}: {text}" if prefix else text), file=sys.stderr)


def _report_damage(ctx: _Context) -> bool:
    """Print each finding once as a warning; whether there was any."""
    if ctx.database is None:
        return False
    try:
        findings = ctx.database.damage()
    except ValueError:  # closed before anything was found
        return False
    for finding in findings:
        _warn(f"{ctx.file}: warning: {describe_finding(finding)}")
    return bool(findings)


def _message(exc: BaseException, ctx: _Context) -> str:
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
    if ctx.table is not None and text != f"no such table: {ctx.table}":
        parts.append(f"table {ctx.table}")
    return ": ".join(parts + [" ".join(text.splitlines())])


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    args = _parser().parse_args(argv)
    ctx = _Context(file=args.file)
    try:
        status = int(args.handler(args, ctx))
        if _report_damage(ctx) and status == 0 and not args.allow_damaged:
            return EXIT_DAMAGED
        return status
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:  # the reader of standard output went away (| head)
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
        except (OSError, ValueError):
            pass
        return 1
    except Exception as exc:
        _report_damage(ctx)
        print(terminal_safe(_message(exc, ctx)), file=sys.stderr)
        return 1
