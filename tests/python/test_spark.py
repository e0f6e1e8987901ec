"""The Spark data source in local mode against the per-file API: rows per file and
every value equal, passwords from a file or a variable and never in the plan, a
file with a wrong password skipped on request."""

from __future__ import annotations

import datetime
import decimal
import json
import os
import pickle
import shutil
import sys
import uuid
from pathlib import Path
from typing import Any, Iterator

import pytest

import sdfreader

from support.sdf_writer import SdfWriter
from test_arrow import COLUMNS, FULL_ROW, NAN_ROW
from test_read_many import IDE_FILES, PASSWORD, write_release
from test_realfiles import REALFILES

pa = pytest.importorskip("pyarrow")
if shutil.which("java") is None:
    pytest.skip("Spark needs Java: no java on PATH (apt-get install openjdk-17-jre-headless)", allow_module_level=True)
pyspark = pytest.importorskip("pyspark", reason="pyspark is not installed (pip install 'sdfreader[spark]')")
if int(pyspark.__version__.split(".")[0]) < 4:
    pytest.skip(f"Python data sources need Spark 4; pyspark is {pyspark.__version__}", allow_module_level=True)

import sdfreader.spark  # noqa: E402


@pytest.fixture(scope="module")
def spark() -> Iterator[Any]:
    from pyspark.sql import SparkSession

    os.environ["PYSPARK_PYTHON"] = sys.executable  # the workers run this interpreter, with its packages
    # The workers see the environment Spark started with: the variables are set first.
    os.environ["SDF_TEST_WRONG"], os.environ["SDF_TEST_RIGHT"] = "not it", PASSWORD
    session = (SparkSession.builder.master("local[2]").appName("sdfreader-tests")
               .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false").config("spark.sql.shuffle.partitions", "2")
               .config("spark.sql.session.timeZone", "UTC").getOrCreate())
    sdfreader.spark.register(session)
    yield session
    session.stop()


@pytest.fixture(scope="module")
def fleet(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, list[str]]:
    folder = tmp_path_factory.mktemp("spark")
    files = [write_release(folder, "v1"), write_release(folder, "v2"), write_release(folder, "v3", password=PASSWORD)]
    return folder, files


def spark_form(value: Any) -> Any:
    """A value of the per-file API in the form Spark gives it back."""
    if isinstance(value, uuid.UUID):
        return str(value)
    return value


def assert_same_as_per_file(frame: Any, files: list[str], table: str, passwords: Any = None) -> None:
    rows = frame.collect()
    assert frame.rdd.getNumPartitions() == len(files)
    for path in files:
        with sdfreader.open(path, sdfreader._read_many.password_for(passwords, path)) as db:
            own = db.to_arrow(table).to_pylist()
        mine = [r.asDict() for r in rows if r["source_path"] == path]
        assert len(mine) == len(own), path
        for got, expected in zip(mine, own):
            for name, value in expected.items():
                column = next(c for c in got if c.casefold() == name.casefold())
                assert got[column] == spark_form(value), (path, name)
    union = sdfreader.read_many(files, table, passwords=passwords)
    assert frame.columns == union.column_names


def test_files_of_several_releases_read_as_one_frame(spark: Any, fleet: tuple[Path, list[str]],
                                                     tmp_path: Path) -> None:
    folder, files = fleet
    secrets = tmp_path / "passwords.json"
    secrets.write_text(json.dumps({files[2]: PASSWORD}))
    frame = (spark.read.format("sdf").option("table", "orders").option("passwordFile", str(secrets))
             .load(str(folder / "v*.sdf")))
    assert [(f.name, f.dataType.simpleString()) for f in frame.schema.fields] == [
        ("id", "int"), ("note", "string"), ("total", "decimal(21,6)"), ("paid", "boolean"), ("source_path", "string")]
    assert_same_as_per_file(frame, files, "Orders", {files[2]: PASSWORD})
    sums = {r["source_path"]: r["total"] for r in frame.groupBy("source_path").sum("total")
            .withColumnRenamed("sum(total)", "total").collect()}
    assert sums == {files[0]: decimal.Decimal("10.500000"), files[1]: decimal.Decimal("0.000001"),
                    files[2]: decimal.Decimal("-1.250000")}  # exact, as stored
    assert PASSWORD not in frame._jdf.queryExecution().toString()
    source = sdfreader.spark.SdfDataSource({"table": "orders", "passwordFile": str(secrets), "path": files[2]})
    shipped = pickle.dumps(source.reader(source.schema()))  # what the workers are sent
    assert PASSWORD.encode() not in shipped and str(secrets).encode() in shipped


def test_every_type_in_the_type_spark_takes(spark: Any, tmp_path: Path) -> None:
    w = SdfWriter(layout="engine")
    w.add_table("T", COLUMNS).add_rows([FULL_ROW, [2] + [None] * 17, NAN_ROW])
    w.write(tmp_path / "all.sdf")
    frame = spark.read.format("sdf").option("table", "T").option("pathColumn", "file").load(str(tmp_path / "all.sdf"))
    types = {f.name: f.dataType.simpleString() for f in frame.schema.fields}
    assert types == {
        "id": "int", "tiny": "smallint", "small": "smallint", "big": "bigint", "flag": "boolean", "ratio": "double",
        "single": "float", "price": "decimal(19,4)", "amount": "decimal(38,10)", "when": "timestamp_ntz",
        "guid": "string", "code": "binary", "blob": "binary", "name": "string", "fixed": "string",
        "version": "binary", "notes": "string", "photo": "binary", "file": "string"}
    got = [r.asDict() for r in frame.orderBy("id").collect()]
    expected = sdfreader.open(tmp_path / "all.sdf").to_arrow("T").to_pylist()
    for mine, own in zip(got, expected):
        assert mine.pop("file") == str(tmp_path / "all.sdf")
        for name, value in own.items():
            if isinstance(value, float) and value != value:
                assert mine[name] != mine[name], name
            else:
                assert mine[name] == spark_form(value), name
    assert got[0]["when"] == datetime.datetime(1800, 5, 17, 8, 30, 0, 997000)


def test_wrong_password_fails_the_file_or_is_skipped(spark: Any, fleet: tuple[Path, list[str]]) -> None:
    folder, files = fleet
    reader = spark.read.format("sdf").option("table", "Orders").option("passwordEnv", "SDF_TEST_WRONG")
    with pytest.raises(Exception, match=f"password verification failed: {files[2]}"):
        reader.load(files).collect()
    kept = reader.option("onError", "skip").load(files)
    assert sorted({r["source_path"] for r in kept.collect()}) == files[:2] and kept.count() == 3
    assert reader.option("passwordEnv", "SDF_TEST_RIGHT").load(files).count() == 5


@pytest.mark.skipif(not (REALFILES / "expected").is_dir(), reason=f"real-files folder not found: {REALFILES}")
def test_real_files_of_several_releases(spark: Any) -> None:
    files = [str(REALFILES / name) for name in IDE_FILES]
    frame = spark.read.format("sdf").option("table", "config_files").load(files)
    assert_same_as_per_file(frame, files, "config_files")
