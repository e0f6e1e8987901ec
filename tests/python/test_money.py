"""Money and numeric at their extremes, through every way out: the package's rows,
pandas, CSV, SQLite, PostgreSQL and Parquet."""

from __future__ import annotations

import csv
import decimal
import json
import sqlite3
from decimal import Decimal
from pathlib import Path
from typing import Any

import pytest

import _sdfreader
import sdfreader

from support.sdf_writer import Column, SdfWriter
from test_cli import ok, run
from test_postgresql import load

# (money, numeric(38,4)): the largest and smallest money, cents above 2**53 / 10000 where a
# float loses them, a value whose float is not it (12.3456), the smallest step
VALUES = [
    (Decimal("922337203685477.5807"), Decimal("9999999999999999999999999999999999.9999")),
    (Decimal("-922337203685477.5808"), Decimal("-9999999999999999999999999999999999.9999")),
    (Decimal("1234567890123.4567"), Decimal("0.0001")),
    (Decimal("12.3456"), Decimal("-12.3456")),
    (Decimal("-0.0001"), Decimal("0.0000")),
    (None, None),
]


@pytest.fixture(scope="module")
def money_file(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("money") / "money.sdf"
    w = SdfWriter()
    w.add_table("Prices", [Column("id", "int"), Column("price", "money"),
                           Column("amount", "numeric", precision=38, scale=4)]).add_rows(
        [[i, m, n] for i, (m, n) in enumerate(VALUES)])
    w.write(path)
    return path


def exact(values: list[tuple[Any, Any]]) -> None:
    assert values == VALUES
    for (money, _), (price, _) in zip(VALUES, values):
        assert money is None or price.as_tuple().exponent == -4  # four places, as money has


def test_rows_and_read_give_money_as_an_exact_decimal(money_file: Path) -> None:
    with sdfreader.open(money_file) as db:
        exact([(r["price"], r["amount"]) for r in db.rows("Prices")])
        exact([(r["price"], r["amount"]) for r in db.read("Prices")])
        exact([(r["price"], r["amount"]) for r in db["Prices"].rows()])
    # the native module keeps its float
    native = _sdfreader.SqlceDatabase(str(money_file)).read_table("Prices")
    assert native[3]["price"] == 12.3456 and isinstance(native[3]["price"], float)


def test_pandas_keeps_its_dtype_unless_asked_for_arrow_decimals(money_file: Path) -> None:
    pytest.importorskip("pandas")
    pytest.importorskip("pyarrow")
    frame = sdfreader.read_sdf(money_file, "Prices")
    assert str(frame["price"].dtype) == "Float64" and frame["price"][3] == pytest.approx(12.3456, abs=1e-12)
    arrow = sdfreader.read_sdf(money_file, "Prices", dtype_backend="pyarrow")
    assert "decimal" in str(arrow["price"].dtype)
    exact([(None if p is None else p, None if a is None else a)
           for p, a in zip(arrow["price"].astype(object).where(arrow["price"].notna(), None),
                           arrow["amount"].astype(object).where(arrow["amount"].notna(), None))])
    assert arrow["price"].dropna().sum() == sum(m for m, _ in VALUES if m is not None)


def test_csv_jsonl_and_sqlite_exports(money_file: Path, tmp_path: Path) -> None:
    ok(run("export", money_file, "-o", tmp_path / "csv", "-q"))
    with open(tmp_path / "csv" / "Prices.csv", newline="", encoding="utf-8") as f:
        exact([(Decimal(r["price"]) if r["price"] else None, Decimal(r["amount"]) if r["amount"] else None)
               for r in csv.DictReader(f)])
    ok(run("export", money_file, "-o", tmp_path / "j.jsonl", "-q"))
    lines = (tmp_path / "j.jsonl" / "Prices.jsonl").read_text(encoding="utf-8").splitlines()
    exact([(r["price"], r["amount"]) for r in (json.loads(line, parse_float=decimal.Decimal) for line in lines)])
    ok(run("export", money_file, "-o", tmp_path / "p.sqlite", "-q"))
    rows = sqlite3.connect(tmp_path / "p.sqlite").execute("SELECT price, amount FROM Prices ORDER BY id").fetchall()
    # SQLite keeps money as REAL (the nearest double) and numeric as exact text
    assert [(p, None if a is None else Decimal(a)) for p, a in rows] == [
        (None if m is None else float(m), n) for m, n in VALUES]


def test_parquet_export(money_file: Path, tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    ok(run("export", money_file, "-o", tmp_path / "out", "--format", "parquet", "-q"))
    table = pq.read_table(tmp_path / "out" / "Prices.parquet")
    exact([(r["price"], r["amount"]) for r in table.to_pylist()])


def test_postgresql_script(money_file: Path, tmp_path: Path, postgres: Any) -> None:
    ok(run("export", money_file, "-o", tmp_path / "p.sql", "-q"))
    database = load(postgres, tmp_path / "p.sql")
    text = postgres.psql(database, 'SELECT price, amount FROM "Prices" ORDER BY id')
    exact([tuple(Decimal(c) if c else None for c in line.split("\t")) for line in text.splitlines()])
