"""Rows of one table as text: CSV, TSV, JSON Lines or one JSON array.

The command line's ``rows`` and the folder exports write through `RowWriter`,
so a table looks the same wherever it is written:

    csv    header line, then one line per row, RFC 4180, lines end in CRLF
    tsv    header line, then one line per row, fields escaped with a backslash
    jsonl  one JSON object per line, keys in column order
    json   one array of those objects, one per line; "[]" for no rows

Each column's value formatter is chosen once, when the writer is made.
"""

from __future__ import annotations

import json
from typing import Any, Callable, Mapping, Sequence

from _sdfreader import ColumnSchema

from . import _values

ROW_FORMATS = ("csv", "tsv", "jsonl", "json")


class RowWriter:
    """Writes rows of ``columns`` in ``fmt`` through ``write``: `begin`, `row` for each row, `end`."""

    def __init__(self, write: Callable[[str], object], fmt: str, columns: Sequence[ColumnSchema]) -> None:
        if fmt not in ROW_FORMATS:
            raise ValueError(f"unknown row format: {fmt}")
        self._write = write
        self._fmt = fmt
        self._names = [c.name for c in columns]
        self.count = 0
        if fmt in ("csv", "tsv"):
            self._line = _values.csv_line if fmt == "csv" else _values.tsv_line
            self._text = [_values.text_formatter(c) for c in columns]
        else:
            self._keys = [json.dumps(name, ensure_ascii=False) + ": " for name in self._names]
            self._json = [_values.json_formatter(c) for c in columns]

    def begin(self) -> None:
        if self._fmt in ("csv", "tsv"):
            self._write(self._line(self._names))

    def row(self, row: Mapping[str, Any]) -> None:
        if self._fmt in ("csv", "tsv"):
            self._write(self._line([f(row[n]) for f, n in zip(self._text, self._names)]))
        elif self._fmt == "jsonl":
            self._write(self._object(row) + "\n")
        else:
            self._write(("[\n" if self.count == 0 else ",\n") + self._object(row))
        self.count += 1

    def end(self) -> None:
        if self._fmt == "json":
            self._write("[]\n" if self.count == 0 else "\n]\n")

    def _object(self, row: Mapping[str, Any]) -> str:
        fields = (k + f(row[n]) for k, f, n in zip(self._keys, self._json, self._names))
        return "{" + ", ".join(fields) + "}"
