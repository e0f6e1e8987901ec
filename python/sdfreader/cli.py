"""The ``sdfreader`` command: look into .sdf files and get their data out.

Data goes to standard output or to the files named; messages go to standard
error, one line each, as ``sdfreader: FILE[: table T]: message`` (or naming the
output when writing it failed). FILE "-" is standard input; standard input, pipes
and other files that cannot be read at random are read into memory first. Exit
status: 0 on success, 1 on an error, 2 on bad usage, 3 when damage was found in
the file (the output may be incomplete or hold values read as NULL) unless
--allow-damaged is given, 130 when interrupted and 143 when terminated (an export
then removes everything it created). Each damage found is one warning line on
standard error. Text written to a terminal has its control characters escaped.
"""

from __future__ import annotations

import argparse
import getpass
import json
import os
import re
import signal
import stat
import sys
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Iterator, Optional, Sequence, cast

from _sdfreader import PAGE_SIZE, PASSWORD_REQUIRED_MESSAGE, ColumnSchema, LazyLob

from . import _arrow, _ddl, _docs, _export, _many, _pg_script, _values
from ._database import (
    Database,
    DamagedHeaderError,
    FileInfo,
    describe_finding,
    mode_name,
    open_probed,
    probe,
    probe_bytes,
    select_columns,
)
from ._row_writer import ROW_FORMATS, RowWriter, WriterOptions

PROG = "sdfreader"
PASSWORD_ENV = "SDFREADER_PASSWORD"
EXIT_DAMAGED = 3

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

_PASSWORD_HELP = f"""\
passwords:
  An encrypted file needs its password, taken from --password-file PATH (a file
  holding it; "-" reads it from standard input), from --ask-password (asked on
  the terminal without echo) or from the environment variable {PASSWORD_ENV}.
  It is used only for encrypted files and is never printed or written anywhere.
"""
_PASSWORD_SOURCES = f"--password-file PATH, --password-file - (standard input), --ask-password or {PASSWORD_ENV}"
_FILE_HELP = 'the .sdf file ("-": standard input; pipes are read into memory)'
_TABLE_HELP = "a table name (found regardless of case when no name matches exactly)"


class CommandError(Exception):
    """A failure the command reports in one line; exit status 1."""


@dataclass
class _Context:
    """What an error message names: the file, and the table being read if any;
    and the database opened, whose damage is reported at the end."""

    file: Optional[str] = None
    table: Optional[str] = None
    database: Optional[Database] = None


class _OutputFailed(CommandError):
    """Standard output could not be written (closed, disk full); not a broken pipe."""


class _Output:
    """Standard output as UTF-8 whatever the locale says, written as given.

    A failure to write names standard output, not the file being read.
    """

    def __init__(self) -> None:
        if sys.stdout is None:  # started with standard output closed (>&-)
            raise _OutputFailed("cannot write to standard output: it is closed")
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
            raise _OutputFailed(f"cannot write to standard output: {exc.strerror or exc}") from None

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


# --- arguments -------------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    """No option may be abbreviated: "--password" must never be taken for another option."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("allow_abbrev", False)
        kwargs.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        super().__init__(*args, **kwargs)

    def error(self, message: str) -> Any:  # one line, status 2; the subcommand's help when there is one
        self.exit(2, f"{self.prog}: error: {message} (see '{self.prog} --help')\n")


class _RefusePassword(argparse.Action):
    """--password is refused without its value ever being shown."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: Optional[str] = None) -> None:
        parser.error(f"a password is not taken on the command line, where other users can see it: "
                     f"use {_PASSWORD_SOURCES}")


def _unrecognized(extra: Sequence[str]) -> str:
    """The arguments no option took, without the value that follows an unknown
    option (it may be a secret: "--pasword SECRET")."""
    shown, hidden, after_option = [], 0, False
    for arg in extra:
        if arg.startswith("-") and arg != "-":
            shown.append(arg.split("=", 1)[0] + ("=..." if "=" in arg else ""))
            after_option = True
        elif after_option:
            hidden += 1
            after_option = False
        else:
            shown.append(arg)
    return " ".join(shown) + (f" (and {hidden} value{'s' if hidden != 1 else ''} not shown)" if hidden else "")


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {text}")
    return value


def _delimiter(text: str) -> str:
    return "\t" if text in ("\\t", "tab") else text


def _take(rows: Iterable[Any], limit: Optional[int]) -> Iterator[Any]:
    """The first ``limit`` rows (all when None); any size of limit works."""
    if limit is None:
        yield from rows
        return
    if limit == 0:
        return
    for n, row in enumerate(rows, start=1):
        yield row
        if n >= limit:
            return


def _csv_options(sub: _Parser) -> None:
    """The options of how rows are written, shared by rows and export."""
    sub.add_argument("--no-header", action="store_true", help="csv, tsv: no header line")
    sub.add_argument("--delimiter", type=_delimiter, default=",", metavar="CHAR",
                     help='csv: the field delimiter, one character ("\\t" or "tab" for a tab; default: ,)')
    sub.add_argument("--null", metavar="TEXT", help='csv, tsv: how NULL is written (default: nothing in CSV, \\N in TSV)')
    sub.add_argument("--blobs", choices=_values.BLOB_MODES, default="base64",
                     help="binary values: base64, hex, skip (leave binary columns out) or files (export only: "
                          "each image value in a file beside the output, the cell holding its relative path); "
                          "base64 cells of large images can exceed the field limit of CSV readers such as "
                          "Python's csv module (default: %(default)s)")


def _writer_options(args: argparse.Namespace, table: str = "") -> WriterOptions:
    return WriterOptions(header=not args.no_header, delimiter=args.delimiter, null=args.null, blobs=args.blobs,
                         table=table)


def _parser() -> _Parser:
    from . import __version__

    parser = _Parser(
        prog=PROG,
        description="Read SQL Server Compact (.sdf) database files: list their tables and "
        "schemas, print rows, export tables to CSV, JSON Lines or SQLite.",
        epilog=_PASSWORD_HELP,
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    common = _Parser(add_help=False)
    secret = common.add_mutually_exclusive_group()
    secret.add_argument("--password-file", metavar="PATH", help='read the password from PATH ("-": standard input)')
    secret.add_argument("--ask-password", action="store_true", help="ask for the password on the terminal")
    common.add_argument("--password", nargs="?", action=_RefusePassword, help=argparse.SUPPRESS)
    common.add_argument("--allow-damaged", action="store_true",
                        help="exit 0 even when the file is damaged (damage is still reported)")
    common.add_argument("--max-value-bytes", type=_count, metavar="N",
                        help="read a long value (ntext, image) of more than N bytes as NULL, with a warning")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    parser.subcommands = commands.choices  # type: ignore[attr-defined]

    def command(name: str, handler: Callable[[argparse.Namespace, _Context], int], summary: str,
                many: bool = False) -> _Parser:
        sub: _Parser = commands.add_parser(name, parents=[common], help=summary, description=summary,
                                           epilog=_PASSWORD_HELP)
        if many:
            sub.add_argument("file", metavar="FILE", nargs="+",
                             help=_FILE_HELP + "; several files are read each on its own, then summed up")
            sub.add_argument("--jobs", type=_count, default=1, metavar="N",
                             help="read N of several files at once, in separate processes (default: %(default)s)")
        else:
            sub.add_argument("file", metavar="FILE", help=_FILE_HELP)
        sub.set_defaults(handler=handler)
        return sub

    sub = command("info", _info, "show encryption mode, size, page count and the tables with their row counts",
                  many=True)
    sub.add_argument("--format", choices=("text", "json"), default="text", help="(default: %(default)s)")

    sub = command("tables", _tables, "list the tables, one name per line")
    sub.add_argument("--format", choices=("text", "json"), default="text", help="(default: %(default)s)")
    sub.add_argument("--counts", action="store_true", help="also show each table's row count")

    sub = command("schema", _schema, "show the columns of every table, or of the tables named")
    sub.add_argument("-t", "--table", dest="tables", action="append", metavar="TABLE",
                     help=_TABLE_HELP + " (repeatable)")
    sub.add_argument("--format", choices=("text", "json", "sql"), default="text",
                     help="sql: CREATE TABLE statements, keys and indexes for --dialect (default: %(default)s)")
    sub.add_argument("--dialect", choices=_ddl.DIALECTS,
                     help="the database the sql format is for (default: sqlite)")

    sub = command("rows", _rows, "print the rows of a table")
    sub.add_argument("table", metavar="TABLE", help=_TABLE_HELP)
    sub.add_argument("-c", "--column", dest="columns", action="append", metavar="COL",
                     help="print this column (repeatable; default: all, in table order)")
    sub.add_argument("--limit", type=_count, metavar="N", help="print at most N rows")
    sub.add_argument("--format", choices=ROW_FORMATS, default="csv",
                     help="table: aligned for a terminal, long values shortened; sql: INSERT statements "
                          "SQLite runs (default: %(default)s)")
    _csv_options(sub)

    sub = command("export", _export_command,
                  "export tables to CSV, JSON Lines or Parquet files in a folder, or to SQLite", many=True)
    sub.add_argument("-o", "--output", required=True, metavar="OUT",
                     help='a folder (csv, jsonl, parquet), a .sqlite/.sqlite3/.db file, or "-": one table (-t) '
                          "to standard output, without a manifest; with several files a folder, holding "
                          "one folder per file")
    sub.add_argument("--format", choices=_export.FORMATS + (_pg_script.FORMAT,),
                     help="default: sqlite for .sqlite/.sqlite3/.db, jsonl for *.jsonl, else csv; "
                          f"{_pg_script.FORMAT}: one psql script of schema and data")
    sub.add_argument("-t", "--table", dest="tables", action="append", metavar="TABLE",
                     help="export this table (repeatable; default: every table)")
    sub.add_argument("-c", "--column", dest="columns", action="append", metavar="COL",
                     help="export this column of every table exported (repeatable; default: all)")
    sub.add_argument("--overwrite", action="store_true", help="replace existing output files")
    sub.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    _csv_options(sub)

    sub = command("query", _query, "run an SQL query over the file's tables (with DuckDB) and print the result")
    sub.add_argument("sql", metavar="SQL",
                     help='the query; each table is known by its name, quoted when it needs it ("Order Lines")')
    sub.add_argument("--format", choices=ROW_FORMATS, default="csv",
                     help="as for rows; sql: INSERT statements into a table named query (default: %(default)s)")
    _csv_options(sub)

    sub = command("blob", _blob, "write one long value (ntext, image) or binary/text value to a file")
    sub.add_argument("table", metavar="TABLE", help=_TABLE_HELP)
    sub.add_argument("column", metavar="COLUMN", help="a column name (found regardless of case, like TABLE)")
    sub.add_argument("--row", type=_count, required=True, metavar="N",
                     help="the row's position in storage order (the order of 'rows'), counting from 0")
    sub.add_argument("-o", "--output", required=True, metavar="PATH", help='the file to write ("-": standard output)')
    sub.add_argument("--raw", action="store_true",
                     help="write a long value's bytes as stored (ntext: UTF-16LE) instead of UTF-8 text")
    sub.add_argument("--overwrite", action="store_true", help="replace PATH if it exists")

    sub = commands.add_parser("completion", help="print a shell completion script (bash, zsh or fish)",
                              description="Print a completion script for the shell; for bash: "
                                          "eval \"$(sdfreader completion bash)\"")
    sub.add_argument("shell", choices=_docs.SHELLS, metavar="SHELL", help="bash, zsh or fish")
    sub.set_defaults(handler=_completion)

    sub = commands.add_parser("manpage", help="print the manual page (roff; view with: sdfreader manpage | man -l -)",
                              description="Print the manual page, made from these options, as roff.")
    sub.set_defaults(handler=_manpage)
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
    given: Optional[str] = getattr(args, "password_value", None)  # read once for several files
    if given:
        return given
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


@dataclass
class _Source:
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


def _probe(args: argparse.Namespace) -> _Source:
    cached: Optional[_Source] = getattr(args, "source", None)
    if cached is not None:  # standard input can be read once only
        return cached
    path = args.file
    if path == "-" or _is_stream(path):
        if path == "-" and args.password_file == "-":
            raise CommandError("standard input cannot hold both the file and the password (use another password source)")
        data = _read_stream(path)
        args.source = _Source(probe_bytes(data, path), data)
    elif os.path.isdir(path):
        raise CommandError(f"{path}: is a directory, not a .sdf file")
    elif not os.path.exists(path):
        raise CommandError(f"{path}: no such file")
    else:
        args.source = _Source(probe(path))
    return args.source


def _open(args: argparse.Namespace, ctx: Optional[_Context] = None) -> Database:
    source = _probe(args)
    info = source.info
    if not info.readable:
        raise CommandError(f"{args.file}: encryption mode {mode_name(info.encryption_mode)} is not supported by this reader")
    password = _password(args) if info.encrypted else None
    try:
        db = open_probed(info, password, source.data, on_bad_value="none", max_value_bytes=args.max_value_bytes,
                         allow_damaged=args.allow_damaged)
    except DamagedHeaderError as exc:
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


# --- commands --------------------------------------------------------------


def _info(args: argparse.Namespace, ctx: _Context) -> int:
    info = _probe(args).info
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
            with _open(args, ctx) as db:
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
    out = _Output()
    with _open(args, ctx) as db:
        names = db.tables()
        if not args.counts:
            # One name per line: on a terminal a name's own line breaks are escaped too.
            out.write(json.dumps(names, ensure_ascii=False) + "\n" if args.format == "json"
                      else "".join((terminal_safe(n) if out.terminal else n) + "\n" for n in names))
            out.flush()
            return 0
        counts = []
        for name in names:
            ctx.table = name
            counts.append(db.count_rows(name))
        ctx.table = None
    if args.format == "json":
        out.write(json.dumps([{"name": n, "rows": c} for n, c in zip(names, counts)], ensure_ascii=False) + "\n")
    else:
        width = max((len(n) for n in names), default=0)
        out.write("".join(f"{n.ljust(width)}  {c}\n" for n, c in zip(names, counts)))
    out.flush()
    return 0


def _schema(args: argparse.Namespace, ctx: _Context) -> int:
    if args.dialect is not None and args.format != "sql":
        raise CommandError("--dialect applies to --format sql")
    with _open(args, ctx) as db:
        shapes = _ddl.describe(db, args.tables)
    out = _Output()
    if args.format == "json":
        out.write(json.dumps(_ddl.schema_document(shapes), indent=2, ensure_ascii=False) + "\n")
    elif args.format == "sql":
        out.write(_ddl.schema_sql(shapes, args.dialect or "sqlite"))
    else:
        out.write(_ddl.schema_text(shapes))
    out.flush()
    return 0


def _rows(args: argparse.Namespace, ctx: _Context) -> int:
    with _open(args, ctx) as db:
        table = db.table_name(args.table)
        ctx.table = table
        _write_rows(db, table, args.columns, args.format, _writer_options(args, table), args.limit)
    return 0


def _write_rows(db: Database, table: str, columns: Optional[Sequence[str]], fmt: str, options: WriterOptions,
                limit: Optional[int] = None) -> None:
    """Rows of one table to standard output (rows, and export -o -)."""
    chosen = select_columns(db.schema(table), columns)
    out = _Output()
    writer = RowWriter(out.write, fmt, chosen, options)
    writer.begin()
    for row in _take(db.rows(table), limit):
        writer.row(row)
    writer.end()
    out.flush()


def _query(args: argparse.Namespace, ctx: _Context) -> int:
    with _open(args, ctx) as db:
        try:
            result = db.query(args.sql)
        except ImportError as exc:
            raise CommandError(str(exc)) from None
        except _arrow.QueryError as exc:
            raise CommandError(f"{args.file}: query failed: {exc}") from None
    if result is None:  # a statement without a result
        return 0
    result = _arrow.distinct_names(result)
    out = _Output()
    columns = cast(list[ColumnSchema], _arrow.result_columns(result.schema))  # has every field the writers read
    writer = RowWriter(out.write, args.format, columns, _writer_options(args, "query"))
    writer.begin()
    for row in _arrow.result_rows(result):
        writer.row(row)
    writer.end()
    out.flush()
    return 0


def _progress(quiet: bool) -> Optional[_export.ProgressFactory]:
    if quiet or sys.stderr is None or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        return None

    def bar(what: str, total: Optional[int]) -> _export.Progress:
        progress: _export.Progress = tqdm(
            total=total, desc=what, unit=" rows", file=sys.stderr, leave=False, dynamic_ncols=True
        )
        return progress

    return bar


def _export_command(args: argparse.Namespace, ctx: _Context) -> int:
    if args.format == _pg_script.FORMAT:
        return _export_postgresql(args, ctx)
    if args.output == "-":
        return _export_to_stdout(args, ctx)
    fmt = _export.format_for(args.output, args.format)
    with _open(args, ctx) as db:
        manifest_path, manifest = _export.export(
            db, args.output, fmt, args.tables, args.overwrite, _progress(args.quiet),
            on_table=lambda table: setattr(ctx, "table", table), columns=args.columns,
            options=_writer_options(args),
        )
    folder = os.path.dirname(manifest_path)
    for entry in manifest["tables"]:
        written, stored = entry["rows_written"], entry["rows_stored"]
        if stored is not None and stored != written:
            _say(f"{PROG}: {args.file}: table {entry['table']}: read {written} rows, the file stores {stored}")
        if not args.quiet:
            _say(f"{entry['table']}: {written} row{'s' if written != 1 else ''} -> {os.path.join(folder, entry['file'])}")
    if not args.quiet:
        _say(f"manifest: {manifest_path}")
    return 0


def _export_postgresql(args: argparse.Namespace, ctx: _Context) -> int:
    if args.columns or _writer_options(args) != WriterOptions():
        raise CommandError(f"-c, --no-header, --delimiter, --null and --blobs do not apply to {_pg_script.FORMAT}")
    on_table = lambda table: setattr(ctx, "table", table)  # noqa: E731
    on_note = lambda note: _say(f"{PROG}: {args.file}: {note}")  # noqa: E731
    with _open(args, ctx) as db:
        if args.output == "-":
            out = _Output()
            _pg_script.write_postgresql_script(db, out.write, args.tables, on_table, on_note)
            out.flush()
            return 0
        counts = _pg_script.export_postgresql(db, args.output, args.tables, args.overwrite, on_table, on_note)
    if not args.quiet:
        for table, written in counts:
            _say(f"{table}: {written} row{'s' if written != 1 else ''} -> {args.output}")
    return 0


def _export_to_stdout(args: argparse.Namespace, ctx: _Context) -> int:
    fmt = args.format or "csv"
    if fmt == "sqlite":
        raise CommandError("-o -: a SQLite database cannot be written to standard output (name a .sqlite file)")
    if args.blobs == "files":
        raise CommandError("-o -: --blobs files needs an output folder")
    with _open(args, ctx) as db:
        tables = list(dict.fromkeys(db.table_name(t) for t in args.tables)) if args.tables else db.tables()
        if len(tables) != 1:
            raise CommandError(f"-o - writes one table to standard output: name it with -t (the file has "
                               f"{len(db.tables())} tables)")
        ctx.table = tables[0]
        _write_rows(db, tables[0], args.columns, fmt, _writer_options(args, tables[0]))
    return 0


def _blob(args: argparse.Namespace, ctx: _Context) -> int:
    if args.output != "-" and os.path.lexists(args.output) and not args.overwrite:
        raise CommandError(f"{args.output}: output exists (add --overwrite to replace it)")
    with _open(args, ctx) as db:
        table = db.table_name(args.table)
        ctx.table = table
        column = select_columns(db.schema(table), [args.column])[0].name
        found = 0
        value: Any = None
        for found, row in enumerate(_take(db.rows(table), args.row + 1), start=1):
            value = row[column]
        if found <= args.row:
            raise CommandError(f"{args.file}: table {table}: no row {args.row} (the table has {found} rows)")
        where = f"{args.file}: table {table}: row {args.row}, column {column}"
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
    temps: dict[str, str] = {}
    try:
        temp = _export.temp_beside(args.output, temps)
        with _export.output_errors(args.output):
            with open(temp, "wb") as f:
                f.write(data)
            os.replace(temp, args.output)
        temps.clear()
    finally:
        _export.remove_temps(temps)
    return 0


def _completion(args: argparse.Namespace, ctx: _Context) -> int:
    out = _Output()
    out.write(_docs.completion(_parser(), args.shell))
    out.flush()
    return 0


def _manpage(args: argparse.Namespace, ctx: _Context) -> int:
    from . import __version__

    out = _Output()
    out.write(_docs.manpage(_parser(), __version__))
    out.flush()
    return 0


# --- entry point -----------------------------------------------------------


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
    if ctx.table is not None and not text.startswith(f"no such table: {ctx.table}"):
        parts.append(f"table {ctx.table}")
    return ": ".join(parts + [" ".join(text.splitlines())])


class _Terminated(BaseException):
    """SIGTERM or SIGHUP arrived: unwound like Ctrl-C, so that every clean-up runs."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _terminate(signum: int, frame: Any) -> None:
    raise _Terminated(signum)


def _say(text: str) -> None:
    """A line on standard error, unless it is closed; control characters escaped,
    since names in it come from the file."""
    if sys.stderr is not None:
        print(terminal_safe(text), file=sys.stderr)


def _report_damage(ctx: _Context) -> bool:
    """Print each finding once as a warning; whether there was any."""
    if ctx.database is None:
        return False
    findings = ctx.database.damage()
    for finding in findings:
        _say(f"{PROG}: {ctx.file}: warning: {describe_finding(finding)}")
    return bool(findings)


def _silence_stdout() -> None:
    """Point standard output at the null device, so that the flush at exit cannot fail again."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (AttributeError, OSError, ValueError):
        pass


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    parser = _parser()
    args, extra = parser.parse_known_args(argv)
    if extra:  # reported by the subcommand, so that the message points to its help
        subcommands: dict[str, _Parser] = parser.subcommands  # type: ignore[attr-defined]
        subcommands[args.command].error(f"unrecognized arguments: {_unrecognized(extra)}")
    files = getattr(args, "file", None)
    if isinstance(files, list) and len(files) == 1:
        args.file = files[0]
    previous = {}
    for signum in (signal.SIGTERM, getattr(signal, "SIGHUP", None)):
        if signum is not None:
            try:
                previous[signum] = signal.signal(signum, _terminate)
            except ValueError:  # not the main thread: the caller's signals stay as they are
                pass
    try:
        if isinstance(getattr(args, "file", None), list):
            return _run_several(args, args.file)
        return _run(args)
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def _run(args: argparse.Namespace) -> int:
    """One file's command: its exit status, with damage warned about and errors told."""
    ctx = _Context(file=getattr(args, "file", None))
    try:
        status = int(args.handler(args, ctx))
        if _report_damage(ctx) and status == 0 and not args.allow_damaged:
            return EXIT_DAMAGED
        return status
    except KeyboardInterrupt:
        _say(f"{PROG}: interrupted")
        return 130
    except _Terminated as exc:
        _say(f"{PROG}: terminated")
        return 128 + exc.signum
    except BrokenPipeError:  # the reader of standard output went away (| head)
        _silence_stdout()
        return 1
    except _OutputFailed as exc:
        _say(_message(exc, ctx))
        _silence_stdout()
        return 1
    except Exception as exc:
        _report_damage(ctx)
        _say(_message(exc, ctx))
        return 1


def _run_several(args: argparse.Namespace, files: list[str]) -> int:
    """info or export over several files (see _many)."""
    try:
        if "-" in files:
            raise CommandError("-: standard input cannot be one of several files")
        if args.command == "export":
            if args.output == "-":
                raise CommandError("-o -: several files cannot be written to standard output")
            if _export.format_for(args.output, args.format) in ("sqlite", _pg_script.FORMAT):
                raise CommandError(f"{args.output}: several files export to a folder (csv, jsonl or parquet)")
        password = None
        if args.password_file or args.ask_password:  # asked once, for every file that needs one
            password = _password(argparse.Namespace(**dict(vars(args), file=files[0])))
    except CommandError as exc:
        _say(f"{PROG}: {exc}")
        return 1
    return _many.run_each(_run, args, files, password, lambda text: _say(f"{PROG}: {text}"))
