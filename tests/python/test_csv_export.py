"""CSV and TSV of a table's rows, written by the native writer to files and streams: the bytes
of each option, every value in the text the package gives it, bad values, limits, strict mode
and the long binary values kept in files."""

from __future__ import annotations

import csv
import datetime as dt
import io
import json
import os
import struct
import uuid
from decimal import Decimal
from pathlib import Path
from typing import Any

import _sdfreader
import pytest

import sdfreader
from sdfreader import _export, _values
from sdfreader._row_writer import WriterOptions, write_table_text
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
    w.add_table("Small", [Column("id", "int"), Column("t", "nvarchar", size=20), Column("b", "varbinary", size=10),
                          Column("img", "image"), Column("n", "float")]).add_rows([
        [1, "a,b", b"\x00\xff", b"img1", 1.5],
        [2, None, b"", None, None],
        [3, 'q"x\r\n', None, b"\x01", float("nan")],
    ])
    w.add_table("Empty", [Column("id", "int")])
    return w


@pytest.fixture(scope="module", params=["plain", "engine"])
def hard_file(request, tmp_path_factory) -> str:
    path = tmp_path_factory.mktemp("csv") / f"hard-{request.param}.sdf"
    hard_values_writer(request.param).write(path)
    return str(path)


SMALL = b'id,t,b,img,n\r\n1,"a,b",AP8=,aW1nMQ==,1.5\r\n2,,"",,\r\n3,"q""x\r\n",,AQ==,NaN\r\n'


@pytest.mark.parametrize(("fmt", "options", "expected"), [
    ("csv", WriterOptions(), SMALL),  # an empty value is quoted apart from NULL
    ("tsv", WriterOptions(),
     b'id\tt\tb\timg\tn\n1\ta,b\tAP8=\taW1nMQ==\t1.5\n2\t\\N\t\t\\N\t\\N\n3\tq"x\\r\\n\t\\N\tAQ==\tNaN\n'),
    ("csv", WriterOptions(header=False, delimiter=";", null="NULL", blobs="hex"),
     b'1;a,b;00ff;696d6731;1.5\r\n2;NULL;;NULL;NULL\r\n3;"q""x\r\n";NULL;01;NaN\r\n'),
    ("csv", WriterOptions(blobs="skip"), b'id,t,n\r\n1,"a,b",1.5\r\n2,,\r\n3,"q""x\r\n",NaN\r\n'),
    ("tsv", WriterOptions(null="", header=False),
     b'1\ta,b\tAP8=\taW1nMQ==\t1.5\n2\t\t\t\t\n3\tq"x\\r\\n\t\tAQ==\tNaN\n'),
], ids=["csv", "tsv", "no-header-semicolon-null-hex", "skip-blobs", "tsv-empty-null"])
def test_each_option_gives_these_bytes_to_a_file_and_to_streams(tmp_path, hard_file, fmt, options, expected):
    with sdfreader.open(hard_file) as db:
        schema = db.schema("Small")
        assert write_table_text(db, "Small", schema, fmt, options, str(tmp_path / "out")) == 3
        assert (tmp_path / "out").read_bytes() == expected
        binary, text = io.BytesIO(), io.StringIO(newline="")
        write_table_text(db, "Small", schema, fmt, options, binary)
        write_table_text(db, "Small", schema, fmt, options, text)
        assert binary.getvalue() == text.getvalue().encode("utf-8") == expected
        first = io.BytesIO()  # a limit stops after that many rows
        assert write_table_text(db, "Small", schema, fmt, options, first, limit=1) == 1
        lines = expected.splitlines(keepends=True)
        assert first.getvalue() == b"".join(lines[: 2 if options.header else 1])
        assert db.damage() == []


OPTIONS = [
    WriterOptions(),
    WriterOptions(header=False, delimiter=";", null="NULL"),
    WriterOptions(delimiter="é", blobs="hex"),
    WriterOptions(delimiter="\t", blobs="skip", null="-"),
    WriterOptions(delimiter="1", null="0"),  # numbers hold the delimiter or equal the NULL text
    WriterOptions(delimiter="\U0001F600", null=""),
]


csv.field_size_limit(2**31 - 1)  # long values are whole fields


def assert_values_as_the_package_writes_them(db, table: str, options: WriterOptions) -> None:
    """The table written as CSV, read back with the csv module, holds each value as the
    package's text formatters give it (NULL as the NULL text)."""
    schema = [c for c in db.schema(table) if not (options.blobs == "skip" and _values.is_binary(c))]
    out = io.StringIO(newline="")
    write_table_text(db, table, schema, "csv", options, out)
    lines = list(csv.reader(io.StringIO(out.getvalue(), newline=""), delimiter=options.delimiter))
    names = [c.name for c in schema]
    if options.header:
        assert lines.pop(0) == names
    formats = [_values.text_formatter(c, options.blobs) for c in schema]
    null = options.null or ""
    expected = [[null if t is None else t for t in (f(row[n]) for f, n in zip(formats, names))]
                for row in db.rows(table)]
    assert lines == expected


@pytest.mark.parametrize("options", OPTIONS, ids=["default", "no-header-semicolon-null", "non-ascii-delimiter-hex",
                                                  "tab-skip-blobs", "digit-delimiter", "astral-delimiter"])
def test_every_value_is_written_as_the_package_writes_it(hard_file, options):
    with sdfreader.open(hard_file) as db:
        for table in ["Hard, \"values\"", "Small", "Empty"]:
            assert_values_as_the_package_writes_them(db, table, options)


@pytest.mark.parametrize("name", ["all_types", "boundary_values", "split_rows", "long_values", "catalog_and_layout"])
def test_values_of_the_datasets(dataset_file, name):
    path, _ = dataset_file(name)
    with sdfreader.open(path) as db:
        for table in db.tables():
            assert_values_as_the_package_writes_them(db, table, WriterOptions())


@pytest.mark.parametrize("expected", OPENED)
def test_values_and_row_counts_of_real_files(tmp_path, expected):
    with sdfreader.open(str(REALFILES / expected["file"]), expected["password"] or None) as db:
        _, manifest = _export.export(db, str(tmp_path / "out"), "csv")
        assert [e["rows_written"] for e in manifest["tables"]] == [
            expected["tables"][e["table"]]["rows"] for e in manifest["tables"]]
        for table in db.tables():
            assert_values_as_the_package_writes_them(db, table, WriterOptions(delimiter=";", null="NULL"))


BAD_HEADER = b"id,when,name,name,note\r\n"
BAD_FIRST = b'1,2020-01-02T00:00:00,kept,kept,"long, fine"\r\n'
BAD_LAST = b"3,2020-01-03T00:00:00,x,x,x\r\n"


@pytest.mark.parametrize(("on_bad_value", "row"), [
    ("none", b"2,,,,\r\n"),
    ("bytes", b"2,AAAAAID4qTI=,bwBrAADY,bwBrAADY,\r\n"),  # the stored bytes: ticks then days; UTF-16LE units
])
def test_bad_values_are_null_or_their_stored_bytes_and_recorded(hard_file, on_bad_value, row):
    with sdfreader.open(hard_file, on_bad_value=on_bad_value) as db:
        out = io.BytesIO()
        write_table_text(db, "Bad", db.schema("Bad"), "csv", WriterOptions(), out)
        assert out.getvalue() == BAD_HEADER + BAD_FIRST + row + BAD_LAST
        written = [str(f) for f in db.damage()]
    with sdfreader.open(hard_file, on_bad_value=on_bad_value) as db:
        list(db.rows("Bad"))
        assert written == [str(f) for f in db.damage()]  # as a read of the rows records them
    assert any("column when: datetime year" in f for f in written)  # columns not written are converted too


@pytest.mark.parametrize(("table", "read"), [
    ("Bad", lambda row: row),
    ("BadLongText", lambda row: row["note"].read() if isinstance(row["note"], sdfreader.LazyLob) else row),
])
def test_raising_on_a_bad_value_raises_what_reading_it_raises(tmp_path, hard_file, table, read):
    with sdfreader.open(hard_file, on_bad_value="raise") as db:
        with pytest.raises(Exception) as reading:
            for row in db.rows(table):
                read(row)
    with sdfreader.open(hard_file, on_bad_value="raise") as db:
        with pytest.raises(type(reading.value)) as writing:
            _export.export(db, str(tmp_path / "out"), "csv", [table])
        assert str(writing.value) == str(reading.value)
        assert not (tmp_path / "out").exists()  # nothing left behind
    if table == "BadLongText":
        assert str(writing.value) == ("table BadLongText: row 1: column note: "
                                      "long text is not valid UTF-16 (an unpaired surrogate)")


def test_long_text_that_cannot_be_read_is_null_and_recorded(tmp_path, hard_file):
    with sdfreader.open(hard_file) as db:
        _export.export(db, str(tmp_path / "out"), "csv", ["BadLongText"])
        assert (tmp_path / "out" / "BadLongText.csv").read_bytes() == b"id,note\r\n1,ok\r\n2,\r\n"
        assert [str(f) for f in db.damage()] == ["<DamageFinding bad value table='BadLongText' row=1: "
                                                 "column note: long text is not valid UTF-16 (an unpaired surrogate)>"]


def test_long_values_over_the_limit_are_null_and_recorded(hard_file):
    with sdfreader.open(hard_file, max_value_bytes=3) as db:
        out = io.BytesIO()
        write_table_text(db, "Small", db.schema("Small"), "csv", WriterOptions(), out)
        assert out.getvalue() == SMALL.replace(b"aW1nMQ==", b"")
        assert [str(f) for f in db.damage()] == ["<DamageFinding over limit table='Small' row=0: column img: "
                                                 "long value of 4 bytes is over max_value_bytes (3), not read>"]


@pytest.mark.parametrize(("table", "limit", "written"), [
    ("Bad", None, BAD_HEADER + BAD_FIRST),  # the rows before the damaged one
    ("BadLongText", None, b"id,note\r\n1,ok\r\n2,\r\n"),  # found as the row was written: after it
    ("Small", 3, b"id,t,b,img,n\r\n"),  # over the limit in the first row
])
def test_strict_mode_stops_at_the_first_finding_as_reading_does(tmp_path, hard_file, table, limit, written):
    with sdfreader.open(hard_file, strict=True, max_value_bytes=limit) as db:
        with pytest.raises(sdfreader.DamagedFileError) as reading:
            for row in db.rows(table):
                [value.read() for value in row.values() if isinstance(value, sdfreader.LazyLob)]
    with sdfreader.open(hard_file, strict=True, max_value_bytes=limit) as db:
        out = io.BytesIO()
        with pytest.raises(sdfreader.DamagedFileError) as writing:
            write_table_text(db, table, db.schema(table), "csv", WriterOptions(), out)
        assert str(writing.value) == str(reading.value)
        assert str(writing.value.finding) == str(db.damage()[0])
        assert out.getvalue() == written
        with pytest.raises(sdfreader.DamagedFileError):  # what was found stops the next write at once
            _export.export(db, str(tmp_path / "out"), "csv", ["Empty"])
        assert not (tmp_path / "out").exists()  # nothing left behind


def test_long_binary_values_go_to_files_named_in_their_fields(tmp_path, hard_file):
    options = WriterOptions(delimiter=";", blobs="files")
    with sdfreader.open(hard_file) as db:
        _, manifest = _export.export(db, str(tmp_path / "out"), "csv", ["Small"], options=options)
    out = tmp_path / "out"
    assert (out / "Small.csv").read_bytes() == (b'id;t;b;img;n\r\n1;a,b;AP8=;Small.blobs/img/0.bin;1.5\r\n'
                                                 b'2;;"";;\r\n3;"q""x\r\n";;Small.blobs/img/2.bin;NaN\r\n')
    assert (out / "Small.blobs" / "img" / "0.bin").read_bytes() == b"img1"
    assert (out / "Small.blobs" / "img" / "2.bin").read_bytes() == b"\x01"
    assert manifest["tables"][0]["rows_written"] == 3
    with sdfreader.open(hard_file) as db, pytest.raises(ValueError, match="--blobs files needs a folder"):
        write_table_text(db, "Small", db.schema("Small"), "csv", options, io.BytesIO())


def test_a_line_of_fields_is_written_as_the_table_writer_writes_a_row():
    fields = ["1", "a,b", "", None, 'q"x\r\n']
    assert _sdfreader._format_line(fields) == '1,"a,b","",,"q""x\r\n"\r\n'
    assert _sdfreader._format_line(fields, null="N", delimiter=";") == '1;a,b;;N;"q""x\r\n"\r\n'
    assert _sdfreader._format_line(fields, format="tsv", null="\\N") == '1\ta,b\t\t\\N\tq"x\\r\\n\n'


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
        with pytest.raises(TypeError):
            db.native.export_csv("Empty", 42, ["id"])

        class Failing(io.RawIOBase):
            def write(self, data: Any) -> int:
                raise OSError(28, "No space left on device")

        with pytest.raises(OSError, match="No space left"):  # what the stream raises passes through
            db.native.export_csv("Empty", Failing(), ["id"])
        assert json.loads((tmp_path / "out" / "manifest.json").read_text())["format"] == "csv"
