"""export --union: several files into one Parquet dataset, a file per table
holding every file's rows, columns matched by name, each row's file in a column."""

from __future__ import annotations

import argparse
import os

from .. import _export
from .._arrow import require
from .._database import open as open_database
from .._read_many import ManyReader, Passwords, SchemaConflictError, password_for
from ..outputs import atomic_file, make_folders, remove_folders, safe_file_name
from ._terminal import PROG, CommandError, say

EXIT_DAMAGED = 3


def _table_names(files: list[str], password: Passwords) -> list[str]:
    """Every table of the files, in the order first met, once whatever its case;
    a file that cannot be opened is told about when its rows are read."""
    names: dict[str, str] = {}
    for path in files:
        try:
            with open_database(path, password_for(password, path)) as db:
                for name in db.tables():
                    names.setdefault(name.casefold(), name)
        except Exception:
            continue
    return list(names.values())


def export_union(args: argparse.Namespace, files: list[str], password: Passwords) -> int:
    """Write OUT/TABLE.parquet for each table; returns the exit status: 1 when a
    file failed, 3 when one is damaged (unless --allow-damaged), else 0."""
    if _export.format_for(args.output, args.format) != "parquet":
        raise CommandError("--union writes one Parquet dataset: add --format parquet")
    pq = require("pyarrow.parquet", "arrow", "parquet export")
    tables = args.tables or _table_names(files, password)
    created = make_folders(args.output)
    failed: dict[str, str] = {}
    damaged: set[str] = set()
    wrote = False
    try:
        for table in tables:
            try:
                reader = ManyReader(files, table, passwords=password, path_column=args.path_column,
                                    columns=args.columns, on_error="skip")
            except (SchemaConflictError, ValueError) as exc:
                raise CommandError(f"table {table}: {exc}") from None
            if not reader.readable():
                continue
            path = os.path.join(args.output, safe_file_name(table) + ".parquet")
            rows = 0
            with atomic_file(path, overwrite=args.overwrite) as out, pq.ParquetWriter(out, reader.schema) as writer:
                for batch in reader:
                    writer.write_batch(batch)
                    rows += batch.num_rows
                writer.add_key_value_metadata({"sdfreader.files": reader.report_json()})
            wrote = True
            for report in reader.reports:
                if report.status == "failed":
                    failed.setdefault(report.path, report.error or "")
                elif report.status == "damaged":
                    damaged.add(report.path)
                    say(f"{PROG}: {report.path}: table {table}: {len(report.damage)} damage finding"
                        f"{'s' if len(report.damage) != 1 else ''} (see the file's reports in {path})")
            if not args.quiet:
                say(f"{table}: {rows} row{'s' if rows != 1 else ''} from {len(reader.readable())} files -> {path}")
    finally:
        if not wrote:
            remove_folders(created)
    for path, error in failed.items():
        say(f"{PROG}: {path}: {error}")
    read = len(files) - len(failed) - len(damaged - set(failed))
    say(f"{PROG}: {len(files)} files: {read} read, {len(damaged - set(failed))} with damage, {len(failed)} failed")
    if failed:
        return 1
    return EXIT_DAMAGED if damaged and not args.allow_damaged else 0

