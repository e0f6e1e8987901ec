"""Rows of one table as text: CSV, TSV, JSON Lines, one JSON array, an aligned
table or SQL statements.

A table's rows as CSV or TSV are written natively by `write_table_text`; every
other output, and CSV or TSV of rows that are no table's (query results), goes
through `RowWriter`, whose CSV and TSV lines the native writer formats too, so
a table looks the same wherever it is written:

    csv    header line, then one line per row, RFC 4180, lines end in CRLF
    tsv    header line, then one line per row, fields escaped with a backslash
    jsonl  one JSON object per line, keys in column order
    json   one array of those objects, one per line; "[]" for no rows
    table  aligned columns for a terminal; long values shortened with "…"
    sql    BEGIN, CREATE TABLE, one INSERT per row, COMMIT: a script SQLite runs

Each column's value formatter is chosen once, when the writer is made.
"""

from __future__ import annotations

import json
import unicodedata
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Mapping, Optional, Sequence

from _sdfreader import ColumnSchema, _format_line

from . import _values

if TYPE_CHECKING:
    from ._database import Database

ROW_FORMATS = ("csv", "tsv", "jsonl", "json", "table", "sql")
TEXT_FORMATS = ("csv", "tsv")  # the formats `write_table_text` writes
# The formats whose binary values can take the other forms of _values.BLOB_MODES.
BLOB_FORMATS = ("csv", "tsv", "jsonl", "json")

# (column name, row number in storage order, the value's bytes) -> the path the cell holds
BlobStore = Callable[[str, int, bytes], str]


@dataclass(frozen=True)
class WriterOptions:
    """How rows are written beyond the format itself."""

    header: bool = True  # csv, tsv: the header line
    delimiter: str = ","  # csv
    null: Optional[str] = None  # csv, tsv: the text of NULL; None: "" in CSV, \N in TSV
    blobs: str = "base64"  # csv, tsv, jsonl, json: one of _values.BLOB_MODES
    table: str = ""  # sql: the table the statements create and fill
    width: int = 40  # table: the widest a column is shown


def check_options(fmt: str, options: WriterOptions) -> None:
    """Raise `ValueError` for options that the format cannot honour."""
    if fmt not in ROW_FORMATS:
        raise ValueError(f"unknown row format: {fmt}")
    if options.blobs not in _values.BLOB_MODES:
        raise ValueError(f"unknown blob mode: {options.blobs}")
    if options.blobs != "base64" and fmt not in BLOB_FORMATS:
        raise ValueError(f"--blobs applies to {', '.join(BLOB_FORMATS)}, not to {fmt}")
    if len(options.delimiter) != 1 or options.delimiter in '"\r\n':
        raise ValueError(f"delimiter must be one character other than a quote or a line break: {options.delimiter!r}")
    if options.delimiter != "," and fmt != "csv":
        raise ValueError(f"--delimiter applies to csv, not to {fmt}")
    if options.null is not None:
        if fmt not in ("csv", "tsv"):
            raise ValueError(f"--null applies to csv and tsv, not to {fmt}")
        if any(ch in options.null for ch in '"\r\n\t' + options.delimiter):
            raise ValueError(f"NULL text must not hold a quote, tab, line break or the delimiter: {options.null!r}")


_NO_TABLE_HOLDS = 2**63  # rows: a limit this large or larger limits nothing


def _null_text(fmt: str, options: WriterOptions) -> str:
    if options.null is not None:
        return options.null
    return _values.TSV_NULL if fmt == "tsv" else ""


def write_table_text(
    db: Database,
    table: str,
    columns: Sequence[ColumnSchema],
    fmt: str,
    options: WriterOptions,
    target: Any,
    store: Optional[BlobStore] = None,
    limit: Optional[int] = None,
    progress: Optional[Callable[[int], object]] = None,
) -> int:
    """Write ``columns`` of the rows of ``table`` (its name as the file spells it) as CSV or TSV
    to ``target``, a path or a stream, natively; returns the rows written (at most ``limit``).

    Bad values and long values over the limit are handled as ``db`` reads them, each
    recorded in its damage; in strict mode the first finding stops the write with
    `DamagedFileError`. ``store`` keeps the long binary values when ``options.blobs`` is
    "files"; ``progress`` is told of the rows written since its last call.
    """
    check_options(fmt, options)
    if fmt not in TEXT_FORMATS:
        raise ValueError(f"not a text format: {fmt}")
    if options.blobs == "files" and store is None:
        raise ValueError("--blobs files needs a folder to write the values to (use it with export)")
    names = [c.name for c in columns if not (options.blobs == "skip" and _values.is_binary(c))]
    count, _ = db.native.export_csv(  # records each value over the limit as damage
        table, target, names, header=options.header, delimiter=options.delimiter, null=_null_text(fmt, options),
        blobs="hex" if options.blobs == "hex" else "base64", on_bad_value=db.on_bad_value,
        max_value_bytes=db.max_value_bytes, progress=progress, strict=db.strict,
        store=store if options.blobs == "files" else None, format=fmt,
        limit=None if limit is None or limit >= _NO_TABLE_HOLDS else limit,
    )
    return int(count)


class RowWriter:
    """Writes rows of ``columns`` in ``fmt`` through ``write``: `begin`, `row` for each row, `end`.

    ``columns`` are the columns written (`columns` after "skip" left binary ones out).
    ``store`` keeps a long binary value when ``options.blobs`` is "files".
    """

    def __init__(
        self,
        write: Callable[[str], object],
        fmt: str,
        columns: Sequence[ColumnSchema],
        options: WriterOptions = WriterOptions(),
        store: Optional[BlobStore] = None,
    ) -> None:
        check_options(fmt, options)
        if options.blobs == "files" and store is None:
            raise ValueError("--blobs files needs a folder to write the values to (use it with export)")
        self._write = write
        self._fmt = fmt
        self._options = options
        self._blob_store = store if options.blobs == "files" else None
        self.columns = [c for c in columns if not (options.blobs == "skip" and _values.is_binary(c))]
        self._names = [c.name for c in self.columns]
        self.count = 0
        self._table: Optional[_TableView] = None
        if fmt in TEXT_FORMATS:
            delimiter, null = options.delimiter, _null_text(fmt, options)
            self._line: Callable[[Sequence[Optional[str]]], str] = lambda f: _format_line(
                list(f), delimiter=delimiter, null=null, format=fmt)
            self._text = [self._stored(c, lambda p: p, None) or _values.text_formatter(c, options.blobs)
                          for c in self.columns]
        elif fmt in ("jsonl", "json"):
            self._keys = [_values.json_string(name) + ": " for name in self._names]
            self._json = [
                self._stored(c, lambda p: '{"$file": ' + _values.json_string(p) + "}", "null")
                or _values.json_formatter(c, options.blobs)
                for c in self.columns
            ]
        elif fmt == "table":
            self._table = _TableView(self.columns, options.width)
        else:
            self._sql = [_values.sql_formatter(c) for c in self.columns]
            self._insert = f"INSERT INTO {_values.quote_identifier(options.table)} VALUES ("

    def _stored(self, column: ColumnSchema, form: Callable[[str], Any], null: Any) -> Optional[Callable[[Any], Any]]:
        """The formatter of a long binary column whose values go to files, else None;
        NULL is written as ``null``."""
        store = self._blob_store
        if store is None or not _values.is_long_binary(column):
            return None
        name = column.name

        def fmt(value: Any) -> Any:
            value = _values.plain_value(value)
            return null if value is None else form(store(name, self.count, value))

        return fmt

    def begin(self) -> None:
        if self._fmt in TEXT_FORMATS and self._options.header:
            self._write(self._line(self._names))
        elif self._fmt == "sql":
            names = _values.sqlite_column_names(self.columns)
            self._write("BEGIN;\n" + _values.create_table_sql(self._options.table, self.columns, names) + "\n")

    def row(self, row: Mapping[str, Any]) -> None:
        if self._fmt in TEXT_FORMATS:
            self._write(self._line([f(row[n]) for f, n in zip(self._text, self._names)]))
        elif self._fmt == "jsonl":
            self._write(self._object(row) + "\n")
        elif self._fmt == "json":
            self._write(("[\n" if self.count == 0 else ",\n") + self._object(row))
        elif self._table is not None:
            self._table.row(row, self._write)
        elif self.columns:  # a table without columns has no INSERT that SQLite takes
            self._write(self._insert + ", ".join(f(row[n]) for f, n in zip(self._sql, self._names)) + ");\n")
        self.count += 1

    def end(self) -> None:
        if self._fmt == "json":
            self._write("[]\n" if self.count == 0 else "\n]\n")
        elif self._table is not None:
            self._table.end(self._write)
        elif self._fmt == "sql":
            self._write("COMMIT;\n")

    def _object(self, row: Mapping[str, Any]) -> str:
        fields = (k + f(row[n]) for k, f, n in zip(self._keys, self._json, self._names))
        return "{" + ", ".join(fields) + "}"


_CONTROL = {i: "\\x%02x" % i for i in range(32)} | {9: "\\t", 10: "\\n", 13: "\\r", 0x7F: "\\x7f"}
_SAMPLE_ROWS = 200  # rows that decide the widths; later rows are fitted to them


def _width(text: str) -> int:
    """Columns a text takes on a terminal: East Asian wide characters take two."""
    return sum(2 if unicodedata.east_asian_width(ch) in "WF" else 0 if unicodedata.combining(ch) else 1 for ch in text)


def _fit(text: str, width: int) -> str:
    """The text cut to ``width`` terminal columns, ending in "…" when cut."""
    if _width(text) <= width:
        return text
    out, used = [], 0
    for ch in text:
        w = _width(ch)
        if used + w > width - 1:
            break
        out.append(ch)
        used += w
    return "".join(out) + "…"


class _TableView:
    """Rows as aligned columns: the widths come from the header and the first rows,
    and no column is shown wider than ``limit``. NULL is shown as NULL, binary
    values as 0x and hex, control characters as escapes."""

    def __init__(self, columns: Sequence[ColumnSchema], limit: int) -> None:
        self._names = [c.name for c in columns]
        self._formats = [_values.text_formatter(c, "hex") for c in columns]
        self._binary = [_values.is_binary(c) for c in columns]
        self._right = [_values.is_number(c) for c in columns]
        self._limit = max(limit, 4)
        self._pending: list[list[str]] = []
        self._widths: Optional[list[int]] = None

    def _cells(self, row: Mapping[str, Any]) -> list[str]:
        cells = []
        for fmt, name, binary in zip(self._formats, self._names, self._binary):
            text = fmt(row[name])
            cells.append("NULL" if text is None else ("0x" + text if binary else text.translate(_CONTROL)))
        return cells

    def row(self, row: Mapping[str, Any], write: Callable[[str], object]) -> None:
        cells = self._cells(row)
        if self._widths is not None:
            write(self._line(cells))
            return
        self._pending.append(cells)
        if len(self._pending) == _SAMPLE_ROWS:
            self._flush(write)

    def end(self, write: Callable[[str], object]) -> None:
        if self._widths is None:
            self._flush(write)

    def _flush(self, write: Callable[[str], object]) -> None:
        header = [name.translate(_CONTROL) for name in self._names]
        self._widths = [
            min(self._limit, max(_width(cell) for cell in column)) for column in zip(header, *self._pending)
        ]
        write(self._line(header, header=True))
        write("  ".join("-" * w for w in self._widths).rstrip() + "\n")
        for cells in self._pending:
            write(self._line(cells))
        self._pending = []

    def _line(self, cells: Sequence[str], header: bool = False) -> str:
        assert self._widths is not None
        parts = []
        for cell, width, right in zip(cells, self._widths, self._right):
            cell = _fit(cell, width)
            pad = " " * (width - _width(cell))
            parts.append(pad + cell if right and not header else cell + pad)
        return "  ".join(parts).rstrip() + "\n"
