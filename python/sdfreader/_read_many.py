"""One table of many files read as one Arrow table.

Files of one application rarely agree column for column: a later release adds
a column, widens an int to a bigint or an nvarchar to ntext. The files' copies
of the table are put together by column name (compared regardless of case, as
the engine compares names; the first file's spelling is kept):

    a column missing from a file      NULL in that file's rows
    tinyint, smallint, int, bigint    the widest of them (tinyint's uint8 fits int16)
    real, float                       float
    nvarchar/nchar, ntext             ntext's large_string when any file has it
    binary/varbinary, image           image's large_binary likewise
    money, numeric(p, s)              a decimal with the most integer digits and the
                                      most decimals, as long as that fits 38 digits
    anything else                     must be the same type in every file; else
                                      `SchemaConflictError` names the file and column

The files are opened twice: once for their columns (the catalog only, no row is
read) so that the schema is known before the first batch, then one at a time for
the rows. What happened to each file is kept in a `FileReport`: read, read with
damage, table missing, or failed (with the error); `read_many` puts the reports
in the table's schema metadata under ``sdfreader.files`` as JSON.
"""

from __future__ import annotations

import glob
import json
import os
from dataclasses import asdict, dataclass, field
from typing import Any, Callable, Iterable, Iterator, Mapping, Optional, Sequence, Union

from ._arrow import DEFAULT_BATCH_SIZE, require
from ._database import open as _open
from ._file_info import PathLike
from ._table import resolve_name

Passwords = Union[None, str, Mapping[str, str], Callable[[str], Optional[str]]]
REPORT_KEY = b"sdfreader.files"
_MISSING_TABLE = ("skip", "raise")
_ON_ERROR = ("raise", "skip")
_GLOB_CHARACTERS = set("*?[")


class SchemaConflictError(ValueError):
    """Two files hold a column of the same name in types that cannot be one column."""


@dataclass
class FileReport:
    """What became of one file: ``status`` is "read", "damaged" (read, with the
    damage listed in ``damage``), "missing table" or "failed" (``error`` says why;
    ``rows`` counts those given before a failure in the middle of the table)."""

    path: str
    status: str = "pending"
    rows: int = 0
    error: Optional[str] = None
    damage: list[dict[str, Any]] = field(default_factory=list)


def expand_paths(paths: Union[PathLike, Iterable[PathLike]]) -> list[str]:
    """The files named: a path as it is, a glob pattern (``*``, ``?``, ``[``)
    replaced by its matches in name order; a pattern matching nothing raises
    `FileNotFoundError`."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    files = []
    for path in paths:
        text = os.fsdecode(os.fspath(path))
        if _GLOB_CHARACTERS & set(text) and not os.path.exists(text):
            matches = sorted(glob.glob(text, recursive=True))
            if not matches:
                raise FileNotFoundError(f"no file matches: {text}")
            files.extend(matches)
        else:
            files.append(text)
    return files


def password_for(passwords: Passwords, path: str) -> Optional[str]:
    """The password for one file: one for all (a str), looked up by path (the
    path as named, else the same file by its absolute path), or asked of a callable."""
    if passwords is None or isinstance(passwords, str):
        return passwords
    if callable(passwords):
        return passwords(path)
    if path in passwords:
        return passwords[path]
    wanted = os.path.abspath(path)
    for key, value in passwords.items():
        if os.path.abspath(key) == wanted:
            return value
    return None


def _finding_dict(finding: Any) -> dict[str, Any]:
    return {name: getattr(finding, name) for name in ("kind", "message", "page", "table", "row")}


def _error_text(exc: BaseException) -> str:
    text = str(exc) or type(exc).__name__
    return text if isinstance(exc, (RuntimeError, OSError)) else f"{type(exc).__name__}: {text}"


def _naming(exc: BaseException, path: str) -> BaseException:
    """The error with the file's path at the end of its message, where it has none
    and its type is made from a message alone; else the error itself."""
    if path in str(exc):
        return exc
    try:
        return type(exc)(f"{exc}: {path}")
    except Exception:
        return exc


def _widened(pa: Any, first: Any, other: Any) -> Optional[Any]:
    """The one Arrow type both fit in without loss, or None."""
    if first == other:
        return first
    types = pa.types
    ints = [pa.uint8(), pa.int16(), pa.int32(), pa.int64()]
    families = [ints, [pa.float32(), pa.float64()], [pa.string(), pa.large_string()], [pa.binary(), pa.large_binary()]]
    for family in families:
        if first in family and other in family:
            return family[max(family.index(first), family.index(other))]
    if types.is_decimal(first) and types.is_decimal(other):
        scale = max(first.scale, other.scale)
        digits = max(first.precision - first.scale, other.precision - other.scale) + scale
        return pa.decimal128(digits, scale) if digits <= 38 else None
    return None


@dataclass
class _Source:
    path: str
    password: Optional[str]
    table: Optional[str] = None  # the table's name as this file spells it; None when missing
    schema: Any = None  # the file's Arrow schema of the table


def unify(pa: Any, sources: Sequence[_Source], columns: Optional[Sequence[str]], path_column: Optional[str]) -> Any:
    """The Arrow schema of the files' tables together (see the module's notes);
    ``columns`` keeps those named, in that order, and the path column comes last."""
    fields: dict[str, Any] = {}  # folded name -> field
    owner: dict[str, str] = {}  # folded name -> the file whose type the field has so far
    for source in sources:
        if source.schema is None:
            continue
        for f in source.schema:
            key = f.name.casefold()
            if key not in fields:
                fields[key], owner[key] = f, source.path
                continue
            wider = _widened(pa, fields[key].type, f.type)
            if wider is None:
                raise SchemaConflictError(
                    f"column {fields[key].name} is {f.type} in {source.path} but {fields[key].type} "
                    f"in {owner[key]}: {source.path}")
            if wider != fields[key].type:
                fields[key], owner[key] = fields[key].with_type(wider), source.path
    if columns is not None:
        chosen = []
        for name in columns:
            if name.casefold() not in fields:
                raise ValueError(f"no such column in any file: {name}")
            chosen.append(fields[name.casefold()])
        result = chosen
    else:
        result = list(fields.values())
    if path_column is not None:
        if path_column.casefold() in {f.name.casefold() for f in result}:
            raise ValueError(f"the path column's name is a column of the table (choose another path_column): "
                             f"{path_column}")
        result.append(pa.field(path_column, pa.string()))
    return pa.schema(result)


def repeated_text(pa: Any, text: str, count: int) -> Any:
    """A string array of ``count`` copies of ``text``, built from its buffers."""
    import numpy as np

    data = text.encode("utf-8")
    offsets = np.arange(count + 1, dtype=np.int32) * len(data)
    return pa.StringArray.from_buffers(count, pa.py_buffer(offsets), pa.py_buffer(data * count))


def conform(pa: Any, batch: Any, schema: Any, path: Optional[str], path_column: Optional[str]) -> Any:
    """One file's batch as a batch of ``schema``: columns found by name regardless
    of case, widened, NULL where the file has none; the path column filled in."""
    by_name = {name.casefold(): i for i, name in enumerate(batch.schema.names)}
    arrays = []
    for f in schema:
        if path_column is not None and f.name == path_column:
            arrays.append(repeated_text(pa, path or "", batch.num_rows))
            continue
        index = by_name.get(f.name.casefold())
        if index is None:
            arrays.append(pa.nulls(batch.num_rows, f.type))
            continue
        values = batch.column(index)
        arrays.append(values if values.type == f.type else values.cast(f.type))
    return pa.RecordBatch.from_arrays(arrays, schema=schema)


def file_batches(path: str, table: str, password: Optional[str], schema: Any, path_column: Optional[str],
                 batch_size: int = DEFAULT_BATCH_SIZE, report: Optional[FileReport] = None) -> Iterator[Any]:
    """One file's rows of ``table`` (named as the file spells it) as batches of
    ``schema``; ``report`` is kept up to date with the rows and the damage."""
    pa = require("pyarrow", "arrow", "read_many")
    report = report if report is not None else FileReport(path)
    with _open(path, password) as db:
        stream = pa.RecordBatchReader.from_stream(db.arrow_stream(table, batch_size))
        for batch in stream:
            report.rows += batch.num_rows
            yield conform(pa, batch, schema, path, path_column)
        report.damage = [_finding_dict(f) for f in db.damage()]
    report.status = "damaged" if report.damage else "read"


class ManyReader:
    """The rows of one table of many files, as Arrow record batches of one schema,
    file by file in the order named (see `read_many` for the arguments).

    ``schema`` and ``files`` are known once it is made (each file's columns have
    been read); iterating reads the rows; ``reports`` tells, per file, what was
    read, the damage found and why a file failed. Iterating again reads again.
    """

    def __init__(self, paths: Union[PathLike, Iterable[PathLike]], table: str, *, passwords: Passwords = None,
                 path_column: Optional[str] = "source_path", on_missing_table: str = "skip",
                 columns: Optional[Sequence[str]] = None, on_error: str = "raise",
                 batch_size: int = DEFAULT_BATCH_SIZE) -> None:
        if on_missing_table not in _MISSING_TABLE:
            raise ValueError(f"on_missing_table must be one of {', '.join(_MISSING_TABLE)}: {on_missing_table}")
        if on_error not in _ON_ERROR:
            raise ValueError(f"on_error must be one of {', '.join(_ON_ERROR)}: {on_error}")
        self._pa = require("pyarrow", "arrow", "read_many")
        self.table = table
        self.files = expand_paths(paths)
        self.path_column = path_column or None
        self.on_missing_table, self.on_error = on_missing_table, on_error
        self.batch_size = batch_size
        self.reports = [FileReport(path) for path in self.files]
        self._sources = [_Source(path, password_for(passwords, path)) for path in self.files]
        for source, report in zip(self._sources, self.reports):
            self._read_columns(source, report)
        self.columns = list(columns) if columns is not None else None
        self.schema = unify(self._pa, self._sources, self.columns, self.path_column)

    def _fail(self, report: FileReport, exc: BaseException) -> None:
        report.status, report.error = "failed", _error_text(exc)
        if self.on_error == "raise":
            named = _naming(exc, report.path)
            if named is exc:
                raise exc
            raise named from exc

    def _read_columns(self, source: _Source, report: FileReport) -> None:
        try:
            with _open(source.path, source.password) as db:
                name = resolve_name(self.table, db.tables())
                if name is None:
                    report.status = "missing table"
                    if self.on_missing_table == "raise":
                        db.table_name(self.table)  # raises "no such table: NAME" with its hint
                    return
                source.table, source.schema = name, self._pa.schema(db.arrow_stream(name))
        except IndexError as exc:
            raise IndexError(f"{exc}: {source.path}") from None
        except Exception as exc:
            self._fail(report, exc)

    def readable(self) -> list[tuple[str, str]]:
        """(path, the table's name as the file spells it) of the files that hold
        the table and whose columns could be read."""
        return [(s.path, s.table) for s in self._sources if s.table is not None]

    def password(self, path: str) -> Optional[str]:
        return next((s.password for s in self._sources if s.path == path), None)

    def file_batches(self, index: int) -> Iterator[Any]:
        """The batches of the ``index``-th file alone, in the common schema."""
        source, report = self._sources[index], self.reports[index]
        if source.table is None:
            return
        report.status, report.rows, report.error, report.damage = "pending", 0, None, []
        try:
            yield from file_batches(source.path, source.table, source.password, self.schema, self.path_column,
                                    self.batch_size, report)
        except Exception as exc:
            self._fail(report, exc)

    def __iter__(self) -> Iterator[Any]:
        for index in range(len(self.files)):
            yield from self.file_batches(index)

    def to_reader(self) -> Any:
        """A `pyarrow.RecordBatchReader` over the batches (read as it is consumed)."""
        return self._pa.RecordBatchReader.from_batches(self.schema, iter(self))

    def report_json(self) -> str:
        return json.dumps([asdict(r) for r in self.reports], ensure_ascii=False)

    def read_all(self) -> Any:
        """Every file's rows as one `pyarrow.Table`, the reports in its schema metadata."""
        table = self._pa.Table.from_batches(list(self), schema=self.schema)
        return table.replace_schema_metadata({REPORT_KEY: self.report_json().encode("utf-8")})


def read_many(paths: Union[PathLike, Iterable[PathLike]], table: str, *, passwords: Passwords = None,
              path_column: Optional[str] = "source_path", on_missing_table: str = "skip",
              columns: Optional[Sequence[str]] = None, on_error: str = "raise") -> Any:
    """One table of many .sdf files as one `pyarrow.Table` (needs ``sdfreader[arrow]``).

    ``paths`` names the files (glob patterns are expanded). Columns are matched
    by name and widened where the files differ (see `sdfreader._read_many`); a
    column a file lacks is NULL in its rows. ``path_column`` (None for none)
    holds each row's file. ``passwords`` is one password for every encrypted
    file, a mapping of path to password, or a callable given the path.
    ``on_missing_table``: "skip" a file without the table, or "raise".
    ``on_error``: "raise" at the first file that cannot be read, or "skip" it
    and read on. ``columns`` selects columns and their order.

    What became of each file (rows, damage found, the error of a failed or the
    absence of a skipped one) is JSON in the schema metadata; `file_reports`
    gives it back as `FileReport` objects.
    """
    return ManyReader(paths, table, passwords=passwords, path_column=path_column, on_missing_table=on_missing_table,
                      columns=columns, on_error=on_error).read_all()


def read_many_batches(paths: Union[PathLike, Iterable[PathLike]], table: str, **options: Any) -> ManyReader:
    """`read_many` as a stream: a `ManyReader` whose ``schema`` is known at once
    and whose iteration yields `pyarrow.RecordBatch` objects file by file (one
    file's batches in memory at a time); ``reports`` fill as the files are read.
    Takes `read_many`'s options and ``batch_size``."""
    return ManyReader(paths, table, **options)


def file_reports(table: Any) -> list[FileReport]:
    """The per-file reports `read_many` put in a table's schema metadata."""
    metadata = table.schema.metadata or {}
    if REPORT_KEY not in metadata:
        raise ValueError("the table holds no file reports (it was not made by read_many)")
    return [FileReport(**r) for r in json.loads(metadata[REPORT_KEY])]
