"""The commands that print data: rows, query and blob."""

from __future__ import annotations

import argparse
import os
from typing import Any, Iterable, Iterator, Optional, Sequence, cast

from _sdfreader import ColumnSchema, LazyLob

from .. import _arrow
from .._database import Database
from .._table import select_columns
from .._row_writer import TEXT_FORMATS, RowWriter, WriterOptions, write_table_text
from ..outputs import atomic_file
from ._source import Context, open_database
from ._terminal import CommandError, Output


def take(rows: Iterable[Any], limit: Optional[int]) -> Iterator[Any]:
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


def writer_options(args: argparse.Namespace, table: str = "") -> WriterOptions:
    return WriterOptions(header=not args.no_header, delimiter=args.delimiter, null=args.null, blobs=args.blobs,
                         table=table)


def rows_command(args: argparse.Namespace, ctx: Context) -> int:
    with open_database(args, ctx) as db:
        table = db.table_name(args.table)
        ctx.table = table
        write_rows(db, table, args.columns, args.format, writer_options(args, table), args.limit)
    return 0


def write_rows(db: Database, table: str, columns: Optional[Sequence[str]], fmt: str, options: WriterOptions,
                limit: Optional[int] = None) -> None:
    """Rows of one table to standard output (rows, and export -o -)."""
    chosen = select_columns(db.schema(table), columns)
    out = Output()
    if fmt in TEXT_FORMATS:
        write_table_text(db, table, chosen, fmt, options, out, limit=limit)
    else:
        writer = RowWriter(out.write, fmt, chosen, options)
        writer.begin()
        for row in take(db.rows(table), limit):
            writer.row(row)
        writer.end()
    out.flush()


def query_command(args: argparse.Namespace, ctx: Context) -> int:
    with open_database(args, ctx) as db:
        try:
            result = db.query(args.sql)
        except ImportError as exc:
            raise CommandError(str(exc)) from None
        except _arrow.QueryError as exc:
            raise CommandError(f"{args.file}: query failed: {exc}") from None
    if result is None:  # a statement without a result
        return 0
    result = _arrow.distinct_names(result)
    out = Output()
    columns = cast(list[ColumnSchema], _arrow.result_columns(result.schema))  # has every field the writers read
    writer = RowWriter(out.write, args.format, columns, writer_options(args, "query"))
    writer.begin()
    for row in _arrow.result_rows(result):
        writer.row(row)
    writer.end()
    out.flush()
    return 0


def blob_command(args: argparse.Namespace, ctx: Context) -> int:
    if args.output != "-" and os.path.lexists(args.output) and not args.overwrite:
        raise CommandError(f"{args.output}: output exists (add --overwrite to replace it)")
    with open_database(args, ctx) as db:
        table = db.table_name(args.table)
        ctx.table = table
        column = select_columns(db.schema(table), [args.column])[0].name
        found = 0
        value: Any = None
        for found, row in enumerate(take(db.rows(table), args.row + 1), start=1):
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
        out = Output()
        out.write_bytes(data)
        out.flush()
        return 0
    with atomic_file(args.output, "wb", overwrite=True) as f:  # an existing output was refused above
        f.write(data)
    return 0
