"""The command line's options and sub-commands."""

from __future__ import annotations

import argparse
from typing import Any, Callable, Optional, Sequence

from .. import _ddl, _docs, _export, _pg_script, _values
from .._row_writer import ROW_FORMATS
from ._exporting import export_command
from ._inspect import info_command, schema_command, tables_command
from ._passwords import PASSWORD_ENV, PASSWORD_SOURCES
from . import _recover
from ._read import blob_command, query_command, rows_command
from ._recover import page_command, pages_command, recover_command
from ._source import Context
from ._terminal import PROG, Output

_PASSWORD_HELP = f"""\
passwords:
  An encrypted file needs its password, taken from --password-file PATH (a file
  holding it; "-" reads it from standard input), from --ask-password (asked on
  the terminal without echo) or from the environment variable {PASSWORD_ENV}.
  It is used only for encrypted files and is never printed or written anywhere.
  With several files, --password-file FILE=PATH (repeatable) gives FILE its own.
"""
_FILE_HELP = 'the .sdf file ("-": standard input; pipes are read into memory)'
_TABLE_HELP = "a table name (found regardless of case when no name matches exactly)"


class Parser(argparse.ArgumentParser):
    """No option may be abbreviated: "--password" must never be taken for another option."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("allow_abbrev", False)
        kwargs.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        super().__init__(*args, **kwargs)

    def error(self, message: str) -> Any:  # one line, status 2; the subcommand's help when there is one
        self.exit(2, f"{self.prog}: error: {message} (see '{self.prog} --help')\n")


class RefusePassword(argparse.Action):
    """--password is refused without its value ever being shown."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: Optional[str] = None) -> None:
        parser.error(f"a password is not taken on the command line, where other users can see it: "
                     f"use {PASSWORD_SOURCES}")


def unrecognized(extra: Sequence[str]) -> str:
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


def whole_number(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {text}")
    return value


def parse_delimiter(text: str) -> str:
    return "\t" if text in ("\\t", "tab") else text


def csv_options(sub: Parser) -> None:
    """The options of how rows are written, shared by rows and export."""
    sub.add_argument("--no-header", action="store_true", help="csv, tsv: no header line")
    sub.add_argument("--delimiter", type=parse_delimiter, default=",", metavar="CHAR",
                     help='csv: the field delimiter, one character ("\\t" or "tab" for a tab; default: ,)')
    sub.add_argument("--null", metavar="TEXT", help='csv, tsv: how NULL is written (default: nothing in CSV, \\N in TSV)')
    sub.add_argument("--blobs", choices=_values.BLOB_MODES, default="base64",
                     help="binary values: base64, hex, skip (leave binary columns out) or files (export only: "
                          "each image value in a file beside the output, the cell holding its relative path); "
                          "base64 cells of large images can exceed the field limit of CSV readers such as "
                          "Python's csv module (default: %(default)s)")


def build_parser() -> Parser:
    from .. import __version__

    parser = Parser(
        prog=PROG,
        description="Read SQL Server Compact (.sdf) database files: list their tables and "
        "schemas, print rows, run SQL over them, export tables to CSV, JSON Lines, Parquet, "
        "SQLite or a PostgreSQL script.",
        epilog=_PASSWORD_HELP,
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    common = Parser(add_help=False)
    secret = common.add_mutually_exclusive_group()
    secret.add_argument("--password-file", metavar="PATH", action="append",
                        help='read the password from PATH ("-": standard input); FILE=PATH reads the password '
                             "of FILE alone, for runs over several files with several passwords (repeatable)")
    secret.add_argument("--ask-password", action="store_true", help="ask for the password on the terminal")
    common.add_argument("--password", nargs="?", action=RefusePassword, help=argparse.SUPPRESS)
    common.add_argument("--allow-damaged", action="store_true",
                        help="exit 0 even when the file is damaged (damage is still reported), and read a file "
                             "whose header looks damaged as its pages say")
    common.add_argument("--max-value-bytes", type=whole_number, metavar="N",
                        help="read a long value (ntext, image) of more than N bytes as NULL, with a warning")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    commands.required = True
    parser.subcommands = commands.choices  # type: ignore[attr-defined]

    def command(name: str, handler: Callable[[argparse.Namespace, Context], int], summary: str,
                many: bool = False) -> Parser:
        sub: Parser = commands.add_parser(name, parents=[common], help=summary, description=summary,
                                           epilog=_PASSWORD_HELP)
        if many:
            sub.add_argument("file", metavar="FILE", nargs="+",
                             help=_FILE_HELP + "; several files are read each on its own, then summed up")
            sub.add_argument("--jobs", type=whole_number, default=1, metavar="N",
                             help="read N of several files at once, in separate processes (default: %(default)s)")
        else:
            sub.add_argument("file", metavar="FILE", help=_FILE_HELP)
        sub.set_defaults(handler=handler)
        return sub

    sub = command("info", info_command, "show encryption mode, size, page count and the tables with their row counts",
                  many=True)
    sub.add_argument("--format", choices=("text", "json", "jsonl"), default="text",
                     help="json: one document, or one array of them for several files; jsonl: one document "
                          "per line (default: %(default)s)")

    sub = command("tables", tables_command, "list the tables, one name per line")
    sub.add_argument("--format", choices=("text", "json"), default="text", help="(default: %(default)s)")
    sub.add_argument("--counts", action="store_true", help="also show each table's row count")

    sub = command("schema", schema_command, "show the columns of every table, or of the tables named")
    sub.add_argument("-t", "--table", dest="tables", action="append", metavar="TABLE",
                     help=_TABLE_HELP + " (repeatable)")
    sub.add_argument("--format", choices=("text", "json", "sql"), default="text",
                     help="sql: CREATE TABLE statements, keys and indexes for --dialect (default: %(default)s)")
    sub.add_argument("--dialect", choices=_ddl.DIALECTS,
                     help="the database the sql format is for (default: sqlite)")

    sub = command("rows", rows_command, "print the rows of a table")
    sub.add_argument("table", metavar="TABLE", help=_TABLE_HELP)
    sub.add_argument("-c", "--column", dest="columns", action="append", metavar="COL",
                     help="print this column (repeatable; default: all, in table order)")
    sub.add_argument("--limit", type=whole_number, metavar="N", help="print at most N rows")
    sub.add_argument("--format", choices=ROW_FORMATS, default="csv",
                     help="table: aligned for a terminal, long values shortened; sql: INSERT statements "
                          "SQLite runs (default: %(default)s)")
    csv_options(sub)

    sub = command("export", export_command,
                  "export tables to CSV, JSON Lines or Parquet files in a folder, to SQLite or to a PostgreSQL "
                  "script", many=True)
    sub.add_argument("-o", "--output", required=True, metavar="OUT",
                     help='a folder (csv, jsonl, parquet), a .sqlite/.sqlite3/.db file, a .sql script, or "-": '
                          "one table (-t) to standard output, without a manifest; with several files a folder, "
                          "holding one folder per file")
    sub.add_argument("--format", choices=_export.FORMATS + (_pg_script.FORMAT,),
                     help="default: what OUT's extension names (.sqlite, .sqlite3, .db: sqlite; .sql: "
                          f"{_pg_script.FORMAT}; .csv: csv; .jsonl, .ndjson: jsonl; .parquet: parquet), csv for a "
                          "name without one; another extension is refused. "
                          f"{_pg_script.FORMAT}: one psql script of schema and data")
    sub.add_argument("-t", "--table", dest="tables", action="append", metavar="TABLE",
                     help="export this table (repeatable; default: every table)")
    sub.add_argument("-c", "--column", dest="columns", action="append", metavar="COL",
                     help="export this column of every table exported (repeatable; default: all)")
    sub.add_argument("--overwrite", action="store_true", help="replace existing output files")
    sub.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    sub.add_argument("--union", action="store_true",
                     help="with --format parquet: one file per table in OUT holding every file's rows, columns "
                          "matched by name, each row's file in the path column")
    sub.add_argument("--path-column", default="source_path", metavar="NAME",
                     help="--union: the name of the column of each row's file (default: %(default)s)")
    csv_options(sub)

    sub = command("query", query_command, "run an SQL query over the file's tables (with DuckDB) and print the result")
    sub.add_argument("sql", metavar="SQL",
                     help='the query; each table is known by its name, quoted when it needs it ("Order Lines")')
    sub.add_argument("--format", choices=ROW_FORMATS, default="csv",
                     help="as for rows; sql: INSERT statements into a table named query (default: %(default)s)")
    csv_options(sub)

    sub = command("blob", blob_command, "write one long value (ntext, image) or binary/text value to a file")
    sub.add_argument("table", metavar="TABLE", help=_TABLE_HELP)
    sub.add_argument("column", metavar="COLUMN", help="a column name (found regardless of case, like TABLE)")
    sub.add_argument("--row", type=whole_number, required=True, metavar="N",
                     help="the row's position in storage order (the order of 'rows'), counting from 0")
    sub.add_argument("-o", "--output", required=True, metavar="PATH", help='the file to write ("-": standard output)')
    sub.add_argument("--raw", action="store_true",
                     help="write a long value's bytes as stored (ntext: UTF-16LE) instead of UTF-8 text")
    sub.add_argument("--overwrite", action="store_true", help="replace PATH if it exists")

    sub = command("recover", recover_command,
                  "list rows that are no longer live (deleted rows, older versions, rows of dropped tables) "
                  "with where each lies, its status and confidence")
    sub.add_argument("-t", "--table", dest="tables", action="append", metavar="TABLE",
                     help="recover rows of this table, live or dropped (repeatable; default: every table)")
    sub.add_argument("--format", choices=_recover.FORMATS, default="table",
                     help="sqlite: one table per source table, a provenance table and the evidence "
                          "(needs -o) (default: %(default)s)")
    sub.add_argument("-o", "--output", metavar="OUT", help='the file to write (default: standard output)')
    sub.add_argument("--all", action="store_true",
                     help="every record found, duplicates of live rows and implausible ones included")
    sub.add_argument("--min-confidence", choices=("plausible", "suspect"), default="suspect",
                     help="the least confidence shown (default: %(default)s)")

    command("pages", pages_command,
            "list every physical page: number, page id, class, owner table, status (live, stale, orphan, "
            "old_map, zero, header) and version")

    sub = command("page", page_command, "show one physical page as decrypted, as a hex dump")
    sub.add_argument("number", type=whole_number, metavar="N", help="the physical page number")
    sub.add_argument("--raw", action="store_true", help="write the page's 4096 bytes as they are")

    sub = commands.add_parser("completion", help="print a shell completion script (bash, zsh or fish)",
                              description="Print a completion script for the shell; for bash: "
                                          "eval \"$(sdfreader completion bash)\"")
    sub.add_argument("shell", choices=_docs.SHELLS, metavar="SHELL", help="bash, zsh or fish")
    sub.set_defaults(handler=completion_command)

    sub = commands.add_parser("manpage", help="print the manual page (roff; view with: sdfreader manpage | man -l -)",
                              description="Print the manual page, made from these options, as roff.")
    sub.set_defaults(handler=manpage_command)
    return parser


def completion_command(args: argparse.Namespace, ctx: Context) -> int:
    out = Output()
    out.write(_docs.completion(build_parser(), args.shell))
    out.flush()
    return 0


def manpage_command(args: argparse.Namespace, ctx: Context) -> int:
    from .. import __version__

    out = Output()
    out.write(_docs.manpage(build_parser(), __version__))
    out.flush()
    return 0
