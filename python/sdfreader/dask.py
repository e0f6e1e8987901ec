"""Read one table of many .sdf files as a Dask DataFrame: one partition per file.

    >>> import sdfreader.dask
    >>> frame = sdfreader.dask.read_sdf("devices/*.sdf", "Orders")
    >>> frame.groupby("source_path").Total.sum().compute()

The files are put together as `sdfreader.read_many` does: columns matched by
name and widened where the files differ, NULL where a file lacks a column, each
row's file in the path column. The frame's columns and dtypes come from the
files' catalogs alone (no row is read to make them); each partition is read
where Dask runs it (a thread, a process, a machine of a cluster), so the files
must be readable there under the same paths.

Dtypes, as `Database.to_pandas` gives them: integers Int16..Int64 (tinyint
UInt8), bit ``boolean``, real and float ``Float64``, text ``string``,
datetime ``datetime64[us]``;
GUIDs (`uuid.UUID`) and binary values (`bytes`) are Python objects.

Money and numeric columns are ``Float64`` by default, which Dask sums and
averages (per group too). ``decimals="exact"`` keeps them exact as
``pd.ArrowDtype(pa.decimal128(p, s))``: pandas sums those, and so does Dask's
``groupby(...).sum()``, but Dask's whole-column ``.sum()`` and ``.mean()`` fail
on them (with pandas 3 a decimal result's placeholder cannot be tokenized; the
mean of a decimal column overflows Arrow's 38 digits), so compute first or
group. Needs ``sdfreader[dask]``.
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Optional, Sequence, Union

from ._arrow import float_series, pandas_types, require
from ._read_many import ManyReader, Passwords, file_batches

PathLike = Union[str, "os.PathLike[str]"]
_DECIMALS = ("float", "exact")


def arrow_to_frame(table: Any, decimals: str = "float") -> Any:
    """A `pyarrow.Table` of `read_many`'s types as a `pandas.DataFrame` of the
    module's dtypes."""
    pa = require("pyarrow", "dask", "read_sdf")
    pd = require("pandas", "dask", "read_sdf")
    types = pa.types
    nullable = pandas_types(pa, pd)
    series = {}
    for f, values in zip(table.schema, table.columns):
        if f.type in nullable:
            series[f.name] = values.to_pandas(types_mapper=nullable.get)
        elif types.is_floating(f.type) or (types.is_decimal(f.type) and decimals == "float"):
            series[f.name] = float_series(pa, pd, values)
        elif types.is_decimal(f.type):
            series[f.name] = pd.Series(pd.arrays.ArrowExtensionArray(values), dtype=pd.ArrowDtype(f.type))
        elif types.is_timestamp(f.type):
            series[f.name] = values.to_pandas().astype("datetime64[us]")
        else:  # GUIDs, binary values
            series[f.name] = pd.Series(values.to_pylist(), dtype=object)
    return pd.DataFrame(series, columns=table.column_names)


def _read_partition(path: str, table: str, password: Optional[str], schema: Any, path_column: Optional[str],
                    decimals: str) -> Any:
    pa = require("pyarrow", "dask", "read_sdf")
    return arrow_to_frame(pa.Table.from_batches(list(file_batches(path, table, password, schema, path_column)),
                                                schema=schema), decimals)


def read_sdf(
    paths: Union[PathLike, Iterable[PathLike]], table: str, password: Optional[str] = None,
    columns: Optional[Sequence[str]] = None, *, passwords: Passwords = None,
    path_column: Optional[str] = "source_path", on_missing_table: str = "skip", on_error: str = "raise",
    decimals: str = "float",
) -> Any:
    """A `dask.dataframe.DataFrame` of ``table`` in every file of ``paths``
    (glob patterns are expanded), one partition per file that holds the table,
    in the order given. ``password`` is used for the files that are encrypted,
    or ``passwords`` gives one per file (a mapping of path to password or a
    callable); ``columns`` selects columns and their order; ``path_column``,
    ``on_missing_table`` and ``on_error`` are those of `sdfreader.read_many`
    (a file skipped on error is left out of the frame). ``decimals``: "float"
    (money and numeric as Float64) or "exact" (Arrow decimals; see the module)."""
    dd = require("dask.dataframe", "dask", "read_sdf")
    if decimals not in _DECIMALS:
        raise ValueError(f"decimals must be one of {', '.join(_DECIMALS)}: {decimals}")
    plan = ManyReader(paths, table, passwords=passwords if passwords is not None else password,
                      path_column=path_column, on_missing_table=on_missing_table, columns=columns, on_error=on_error)
    if not plan.files:
        raise ValueError("read_sdf needs at least one file")
    files = plan.readable()
    if not files:
        raise ValueError(f"no file holds a readable table {table}")
    meta = arrow_to_frame(plan.schema.empty_table(), decimals)
    # Dask would turn object columns into text: GUIDs and bytes stay Python objects here.
    with require("dask", "dask", "read_sdf").config.set({"dataframe.convert-string": False}):
        return dd.from_map(_read_partition, [path for path, _ in files], [name for _, name in files],
                           [plan.password(path) for path, _ in files], schema=plan.schema,
                           path_column=plan.path_column, decimals=decimals, meta=meta, enforce_metadata=False)
