"""Read one table of many .sdf files with Spark (4.0 or later): a Python data source.

    >>> import sdfreader.spark
    >>> sdfreader.spark.register(spark)
    >>> orders = (spark.read.format("sdf").option("table", "Orders")
    ...           .option("passwordFile", "/secure/passwords.json").load("/data/devices/*.sdf"))

Each file is one partition, read where Spark runs it by the same reader as
`sdfreader.read_many` and handed to Spark as Arrow record batches; the files
must be readable there under the same paths. The columns are those of
`read_many` (matched by name across the files, widened where they differ, each
row's file in the path column), in the types Spark takes:

    tinyint            smallint (Spark has no unsigned byte)
    ntext, nvarchar    string
    image, binary,     binary
    rowversion
    uniqueidentifier   string, 8-4-4-4-12 lower-case hex
    money, numeric     decimal(p, s), exact
    datetime           timestamp_ntz (the file stores no time zone)

Options (all optional but ``table``):

    table            the table to read (names match regardless of case)
    pathColumn       the name of the column of each row's file ("source_path");
                     "" for none
    columns          column names to keep, comma-separated, in that order
    passwordFile     a file holding the passwords: a JSON object of path to
                     password, or one password for every encrypted file
    passwordEnv      the name of an environment variable holding the same
    onError          "raise" (the default) or "skip": a file that cannot be read
                     (a wrong password, say) is left out, with a warning
    onMissingTable   "skip" (the default) or "raise"
    batchSize        rows per Arrow batch (65536)

Passwords never travel in the options or the query plan: only the file's or the
variable's name does, and each worker reads the passwords from there when it
opens a file. Needs ``sdfreader[spark]`` and Java 17 or later.
"""

from __future__ import annotations

import json
import os
import warnings
from typing import Any, Iterator, Mapping, Union

from pyspark.sql.datasource import DataSource, DataSourceReader, InputPartition
from pyspark.sql.types import (
    BinaryType,
    BooleanType,
    DataType,
    DecimalType,
    DoubleType,
    FloatType,
    IntegerType,
    LongType,
    ShortType,
    StringType,
    StructField,
    StructType,
    TimestampNTZType,
)

from ._arrow import DEFAULT_BATCH_SIZE, require
from ._read_many import ManyReader, Passwords, file_batches, password_for

SOURCE_NAME = "sdf"


def register(spark: Any) -> None:
    """Make ``spark.read.format("sdf")`` known to a `SparkSession`."""
    spark.dataSource.register(SdfDataSource)


def parse_passwords(text: str) -> Passwords:
    """A JSON object of path to password, else the text is one password (its
    line end removed)."""
    stripped = text.strip()
    if stripped.startswith("{"):
        try:
            found = json.loads(stripped)
        except ValueError:
            found = None
        if isinstance(found, dict):
            return {str(k): str(v) for k, v in found.items()}
    return text.rstrip("\r\n")


def passwords_from(options: Mapping[str, str]) -> Passwords:
    """The passwords the options point at (a file, an environment variable), or None."""
    if options.get("passwordFile"):
        with open(options["passwordFile"], encoding="utf-8") as handle:
            return parse_passwords(handle.read())
    if options.get("passwordEnv"):
        name = options["passwordEnv"]
        if name not in os.environ:
            raise ValueError(f"the environment variable named by passwordEnv is not set: {name}")
        return parse_passwords(os.environ[name])
    return None


def _paths(options: Mapping[str, str]) -> list[str]:
    """The paths given to ``load``: one in "path", several as a JSON list in "paths"."""
    paths = json.loads(options["paths"]) if options.get("paths") else []
    if options.get("path"):
        paths.append(options["path"])
    if not paths:
        raise ValueError("the sdf data source needs the files: load(path), a glob pattern, or a list of them")
    return paths


def _spark_type(pa: Any, arrow_type: Any) -> DataType:
    types = pa.types
    if getattr(arrow_type, "extension_name", None) == "arrow.uuid":
        return StringType()
    if types.is_decimal(arrow_type):
        return DecimalType(arrow_type.precision, arrow_type.scale)
    checks = [
        (types.is_uint8, ShortType()), (types.is_int16, ShortType()), (types.is_int32, IntegerType()),
        (types.is_int64, LongType()), (types.is_boolean, BooleanType()), (types.is_float32, FloatType()),
        (types.is_float64, DoubleType()), (types.is_timestamp, TimestampNTZType()),
        (types.is_string, StringType()), (types.is_large_string, StringType()),
        (types.is_binary, BinaryType()), (types.is_large_binary, BinaryType()),
        (types.is_fixed_size_binary, BinaryType()),
    ]
    for check, spark_type in checks:
        if check(arrow_type):
            return spark_type
    raise TypeError(f"no Spark type for the Arrow type {arrow_type}")


def spark_schema(pa: Any, schema: Any) -> StructType:
    """The Spark schema of the Arrow schema `read_many` gives."""
    return StructType([StructField(f.name, _spark_type(pa, f.type), True) for f in schema])


def spark_arrow_type(pa: Any, arrow_type: Any) -> Any:
    """The Arrow type Spark expects for a column of ``arrow_type``."""
    if getattr(arrow_type, "extension_name", None) == "arrow.uuid":
        return pa.string()
    if pa.types.is_uint8(arrow_type):
        return pa.int16()
    if pa.types.is_large_string(arrow_type):
        return pa.string()
    if pa.types.is_large_binary(arrow_type) or pa.types.is_fixed_size_binary(arrow_type):
        return pa.binary()
    return arrow_type


def uuid_text(pa: Any, values: Any) -> Any:
    """GUIDs (16 bytes each) as 8-4-4-4-12 lower-case hex strings, made from the
    bytes in one go; NULL stays NULL."""
    import numpy as np

    storage = values.storage if isinstance(values, pa.ExtensionArray) else values
    count = len(storage)
    raw = np.frombuffer(storage.buffers()[1], dtype=np.uint8)[storage.offset * 16:(storage.offset + count) * 16]
    digits = np.frombuffer(b"0123456789abcdef", dtype=np.uint8)
    hexed = np.empty((count, 32), dtype=np.uint8)
    hexed[:, 0::2] = digits[raw.reshape(count, 16) >> 4]
    hexed[:, 1::2] = digits[raw.reshape(count, 16) & 15]
    text = np.full((count, 36), ord("-"), dtype=np.uint8)
    for start, end, into in ((0, 8, 0), (8, 12, 9), (12, 16, 14), (16, 20, 19), (20, 32, 24)):
        text[:, into:into + end - start] = hexed[:, start:end]
    offsets = np.arange(count + 1, dtype=np.int32) * 36
    valid = storage.is_valid().buffers()[1] if storage.null_count else None
    return pa.StringArray.from_buffers(count, pa.py_buffer(offsets), pa.py_buffer(text.tobytes()), valid)


def to_spark_batch(pa: Any, batch: Any, schema: Any) -> Any:
    """A batch of `read_many`'s schema in the types of ``schema`` (see `spark_arrow_type`)."""
    arrays = []
    for values, target in zip(batch.columns, schema):
        if getattr(values.type, "extension_name", None) == "arrow.uuid":
            arrays.append(uuid_text(pa, values))
        else:
            arrays.append(values if values.type == target.type else values.cast(target.type))
    return pa.RecordBatch.from_arrays(arrays, schema=schema)


class SdfFile(InputPartition):  # type: ignore[misc]
    """One file to read: its path and the table's name as the file spells it."""

    def __init__(self, path: str, table: str) -> None:
        super().__init__(path)
        self.path, self.table = path, table


class SdfReader(DataSourceReader):  # type: ignore[misc]
    def __init__(self, options: Mapping[str, str], files: list[tuple[str, str]], schema: Any) -> None:
        self.options = options  # names regardless of case, as Spark gives them
        self.files = files
        self.schema = schema  # read_many's Arrow schema; pickled to the workers

    def partitions(self) -> list[SdfFile]:
        return [SdfFile(path, table) for path, table in self.files]

    def read(self, partition: SdfFile) -> Iterator[Any]:  # type: ignore[override]  # only ours come here
        pa = require("pyarrow", "spark", "the sdf data source")
        target = pa.schema([pa.field(f.name, spark_arrow_type(pa, f.type)) for f in self.schema])
        path_column = self.options.get("pathColumn", "source_path") or None
        batch_size = int(self.options.get("batchSize", DEFAULT_BATCH_SIZE))
        try:
            password = password_for(passwords_from(self.options), partition.path)
            for batch in file_batches(partition.path, partition.table, password, self.schema, path_column, batch_size):
                yield to_spark_batch(pa, batch, target)
        except Exception as exc:
            if self.options.get("onError", "raise") != "skip":
                raise
            warnings.warn(f"{partition.path}: not read: {exc}", RuntimeWarning, stacklevel=1)


class SdfDataSource(DataSource):  # type: ignore[misc]
    """``spark.read.format("sdf")``: see the module's notes for the options."""

    @classmethod
    def name(cls) -> str:
        return SOURCE_NAME

    def _plan(self) -> ManyReader:
        options: Mapping[str, str] = self.options
        if not options.get("table"):
            raise ValueError('the sdf data source needs the table: .option("table", NAME)')
        columns = [c.strip() for c in options["columns"].split(",")] if options.get("columns") else None
        return ManyReader(_paths(options), options["table"], passwords=passwords_from(options),
                          path_column=options.get("pathColumn", "source_path") or None,
                          on_missing_table=options.get("onMissingTable", "skip"), columns=columns,
                          on_error=options.get("onError", "raise"))

    def schema(self) -> Union[StructType, str]:
        pa = require("pyarrow", "spark", "the sdf data source")
        return spark_schema(pa, self._plan().schema)

    def reader(self, schema: StructType) -> SdfReader:
        plan = self._plan()
        files = plan.readable()
        for report in plan.reports:
            if report.status == "failed":
                warnings.warn(f"{report.path}: not read: {report.error}", RuntimeWarning, stacklevel=1)
        return SdfReader(self.options, files, plan.schema)
