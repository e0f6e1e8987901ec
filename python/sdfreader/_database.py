"""The `Database` object, `open`, `probe` and `read_sdf`."""

from __future__ import annotations

from collections.abc import Mapping
from types import TracebackType
from typing import TYPE_CHECKING, Any, ItemsView, Iterator, KeysView, Optional, Sequence, ValuesView

from _sdfreader import (
    ColumnSchema,
    EncryptionMode,
    PageEntry,
    RecoveredRecord,
    SqlceDatabase,
    TableConstraints,
    TableRowIterator,
)

from . import _arrow
from ._file_info import (
    FileInfo,
    PathLike,
    TableNotFoundError,
    damaged_file_error,
    describe_finding,
    fspath,
    mode_name,
)
from ._opening import open_native, probe, probe_bytes
from ._table import Row, Table, resolve_name, select_columns, suggestion

if TYPE_CHECKING:
    import pandas  # type: ignore[import-untyped, unused-ignore]
    import polars  # type: ignore[import-not-found, unused-ignore]
    import pyarrow  # type: ignore[import-untyped, unused-ignore]



# Also found here by the package's other modules: the findings' words, and the matching of names.
__all__ = ["Database", "describe_finding", "mode_name", "open", "open_probed", "probe", "probe_bytes", "read_sdf",
           "select_columns"]

_BAD_VALUE_POLICIES = ("none", "bytes", "raise")


class Database:
    """An open .sdf file. Use `sdfreader.open` to make one, preferably in a ``with`` block.

    The password is used only when the file is encrypted, so one password can be
    given for a batch of files of which some are not. It is not kept.

    Damage found in the file (pages the map names past its end, broken links,
    columns out of place, row counts other than the stored ones, values that
    cannot become Python values) is collected in `damage()`; ``strict=True``
    raises `DamagedFileError` at the first finding instead. ``on_bad_value``
    says how such values are read: "none" (None), "bytes" (their stored bytes)
    or "raise" (the native error). A long value longer than ``max_value_bytes``
    is given as None, with a finding, instead of a `LazyLob`. A header that refuses
    the file while its pages read as another encryption mode raises
    `DamagedHeaderError`; ``allow_damaged=True`` reads the file as its pages say.
    """

    def __init__(
        self,
        path: PathLike,
        password: Optional[str] = None,
        *,
        strict: bool = False,
        on_bad_value: str = "none",
        max_value_bytes: Optional[int] = None,
        allow_damaged: bool = False,
    ) -> None:
        self._setup(fspath(path), None, None, strict, on_bad_value, max_value_bytes, allow_damaged)
        self._open(password)

    @classmethod
    def from_bytes(
        cls, data: bytes, password: Optional[str] = None, name: str = "<memory>", **options: Any
    ) -> Database:
        """Open a file image held in memory (read from a pipe, say); ``name``
        stands for its path in `path` and in messages; ``options`` as for `Database`."""
        db = cls.__new__(cls)
        db._setup(name, None, data, **options)
        db._open(password)
        return db

    @classmethod
    def _from_probe(
        cls, info: FileInfo, password: Optional[str], data: Optional[bytes] = None, **options: Any
    ) -> Database:
        """Open a file (or the image ``data``) whose header `probe` has just read;
        `file_info` then gives what it read."""
        db = cls.__new__(cls)
        db._setup(info.path, info, data, **options)
        db._open(password)
        return db

    def _setup(
        self,
        path: str,
        info: Optional[FileInfo],
        data: Optional[bytes],
        strict: bool = False,
        on_bad_value: str = "none",
        max_value_bytes: Optional[int] = None,
        allow_damaged: bool = False,
    ) -> None:
        if on_bad_value not in _BAD_VALUE_POLICIES:
            raise ValueError(f"on_bad_value must be one of {', '.join(_BAD_VALUE_POLICIES)}: {on_bad_value}")
        if max_value_bytes is not None and max_value_bytes < 0:
            raise ValueError(f"max_value_bytes must not be negative: {max_value_bytes}")
        self._path, self._info, self._data, self._names = path, info, data, None
        self._strict = strict
        self._on_bad_value = on_bad_value
        self._max_value_bytes = max_value_bytes
        self._allow_damaged = allow_damaged
        self._closed_damage: Optional[list[Any]] = None
        self._native: Optional[SqlceDatabase] = None

    def _open(self, password: Optional[str]) -> None:
        self._native = open_native(self._path, self._data, password, strict=self._strict,
                                   max_value_bytes=self._max_value_bytes, allow_damaged=self._allow_damaged)
        self._check_strict(0)

    @property
    def image(self) -> Optional[bytes]:
        """The file image the database was opened from with `from_bytes`, else None."""
        return self._data

    def file_info(self) -> FileInfo:
        """What `probe` tells about the file: read when opening needed it, else now."""
        if self._info is None:
            self._info = probe(self._path) if self._data is None else probe_bytes(self._data, self._path)
        return self._info

    # --- life cycle -------------------------------------------------------

    @property
    def path(self) -> str:
        return self._path

    @property
    def closed(self) -> bool:
        return self._native is None

    def close(self) -> None:
        """Release the database; calling it again does nothing.

        The file itself stays open while a row iterator or a long value taken
        from the database is still alive, since those read from it.
        """
        if self._native is not None:
            self._closed_damage = self.damage()
        self._native = None
        self._data = None

    def __enter__(self) -> Database:
        self._require()
        return self

    def __exit__(
        self,
        exc_type: Optional[type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<sdfreader.Database {self._path!r} {state}>"

    def _require(self) -> SqlceDatabase:
        if self._native is None:
            raise ValueError(f"database is closed: {self._path}")
        return self._native

    # --- queries ----------------------------------------------------------

    @property
    def encryption_mode(self) -> EncryptionMode:
        """The mode the file was opened with (`EncryptionMode.NONE` for a plain file)."""
        return self._require().get_encryption_mode()

    @property
    def native(self) -> SqlceDatabase:
        """The underlying `_sdfreader.SqlceDatabase`."""
        return self._require()

    @property
    def strict(self) -> bool:
        """Whether the first finding raises `DamagedFileError`."""
        return self._strict

    @property
    def on_bad_value(self) -> str:
        """How values that cannot become Python values are read: "none", "bytes" or "raise"."""
        return self._on_bad_value

    @property
    def max_value_bytes(self) -> Optional[int]:
        """The longest long value read; longer ones are None, with a finding."""
        return self._max_value_bytes

    def tables(self) -> list[str]:
        """The names of the user tables, in byte-wise name order."""
        native = self._require()
        if self._names is None:  # the catalog is fixed once the file is open
            self._names = native.list_tables()
        return list(self._names)

    def table_name(self, table: str) -> str:
        """The table's name as the file spells it: an exact match first, else the
        one name equal to it regardless of case, as the engine compares names.

        Raises `TableNotFoundError` (a `KeyError` and an `IndexError`) "no such
        table: NAME", followed by " (did you mean ...?)" when a name is close.
        """
        names = self.tables()
        found = resolve_name(table, names)
        if found is not None:
            return found
        try:  # the reader's own message, with the hint added
            self._require().table_schema(table)
        except IndexError as exc:
            raise TableNotFoundError(f"{exc}{suggestion(table, names)}", table) from None
        return table  # not reached: the reader knows no other tables

    def schema(self, table: str) -> list[ColumnSchema]:
        """The columns of a table in ordinal order; `TableNotFoundError` for an unknown table."""
        return self._require().table_schema(self.table_name(table))

    def constraints(self, table: str) -> TableConstraints:
        """The primary key, unique constraints, foreign keys and indexes of a table;
        `TableNotFoundError` for an unknown table."""
        return self._require().table_constraints(self.table_name(table))

    @property
    def layout(self) -> str:
        """"engine" when the file is read through its page map, "plain" otherwise."""
        return self._require().layout

    def damage(self) -> list[Any]:
        """What was found wrong with the file so far: at opening, then as tables are
        read. Each has ``kind``, ``message``, ``page``, ``table`` and ``row``. After
        `close` it still tells what was found until then."""
        if self._native is None and self._closed_damage is not None:
            return list(self._closed_damage)
        return list(self._require().damage())

    def verify(self) -> list[Any]:
        """Read every row of every table and return `damage()`."""
        for table in self.tables():
            for _ in self.rows(table):
                pass
        return self.damage()

    def _check_strict(self, known: int) -> int:
        """Raise `DamagedFileError` in strict mode when findings grew past ``known``;
        return their number (0 when not strict: nothing is counted then)."""
        if not self._strict:
            return 0
        findings = self.damage()
        if self._strict and len(findings) > known:
            raise damaged_file_error(findings[known])
        return len(findings)

    def rows(self, table: str, columns: Optional[Sequence[str]] = None) -> Iterator[Row]:
        """Iterate over a table's rows, decoding one row per step.

        An unknown table raises `TableNotFoundError` at once, not on the first step.
        Long values (ntext, image) arrive as `LazyLob`; call ``read()`` on them.
        Money arrives as an exact `decimal.Decimal` with four places (12.3456).
        ``columns`` selects columns and their order (`ValueError` for an unknown one).
        """
        name = self.table_name(table)
        names = None if columns is None else [c.name for c in select_columns(self.schema(name), columns)]
        return self._guarded(self._require().iterate_table(name, on_bad_value=self._on_bad_value, money="decimal",
                                                           max_value_bytes=self._max_value_bytes, columns=names))

    def _guarded(self, rows: TableRowIterator) -> Iterator[Row]:
        # The native iterator decodes one row ahead: damage of the row a step
        # returns next is known before that step, so strict mode checks first.
        known = self._check_strict(0)
        while True:
            self._require()
            known = self._check_strict(known)
            try:
                row = next(rows)
            except StopIteration:
                self._check_strict(known)  # a row count other than the stored one
                return
            yield row

    def read(self, table: str, columns: Optional[Sequence[str]] = None) -> list[Row]:
        """Every row of a table at once (``columns`` as in `rows`)."""
        name = self.table_name(table)
        names = None if columns is None else [c.name for c in select_columns(self.schema(name), columns)]
        known = self._check_strict(0)
        rows = self._require().read_table(name, on_bad_value=self._on_bad_value, money="decimal",
                                          max_value_bytes=self._max_value_bytes, columns=names)
        self._check_strict(known)
        return rows

    def count_rows(self, table: str) -> int:
        """The number of rows the reader finds in a table (reads every row)."""
        native = self._require()
        name = self.table_name(table)
        count = getattr(native, "count_rows", None)  # a native count, where the module has one
        if count is not None:
            return int(count(name))
        return sum(1 for _ in native.iterate_table(name))  # no row is kept

    def stored_row_count(self, table: str) -> Optional[int]:
        """The row count the file itself stores for a table, when the reader can tell it."""
        return self._require().stored_row_count(self.table_name(table))

    def recover(
        self,
        table: Optional[str] = None,
        *,
        sources: Optional[Sequence[str]] = None,
        include_duplicates: bool = False,
    ) -> Iterator[RecoveredRecord]:
        """Rows that are no longer live: deleted rows, older versions of changed rows and rows of
        dropped tables, found in older copies of pages, orphan pages and the free space of record
        pages, each with where it lies, a status and a confidence. Nothing is read before the first
        record is asked for; reading tables is not changed by it. ``table`` may name a dropped
        table; ``sources`` limits the places searched (``stale_slot``, ``orphan_slot``,
        ``live_hole``, ...); records equal to a live row (``dup_live``) come only with
        ``include_duplicates``."""
        native = self._require()
        name = table
        if table is not None and table in self:
            name = self.table_name(table)
        return native.recover(name, sources=None if sources is None else list(sources),
                              include_duplicates=include_duplicates)

    def pages(self) -> list[PageEntry]:
        """Every physical page of the file: page id, class, owner, status (live, stale, orphan,
        old_map, zero, header) and version."""
        return self._require().pages()

    def read_page(self, page: int) -> bytes:
        """The bytes of one physical page, as decrypted."""
        return self._require().read_page(page)

    # --- a read-only mapping of table name -> Table -------------------------

    def __getitem__(self, table: str) -> Table:
        """The table of that name (found as `table_name` finds it); `TableNotFoundError` if none."""
        return Table(self, self.table_name(table))

    def __contains__(self, table: object) -> bool:
        return isinstance(table, str) and resolve_name(table, self.tables()) is not None

    def __iter__(self) -> Iterator[str]:
        return iter(self.tables())

    def __len__(self) -> int:
        return len(self.tables())

    def __bool__(self) -> bool:  # an open database without tables is still a database
        return True

    def keys(self) -> KeysView[str]:
        return KeysView(self)  # type: ignore[arg-type]

    def values(self) -> ValuesView[Table]:
        return ValuesView(self)  # type: ignore[arg-type]

    def items(self) -> ItemsView[str, Table]:
        return ItemsView(self)  # type: ignore[arg-type]

    def get(self, table: str, default: Optional[Table] = None) -> Optional[Table]:
        return self[table] if table in self else default

    def to_pandas(self, table: str, columns: Optional[Sequence[str]] = None,
                  dtype_backend: Optional[str] = None) -> pandas.DataFrame:
        """A table as a `pandas.DataFrame` with nullable dtypes (needs ``sdfreader[pandas]``).

        Integers become Int8..Int64/UInt8, bit `boolean`, float and money `Float64`,
        text `string`, datetime ``datetime64[us]``; decimals (`decimal.Decimal`),
        GUIDs (`uuid.UUID`) and binary values (`bytes`) stay Python objects.
        Long values are read. ``columns`` selects columns and their order.
        Built on `to_arrow` when pyarrow is installed. ``dtype_backend="pyarrow"``
        gives Arrow-backed columns (`pandas.ArrowDtype`) instead, in which money and
        numeric are exact decimals (needs pyarrow).
        """
        if dtype_backend not in (None, "numpy_nullable", "pyarrow"):
            raise ValueError(f"dtype_backend must be \"numpy_nullable\" or \"pyarrow\": {dtype_backend}")
        try:
            import pandas as pd
        except ImportError as exc:
            raise ImportError("to_pandas needs pandas: pip install 'sdfreader[pandas]'") from exc
        table = self.table_name(table)
        schema = select_columns(self.schema(table), columns)
        if dtype_backend == "pyarrow":
            frame: pandas.DataFrame = self.to_arrow(table, columns).to_pandas(types_mapper=pd.ArrowDtype)
            return frame
        try:
            import pyarrow  # noqa: F401  # the columnar path, when installed
        except ImportError:
            pass
        else:
            return _arrow.arrow_to_pandas(self.to_arrow(table, columns), schema)
        return _arrow.rows_to_pandas(self, table, schema)  # without pyarrow: row by row

    def arrow_stream(self, table: str, batch_size: int = _arrow.DEFAULT_BATCH_SIZE) -> Any:
        """The table's rows as Arrow record batches of ``batch_size`` rows, decoded
        as they are consumed: an object with ``__arrow_c_stream__`` that pyarrow,
        Polars and DuckDB take as it is. Each use reads the table again."""
        return _arrow.arrow_stream(self, table, batch_size)

    def to_arrow(self, table: str, columns: Optional[Sequence[str]] = None) -> pyarrow.Table:
        """A table as a `pyarrow.Table` (needs ``sdfreader[arrow]``); ``columns``
        selects columns and their order. Types: see `sdfreader._arrow`."""
        return _arrow.to_arrow(self, table, columns)

    def to_polars(self, table: str, columns: Optional[Sequence[str]] = None) -> polars.DataFrame:
        """A table as a `polars.DataFrame` (needs ``sdfreader[polars]``)."""
        return _arrow.to_polars(self, table, columns)

    def query(self, sql: str) -> pyarrow.Table:
        """Run an SQL query with DuckDB over the file's tables, each known by its
        name and read only when the query touches it (needs ``sdfreader[duckdb]``).
        Returns a `pyarrow.Table`, or None for a statement without a result;
        raises `QueryError` (a ValueError) with DuckDB's message when the query fails."""
        return _arrow.query(self, sql)


Mapping.register(Database)


def open(  # noqa: A001 - the module's entry point
    path: PathLike,
    password: Optional[str] = None,
    *,
    strict: bool = False,
    on_bad_value: str = "none",
    max_value_bytes: Optional[int] = None,
    allow_damaged: bool = False,
) -> Database:
    """Open a .sdf file; give ``password`` for an encrypted one (see `Database` for the rest).

    Raises `RuntimeError` for files that cannot be read or that need a password
    (`NotADatabaseError` for a file that is no .sdf database, `DamagedFileError`
    for damage when ``strict``), `InvalidPasswordError` for a wrong password and
    `UnsupportedEncryptionModeError` for encryption this reader cannot undo.
    """
    return Database(path, password, strict=strict, on_bad_value=on_bad_value, max_value_bytes=max_value_bytes,
                    allow_damaged=allow_damaged)


def open_probed(
    info: FileInfo, password: Optional[str] = None, data: Optional[bytes] = None, **options: Any
) -> Database:
    """Open a file (or the file image ``data``) that `probe` or `probe_bytes` has
    just read, without reading its header again here; ``options`` are those of
    `Database` (strict, on_bad_value, max_value_bytes)."""
    return Database._from_probe(info, password, data, **options)


def read_sdf(
    path: PathLike, table: str, password: Optional[str] = None, columns: Optional[Sequence[str]] = None,
    dtype_backend: Optional[str] = None,
) -> pandas.DataFrame:
    """Read one table of a .sdf file into a `pandas.DataFrame` (see `Database.to_pandas`)."""
    with open(path, password) as db:
        return db.to_pandas(table, columns=columns, dtype_backend=dtype_backend)
