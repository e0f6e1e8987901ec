"""The export command: a folder of files, a SQLite database, a psql script, or
one table to standard output."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Optional

from .. import _export, _pg_script
from .._row_writer import WriterOptions
from ._read import write_rows, writer_options
from ._source import Context, open_database
from ._terminal import PROG, CommandError, Output, say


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


def output_format(args: argparse.Namespace) -> str:
    """The format of the export's output, as given or as its name's extension says."""
    if args.output == "-":
        return str(args.format or "csv")
    try:
        return _export.format_for(args.output, args.format)
    except ValueError as exc:
        raise CommandError(str(exc)) from None


def export_command(args: argparse.Namespace, ctx: Context) -> int:
    fmt = output_format(args)
    if fmt == _pg_script.FORMAT:
        return _export_postgresql(args, ctx)
    if args.output == "-":
        return _export_to_stdout(args, ctx)
    with open_database(args, ctx) as db:
        manifest_path, manifest = _export.export(
            db, args.output, fmt, args.tables, args.overwrite, _progress(args.quiet),
            on_table=lambda table: setattr(ctx, "table", table), columns=args.columns,
            options=writer_options(args), on_note=lambda note: say(f"{PROG}: {args.file}: {note}"),
        )
    folder = os.path.dirname(manifest_path)
    for entry in manifest["tables"]:
        written, stored = entry["rows_written"], entry["rows_stored"]
        if stored is not None and stored != written:
            say(f"{PROG}: {args.file}: table {entry['table']}: read {written} rows, the file stores {stored}")
        if not args.quiet:
            say(f"{entry['table']}: {written} row{'s' if written != 1 else ''} -> {os.path.join(folder, entry['file'])}")
    if not args.quiet:
        say(f"manifest: {manifest_path}")
    return 0


def _export_postgresql(args: argparse.Namespace, ctx: Context) -> int:
    if args.columns or writer_options(args) != WriterOptions():
        raise CommandError(f"-c, --no-header, --delimiter, --null and --blobs do not apply to {_pg_script.FORMAT}")
    on_table = lambda table: setattr(ctx, "table", table)  # noqa: E731
    on_note = lambda note: say(f"{PROG}: {args.file}: {note}")  # noqa: E731
    with open_database(args, ctx) as db:
        if args.output == "-":
            out = Output()
            _pg_script.write_postgresql_script(db, out.write, args.tables, on_table, on_note)
            out.flush()
            return 0
        counts = _pg_script.export_postgresql(db, args.output, args.tables, args.overwrite, on_table, on_note)
    if not args.quiet:
        for table, written in counts:
            say(f"{table}: {written} row{'s' if written != 1 else ''} -> {args.output}")
    return 0


def _export_to_stdout(args: argparse.Namespace, ctx: Context) -> int:
    fmt = args.format or "csv"
    if fmt == "sqlite":
        raise CommandError("-o -: a SQLite database cannot be written to standard output (name a .sqlite file)")
    if fmt == "parquet":
        raise CommandError("-o -: Parquet cannot be written to standard output: a reader needs its footer, "
                           "written last, before any row (name a folder)")
    if args.blobs == "files":
        raise CommandError("-o -: --blobs files needs an output folder")
    with open_database(args, ctx) as db:
        tables = list(dict.fromkeys(db.table_name(t) for t in args.tables)) if args.tables else db.tables()
        if len(tables) != 1:
            raise CommandError(f"-o - writes one table to standard output: name it with -t (the file has "
                               f"{len(db.tables())} tables)")
        ctx.table = tables[0]
        write_rows(db, tables[0], args.columns, fmt, writer_options(args, tables[0]))
    return 0
