"""`Table`, one table of an open database, and how names given by a user are
matched to the names the file spells."""

from __future__ import annotations

import difflib
from typing import TYPE_CHECKING, Any, Iterator, Optional, Sequence

from _sdfreader import ColumnSchema, TableConstraints

if TYPE_CHECKING:
    import pandas  # type: ignore[import-untyped, unused-ignore]
    import polars  # type: ignore[import-not-found, unused-ignore]
    import pyarrow  # type: ignore[import-untyped, unused-ignore]

    from ._database import Database

Row = dict[str, Any]


def suggestion(name: str, known: Sequence[str]) -> str:
    """" (did you mean X?)" for the names closest to ``name``, or ""."""
    folded = {k.casefold(): k for k in known}
    close = [k for k in known if k.casefold() == name.casefold()]
    close = close or [folded[k] for k in difflib.get_close_matches(name.casefold(), list(folded), n=3, cutoff=0.75)]
    return f" (did you mean {' or '.join(close)}?)" if close else ""


def resolve_name(name: str, known: Sequence[str]) -> Optional[str]:
    """The name as ``known`` spells it: an exact match first, else the one name
    equal to it regardless of case (as the engine compares names); None when
    there is none or more than one."""
    if name in known:
        return name
    matches = [k for k in known if k.casefold() == name.casefold()]
    return matches[0] if len(matches) == 1 else None


class Table:
    """One table of an open `Database`: ``db["Orders"]``. It reads through the
    database, so it works while the database is open."""

    def __init__(self, database: Database, name: str) -> None:
        self._db = database
        self._name = name

    @property
    def name(self) -> str:
        """The name as the file spells it."""
        return self._name

    @property
    def database(self) -> Database:
        return self._db

    def schema(self) -> list[ColumnSchema]:
        """The columns in ordinal order."""
        return self._db.schema(self._name)

    def constraints(self) -> TableConstraints:
        """The primary key, unique constraints, foreign keys and indexes (see `Database.constraints`)."""
        return self._db.constraints(self._name)

    def rows(self, columns: Optional[Sequence[str]] = None) -> Iterator[Row]:
        """The rows, one decoded per step (see `Database.rows`)."""
        return self._db.rows(self._name, columns)

    def read(self, columns: Optional[Sequence[str]] = None) -> list[Row]:
        """Every row at once."""
        return self._db.read(self._name, columns)

    def count(self) -> int:
        """The number of rows the reader finds (reads every row)."""
        return self._db.count_rows(self._name)

    def stored_row_count(self) -> Optional[int]:
        """The row count the file itself stores, when the reader can tell it."""
        return self._db.stored_row_count(self._name)

    def to_pandas(self, columns: Optional[Sequence[str]] = None,
                  dtype_backend: Optional[str] = None) -> pandas.DataFrame:
        """The table as a `pandas.DataFrame` (see `Database.to_pandas`)."""
        return self._db.to_pandas(self._name, columns, dtype_backend)

    def to_arrow(self, columns: Optional[Sequence[str]] = None) -> pyarrow.Table:
        """The table as a `pyarrow.Table` (see `Database.to_arrow`)."""
        return self._db.to_arrow(self._name, columns)

    def to_polars(self, columns: Optional[Sequence[str]] = None) -> polars.DataFrame:
        """The table as a `polars.DataFrame` (see `Database.to_polars`)."""
        return self._db.to_polars(self._name, columns)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Table) and other._db is self._db and other._name == self._name

    def __hash__(self) -> int:
        return hash((id(self._db), self._name))

    def __repr__(self) -> str:
        return f"<sdfreader.Table {self._name!r} of {self._db.path!r}>"


def select_columns(schema: list[ColumnSchema], names: Optional[Sequence[str]]) -> list[ColumnSchema]:
    """The columns named, in the order named; all columns when ``names`` is None.

    A name matches exactly first, else the one column equal to it regardless of
    case. An unknown name raises `ValueError` "no such column: " and the name,
    followed by " (did you mean ...?)" when a column's name is close.
    """
    if names is None:
        return schema
    by_name = {c.name: c for c in schema}
    chosen = []
    for name in names:
        found = resolve_name(name, list(by_name))
        if found is None:
            raise ValueError(f"no such column: {name}{suggestion(name, list(by_name))}")
        chosen.append(by_name[found])
    return chosen
