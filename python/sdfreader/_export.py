"""Export of whole tables to a directory of CSV or JSON Lines files, or to SQLite.

An export runs in three steps: `plan_export` reads the schemas and checks every
output path, writing nothing; `write_tables` writes each output under a temporary
name beside its final place; `commit` writes the manifest and renames everything
into place only after all tables have been read, so a failed export leaves no
partial file under a final name and no manifest; whatever the run created
(temporary files, folders it made) is removed when it fails or is interrupted.
An error about an output is an `OSError` naming the output's final path. The
manifest:

    {"sdfreader_version": ..., "created": UTC time,
     "source": {"path", "size", "page_count", "encryption_mode", "sha256"},
     "format": "csv" | "jsonl" | "sqlite",
     "tables": [{"table", "file", "sqlite_table" (sqlite only), "columns": [{"name", "type"}],
                 "rows_written", "rows_stored", "complete", "damage", "sha256"}, ...]}

"file" is relative to the manifest's folder, as are the paths of the long
binary values that ``--blobs files`` writes into "<file stem>.blobs/COLUMN/ROW.bin"; "sha256" is the digest of that file
(for SQLite the one database file that holds every table); "rows_stored" is the
count the source file keeps for the table, or null when the reader cannot tell;
"complete" is false when damage found in the file may have cut the table short or
changed its values, and "damage" lists the reasons (the findings about the table
and about the whole file). File names are made from table names so that they are
valid on Linux, macOS and Windows and distinct; "file" maps each table to its own.
"""

from __future__ import annotations

import dataclasses
import datetime
import errno
import hashlib
import json
import os
import shutil
import sqlite3
from dataclasses import dataclass
from typing import Any, Callable, Optional, Protocol, Sequence

from _sdfreader import ColumnSchema

from . import _arrow, _ddl, _values
from ._values import unique_names
from ._database import Database
from ._file_info import FileInfo, describe_finding, mode_name
from ._table import select_columns
from ._row_writer import RowWriter, WriterOptions, check_options
from .outputs import (
    make_folders,
    output_errors,
    refuse_existing,
    remove_folders,
    remove_temps,
    safe_file_name,
    sha256_file,
    temp_beside,
)

FORMATS = ("csv", "jsonl", "sqlite", "parquet")
MANIFEST_NAME = "manifest.json"
_SQLITE_SUFFIXES = (".sqlite", ".sqlite3", ".db")
_FILE_SUFFIX = {"csv": ".csv", "jsonl": ".jsonl", "parquet": ".parquet"}
_SQLITE_BATCH = 512


class Progress(Protocol):
    def update(self, n: int) -> None: ...

    def close(self) -> None: ...


# (what is being written, e.g. "table 2 of 5: Orders", rows expected if known) -> a bar
ProgressFactory = Callable[[str, Optional[int]], Progress]


class _NoProgress:
    def update(self, n: int) -> None:
        pass

    def close(self) -> None:
        pass


def format_for(out: str, requested: Optional[str]) -> str:
    """The export format: the one requested, else SQLite for .sqlite/.sqlite3/.db
    outputs, JSON Lines for a folder named *.jsonl, and CSV otherwise."""
    if requested:
        return requested
    suffix = os.path.splitext(out.rstrip("/" + os.sep))[1].lower()
    if suffix in _SQLITE_SUFFIXES:
        return "sqlite"
    if suffix in (".jsonl", ".ndjson"):
        return "jsonl"
    return "csv"


def _sqlite_table_names(tables: Sequence[str]) -> list[str]:
    # SQLite keeps names beginning with "sqlite_" for itself.
    wanted = ["_" + t if t.lower().startswith("sqlite_") else t.replace("\x00", "_") for t in tables]
    return unique_names(wanted)


_BLOB_SUFFIX = ".blobs"


@dataclass(frozen=True)
class ExportPlan:
    """What an export writes and where, decided before anything is written."""

    fmt: str
    out: str
    tables: list[str]
    schemas: list[list[ColumnSchema]]  # per table, the columns written
    files: list[str]  # per table, relative to `folder`: its own file, or the one SQLite file
    sqlite_tables: list[str]  # per table, its name in the SQLite file (sqlite only)
    manifest_path: str
    folder: str  # where the outputs go; "" for the working folder
    source: FileInfo
    options: WriterOptions = WriterOptions()
    blob_folders: list[str] = dataclasses.field(default_factory=list)  # per table, with --blobs files


def plan_export(
    db: Database,
    out: str,
    fmt: str,
    tables: Optional[Sequence[str]] = None,
    overwrite: bool = False,
    on_table: Callable[[Optional[str]], None] = lambda table: None,
    columns: Optional[Sequence[str]] = None,
    options: WriterOptions = WriterOptions(),
) -> ExportPlan:
    """Read the schemas and check every output path; writes nothing.

    ``columns`` selects the columns of every table (each must have them);
    ``options`` are the CSV and blob options of the folder formats.
    Raises `ValueError` for an unknown format or options it cannot take,
    `IndexError` for an unknown table and `OSError` for an output that is in the way.
    """
    if fmt not in FORMATS:
        raise ValueError(f"unknown export format: {fmt}")
    if fmt == "sqlite" and options != WriterOptions():
        raise ValueError("--no-header, --delimiter, --null and --blobs apply to csv and jsonl exports, not to sqlite")
    if fmt == "parquet" and options != WriterOptions():
        raise ValueError("--no-header, --delimiter, --null and --blobs apply to csv and jsonl exports, not to parquet")
    if fmt not in ("sqlite", "parquet"):
        check_options(fmt, options)
    names = list(dict.fromkeys(db.table_name(t) for t in tables)) if tables is not None else db.tables()
    schemas = []
    for name in names:
        on_table(name)
        chosen = select_columns(db.schema(name), columns)
        schemas.append([c for c in chosen if not (options.blobs == "skip" and _values.is_binary(c))])
    on_table(None)
    source = db.file_info()
    source_path = None if db.image is not None else db.path
    if fmt == "sqlite":
        if os.path.isdir(out):
            raise IsADirectoryError(errno.EISDIR, "output is a directory", out)
        manifest_path = out + "." + MANIFEST_NAME
        refuse_existing([out, manifest_path], overwrite, source_path)
        return ExportPlan(fmt, out, names, schemas, [os.path.basename(out)] * len(names), _sqlite_table_names(names),
                          manifest_path, os.path.dirname(out), source)
    if os.path.lexists(out) and not os.path.isdir(out):
        raise NotADirectoryError(errno.ENOTDIR, "output exists and is not a directory", out)
    stems = unique_names([safe_file_name(n) for n in names])
    files = [f + _FILE_SUFFIX[fmt] for f in stems]
    blob_folders = [f + _BLOB_SUFFIX for f in stems] if options.blobs == "files" else []
    manifest_path = os.path.join(out, MANIFEST_NAME)
    refuse_existing([os.path.join(out, f) for f in files + blob_folders] + [manifest_path], overwrite, source_path,
                    folders=[os.path.join(out, f) for f in blob_folders])
    return ExportPlan(fmt, out, names, schemas, files, [], manifest_path, out, source, options, blob_folders)


def export(
    db: Database,
    out: str,
    fmt: str,
    tables: Optional[Sequence[str]] = None,
    overwrite: bool = False,
    progress: Optional[ProgressFactory] = None,
    on_table: Callable[[Optional[str]], None] = lambda table: None,
    columns: Optional[Sequence[str]] = None,
    options: WriterOptions = WriterOptions(),
) -> tuple[str, dict[str, Any]]:
    """Export ``tables`` (default: every table) of ``db`` to ``out``.

    Returns the manifest's path and content. ``on_table`` is told which table is
    being read (None when done), so that a caller can name it in an error.
    ``columns`` and ``options`` as in `plan_export`.
    """
    plan = plan_export(db, out, fmt, tables, overwrite, on_table, columns, options)
    image = db.image
    source_digest = hashlib.sha256(image).hexdigest() if image is not None else sha256_file(db.path)
    temps: dict[str, str] = {}  # final path -> temporary path
    created: list[str] = []
    try:
        created = make_folders(plan.folder)
        entries = write_tables(plan, db, temps, progress or (lambda table, total: _NoProgress()), on_table)
        on_table(None)
        manifest = commit(plan, db, entries, source_digest, temps)
    except BaseException:
        remove_temps(temps)
        remove_folders(created)
        raise
    return plan.manifest_path, manifest


def write_tables(
    plan: ExportPlan,
    db: Database,
    temps: dict[str, str],
    make_bar: ProgressFactory,
    on_table: Callable[[Optional[str]], None],
) -> list[dict[str, Any]]:
    """Write every table of the plan under temporary names, recorded in ``temps``
    (final path -> temporary path); returns the manifest's table entries."""
    entries: list[dict[str, Any]] = []
    count = len(plan.tables)
    if plan.fmt != "sqlite":
        for i, (name, schema, file_name) in enumerate(zip(plan.tables, plan.schemas, plan.files)):
            on_table(name)
            final = os.path.join(plan.out, file_name)
            temp = temp_beside(final, temps)
            store = _blob_store(plan, i, temps) if plan.blob_folders else None
            bar = make_bar(f"table {i + 1} of {count}: {name}", db.stored_row_count(name))
            with output_errors(final):
                if plan.fmt == "parquet":
                    written = _arrow.write_parquet(temp, db, name, [c.name for c in schema], bar)
                else:
                    written = _write_text_table(temp, plan.fmt, db, name, schema, bar, plan.options, store)
            entry = _entry(db, name, schema, file_name, written)
            entry["sha256"] = sha256_file(temp)
            entries.append(entry)
        return entries
    temp = temp_beside(plan.out, temps)
    with output_errors(plan.out):
        connection = sqlite3.connect(temp, isolation_level=None)
        try:
            connection.execute("PRAGMA journal_mode = OFF")  # the file is renamed into place only when complete
            connection.execute("PRAGMA foreign_keys = ON")
            connection.execute("BEGIN")
            # Foreign keys are checked at COMMIT, so that tables load in any order
            # and rows may refer to their own table or to each other.
            connection.execute("PRAGMA defer_foreign_keys = ON")
            ddl = _sqlite_ddl(db, plan)
            # Indexes first too: a foreign key needs its referenced key's unique index.
            for statement in ddl.tables + ddl.indexes:
                connection.execute(statement)
            for i, (name, schema, file_name, sqlite_name) in enumerate(
                zip(plan.tables, plan.schemas, plan.files, plan.sqlite_tables)
            ):
                on_table(name)
                bar = make_bar(f"table {i + 1} of {count}: {name}", db.stored_row_count(name))
                written = _write_sqlite_table(connection, db, name, schema, sqlite_name, bar)
                entry = _entry(db, name, schema, file_name, written)
                entry["sqlite_table"] = sqlite_name if schema else None
                entries.append(entry)
            connection.execute("COMMIT")
        finally:
            connection.close()
    digest = sha256_file(temp)
    for entry in entries:
        entry["sha256"] = digest
    return entries


def _blob_store(plan: ExportPlan, table: int, temps: dict[str, str]) -> Callable[[str, int, bytes], str]:
    """Where ``--blobs files`` puts a table's long binary values: FOLDER/COLUMN/ROW.bin
    under a temporary folder renamed into place with the other outputs."""
    relative = plan.blob_folders[table]
    final = os.path.join(plan.out, relative)
    temp_beside(final, temps)  # a unique name, recorded before anything exists; the folder takes its place
    os.remove(temps[final])
    with output_errors(final):
        os.mkdir(temps[final])
    columns = [c.name for c in plan.schemas[table]]
    folders = dict(zip(columns, unique_names([safe_file_name(c) for c in columns])))

    def store(column: str, row: int, data: bytes) -> str:
        path = os.path.join(temps[final], folders[column])
        with output_errors(os.path.join(final, folders[column])):
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, f"{row}.bin"), "wb") as f:
                f.write(data)
        return f"{relative}/{folders[column]}/{row}.bin"

    return store


def commit(
    plan: ExportPlan, db: Database, entries: list[dict[str, Any]], source_digest: str, temps: dict[str, str]
) -> dict[str, Any]:
    """Write the manifest, then rename every output into place; returns the manifest."""
    manifest = {
        "sdfreader_version": _version(),
        "created": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "source": {
            "path": db.path,
            "size": plan.source.size,
            "page_count": plan.source.page_count,
            "encryption_mode": mode_name(db.encryption_mode),
            "sha256": source_digest,
        },
        "format": plan.fmt,
        "tables": entries,
    }
    temp = temp_beside(plan.manifest_path, temps)
    with output_errors(plan.manifest_path), open(temp, "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(manifest, indent=2, ensure_ascii=False) + "\n")
    for final, temp in list(temps.items()):
        with output_errors(final):
            if os.path.isdir(temp) and os.path.isdir(final) and not os.path.islink(final):
                shutil.rmtree(final)  # an old folder of long values, replaced as --overwrite allows
            os.replace(temp, final)
        del temps[final]
    return manifest


def _entry(db: Database, name: str, schema: list[ColumnSchema], file_name: str, count: int) -> dict[str, Any]:
    stored = db.stored_row_count(name)
    reasons = [describe_finding(f) for f in db.damage() if f.table is None or f.table == name]
    return {
        "table": name,
        "file": file_name,
        "columns": [{"name": c.name, "type": _values.sql_type(c)} for c in schema],
        "rows_written": count,
        "rows_stored": stored,
        "complete": not reasons and (stored is None or stored == count),
        "damage": reasons,
    }


def _write_text_table(
    path: str,
    fmt: str,
    db: Database,
    table: str,
    schema: list[ColumnSchema],
    bar: Progress,
    options: WriterOptions,
    store: Optional[Callable[[str, int, bytes], str]],
) -> int:
    try:
        if fmt == "csv" and NATIVE_CSV and store is None and not db.strict:
            return _write_native_csv(path, db, table, schema, bar, options)
        with open(path, "w", encoding="utf-8", newline="") as f:
            writer = RowWriter(f.write, fmt, schema, options, store)
            writer.begin()
            for row in db.rows(table):
                writer.row(row)
                bar.update(1)
            writer.end()
    finally:
        bar.close()
    return writer.count


# CSV is written by the native writer, which gives the same bytes as RowWriter,
# except with --blobs files (a file per long value, written here in Python) and
# in strict mode (which stops at the first finding, checked between rows); JSON
# Lines is written by RowWriter. False sends every CSV export through RowWriter.
NATIVE_CSV = True


def _write_native_csv(
    path: str, db: Database, table: str, schema: list[ColumnSchema], bar: Progress, options: WriterOptions
) -> int:
    check_options("csv", options)
    columns = [c for c in schema if not (options.blobs == "skip" and _values.is_binary(c))]
    count, over_limit = db.native.export_csv(
        table, path, [c.name for c in columns], header=options.header, delimiter=options.delimiter,
        null="" if options.null is None else options.null, blobs="hex" if options.blobs == "hex" else "base64",
        on_bad_value=db.on_bad_value, max_value_bytes=db.max_value_bytes, progress=bar.update,
    )
    for column, row, length in over_limit:
        db.note_over_limit(table, row, column, length)
    return int(count)


def _write_sqlite_table(
    connection: sqlite3.Connection,
    db: Database,
    table: str,
    schema: list[ColumnSchema],
    sqlite_name: str,
    bar: Progress,
) -> int:
    try:
        if not schema:  # SQLite has no table without columns; its rows hold nothing
            return db.count_rows(table)
        names = [c.name for c in schema]
        insert = f"INSERT INTO {_values.quote_identifier(sqlite_name)} VALUES ({', '.join('?' * len(names))})"
        count = 0
        batch: list[list[Any]] = []
        for row in db.rows(table):
            batch.append([_values.sqlite_value(row[n]) for n in names])
            if len(batch) == _SQLITE_BATCH:
                connection.executemany(insert, batch)
                count += len(batch)
                bar.update(len(batch))
                batch.clear()
        connection.executemany(insert, batch)
        count += len(batch)
        bar.update(len(batch))
    finally:
        bar.close()
    return count


def _sqlite_ddl(db: Database, plan: ExportPlan) -> _ddl.Ddl:
    """The SQLite schema of the exported tables and columns, under their SQLite names."""
    shapes = []
    for name, schema, sqlite_name in zip(plan.tables, plan.schemas, plan.sqlite_tables):
        shapes.append(_ddl.TableShape(name, schema, db.constraints(name), sqlite_name,
                                      _values.sqlite_column_names(schema)))
    return _ddl.build_ddl(shapes, "sqlite")


def _version() -> str:
    from . import __version__

    return __version__
