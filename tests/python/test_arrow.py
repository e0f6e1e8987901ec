"""Arrow record batches from the native module, and what the package builds on them:
to_arrow, to_pandas, to_polars and SQL over a file."""

from __future__ import annotations

import datetime
import json
import decimal
import math
import sys
import threading
import uuid
from pathlib import Path
from typing import Any

import pytest

import _sdfreader
import sdfreader

from support.sdf_writer import Column, Raw, SdfWriter, raw_datetime
from test_realfiles import OPENED, open_database

pa = pytest.importorskip("pyarrow")

COLUMNS = [
    Column("id", "int"), Column("tiny", "tinyint"), Column("small", "smallint"), Column("big", "bigint"),
    Column("flag", "bit"), Column("ratio", "float"), Column("single", "real"), Column("price", "money"),
    Column("amount", "numeric", precision=38, scale=10), Column("when", "datetime"),
    Column("guid", "uniqueidentifier"), Column("code", "binary", size=2), Column("blob", "varbinary", size=8),
    Column("name", "nvarchar", size=20), Column("fixed", "nchar", size=8), Column("version", 20, size=8),
    Column("notes", "ntext"), Column("photo", "image"),
]
FULL_ROW = [1, 200, -7, 2**40, True, 2.5, 0.1, -922337203685.4775,
            decimal.Decimal("-1234567890123456789012345678.0123456789"), datetime.datetime(1800, 5, 17, 8, 30, 0, 997000),
            uuid.UUID("12345678-1234-5678-9abc-def012345678"), b"\x01\x02", b"\xff\x00", "Zoë", "ab", b"\0\0\0\0\0\0\x07\xd1",
            "ü" * 3000, bytes(range(256)) * 20]
NAN_ROW = [3, 0, 0, 0, False, float("nan"), float("-inf"), 0.0, decimal.Decimal("0"), datetime.datetime(9999, 12, 31),
           uuid.UUID(int=1), b"\0\0", b"", "", "", bytes(8), "", b""]
ARROW_TYPES = {
    "id": "int32", "tiny": "uint8", "small": "int16", "big": "int64", "flag": "bool", "ratio": "double",
    "single": "float", "price": "decimal128(19, 4)", "amount": "decimal128(38, 10)", "when": "timestamp[us]",
    "guid": "extension<arrow.uuid>", "code": "binary", "blob": "binary", "name": "string", "fixed": "string",
    "version": "fixed_size_binary[8]", "notes": "large_string", "photo": "large_binary",
}
MONEY = 18


def read_form(value: Any, type_code: int) -> Any:
    """A value of an Arrow column as read_table gives it: long values read, money the
    float nearest its count of 1/10000 (the Arrow value is that count, exactly)."""
    if type_code == MONEY and value is not None:
        return float(int(value.scaleb(4))) / 10000
    return value


def same(a: Any, b: Any) -> bool:
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    return type(a) is type(b) and a == b


def assert_equals_read_table(native: Any, table: str, rows: Any) -> None:
    codes = {c.name: c.type_code for c in native.table_schema(table)}
    expected = [{k: v.read() if isinstance(v, _sdfreader.LazyLob) else v for k, v in row.items()}
                for row in native.read_table(table)]
    got = [{k: read_form(v, codes[k]) for k, v in row.items()} for row in rows.to_pylist()]
    assert len(got) == len(expected), table
    for index, (mine, theirs) in enumerate(zip(got, expected)):
        assert list(mine) == list(theirs), table
        for name in mine:
            assert same(mine[name], theirs[name]), (table, index, name, mine[name], theirs[name])


@pytest.fixture(scope="module", params=["plain", "engine"])
def every_type(request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory) -> str:
    w = SdfWriter(layout=request.param)
    columns = COLUMNS if request.param == "engine" else COLUMNS[:6] + COLUMNS[7:14] + COLUMNS[16:]
    keep = [COLUMNS.index(c) for c in columns]
    w.add_table("T", columns).add_rows([[row[i] for i in keep] for row in (FULL_ROW, [2] + [None] * 17, NAN_ROW)])
    w.add_table("Empty", columns)
    path = tmp_path_factory.mktemp("arrow") / f"{request.param}.sdf"
    w.write(path)
    return str(path)


def test_every_column_type_equals_read_table(every_type: str) -> None:
    native = _sdfreader.SqlceDatabase(every_type)
    table = pa.table(native.arrow_stream("T"))
    assert {f.name: str(f.type) for f in table.schema} == {n: ARROW_TYPES[n] for n in table.column_names}
    assert all(f.nullable for f in table.schema)
    assert_equals_read_table(native, "T", table)
    full = table.slice(0, 1).to_pylist()[0]
    assert full["price"] == decimal.Decimal("-922337203685.4775")  # money exact, not a float
    assert full["guid"] == FULL_ROW[10] and full["when"] == FULL_ROW[9]
    assert table.column("id").null_count == 0 and table.column("tiny").null_count == 1
    empty = pa.table(native.arrow_stream("Empty"))
    assert empty.num_rows == 0 and empty.schema == table.schema
    assert native.damage() == []


@pytest.mark.parametrize("expected", OPENED)
def test_real_files_equal_read_table(expected: Any) -> None:
    native = open_database(expected)
    for table in native.list_tables():
        assert_equals_read_table(native, table, pa.table(native.arrow_stream(table, batch_size=7)))


BAD_TEXT = Raw("ok".encode("utf-16-le") + b"\x00\xd8")  # an unpaired high surrogate


def test_values_arrow_cannot_hold_are_null_and_reported_as_read_table_reports_them(tmp_path: Path) -> None:
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("when", "datetime"), Column("name", "nvarchar", size=20),
                      Column("photo", "image")]).add_rows([
        [1, datetime.datetime(2020, 1, 2), "fine", b"x" * 9000],
        [2, raw_datetime(850_000_000, 0), "fine", b"small"],
        [3, raw_datetime(-700_000, 0), BAD_TEXT, None],
    ])
    path = str(tmp_path / "bad.sdf")
    w.write(path)
    by_rows = _sdfreader.SqlceDatabase(path)
    by_rows.read_table("T", on_bad_value="none")
    native = _sdfreader.SqlceDatabase(path)
    table = pa.table(native.arrow_stream("T", on_bad_value="none"))
    assert table.column("when").to_pylist() == [datetime.datetime(2020, 1, 2), None, None]
    assert table.column("name").to_pylist() == ["fine", "fine", None]
    assert [repr(f) for f in native.damage()] == [repr(f) for f in by_rows.damage()] and len(native.damage()) == 3
    with pytest.raises(pa.ArrowInvalid, match="table T: row 1: column when: datetime year 2329120 is out of range"):
        pa.table(_sdfreader.SqlceDatabase(path).arrow_stream("T", on_bad_value="raise"))
    with sdfreader.open(path, max_value_bytes=100) as db:
        assert db.to_arrow("T").column("photo").to_pylist() == [None, b"small", None]
        assert [(f.kind, f.row, f.message) for f in db.damage() if f.kind == "over limit"] == [
            ("over limit", 0, "column photo: long value of 9000 bytes is over max_value_bytes (100), not read")]
    with sdfreader.open(path, strict=True) as db, pytest.raises(sdfreader.DamagedFileError):
        db.to_arrow("T")


def plain_value(value: Any) -> Any:
    return value.read() if isinstance(value, _sdfreader.LazyLob) else value


@pytest.mark.parametrize("columns", [["name", "id"], ["flag"], ["photo", "price", "when", "notes"], []],
                         ids=["variable-and-fixed", "bit", "long-values-first", "none"])
def test_columns_choose_and_order_what_every_reader_gives(every_type: str, columns: list) -> None:
    native = _sdfreader.SqlceDatabase(every_type)
    full = pa.table(native.arrow_stream("T"))
    columns = [c for c in columns if c in full.column_names]  # the plain layout lacks some types
    picked = pa.table(native.arrow_stream("T", columns=columns, batch_size=2))
    assert picked.column_names == columns and picked.num_rows == full.num_rows == 3
    assert picked.equals(full.select(columns))
    expected = [[(c, plain_value(row[c])) for c in columns] for row in native.read_table("T")]
    for rows in (native.read_table("T", columns=columns), list(native.iterate_table("T", columns=columns))):
        got = [[(c, plain_value(v)) for c, v in row.items()] for row in rows]
        assert len(got) == len(expected)
        for mine, theirs in zip(got, expected):
            assert [c for c, _ in mine] == columns
            assert all(same(a, b) for (_, a), (_, b) in zip(mine, theirs)), (mine, theirs)
    with sdfreader.open(every_type) as db:
        assert db.to_arrow("T", columns=[c.upper() for c in columns]).equals(picked)  # names as the package finds them
        assert [list(r) for r in db.read("t", columns=columns)] == [columns] * 3


def test_columns_not_asked_for_are_not_read(tmp_path: Path) -> None:
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("when", "datetime"), Column("name", "nvarchar", size=20)]).add_rows([
        [1, raw_datetime(850_000_000, 0), BAD_TEXT], [2, datetime.datetime(2020, 1, 2), "fine"]])
    path = str(tmp_path / "bad.sdf")
    w.write(path)
    native = _sdfreader.SqlceDatabase(path)
    assert pa.table(native.arrow_stream("T", columns=["id"], on_bad_value="raise")).column("id").to_pylist() == [1, 2]
    assert native.read_table("T", columns=["id"]) == [{"id": 1}, {"id": 2}]
    assert native.damage() == []
    assert native.read_table("T", columns=["name"], on_bad_value="none") == [{"name": None}, {"name": "fine"}]
    assert [f.message for f in native.damage()] == ["column name: text is not valid UTF-16"]
    for read in (lambda: native.arrow_stream("T", columns=["id", "nope"]), lambda: native.read_table("T", columns=["nope"]),
                 lambda: native.iterate_table("T", columns=["nope"])):
        with pytest.raises(ValueError, match="no such column: nope"):
            read()


@pytest.fixture(scope="module")
def numbers(tmp_path_factory: pytest.TempPathFactory) -> str:
    w = SdfWriter()
    w.add_table("N", [Column("n", "int"), Column("text", "ntext")]).add_rows([[i, str(i) * 50] for i in range(5)])
    path = tmp_path_factory.mktemp("arrow") / "numbers.sdf"
    w.write(path)
    return str(path)


def test_batches_are_streamed_and_keep_their_database(numbers: str) -> None:
    db = sdfreader.open(numbers)
    stream = db.arrow_stream("n", batch_size=2)  # the table found as the package finds it
    reader = pa.RecordBatchReader.from_stream(stream)
    db.close()
    del db
    assert [b.num_rows for b in reader] == [2, 2, 1]
    again = pa.table(stream)  # each use is a new stream over the rows
    assert again.column("n").to_pylist() == list(range(5)) and again.column("text")[4].as_py() == "4" * 50
    native = _sdfreader.SqlceDatabase(numbers)
    with pytest.raises(IndexError, match="^no such table: nope"):
        native.arrow_stream("nope")
    with pytest.raises(ValueError, match="^batch_size must be at least 1: 0$"):
        native.arrow_stream("N", batch_size=0)
    with pytest.raises(ValueError, match="on_bad_value"):
        native.arrow_stream("N", on_bad_value="skip")


def test_streams_of_one_database_read_in_parallel_threads(numbers: str) -> None:
    native = _sdfreader.SqlceDatabase(numbers)
    readers = [pa.RecordBatchReader.from_stream(native.arrow_stream("N", batch_size=1)) for _ in range(4)]
    shared = pa.RecordBatchReader.from_stream(native.arrow_stream("N", batch_size=1))
    results: list[Any] = [None] * 4
    taken: list[int] = []

    def work(i: int) -> None:
        results[i] = readers[i].read_all()
        for batch in shared:  # one stream used by every thread: its calls are serialized
            taken.append(batch.column(0)[0].as_py())

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r.column("n").to_pylist() == list(range(5)) for r in results)
    assert sorted(taken) == list(range(5))


def test_package_frames(every_type: str) -> None:
    with sdfreader.open(every_type) as db:
        table = db.to_arrow("T", columns=["NAME", "id"])
        assert table.column_names == ["name", "id"] and table.column("name").to_pylist() == ["Zoë", None, ""]
        with pytest.raises(ValueError, match="^no such column: nope$"):
            db.to_arrow("T", columns=["nope"])
        pl = pytest.importorskip("polars")
        frame = db["T"].to_polars(columns=["id", "amount", "when"])
        assert isinstance(frame, pl.DataFrame)
        assert frame.rows() == [(1, FULL_ROW[8], FULL_ROW[9]), (2, None, None), (3, decimal.Decimal("0E-10"), NAN_ROW[9])]


def test_query_over_a_file(every_type: str) -> None:
    pytest.importorskip("duckdb")
    with sdfreader.open(every_type) as db:
        answer = db.query('SELECT t.id, count(e.id) AS n FROM "T" t LEFT JOIN "Empty" e ON e.id = t.id '
                          "WHERE t.flag OR t.flag IS NULL GROUP BY t.id ORDER BY t.id")
        assert answer.to_pylist() == [{"id": 1, "n": 0}, {"id": 2, "n": 0}]
        assert db.query("SELECT sum(price) AS s FROM t").column("s")[0].as_py() == decimal.Decimal("-922337203685.4775")
        with pytest.raises(Exception, match="nope"):
            db.query("SELECT * FROM nope")


SCHEMAS = {"T": [("id", "int32"), ("name", "string"), ("when", "timestamp[us]")],
           "Order Lines": [("OrderID", "int32"), ("qty", "int32")]}


@pytest.mark.parametrize("sql, expected", [
    ("SELECT max(\"when\") FROM T GROUP BY name", {"T": ["name", "when"], "Order Lines": []}),
    ("SELECT * FROM T", {"T": ["id", "name", "when"], "Order Lines": []}),
    ("SELECT name FROM T WHERE id > 3", {"T": ["id", "name"], "Order Lines": []}),
    ('SELECT t.id, l.qty FROM T t JOIN "Order Lines" l ON l.OrderID = t.id', {"T": ["id"], "Order Lines": ["OrderID", "qty"]}),
    ("SELECT 1; SELECT 2", None),  # no one plan: every column
])
def test_a_query_plan_names_the_columns_each_table_streams(sql: str, expected: Any) -> None:
    duckdb = pytest.importorskip("duckdb")
    from sdfreader._arrow import scanned_columns

    schemas = {name: pa.schema([(c, pa.type_for_alias(t)) for c, t in columns]) for name, columns in SCHEMAS.items()}
    assert scanned_columns(duckdb, schemas, sql) == expected


def test_a_query_reads_no_column_it_does_not_use(tmp_path: Path) -> None:
    pytest.importorskip("duckdb")
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("name", "nvarchar", size=20)]).add_rows([[1, BAD_TEXT], [2, "b"]])
    path = str(tmp_path / "bad.sdf")
    w.write(path)
    with sdfreader.open(path) as db:
        assert db.query("SELECT sum(id) AS s FROM T").to_pylist() == [{"s": 3}]
        assert db.damage() == []
        assert db.query("SELECT name FROM T ORDER BY id").to_pylist() == [{"name": None}, {"name": "b"}]
        assert [f.message for f in db.damage()] == ["column name: text is not valid UTF-16"]


def test_query_command_answers_a_join_over_the_example_shop() -> None:
    pytest.importorskip("duckdb")
    from test_cli import REPO, run

    shop = str(REPO / "examples" / "shop.sdf")
    sql = ('SELECT c.Name, count(*) AS orders, sum(l.Quantity * l.UnitPrice) AS spent FROM Orders o '
           'JOIN Customers c ON c.CustomerID = o.CustomerID JOIN "Order Lines" l ON l.OrderID = o.OrderID '
           "GROUP BY c.Name ORDER BY spent DESC, c.Name LIMIT 2")
    done = run("query", shop, sql, "--format", "jsonl")
    assert done.returncode == 0, done.stderr.decode()
    with sdfreader.open(shop) as db:  # the same answer worked out from the rows
        names = {r["CustomerID"]: r["Name"] for r in db.rows("Customers")}
        customer = {r["OrderID"]: names[r["CustomerID"]] for r in db.rows("Orders")}
        spent: dict[str, decimal.Decimal] = {}
        for line in db.rows("Order Lines"):
            price = decimal.Decimal(sdfreader._values.money_text(line["UnitPrice"]))
            spent[customer[line["OrderID"]]] = spent.get(customer[line["OrderID"]], 0) + line["Quantity"] * price
    top = sorted(spent.items(), key=lambda kv: (-kv[1], kv[0]))[:2]
    got = [json.loads(line, parse_float=decimal.Decimal) for line in done.stdout.decode().splitlines()]
    assert [(r["Name"], r["spent"]) for r in got] == top and all(r["orders"] > 0 for r in got)
    joined = run("query", shop, "SELECT o.OrderID, l.OrderID FROM Orders o JOIN \"Order Lines\" l USING (OrderID) "
                 "ORDER BY 1 LIMIT 1", "--format", "csv")
    assert joined.stdout.decode().splitlines()[0] == "OrderID,OrderID~2"  # repeated names made distinct
    failed = run("query", shop, "SELECT * FROM nope")
    assert failed.returncode == 1
    assert failed.stderr.decode().startswith(f"sdfreader: {shop}: query failed: Catalog Error: Table with name nope")


def parquet_export(path: str, out: Path, *options: str, password: str = "") -> Any:
    from test_cli import run

    env = {"SDFREADER_PASSWORD": password} if password else None
    done = run("export", path, "-o", str(out), "--format", "parquet", "--quiet", *options, env=env)
    assert done.returncode == 0, done.stderr.decode()
    return json.loads((out / "manifest.json").read_text(encoding="utf-8"))


def test_parquet_export_reads_back_as_to_arrow(every_type: str, tmp_path: Path) -> None:
    parquet = pytest.importorskip("pyarrow.parquet")
    manifest = parquet_export(every_type, tmp_path / "out")
    assert manifest["format"] == "parquet" and [e["file"] for e in manifest["tables"]] == ["Empty.parquet", "T.parquet"]
    with sdfreader.open(every_type) as db:
        for entry in manifest["tables"]:
            written = parquet.read_table(tmp_path / "out" / entry["file"])
            assert written.schema == db.to_arrow(entry["table"]).schema and entry["rows_written"] == written.num_rows
            assert_equals_read_table(db.native, entry["table"], written)  # NaN too, which equals() refuses
    picked = parquet_export(every_type, tmp_path / "picked", "-t", "T", "-c", "name", "-c", "id")
    assert parquet.read_table(tmp_path / "picked" / "T.parquet").column_names == ["name", "id"]
    assert [c["name"] for c in picked["tables"][0]["columns"]] == ["name", "id"]


@pytest.mark.parametrize("expected", OPENED)
def test_parquet_export_of_real_files_has_the_same_rows(expected: Any, tmp_path: Path) -> None:
    parquet = pytest.importorskip("pyarrow.parquet")
    from test_realfiles import REALFILES

    path = str(REALFILES / expected["file"])
    manifest = parquet_export(path, tmp_path, password=expected["password"] or "")
    native = open_database(expected)
    for entry in manifest["tables"]:
        assert_equals_read_table(native, entry["table"], parquet.read_table(tmp_path / entry["file"]))


def test_to_pandas_gives_the_same_frame_with_and_without_pyarrow(every_type: str,
                                                                   monkeypatch: pytest.MonkeyPatch) -> None:
    pd = pytest.importorskip("pandas")
    with sdfreader.open(every_type) as db:
        by_arrow = db.to_pandas("T")
        monkeypatch.setitem(sys.modules, "pyarrow", None)  # the row-by-row path
        by_rows = db.to_pandas("T")
    pd.testing.assert_frame_equal(by_arrow, by_rows)


@pytest.mark.parametrize(("module", "call", "extra"), [
    ("pyarrow", lambda db: db.to_arrow("T"), "arrow"),
    ("polars", lambda db: db.to_polars("T"), "polars"),
    ("duckdb", lambda db: db.query("SELECT 1"), "duckdb"),
], ids=["to_arrow", "to_polars", "query"])
def test_a_missing_package_says_which_extra_to_install(every_type: str, monkeypatch: pytest.MonkeyPatch,
                                                        module: str, call: Any, extra: str) -> None:
    monkeypatch.setitem(sys.modules, module, None)
    with sdfreader.open(every_type) as db, pytest.raises(ImportError, match=rf"pip install 'sdfreader\[{extra}\]'$"):
        call(db)
