"""Rows of generated files read back through read_table and iterate_table."""

import gc
import uuid

import _sdfreader
import pytest

from support.datasets import DATASETS, canonical_rows, large_table
from support.sdf_writer import Column, Raw, SdfWriter


def open_dataset(dataset_file, name):
    path, dataset = dataset_file(name)
    return _sdfreader.SqlceDatabase(path), dataset


@pytest.mark.parametrize("name", sorted(DATASETS))
def test_read_table_returns_stored_rows(dataset_file, name):
    db, dataset = open_dataset(dataset_file, name)
    assert db.list_tables() == sorted(dataset.expected)
    for table, expected in dataset.expected.items():
        assert canonical_rows(db.read_table(table)) == canonical_rows(expected), table


@pytest.mark.parametrize("name", sorted(DATASETS))
def test_iterate_table_returns_stored_rows(dataset_file, name):
    db, dataset = open_dataset(dataset_file, name)
    for table, expected in dataset.expected.items():
        assert canonical_rows(db.iterate_table(table)) == canonical_rows(expected), table


def test_null_columns_are_present_as_none(dataset_file):
    db, dataset = open_dataset(dataset_file, "all_types")
    rows = db.read_table("AllTypes")
    names = [c.name for c in db.table_schema("AllTypes")]
    assert all(list(row) == names for row in rows)
    nulls = {k for row in rows for k, v in row.items() if v is None}
    assert nulls == set(names) - {"id"}  # every nullable column is NULL somewhere


def test_long_columns_arrive_as_lazy_lobs(dataset_file):
    db, _ = open_dataset(dataset_file, "all_types")
    for row in db.read_table("AllTypes"):
        for name in ("notes", "photo"):
            assert row[name] is None or type(row[name]) is _sdfreader.LazyLob


def test_split_rows_span_pages(dataset_file):
    # the fixture really splits rows: more fragments than heads on the table's pages
    path, dataset = dataset_file("split_rows")
    built = dataset.writer.build()
    for table in ("Wide", "Chopped"):
        assert len(built.table_pages[table]) > len(dataset.expected[table])


def test_two_iterators_interleave_independently(dataset_file):
    db, dataset = open_dataset(dataset_file, "long_values")
    first, second = db.iterate_table("Lobs"), db.iterate_table("Lobs")
    got_first, got_second = [], []
    for row in first:
        got_first.append(row)
        got_second.append(next(second))
        row["bin"].read_chunks()  # reading a long value between steps moves no iterator
    with pytest.raises(StopIteration):
        next(second)
    expected = canonical_rows(dataset.expected["Lobs"])
    assert canonical_rows(got_first) == expected
    assert canonical_rows(got_second) == expected


def test_iterator_keeps_its_database_alive(dataset_file):
    db, dataset = open_dataset(dataset_file, "long_values")
    iterator = db.iterate_table("Lobs")
    del db
    gc.collect()
    assert canonical_rows(iterator) == canonical_rows(dataset.expected["Lobs"])


def test_iterator_protocol_on_empty_table(dataset_file):
    db, _ = open_dataset(dataset_file, "catalog_and_layout")
    iterator = db.iterate_table("Empty")
    assert iter(iterator) is iterator
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(iterator)
    assert db.read_table("Empty") == []


def test_guid_bytes_are_little_endian_fields(write_sdf):
    w = SdfWriter()
    w.add_table("G", [Column("g", "uniqueidentifier")]).add_row(
        [Raw(bytes.fromhex("33221100554477668899aabbccddeeff"))])
    (row,) = _sdfreader.SqlceDatabase(write_sdf(w)).read_table("G")
    assert row == {"g": uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")}


def test_same_object_id_gives_pages_to_later_name(write_sdf):
    w = SdfWriter()
    w.add_table("A", [Column("v", "int")], object_id=9).add_row([1])
    w.add_table("B", [Column("v", "int")], object_id=9).add_row([2])
    db = _sdfreader.SqlceDatabase(write_sdf(w))
    assert db.read_table("A") == []
    assert db.read_table("B") == [{"v": 1}, {"v": 2}]


@pytest.mark.slow
def test_large_table_reads_back_exactly(tmp_path):
    dataset = large_table()
    path = tmp_path / "large.sdf"
    dataset.writer.write(path)
    db = _sdfreader.SqlceDatabase(str(path))
    expected = canonical_rows(dataset.expected["Big"])
    assert canonical_rows(db.iterate_table("Big")) == expected
    assert canonical_rows(db.read_table("Big")) == expected


# Text becomes str straight from its stored form unless it holds a surrogate, which takes the
# UTF-8 route: each storage kind of str (ASCII, one byte, two bytes) and each surrogate case must
# read as before. Rows follow each other long, short, NULL, so a row's storage is reused.
TEXTS = [
    ("empty", "", False, ""),
    ("ascii-with-nul", "a\x00b\x7f" * 20, False, "a\x00b\x7f" * 20),
    ("latin1", "\x80Zürich\xff", False, "\x80Zürich\xff"),
    ("two-byte", "Ā返品\uffff", False, "Ā返品\uffff"),
    ("pair", "a\U0001F600é", False, "a\U0001F600é"),
    ("odd-last-byte", Raw("ab".encode("utf-16-le") + b"c"), False, "ab"),
    ("single-byte-ascii", "plain", True, "plain"),
    ("single-byte-latin1", "é\xff\x80", True, "é\xff\x80"),
    ("null", None, False, None),
    ("lone-low", Raw("x".encode("utf-16-le") + b"\x00\xdc"), False, b"x\x00\x00\xdc"),
    ("high-before-ascii", Raw(b"\x00\xd8A\x00"), False, b"\x00\xd8A\x00"),
]


@pytest.mark.parametrize("layout", ["plain", "engine"])
def test_text_reads_as_str_of_its_stored_form(write_sdf, layout):
    w = SdfWriter(layout=layout)
    t = w.add_table("T", [Column("id", "int"), Column("wide", "nvarchar", size=200),
                          Column("narrow", "nvarchar", size=200, single_byte=True)])
    for i, (_, stored, single_byte, _) in enumerate(TEXTS):
        t.add_row([i, None, stored] if single_byte else [i, stored, None])
    db = _sdfreader.SqlceDatabase(write_sdf(w))
    expected = [{"id": i, "wide": None, "narrow": value} if single_byte else {"id": i, "wide": value, "narrow": None}
                for i, (_, _, single_byte, value) in enumerate(TEXTS)]
    assert db.read_table("T", on_bad_value="bytes") == expected
    assert list(db.iterate_table("T", on_bad_value="bytes")) == expected
    bad = [f"{f.row}: {f.message}" for f in db.damage()]  # a finding is logged once
    assert bad == [f"{i}: column wide: text is not valid UTF-16" for i, case in enumerate(TEXTS)
                   if isinstance(case[3], bytes)]
    with pytest.raises(UnicodeDecodeError):
        db.read_table("T")
