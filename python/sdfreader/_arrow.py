"""Columnar output: Arrow tables, pandas and Polars frames, and SQL over a file.

The native module produces Arrow record batches straight from the decoded rows
(`SqlceDatabase.arrow_stream`); everything here consumes that stream. Types:

    tinyint uint8, smallint int16, int int32, bigint int64, bit bool,
    real float32, float float64, money decimal128(19,4), numeric decimal128(p,s),
    datetime timestamp[us], nchar/nvarchar string, ntext large_string,
    binary/varbinary binary, image large_binary,
    uniqueidentifier fixed_size_binary(16) with the `arrow.uuid` extension,
    rowversion fixed_size_binary(8)

A value the type cannot hold (text with an unpaired surrogate, a datetime
outside years 1..9999) is NULL and recorded in `Database.damage()`, or raises
with ``on_bad_value="raise"``; long values over ``max_value_bytes`` are NULL
and recorded, as `Database.rows` does.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any, Iterator, NamedTuple, Optional, Sequence

from . import _values

if TYPE_CHECKING:
    from ._database import Database

DEFAULT_BATCH_SIZE = 65536


def require(module: str, extra: str, what: str) -> Any:
    """The module, or `ImportError` saying which extra to install."""
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        raise ImportError(f"{what} needs {module}: pip install 'sdfreader[{extra}]'") from exc


def arrow_stream(db: Database, table: str, batch_size: int = DEFAULT_BATCH_SIZE,
                 columns: Optional[Sequence[str]] = None) -> Any:
    """The native stream of a table's rows, read with the database's options;
    ``columns`` (exact names) selects the columns decoded and their order."""
    name = db.table_name(table)
    return db.native.arrow_stream(
        name, batch_size=batch_size, on_bad_value=db._on_bad_value, max_value_bytes=db._max_value_bytes,
        columns=None if columns is None else list(columns),
    )


def to_arrow(db: Database, table: str, columns: Optional[Sequence[str]] = None,
             batch_size: int = DEFAULT_BATCH_SIZE) -> Any:
    """A table as a `pyarrow.Table`; ``columns`` selects columns and their order,
    and only those are decoded."""
    pa = require("pyarrow", "arrow", "to_arrow")
    from ._table import select_columns

    name = db.table_name(table)
    chosen = select_columns(db.schema(name), columns)  # an unknown column fails before any row is read
    names = None if columns is None else [c.name for c in chosen]
    known = db._check_strict(0)
    result = pa.RecordBatchReader.from_stream(arrow_stream(db, name, batch_size, names)).read_all()
    db._check_strict(known)
    return result


def pandas_types(pa: Any, pd: Any) -> dict[Any, Any]:
    """Arrow types -> the nullable pandas dtypes `Database.to_pandas` has always given."""
    return {
        pa.uint8(): pd.UInt8Dtype(), pa.int16(): pd.Int16Dtype(), pa.int32(): pd.Int32Dtype(),
        pa.int64(): pd.Int64Dtype(), pa.bool_(): pd.BooleanDtype(),
        pa.string(): pd.StringDtype(), pa.large_string(): pd.StringDtype(),
    }


def float_series(pa: Any, pd: Any, values: Any) -> Any:
    """Arrow numbers (floats, decimals) as a nullable Float64 series: built with
    a mask, so that a stored NaN stays NaN and only NULL is <NA>."""
    import numpy as np

    floats = values.cast(pa.float64())
    mask = np.asarray(floats.is_null().to_numpy(zero_copy_only=False), dtype=bool)
    data = np.asarray(floats.fill_null(0.0).to_numpy(zero_copy_only=False), dtype="float64")
    return pd.Series(pd.arrays.FloatingArray(data, mask))


def arrow_to_pandas(arrow_table: Any, schema: Sequence[Any]) -> Any:
    """A `pyarrow.Table` of ``schema``'s columns as the `pandas.DataFrame` that
    `Database.to_pandas` gives: nullable dtypes, float and money as Float64
    (a stored NaN stays NaN, only NULL is <NA>), decimals, GUIDs and binary
    values as Python objects."""
    pa = require("pyarrow", "arrow", "to_pandas")
    pd = require("pandas", "pandas", "to_pandas")
    types = pandas_types(pa, pd)
    series = {}
    for column, values in zip(schema, arrow_table.columns):
        dtype = _values.type_info(column).pandas_dtype
        if dtype == "Float64":
            series[column.name] = float_series(pa, pd, values)
        elif dtype is None:  # Python objects: Decimal, uuid.UUID, bytes
            series[column.name] = pd.Series(values.to_pylist(), dtype=object)
        else:
            series[column.name] = values.to_pandas(types_mapper=types.get)
    return pd.DataFrame(series, columns=[c.name for c in schema])


def rows_to_pandas(db: Database, table: str, schema: Sequence[Any]) -> Any:
    """The `pandas.DataFrame` of `arrow_to_pandas`, made from the rows one by one (without pyarrow)."""
    pd = require("pandas", "pandas", "to_pandas")
    data: list[list[Any]] = [[] for _ in schema]
    for row in db.rows(table):
        for values, column in zip(data, schema):
            values.append(_values.plain_value(row[column.name]))
    series = {}
    for values, column in zip(data, schema):
        dtype = _values.type_info(column).pandas_dtype
        if dtype == "Float64":  # built with a mask, so that a stored NaN stays NaN and only NULL is <NA>
            import numpy as np

            mask = np.array([v is None for v in values], dtype=bool)
            floats = np.array([0.0 if v is None else v for v in values], dtype="float64")
            series[column.name] = pd.Series(pd.arrays.FloatingArray(floats, mask))
        else:
            series[column.name] = pd.Series(values, dtype=dtype if dtype else object)
    return pd.DataFrame(series, columns=[c.name for c in schema])


def to_polars(db: Database, table: str, columns: Optional[Sequence[str]] = None) -> Any:
    """A table as a `polars.DataFrame` (GUIDs as 16-byte binary values)."""
    pl = require("polars", "polars", "to_polars")
    return pl.from_arrow(to_arrow(db, table, columns))


class QueryError(ValueError):
    """DuckDB refused or failed the query; the message is DuckDB's."""


def _strings_in(value: Any) -> Iterator[str]:
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for item in value.values():
            yield from _strings_in(item)
    elif isinstance(value, list):
        for item in value:
            yield from _strings_in(item)


def scanned_columns(duckdb: Any, schemas: dict[str, Any], sql: str) -> Optional[dict[str, list[str]]]:
    """The columns of each table that DuckDB reads to answer ``sql``, from its
    plan over empty tables of the same schemas; None when there is no plan to
    read (a statement EXPLAIN refuses). A scan is the scan of every table that
    has all the columns it projects, and of those tables it needs every column
    its description names, so the columns found are never fewer than needed."""
    import json

    probe = duckdb.connect(":memory:")
    try:
        for name, schema in schemas.items():
            probe.register(name, schema.empty_table())
        plan = json.loads(probe.sql("EXPLAIN (FORMAT json) " + sql).fetchall()[0][1])
    except (duckdb.Error, IndexError, TypeError, ValueError):
        return None
    finally:
        probe.close()
    wanted: dict[str, set[str]] = {name: set() for name in schemas}
    nodes = list(plan) if isinstance(plan, list) else [plan]
    while nodes:
        node = nodes.pop()
        if not isinstance(node, dict):
            return None
        nodes.extend(node.get("children", []))
        if "SCAN" not in str(node.get("name", "")):
            continue
        info = node.get("extra_info", {})
        projected = info.get("Projections", []) if isinstance(info, dict) else None
        projected = [projected] if isinstance(projected, str) else projected  # one column: a string
        if not isinstance(projected, list):
            return None
        described = list(_strings_in(info))
        for name, schema in schemas.items():
            if set(projected) <= set(schema.names):
                wanted[name].update(c for c in schema.names if any(c in text for text in described))
    return {name: [c for c in schemas[name].names if c in columns] for name, columns in wanted.items()}


def query(db: Database, sql: str) -> Any:
    """Run ``sql`` with DuckDB over the file's tables; returns a `pyarrow.Table`.

    Each table is registered by its name as a stream of record batches, read
    only when the query touches it (and again each time it scans it), and of
    only the columns DuckDB's plan reads from it. Should the plan have been
    read wrong, DuckDB cannot bind the query to the columns offered, and it
    is run again over every column.
    """
    duckdb = require("duckdb", "duckdb", "query")
    pa = require("pyarrow", "arrow", "query")
    names = db.tables()
    schemas = {name: pa.schema(db.native.arrow_stream(name)) for name in names}
    chosen = scanned_columns(duckdb, schemas, sql)
    known = db._check_strict(0)
    attempts: list[Optional[dict[str, list[str]]]] = [chosen] if chosen is not None else []
    attempts.append(None)  # every column
    for columns in attempts:
        connection = duckdb.connect(":memory:")
        try:
            for name in names:
                # A table the plan does not scan is offered whole (DuckDB takes no table
                # without columns); it is read only if scanned after all.
                chosen_here = columns[name] if columns is not None and columns[name] else None
                connection.register(name, arrow_stream(db, name, columns=chosen_here))
            try:
                result = connection.sql(sql)
                answer = result.arrow() if result is not None else None  # None: a statement without a result
                if answer is not None and not hasattr(answer, "num_rows"):  # a RecordBatchReader in newer DuckDB
                    answer = answer.read_all()
            except duckdb.BinderException as exc:
                if columns is not None:
                    continue  # bound before any row was read: nothing to undo
                raise QueryError(" ".join(str(exc).splitlines())) from exc
            except duckdb.Error as exc:
                raise QueryError(" ".join(str(exc).splitlines())) from exc
        finally:
            connection.close()
        db._check_strict(known)
        return answer
    raise AssertionError("unreachable: the last attempt reads every column")


class ResultColumn(NamedTuple):
    """A column of a query result, described as the row writers describe a table's
    columns (`ColumnSchema`): by the column type its Arrow type stands for."""

    ordinal: int
    name: str
    type_name: str
    type_code: int
    declared_size: int
    precision: Optional[int]
    scale: Optional[int]
    sql_type: str
    column_type: Any  # the core's ColumnType


def _type_name(pa: Any, arrow_type: Any) -> str:
    """The SQL name of the column type a column of this Arrow type is written as;
    "unknown" for types no column of a file has (lists, intervals ...): those are
    written as text."""
    types = pa.types
    if getattr(arrow_type, "extension_name", None) == "arrow.uuid":
        return "uniqueidentifier"
    checks = [
        (types.is_uint8, "tinyint"), (types.is_int8, "smallint"), (types.is_int16, "smallint"),
        (types.is_uint16, "int"), (types.is_int32, "int"), (types.is_integer, "bigint"), (types.is_boolean, "bit"),
        (types.is_float32, "real"), (types.is_floating, "float"), (types.is_decimal, "numeric"),
        (types.is_timestamp, "datetime"), (types.is_large_string, "ntext"), (types.is_string, "nvarchar"),
        (types.is_large_binary, "image"), (types.is_binary, "varbinary"),
    ]
    for check, name in checks:
        if check(arrow_type):
            return name
    if types.is_fixed_size_binary(arrow_type):
        return "rowversion" if arrow_type.byte_width == 8 else "binary"
    return "unknown"


def result_columns(schema: Any) -> list[ResultColumn]:
    """The columns of an Arrow schema (a query's result) for the row writers."""
    pa = require("pyarrow", "arrow", "query")
    columns = []
    for i, field in enumerate(schema):
        kind = _values.type_named(_type_name(pa, field.type))
        decimal = kind.sql_name == "numeric"
        size = field.type.byte_width if pa.types.is_fixed_size_binary(field.type) else 0
        precision, scale = (field.type.precision, field.type.scale) if decimal else (None, None)
        sql_type = kind.sql_name
        if decimal:
            sql_type = f"numeric({precision},{scale})"
        elif size and kind.sql_name == "binary":
            sql_type = f"binary({size})"
        columns.append(ResultColumn(i + 1, field.name, str(field.type), kind.code, size, precision, scale, sql_type,
                                    kind))
    return columns


def result_rows(result: Any) -> Iterator[dict[str, Any]]:
    """The rows of a `pyarrow.Table`, one dict each, a batch converted at a time."""
    for batch in result.to_batches():
        yield from batch.to_pylist()


def distinct_names(result: Any) -> Any:
    """The result with repeated column names (a join's two "id") made distinct: "id", "id~2"."""
    names = list(result.column_names)
    return result if len(set(names)) == len(names) else result.rename_columns(_values.unique_names(names))


def write_parquet(path: str, db: Database, table: str, columns: Sequence[str], progress: Any) -> int:
    """Write a table's ``columns`` to a Parquet file as its batches stream (memory
    stays flat in the table's size); returns the number of rows written.
    ``progress`` is told each batch's rows and closed at the end."""
    pa = require("pyarrow", "arrow", "parquet export")
    parquet = require("pyarrow.parquet", "arrow", "parquet export")
    try:
        known = db._check_strict(0)
        reader = pa.RecordBatchReader.from_stream(arrow_stream(db, table))
        schema = pa.schema([reader.schema.field(name) for name in columns])
        count = 0
        with parquet.ParquetWriter(path, schema) as writer:
            for batch in reader:
                writer.write_batch(batch.select(list(columns)))
                db._check_strict(known)
                count += batch.num_rows
                progress.update(batch.num_rows)
    finally:
        progress.close()
    return count
