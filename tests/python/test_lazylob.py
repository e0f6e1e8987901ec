"""LazyLob values: reading, chunking, comparing and describing long values."""

import gc
import struct
import weakref

import _sdfreader
import pytest

from support.datasets import LONG_LENGTHS
from support.sdf_writer import Column, Raw, SdfWriter, pack_page_ids


def chunks_of(stored):
    """Chunks as stored: one for a value held in the row, 4080-byte pages otherwise."""
    if not stored:
        return []
    if len(stored) <= 248:
        return [stored]
    return [stored[i:i + 4080] for i in range(0, len(stored), 4080)]


@pytest.fixture(scope="module")
def lobs(dataset_file):
    """{declared length: (row from read_table, expected row)} of the long_values dataset."""
    path, dataset = dataset_file("long_values")
    rows = _sdfreader.SqlceDatabase(path).read_table("Lobs")
    return {row["n"]: (row, exp) for row, exp in zip(rows, dataset.expected["Lobs"])}


# column: (how its value is stored, repr kind, stored length for a row's declared length)
LOB_COLUMNS = {
    "bin": (lambda v: v, "binary", lambda n: n),
    "txt": (lambda v: v.encode("utf-16-le"), "text", lambda n: n // 2 * 2),
    "latin": (lambda v: v.encode("latin-1"), "text", lambda n: n),
}


@pytest.mark.parametrize("length", LONG_LENGTHS)
@pytest.mark.parametrize("column", LOB_COLUMNS, ids=["binary", "text", "single-byte-text"])
def test_long_value_reads_whole_and_in_stored_chunks(lobs, column, length):
    encode, kind, stored_length = LOB_COLUMNS[column]
    row, exp = lobs[length]
    value = exp[column].value
    stored = encode(value)
    assert len(stored) == stored_length(length)
    assert row[column].read() == value
    assert row[column].read_chunks() == chunks_of(stored)
    assert repr(row[column]) == f"<LazyLob {kind} length={len(stored)}>"


def test_empty_values(lobs):
    row, _ = lobs[0]
    assert (row["bin"].read(), row["txt"].read()) == (b"", "")
    assert type(row["bin"].read()) is bytes and type(row["txt"].read()) is str
    assert row["bin"].read_chunks() == [] and row["txt"].read_chunks() == []


def test_4081_bytes_read_in_two_chunks(lobs):
    row, _ = lobs[4081]
    assert [len(c) for c in row["bin"].read_chunks()] == [4080, 1]


class Text(str):
    pass


class Data(bytes):
    pass


@pytest.mark.parametrize(("column", "other", "equal"), [
    ("txt", lambda v: v, True),
    ("txt", lambda v: Text(v), True),
    ("txt", lambda v: v.encode("utf-16-le"), False),
    ("txt", lambda v: v + "x", False),
    ("bin", lambda v: v, True),
    ("bin", lambda v: Data(v), True),
    ("bin", lambda v: bytearray(v), False),
    ("bin", lambda v: v.decode("latin-1"), False),
    ("bin", lambda v: 4081, False),
    ("bin", lambda v: None, False),
], ids=["text-str", "text-str-subclass", "text-bytes", "text-other-str", "binary-bytes",
        "binary-bytes-subclass", "binary-bytearray", "binary-str", "int", "none"])
def test_equality_with_plain_values(lobs, column, other, equal):
    row, exp = lobs[4081]
    value = other(exp[column].value)
    assert (row[column] == value) is equal
    assert (row[column] != value) is not equal


def test_equality_between_lazy_lobs(dataset_file, lobs):
    path, _ = dataset_file("long_values")
    again = {r["n"]: r for r in _sdfreader.SqlceDatabase(path).read_table("Lobs")}
    assert lobs[379441][0]["bin"] == again[379441]["bin"]  # same cell, two reads
    assert lobs[249][0]["txt"] == again[249]["txt"]
    assert lobs[249][0]["bin"] != again[4081]["bin"]
    assert lobs[0][0]["bin"] != lobs[0][0]["txt"]  # b"" and "" never meet


def test_not_hashable_and_not_constructible(lobs):
    value = lobs[1][0]["bin"]
    with pytest.raises(TypeError):
        hash(value)
    with pytest.raises(TypeError):
        {value}
    with pytest.raises(TypeError):
        _sdfreader.LazyLob()


def test_inequality_order_and_weak_references(lobs):
    value = lobs[1][0]["bin"]
    expected = lobs[1][1]["bin"].value
    assert not value != expected
    assert value != expected + b"x"
    assert value != 1 and not value == 1
    with pytest.raises(TypeError):
        value < value  # noqa: B015
    ref = weakref.ref(value)
    assert ref() is value
    assert type(value).__module__ == "_sdfreader"
    assert type(value).length.__doc__ == \
        "The value's length in bytes as the row declares it, known before reading."


def test_readable_after_database_is_gone(dataset_file):
    path, dataset = dataset_file("long_values")
    db = _sdfreader.SqlceDatabase(path)
    rows = list(db.iterate_table("Lobs"))
    del db
    gc.collect()
    for row, exp in zip(rows, dataset.expected["Lobs"]):
        assert row["bin"].read() == exp["bin"].value
        assert b"".join(row["txt"].read_chunks()) == exp["txt"].value.encode("utf-16-le")


def test_unpaired_surrogate_cannot_become_str(write_sdf):
    w = SdfWriter()
    w.add_table("T", [Column("t", "ntext")]).add_row([Raw(struct.pack("<II", 2, 0) + b"\x00\xdc")])
    (row,) = _sdfreader.SqlceDatabase(write_sdf(w)).read_table("T")
    assert row["t"].read_chunks() == [b"\x00\xdc"]
    assert repr(row["t"]) == "<LazyLob text length=2>"
    # Read on as the row's other values are: raised naming where it lies (a ValueError, not a
    # bare UnicodeDecodeError), or None or its stored bytes, each with a finding.
    for read in (lambda lob: lob.read(), lambda lob: lob == "x"):
        with pytest.raises(ValueError, match=r"^table T: row 0: column t: long text is not valid UTF-16") as excinfo:
            read(row["t"])
        assert not isinstance(excinfo.value, UnicodeDecodeError)
    for policy, value in (("none", None), ("bytes", b"\x00\xdc")):
        db = _sdfreader.SqlceDatabase(write_sdf(w, name=f"{policy}.sdf"))
        (row,) = db.read_table("T", on_bad_value=policy)
        assert row["t"].read() == value
        assert [(f.kind, f.table, f.row) for f in db.damage()] == [("bad value", "T", 0)]


def test_unresolvable_reference_falls_back_to_in_row_bytes(write_sdf):
    w = SdfWriter()
    t = w.add_table("T", [Column("k", "int"), Column("b", "image")])
    t.add_row([0, b"\x11" * 4081])
    built = w.build()
    data_page_id = built.page_ids[built.lob_pages[0]]
    missing = pack_page_ids([0xABCDE])
    not_an_index = pack_page_ids([data_page_id])
    t.add_row([1, Raw(struct.pack("<II", 5000, 0) + missing)])
    t.add_row([2, Raw(struct.pack("<II", 400000, 0) + not_an_index)])
    rows = _sdfreader.SqlceDatabase(write_sdf(w)).read_table("T")
    assert rows[0]["b"].read() == b"\x11" * 4081
    assert rows[1]["b"].read() == missing
    assert rows[2]["b"].read() == not_an_index
    assert repr(rows[2]["b"]) == "<LazyLob binary length=8>"
