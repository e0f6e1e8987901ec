"""The commands for examiners: recover (rows no longer live, with where they lie), pages (every
physical page), page (one page as decrypted) and locate (where a live row lies).

The file is never written. recover reads the file's SHA-256 before and after and fails when it
changed, so that a report always speaks of the bytes it names."""

from __future__ import annotations

import argparse
import base64
import collections
import datetime
import decimal
import json
import os
import sqlite3
import uuid
from typing import Any, Iterable, Optional

from _sdfreader import LazyLob

from ..outputs import SourceChangedError, atomic_file, sha256_file
from ._source import Context, open_database
from ._terminal import PROG, CommandError, Output, say

CONFIDENCE_ORDER = {"plausible": 0, "suspect": 1, "implausible": 2}
PROVENANCE = ("id", "table", "status", "confidence", "source", "page", "page_id", "page_version", "slot",
              "offset", "length", "end_exact", "copy_of", "changed_columns", "failed_checks")
FORMATS = ("table", "jsonl", "csv", "sqlite")


def file_digest(path: str) -> Optional[str]:
    """SHA-256 of a file's bytes; None for standard input and pipes, which cannot be read twice."""
    if path == "-" or not os.path.isfile(path):
        return None
    return sha256_file(path)


def prefix_for(columns: Iterable[str]) -> str:
    """A prefix for the provenance columns that no column name starts with."""
    names = list(columns)
    prefix = "_sdf_"
    while any(name.startswith(prefix) for name in names):
        prefix = "_" + prefix
    return prefix


def plain_value(value: Any) -> Any:
    """A value as JSON, CSV and SQLite take it; a long value of a row no longer live is read
    through the live page map, so it may hold bytes of a page reused since (unverified)."""
    if isinstance(value, LazyLob):
        try:
            value = value.read()
        except Exception:  # the reference names pages that no longer hold it
            return None
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    if isinstance(value, (datetime.datetime, uuid.UUID, decimal.Decimal)):
        return str(value) if not isinstance(value, datetime.datetime) else value.isoformat()
    return value


def provenance_of(record: Any) -> dict[str, Any]:
    out = {name: getattr(record, name) for name in PROVENANCE}
    out["changed_columns"] = ",".join(record.changed_columns)
    out["failed_checks"] = ",".join(record.failed_checks)
    return out


def chosen(record: Any, args: argparse.Namespace) -> bool:
    if args.all:
        return True
    limit = CONFIDENCE_ORDER[args.min_confidence]
    return record.status != "dup_live" and CONFIDENCE_ORDER[record.confidence] <= limit


def recover_command(args: argparse.Namespace, ctx: Context) -> int:
    before = file_digest(args.file)
    counts: collections.Counter[tuple[str, str, str, str]] = collections.Counter()
    with open_database(args, ctx) as db:
        tables = args.tables or [None]
        records: list[Any] = []
        for table in tables:
            for record in db.recover(table, include_duplicates=True):
                counts[(record.table, record.source, record.status, record.confidence)] += 1
                if chosen(record, args):
                    records.append(record)
    after = file_digest(args.file)
    if before != after:
        raise SourceChangedError(args.file, str(before), str(after))
    write_records(records, args, {"file": args.file, "sha256_before": before, "sha256_after": after},
                  None if before is None else args.file)
    say(f"{PROG}: {args.file}: SHA-256 {before or 'not taken (not a regular file)'}, unchanged after reading")
    for (table, source, status, confidence), n in sorted(counts.items()):
        say(f"{PROG}: {args.file}: {table}: {source}: {status}, {confidence}: {n}")
    return 0


def write_records(records: list[Any], args: argparse.Namespace, evidence: dict[str, Any],
                  source: Optional[str]) -> None:
    """Write the records as the format asks. An output file is written under a temporary name
    and renamed when complete, and is never the `source` file."""
    if args.format == "sqlite":
        if not args.output or args.output == "-":
            raise CommandError("--format sqlite needs -o FILE")
        write_sqlite(records, args.output, evidence, source)
        return
    columns: dict[str, None] = {}
    for record in records:
        columns.update(dict.fromkeys(record.values))
    prefix = prefix_for(columns)
    rows = []
    for record in records:
        row = {prefix + key: value for key, value in provenance_of(record).items()}
        row.update({key: plain_value(value) for key, value in record.values.items()})
        rows.append(row)
    header = [prefix + name for name in PROVENANCE] + list(columns)
    if args.format == "jsonl":
        text = "".join(json.dumps(row, ensure_ascii=False, default=str) + "\n" for row in rows)
    elif args.format == "csv":
        import csv
        import io

        buffer = io.StringIO()
        writer = csv.DictWriter(buffer, fieldnames=header, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
        text = buffer.getvalue()
    else:
        text = aligned(header, rows)
    if args.output and args.output != "-":
        with atomic_file(args.output, "w", overwrite=True, source=source) as handle:
            handle.write(text)
    else:
        out = Output()
        out.write(text)
        out.flush()


def aligned(header: list[str], rows: list[dict[str, Any]]) -> str:
    def show(value: Any) -> str:
        text = "NULL" if value is None else str(value)
        return text if len(text) <= 40 else text[:37] + "..."

    cells = [[show(row.get(name)) for name in header] for row in rows]
    widths = [max([len(name)] + [len(line[i]) for line in cells]) for i, name in enumerate(header)]
    lines = ["  ".join(name.ljust(widths[i]) for i, name in enumerate(header)).rstrip()]
    lines += ["  ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)).rstrip() for line in cells]
    return "\n".join(lines) + "\n"


def quoted(name: str) -> str:
    return '"' + name.replace('"', '""') + '"'


def write_sqlite(records: list[Any], path: str, evidence: dict[str, Any], source: Optional[str]) -> None:
    """One table per source table (its columns and the record id), a provenance table, and the
    evidence table: the source file's SHA-256 before and after reading."""
    if os.path.exists(path):
        raise CommandError(f"{path}: exists; remove it or choose another name")
    with atomic_file(path, "wb", overwrite=True, source=source) as handle:
        fill_sqlite(records, handle.name, evidence)  # the temporary file, renamed into place when complete


def fill_sqlite(records: list[Any], path: str, evidence: dict[str, Any]) -> None:
    connection = sqlite3.connect(path)
    try:
        connection.execute("CREATE TABLE recovery_evidence (file TEXT, sha256_before TEXT, sha256_after TEXT)")
        connection.execute("INSERT INTO recovery_evidence VALUES (?, ?, ?)",
                           (evidence["file"], evidence["sha256_before"], evidence["sha256_after"]))
        connection.execute(
            "CREATE TABLE recovery_provenance (id INTEGER PRIMARY KEY, source_table TEXT, status TEXT, "
            "confidence TEXT, source TEXT, page INTEGER, page_id INTEGER, page_version INTEGER, slot INTEGER, "
            "page_offset INTEGER, length INTEGER, end_exact INTEGER, copy_of INTEGER, changed_columns TEXT, "
            "failed_checks TEXT, fragments TEXT, old_maps TEXT, schema_source TEXT, unverified_columns TEXT)")
        by_table: dict[str, list[Any]] = collections.defaultdict(list)
        for record in records:
            by_table[record.table].append(record)
            connection.execute(
                "INSERT INTO recovery_provenance VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (record.id, record.table, record.status, record.confidence, record.source, record.page,
                 record.page_id, record.page_version, record.slot, record.offset, record.length,
                 int(record.end_exact), record.copy_of, ",".join(record.changed_columns),
                 ",".join(record.failed_checks), json.dumps(record.fragments), json.dumps(record.old_maps),
                 record.schema_source, ",".join(record.unverified_columns)))
        for table, rows in by_table.items():
            columns = list(dict.fromkeys(name for record in rows for name in record.values))
            key = prefix_for(columns) + "id"
            name = table if not table.startswith("recovery_") else "table_" + table
            connection.execute(f"CREATE TABLE {quoted(name)} ({quoted(key)} INTEGER PRIMARY KEY, "
                               + ", ".join(quoted(column) for column in columns) + ")")
            marks = ", ".join("?" for _ in range(len(columns) + 1))
            connection.executemany(f"INSERT INTO {quoted(name)} VALUES ({marks})",
                                   [[record.id] + [plain_value(record.values.get(c)) for c in columns]
                                    for record in rows])
        connection.commit()
    finally:
        connection.close()


def pages_command(args: argparse.Namespace, ctx: Context) -> int:
    with open_database(args, ctx) as db:
        out = Output()
        out.write("page\tpage_id\tclass\towner\towner_table\tstatus\tversion\n")
        for entry in db.pages():
            owner = "" if entry.owner is None else str(entry.owner)
            out.write(f"{entry.page}\t{entry.page_id}\t{entry.page_class}\t{owner}\t{entry.owner_table or ''}\t"
                      f"{entry.status}\t{entry.version}\n")
        out.flush()
    return 0


def page_command(args: argparse.Namespace, ctx: Context) -> int:
    with open_database(args, ctx) as db:
        try:
            data = db.read_page(args.number)
        except IndexError:
            raise CommandError(f"{args.file}: no such page: {args.number}") from None
    out = Output()
    if args.raw:
        import sys

        sys.stdout.flush()
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return 0
    for at in range(0, len(data), 16):
        chunk = data[at:at + 16]
        text = "".join(chr(b) if 32 <= b < 127 else "." for b in chunk)
        out.write(f"{at:04x}  {chunk[:8].hex(' ')}  {chunk[8:].hex(' ')}  |{text}|\n")
    out.flush()
    return 0
