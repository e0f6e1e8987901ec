"""CSV exports written by the native writer hold the same bytes as those written row by row
through RowWriter (the Python formatters), for every option and column type, and leave the
same findings and manifest behind."""

from __future__ import annotations

import datetime as dt
import json
import os
import struct
import uuid
from decimal import Decimal
from pathlib import Path
from typing import Any, Optional

import pytest

import sdfreader
from sdfreader import _export
from sdfreader._row_writer import WriterOptions
from support.sdf_writer import Column, Raw, SdfWriter, inline_lob_reference, raw_datetime
from test_realfiles import OPENED, REALFILES

BAD_TEXT = Raw("ok".encode("utf-16-le") + b"\x00\xd8")  # an unpaired high surrogate
BAD_LONG_TEXT = Raw(inline_lob_reference(BAD_TEXT.data))  # the same, as a long value held in the row
BAD_DATE = raw_datetime(850_000_000, 0)  # far past year 9999

FLOATS = [1e16, 1e15, 9999999999999998.0, 1e-5, 1e-4, 0.0001234, 0.1, 0.30000000000000004, -0.0, 0.0,
          float("nan"), float("inf"), float("-inf"), 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
          123456789012345678.0, 1.5, -2.5e-300, 100.0, 1e22, 1e21]
REALS = [1234.123046875, 0.1, 3.4028234663852886e38, 1e-45, 1.1754943508222875e-38, 16777216.0, 1e10,
         -0.0, float("inf"), float("nan"), 0.5, 7.0e-5, 3.0, 1e16, 123456.7890625]
MONEY_COUNTS = [0, 1, -1, 123400, -123400, 10**4, 2**63 - 1, -(2**63), 2**53 + 1, 999_999_999_999_999]
TEXTS = ["plain", "", "with,comma", 'with "quote"', "cr\rin", "lf\nin", "crlf\r\n", " lead", "trail ",
         "NULL", "0", "1", "semi;colon", "tab\there", "é is é", "\U0001F600 astral \U00010348", "中文한",
         '"', ",", "x" * 5000]
DATES = [dt.datetime(1753, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59, 997000), raw_datetime(0, 1),
         raw_datetime(0, 2), raw_datetime(0, 299), raw_datetime(-693595, 0), raw_datetime(2958463, 25919999),
         raw_datetime(0, 25920000), raw_datetime(-1, 0)]
NUMERICS = [Decimal("0.0000"), Decimal("-0.0000"), Decimal("1.5"), Decimal("-12345678901234.1234"),
            Decimal("0.0001"), Decimal("99999999999999.9999"), Decimal("-99999999999999.9999")]
HARD_ROWS = max(len(FLOATS), len(MONEY_COUNTS), len(TEXTS), len(DATES), len(NUMERICS), len(REALS)) + 2


def hard_values_writer(layout: str) -> SdfWriter:
    """Every column type at its hard cases, in rows split over pages, plus a table of bad values."""
    w = SdfWriter(layout=layout)
    columns = [Column("id", "int"), Column("f", "float"), Column("cash", "money"),
               Column("num", "numeric", precision=18, scale=4), Column("wide", "numeric", precision=38, scale=0),
               Column("t", "nvarchar", size=8000), Column("latin", "nvarchar", size=100, single_byte=True),
               Column("long", "ntext"), Column("img", "image"), Column("bin", "varbinary", size=100),
               Column("fixed", "binary", size=4), Column("when", "datetime"), Column("g", "uniqueidentifier"),
               Column("b", "bit"), Column("tiny", "tinyint"), Column("big", "bigint"), Column("odd", 300, size=6)]
    if layout == "engine":  # types only engine files have
        columns += [Column("r", "real"), Column("nc", "nchar", size=5), Column("rv", 20, size=8)]
    table = w.add_table("Hard, \"values\"", columns, max_fragment=300)
    count = HARD_ROWS - 2  # the last two rows are all NULL but for their key
    for i in range(HARD_ROWS):
        def pick(values: list, k: int = i) -> Any:
            return values[k % len(values)] if k < count else None

        row = [i, pick(FLOATS), Raw(struct.pack("<q", pick(MONEY_COUNTS))) if i < count else None, pick(NUMERICS),
               Decimal(-(10**37)) if i % 3 == 0 else Decimal(10**38 - 1), pick(TEXTS),
               "ÿé latin" if i % 2 else None, pick(TEXTS[::-1]) if i % 4 else None,
               bytes(range(i % 7)) * (i * 40) if i % 5 else None, bytes([i, 255, 0, 1, 2])[: i % 6],
               bytes([i, 0, 0, 251]), pick(DATES), uuid.UUID(int=i * 0x0123456789ABCDEF0123456789ABCDEF % 2**128),
               i % 3 == 0 if i % 7 else None, i % 256, -(2**63) + i if i % 2 else 2**63 - 1 - i,
               Raw(bytes([i, 1, 2, 3, 4, 5]))]
        if layout == "engine":
            row += [Raw(struct.pack("<f", pick(REALS))) if i < count else None, "ab" if i % 2 else None,
                    Raw(struct.pack("<Q", i * 1000 + 7))]
        table.add_row(row)
    w.add_table("Bad", [Column("id", "int"), Column("when", "datetime"), Column("name", "nvarchar", size=20),
                        Column("name", "nvarchar", size=20), Column("note", "ntext")]).add_rows([
        [1, dt.datetime(2020, 1, 2), "fine", "kept", "long, fine"],
        [2, BAD_DATE, "fine", BAD_TEXT, None],
        [3, dt.datetime(2020, 1, 3), BAD_TEXT, "x", "x"],
    ])
    w.add_table("BadLongText", [Column("id", "int"), Column("note", "ntext")]).add_rows([[1, "ok"], [2, BAD_LONG_TEXT]])
    w.add_table("Empty", [Column("id", "int")])
    return w


@pytest.fixture(scope="module", params=["plain", "engine"])
def hard_file(request, tmp_path_factory) -> str:
    path = tmp_path_factory.mktemp("csv") / f"hard-{request.param}.sdf"
    hard_values_writer(request.param).write(path)
    return str(path)


def export_both(monkeypatch, tmp_path: Path, open_db, tables: Optional[list[str]] = None,
                options: WriterOptions = WriterOptions(), columns: Optional[list[str]] = None) -> dict:
    """Export natively and through RowWriter, each from a newly opened database; returns what
    each gave: the files' bytes, the manifest (without its time) and the findings, or the error."""
    results = {}
    for native in (True, False):
        monkeypatch.setattr(_export, "NATIVE_CSV", native)
        out = tmp_path / f"native-{native}"
        with open_db() as db:
            try:
                _, manifest = _export.export(db, str(out), "csv", tables, columns=columns, options=options)
            except Exception as exc:  # the same error either way, leaving nothing behind
                leftovers = sorted(os.listdir(out)) if out.exists() else []
                results[native] = ("error", type(exc), str(exc), leftovers, [str(f) for f in db.damage()])
                continue
            manifest.pop("created")
            files = {e["file"]: (out / e["file"]).read_bytes() for e in manifest["tables"]}
            results[native] = (files, manifest, [str(f) for f in db.damage()])
    assert results[True] == results[False]
    return results[True]


OPTIONS = [
    WriterOptions(),
    WriterOptions(header=False, delimiter=";", null="NULL"),
    WriterOptions(delimiter="é", blobs="hex"),
    WriterOptions(delimiter="\t", blobs="skip", null="-"),
    WriterOptions(delimiter="1", null="0"),  # numbers hold the delimiter or equal the NULL text
    WriterOptions(delimiter="\U0001F600", null=""),
]


@pytest.mark.parametrize("options", OPTIONS, ids=["default", "no-header-semicolon-null", "non-ascii-delimiter-hex",
                                                  "tab-skip-blobs", "digit-delimiter", "astral-delimiter"])
def test_native_csv_matches_row_writer_for_every_option(monkeypatch, tmp_path, hard_file, options):
    result = export_both(monkeypatch, tmp_path, lambda: sdfreader.open(hard_file),
                         ["Hard, \"values\"", "Bad", "Empty"], options)
    files, manifest, _ = result
    hard = files[manifest["tables"][0]["file"]]
    assert manifest["tables"][0]["rows_written"] == HARD_ROWS
    assert ("\U0001F600 astral" in hard.decode("utf-8")) and hard.count(b"\r\n") >= HARD_ROWS


@pytest.mark.parametrize("on_bad_value", ["none", "bytes", "raise"])
def test_bad_values_are_handled_and_recorded_alike(monkeypatch, tmp_path, hard_file, on_bad_value):
    result = export_both(monkeypatch, tmp_path, lambda: sdfreader.open(hard_file, on_bad_value=on_bad_value),
                         ["Bad"], columns=["id", "name"])
    if on_bad_value == "raise":
        assert result[0] == "error" and result[3] == []
        return
    files, manifest, damage = result
    assert [e["damage"] for e in manifest["tables"]] != [[]]
    assert any("column when: datetime year" in d for d in damage)  # columns not written are converted too


def test_long_text_that_cannot_be_read_is_handled_alike(monkeypatch, tmp_path, hard_file):
    # as the package reads bad values: None, with a finding naming the table, row and column
    files, _, damage = export_both(monkeypatch, tmp_path, lambda: sdfreader.open(hard_file), ["BadLongText"])
    assert files["BadLongText.csv"] == b"id,note\r\n1,ok\r\n2,\r\n"
    assert damage == ["<DamageFinding bad value table='BadLongText' row=1: "
                      "column note: long text is not valid UTF-16 (an unpaired surrogate)>"]


@pytest.mark.parametrize("limit", [0, 300])
def test_long_values_over_the_limit_are_null_and_recorded_alike(monkeypatch, tmp_path, hard_file, limit):
    _, manifest, _ = export_both(monkeypatch, tmp_path, lambda: sdfreader.open(hard_file, max_value_bytes=limit),
                                 ["Hard, \"values\""])
    assert any("over max_value_bytes" in reason for reason in manifest["tables"][0]["damage"])


@pytest.mark.parametrize("name", ["all_types", "boundary_values", "split_rows", "long_values", "catalog_and_layout"])
def test_native_csv_matches_row_writer_on_the_datasets(monkeypatch, tmp_path, dataset_file, name):
    path, _ = dataset_file(name)
    files, _, _ = export_both(monkeypatch, tmp_path, lambda: sdfreader.open(path))
    assert files and all(content for content in files.values())


@pytest.mark.parametrize("expected", OPENED)
def test_native_csv_matches_row_writer_on_real_files(monkeypatch, tmp_path, expected):
    path = str(REALFILES / expected["file"])
    files, manifest, _ = export_both(monkeypatch, tmp_path,
                                     lambda: sdfreader.open(path, expected["password"] or None))
    assert [e["rows_written"] for e in manifest["tables"]] == [
        expected["tables"][e["table"]]["rows"] for e in manifest["tables"]]


def test_progress_and_output_errors(monkeypatch, tmp_path, hard_file):
    updates: list[int] = []

    class Bar:
        def update(self, n: int) -> None:
            updates.append(n)

        def close(self) -> None:
            updates.append(-1)

    with sdfreader.open(hard_file) as db:
        _export.export(db, str(tmp_path / "out"), "csv", ["Hard, \"values\""], progress=lambda what, total: Bar())
        assert sum(n for n in updates if n > 0) == HARD_ROWS and updates[-1] == -1
        with pytest.raises(IsADirectoryError):  # errors of the native writer's own open and writes
            db.native.export_csv("Empty", str(tmp_path), ["id"])
        if os.path.exists("/dev/full"):
            with pytest.raises(OSError) as full:
                db.native.export_csv("Empty", "/dev/full", ["id"])
            assert (full.value.errno, full.value.strerror) == (28, os.strerror(28))
        assert json.loads((tmp_path / "out" / "manifest.json").read_text())["format"] == "csv"
