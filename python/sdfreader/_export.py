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
     "source": {"path", "size", "page_count", "encryption_mode", "sha256", "sha256_after"},
     "format": "csv" | "jsonl" | "sqlite",
     "tables": [{"table", "file", "sqlite_table" (sqlite only), "columns": [{"name", "type"}],
                 "rows_written", "rows_stored", "complete", "damage", "sha256"}, ...]}

"sha256" is the source file's digest taken before reading and "sha256_after" the one
taken after every table was read: the export fails with `SourceChangedError`, writing
nothing, when they differ. "file" is relative to the manifest's folder, as are the paths of the long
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
from dataclasses import dataclass
from typing import Any, Callable, Optional, Protocol, Sequence

from _sdfreader import ColumnSchema

from . import _arrow, _pg_script, _values
from ._values import unique_names
from ._database import Database
from ._file_info import FileInfo, describe_finding, mode_name
from ._table import select_columns
from ._row_writer import TEXT_FORMATS, RowWriter, WriterOptions, check_options, write_table_text
from ._sqlite_export import write_sqlite
from .outputs import (
    SourceChangedError,
    make_folders,
    output_errors,
    refuse_existing,
    remove_folders,
    remove_temps,
    require_folder,
    safe_file_name,
    sha256_file,
    temp_beside,
)

FORMATS = ("csv", "jsonl", "sqlite", "parquet")
MANIFEST_NAME = "manifest.json"
# The output's extension chooses the format when --format is not given: a SQLite
# file, a psql script, or a folder holding one file per table.
EXTENSIONS = {
    ".sqlite": "sqlite", ".sqlite3": "sqlite", ".db": "sqlite", ".sql": _pg_script.FORMAT,
    ".csv": "csv", ".jsonl": "jsonl", ".ndjson": "jsonl", ".parquet": "parquet",
}
_FILE_SUFFIX = {"csv": ".csv", "jsonl": ".jsonl", "parquet": ".parquet"}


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
    """The export format: the one requested, else the one the output's extension
    names (`EXTENSIONS`), else CSV when the name has no extension or is a folder.
    Raises `ValueError` for an extension that names no format."""
    if requested:
        return requested
    name = out.rstrip("/" + os.sep)
    suffix = os.path.splitext(name)[1].lower()
    if suffix in EXTENSIONS:
        return EXTENSIONS[suffix]
    if suffix and not os.path.isdir(out):
        known = ", ".join(EXTENSIONS)
        raise ValueError(f"{out}: the extension {suffix} names no export format (known: {known}); "
                         "give --format, or a folder name without an extension")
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
    on_note: Callable[[str], None] = lambda note: None,
) -> tuple[str, dict[str, Any]]:
    """Export ``tables`` (default: every table) of ``db`` to ``out``.

    Returns the manifest's path and content. ``on_table`` is told which table is
    being read (None when done), so that a caller can name it in an error.
    ``columns`` and ``options`` as in `plan_export`; ``on_note`` is told each
    constraint a SQLite output leaves out because the rows break it.
    """
    plan = plan_export(db, out, fmt, tables, overwrite, on_table, columns, options)
    before = _source_digest(db)
    temps: dict[str, str] = {}  # final path -> temporary path
    created: list[str] = []
    try:
        created = make_folders(plan.out) if plan.fmt != "sqlite" else []
        require_folder(plan.out)
        entries = write_tables(plan, db, temps, progress or (lambda table, total: _NoProgress()), on_table, on_note)
        on_table(None)
        after = _source_digest(db)
        if after != before:
            raise SourceChangedError(db.path, before, after)
        manifest = commit(plan, db, entries, (before, after), temps)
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
    on_note: Callable[[str], None] = lambda note: None,
) -> list[dict[str, Any]]:
    """Write every table of the plan under temporary names, recorded in ``temps``
    (final path -> temporary path); returns the manifest's table entries. What the
    output leaves out of the schema (see `_sqlite_export`) is told to ``on_note``."""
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
    return write_sqlite(plan, db, temps, make_bar, on_table,
                        lambda name, schema, file_name, count: _entry(db, name, schema, file_name, count), on_note)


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


def _source_digest(db: Database) -> str:
    image = db.image
    return hashlib.sha256(image).hexdigest() if image is not None else sha256_file(db.path)


def commit(
    plan: ExportPlan, db: Database, entries: list[dict[str, Any]], source_digests: tuple[str, str],
    temps: dict[str, str]
) -> dict[str, Any]:
    """Write the manifest, then rename every output into place; returns the manifest.
    ``source_digests``: the source's SHA-256 before and after reading."""
    manifest = {
        "sdfreader_version": _version(),
        "created": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "source": {
            "path": db.path,
            "size": plan.source.size,
            "page_count": plan.source.page_count,
            "encryption_mode": mode_name(db.encryption_mode),
            "sha256": source_digests[0],
            "sha256_after": source_digests[1],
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
        if fmt in TEXT_FORMATS:
            return write_table_text(db, table, schema, fmt, options, path, store, progress=bar.update)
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


def _version() -> str:
    from . import __version__

    return __version__
