"""Read one table of many .sdf files as a Dask DataFrame: one partition per file.

    >>> import sdfreader.dask
    >>> frame = sdfreader.dask.read_sdf(["a.sdf", "b.sdf"], "Orders")
    >>> frame.groupby("CustomerID").Total.sum().compute()

Each partition is read where Dask runs it (a thread, a process, a machine of a
cluster) with `Database.to_pandas` over `Database.to_arrow`, so the files must
be readable there under the same paths. The columns and dtypes are taken from
the first file; a file whose table has other columns fails its partition.
Needs ``sdfreader[dask]``.
"""

from __future__ import annotations

import os
from typing import Any, Optional, Sequence, Union

from ._arrow import arrow_to_pandas, require
from ._database import open as _open
from ._database import select_columns

PathLike = Union[str, "os.PathLike[str]"]


def _read_partition(path: str, table: str, password: Optional[str], columns: Optional[list[str]]) -> Any:
    with _open(path, password) as db:
        return db.to_pandas(table, columns)


def _empty_frame(path: str, table: str, password: Optional[str], columns: Optional[list[str]]) -> Any:
    """The frame's columns and dtypes, from the first file's schema; reads no row."""
    pa = require("pyarrow", "dask", "read_sdf")
    with _open(path, password) as db:
        name = db.table_name(table)
        schema = select_columns(db.schema(name), columns)
        arrow_schema = pa.schema(db.arrow_stream(name))
        empty = pa.schema([arrow_schema.field(c.name) for c in schema]).empty_table()
        return arrow_to_pandas(empty, schema)


def read_sdf(
    paths: Sequence[PathLike], table: str, password: Optional[str] = None, columns: Optional[Sequence[str]] = None
) -> Any:
    """A `dask.dataframe.DataFrame` of ``table`` in every file of ``paths``, one
    partition per file, in the order given; ``password`` is used for the files
    that are encrypted, ``columns`` selects columns and their order."""
    dd = require("dask.dataframe", "dask", "read_sdf")
    files = [os.fsdecode(os.fspath(p)) for p in paths]
    if not files:
        raise ValueError("read_sdf needs at least one file")
    chosen = list(columns) if columns is not None else None
    meta = _empty_frame(files[0], table, password, chosen)
    # Dask would turn object columns into text: decimals, GUIDs and bytes stay Python objects here.
    with require("dask", "dask", "read_sdf").config.set({"dataframe.convert-string": False}):
        return dd.from_map(_read_partition, files, table=table, password=password, columns=chosen, meta=meta,
                           enforce_metadata=False)
