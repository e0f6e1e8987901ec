"""Files in the engine layout, as the database engine writes them: a page map naming the live copy
of each page, links and long-value lists by page id, columns placed by SysColumnPosition, rows
storing fewer columns than their table, nchar and real columns, and the row count each table's
header page stores. Each rule is shown on the file it exists for, and files without a valid map
are read with the plain rules.

Files are written by tests/support/sdf_writer.py (layout="engine"). `as_plain` turns a file into
one without a map (header offset 44 cleared), so the same bytes read with the plain rules show
what each engine rule prevents."""

import random
import struct

import _sdfreader
import pytest
from sdfreader import _values

from support.datasets import DATASETS, ExpectedLob, canonical_rows
from support.sdf_writer import (CATALOG_TABLE_PAGE_ID, CLASS_DATA, CLASS_MAP, CLASS_MAP_ROOT,
                                MAP_ENTRIES, PAGE_SIZE, Column, SdfWriter, map_page, with_check_value)

PASSWORD = "engine pw"
UNKNOWN_CODE = 0xFFFF  # ColumnSchema.type_code of a type the reader does not know
ROOT_OFFSET = 44


def engine_twin(plain: SdfWriter, **options) -> SdfWriter:
    """The same tables and rows as `plain`, in the engine layout."""
    twin = SdfWriter(layout="engine", catalog_fragment_size=plain.catalog_fragment_size,
                     catalog_records_per_page=plain.catalog_records_per_page, **options)
    for table in plain.tables:
        copy = twin.add_table(table.name, table.columns, max_fragment=table.max_fragment,
                              rows_per_page=table.rows_per_page)
        copy.add_rows(table.rows)
    return twin


def write(tmp_path, writer: SdfWriter, name="db.sdf", password=None, mode=None):
    path = tmp_path / name
    built = writer.write(path, password, mode)
    return str(path), built


def as_plain(tmp_path, path) -> str:
    """A copy of the file whose header names no page map, and whose root map pages (older
    copies too) fail their check values, so that no map is found by the pages either: read
    with the plain rules."""
    data = bytearray(open(path, "rb").read())
    for number in range(1, len(data) // PAGE_SIZE):
        if struct.unpack_from("<I", data, number * PAGE_SIZE + 4)[0] >> 20 & 0xF == CLASS_MAP_ROOT:
            data[number * PAGE_SIZE + 2] ^= 0xFF
    data[ROOT_OFFSET:ROOT_OFFSET + 4] = bytes(4)
    out = tmp_path / "as-plain.sdf"
    out.write_bytes(bytes(data))
    return str(out)


def rows_of(path, table, password=None):
    db = _sdfreader.SqlceDatabase(path, password) if password else _sdfreader.SqlceDatabase(path)
    return db.read_table(table)


def schema_of(db, table):
    return [(c.ordinal, c.name, c.type_name, c.declared_size, c.precision, c.scale)
            for c in db.table_schema(table)]


# --------------------------------------------------------------------------- whole datasets

TWIN_OPTIONS = {
    "pid-order": {},
    # rows come in ascending page id of the live pages, not in the order pages lie in the file
    "pages-reversed": {"page_order": "reversed"},
    # page ids past 65535 put bits into byte 6: data pages are known by their class, long
    # values' index pages too, and the map needs more than one second-level page
    "page-ids-past-65535": {"first_page_id": 65530},
}


@pytest.mark.parametrize("options", TWIN_OPTIONS.values(), ids=TWIN_OPTIONS.keys())
@pytest.mark.parametrize("name", sorted(DATASETS))
def test_engine_twin_reads_like_the_plain_file(tmp_path, name, options):
    dataset = DATASETS[name]()
    path, _ = write(tmp_path, engine_twin(dataset.writer, **options))
    plain_path, _ = write(tmp_path, dataset.writer, "plain.sdf")
    db, plain = _sdfreader.SqlceDatabase(path), _sdfreader.SqlceDatabase(plain_path)
    assert db.list_tables() == sorted(dataset.expected)
    for table, expected in dataset.expected.items():
        assert schema_of(db, table) == schema_of(plain, table), table
        assert canonical_rows(db.read_table(table)) == canonical_rows(expected), table
        assert canonical_rows(db.iterate_table(table)) == canonical_rows(expected), table
        assert db.stored_row_count(table) == len(expected), table
        assert plain.stored_row_count(table) is None, table


@pytest.mark.parametrize("mode", [2, 3, 4])
def test_encrypted_engine_file(tmp_path, mode):
    dataset = DATASETS["long_values"]()
    path, built = write(tmp_path, engine_twin(dataset.writer, first_page_id=65530),
                        password=PASSWORD, mode=mode)
    data = open(path, "rb").read()
    # the map pages stay readable without the key; record pages are encrypted
    for number in built.map_pages:
        assert data[number * PAGE_SIZE:(number + 1) * PAGE_SIZE] == with_check_value(built.pages[number])
    for number in built.table_pages["Lobs"]:
        assert data[number * PAGE_SIZE:(number + 1) * PAGE_SIZE] != bytes(built.pages[number])
    db = _sdfreader.SqlceDatabase(path, PASSWORD)
    assert db.get_encryption_mode() == _sdfreader.EncryptionMode(mode)
    assert canonical_rows(db.read_table("Lobs")) == canonical_rows(dataset.expected["Lobs"])
    assert db.stored_row_count("Lobs") == len(dataset.expected["Lobs"])


# --------------------------------------------------------------------------- the page map names the live pages


def small_engine_writer(**options) -> SdfWriter:
    w = SdfWriter(layout="engine", **options)
    w.add_table("T", [Column("id", "int"), Column("name", "nvarchar", size=40)]).add_rows(
        [[1, "one"], [2, "two"], [3, None]])
    return w


SMALL_ROWS = [{"id": 1, "name": "one"}, {"id": 2, "name": "two"}, {"id": 3, "name": None}]


def test_stale_copy_of_a_data_page_is_not_read(tmp_path):
    w = small_engine_writer()
    w.add_stale_copy("T")
    path, built = write(tmp_path, w)
    assert built.stale_pages and built.page_ids[built.stale_pages[0]] == built.page_ids[built.table_pages["T"][0]]
    assert rows_of(path, "T") == SMALL_ROWS
    # read with the plain rules, every row of the stale copy comes twice
    assert rows_of(as_plain(tmp_path, path), "T") == SMALL_ROWS + SMALL_ROWS


def test_stale_copy_of_the_catalog_is_not_read(tmp_path):
    w = small_engine_writer()
    w.add_stale_copy(None)
    w.add_stale_copy("#map")  # older map pages with the map's own page ids, lying first
    path, _ = write(tmp_path, w)
    db = _sdfreader.SqlceDatabase(path)
    assert db.list_tables() == ["T"]
    assert [c.name for c in db.table_schema("T")] == ["id", "name"]
    assert db.read_table("T") == SMALL_ROWS
    plain = _sdfreader.SqlceDatabase(as_plain(tmp_path, path))
    assert [c.name for c in plain.table_schema("T")] == ["id", "id", "name", "name"]


def test_rows_come_in_page_id_order_of_the_live_pages(tmp_path):
    w = SdfWriter(layout="engine", page_order="reversed")
    w.add_table("T", [Column("id", "int")], rows_per_page=1).add_rows([[i] for i in range(5)])
    path, built = write(tmp_path, w)
    pages = built.table_pages["T"]
    assert pages == sorted(pages, reverse=True)  # the file holds them last page id first
    assert [r["id"] for r in rows_of(path, "T")] == [0, 1, 2, 3, 4]


def test_every_second_level_map_page_is_read(tmp_path):
    # About 20 MB: four second-level pages. Every third row has a long value of 246 pages, so
    # data pages, continued rows and long values lie under every second-level page; the root
    # holds 1 at offset 4088, as real files do, so a reader that took it for the number of
    # second-level pages would lose everything past the first 1527 page ids.
    w = SdfWriter(layout="engine")
    table = w.add_table("Big", [Column("id", "int"), Column("name", "nvarchar", size=4000),
                                Column("photo", "image"), Column("notes", "ntext")], rows_per_page=3)
    rng = random.Random(2554)
    expected = []
    for key in range(60):
        name = f"row {key} " * (400 if key % 5 == 0 else 2)  # above a page's room: continued
        photo = rng.randbytes(1_000_003 if key % 3 == 0 else rng.choice([0, 249, 5000]))
        notes = None if key % 7 == 0 else "n\u00e9" * rng.choice([10, 300, 3000])
        table.add_row([key, name, photo, notes])
        expected.append({"id": key, "name": name, "photo": ExpectedLob(photo),
                         "notes": None if notes is None else ExpectedLob(notes)})
    path, built = write(tmp_path, w)

    root = built.pages[built.map_pages[-1]]
    assert len(built.map_pages) - 1 >= 4 and struct.unpack_from("<Q", root, 4088)[0] == 1
    last_map_page = (max(built.page_ids.values()) - CATALOG_TABLE_PAGE_ID) // MAP_ENTRIES
    for pages in (built.table_pages["Big"], built.lob_pages):
        under = {(built.page_ids[n] - CATALOG_TABLE_PAGE_ID) // MAP_ENTRIES for n in pages}
        assert under >= set(range(last_map_page)), under
    db = _sdfreader.SqlceDatabase(path)
    assert canonical_rows(db.read_table("Big")) == canonical_rows(expected)
    assert db.stored_row_count("Big") == len(expected)


# --------------------------------------------------------------------------- links name page ids


def test_continuation_links_name_page_ids(tmp_path):
    w = SdfWriter(layout="engine", catalog_fragment_size=30)  # catalog records split too
    t = w.add_table("T", [Column("id", "int"), Column("text", "nvarchar", size=4000)], max_fragment=50)
    rows = [{"id": i, "text": "row %d " % i * 20} for i in range(4)]
    t.add_rows([[r["id"], r["text"]] for r in rows])
    path, built = write(tmp_path, w)
    # the plain rule reads a link's page field p as page p - 1022, which is another page here
    pid = built.page_ids[built.table_pages["T"][1]]
    assert pid - 1022 != built.page_of_pid[pid]
    db = _sdfreader.SqlceDatabase(path)
    assert [c.name for c in db.table_schema("T")] == ["id", "text"]
    assert db.read_table("T") == rows
    plain = _sdfreader.SqlceDatabase(as_plain(tmp_path, path))
    assert "T" not in plain.list_tables() or plain.read_table("T") != rows


# --------------------------------------------------------------------------- tables own pages by their table page id


def test_tables_own_pages_by_their_whole_table_page_id(tmp_path):
    w = SdfWriter(layout="engine")
    # 1283 shares its low byte with the catalog (1027), 1285 with table 1029
    w.add_table("A", [Column("a", "int")], table_page_id=1029).add_rows([[1], [2]])
    w.add_table("B", [Column("b", "nvarchar", size=10)], table_page_id=1285).add_rows([["x"]])
    w.add_table("C", [Column("c", "bigint")], table_page_id=1283).add_rows([[7], [8], [9]])
    path, _ = write(tmp_path, w)
    db = _sdfreader.SqlceDatabase(path)
    assert db.list_tables() == ["A", "B", "C"]
    assert db.read_table("A") == [{"a": 1}, {"a": 2}]
    assert db.read_table("B") == [{"b": "x"}]
    assert db.read_table("C") == [{"c": 7}, {"c": 8}, {"c": 9}]
    assert [db.stored_row_count(t) for t in "ABC"] == [2, 1, 3]


# --------------------------------------------------------------------------- column ordinals and positions


def test_ordinals_come_from_sys_object_ordinal(tmp_path):
    w = SdfWriter(layout="engine")
    # the other half of SysObjectCedbInfo holds 0 for every column, as in real files
    w.add_table("T", [Column("a", "int", cedb_high=0), Column("b", "nvarchar", cedb_high=0),
                      Column("c", "bit", cedb_high=0)]).add_rows([[1, "x", True], [None, None, False]])
    path, _ = write(tmp_path, w)
    db = _sdfreader.SqlceDatabase(path)
    assert [(c.ordinal, c.name) for c in db.table_schema("T")] == [(1, "a"), (2, "b"), (3, "c")]
    assert db.read_table("T") == [{"a": 1, "b": "x", "c": True}, {"a": None, "b": None, "c": False}]


def test_columns_are_placed_by_their_positions(tmp_path):
    columns = [
        Column("id", "int", position=9),
        Column("day", "datetime", position=0),
        Column("small", "smallint", position=13),  # two bytes after id
        Column("ref", "tinyint", position=8),
        Column("notes", "nvarchar", size=100, position=2),   # variable entries in reverse
        Column("first", "nvarchar", size=100, position=1),
        Column("second", "varbinary", size=100, position=0),
        Column("on", "bit", position=1),
        Column("off", "bit", position=0),
    ]
    rows = [
        [1, None, 3, 4, None, "first", b"\x01\x02", True, False],
        [5, None, None, 255, "notes", "", None, None, True],
        [None, None, -1, None, None, None, b"", False, None],
    ]
    w = SdfWriter(layout="engine")
    w.add_table("T", columns).add_rows(rows)
    path, _ = write(tmp_path, w)
    names = [c.name for c in columns]
    expected = [dict(zip(names, r)) for r in rows]
    assert rows_of(path, "T") == expected
    assert rows_of(as_plain(tmp_path, path), "T") != expected  # class order misplaces them


# --------------------------------------------------------------------------- rows shorter than their table


def test_rows_written_before_columns_were_added(tmp_path):
    columns = [Column("id", "int")] + [Column("t%d" % i, "tinyint") for i in range(6)] + [
        Column("text", "nvarchar", size=50), Column("added", "int"), Column("more", "nvarchar", size=9)]
    w = SdfWriter(layout="engine")
    t = w.add_table("T", columns)
    t.add_row([1, 1, 2, 3, 4, 5, 6, "old", None, None], stored=8)  # one bitmap byte, not two
    t.add_row([2, 1, 2, 3, 4, 5, 6, "new", 42, "more"])
    t.add_row([3, None, None, None, None, None, None, None, None, None], stored=1)
    path, _ = write(tmp_path, w)
    names = [c.name for c in columns]
    expected = [dict(zip(names, [1, 1, 2, 3, 4, 5, 6, "old", None, None])),
                dict(zip(names, [2, 1, 2, 3, 4, 5, 6, "new", 42, "more"])),
                dict(zip(names, [3] + [None] * 9))]
    assert rows_of(path, "T") == expected
    assert rows_of(as_plain(tmp_path, path), "T")[0] != expected[0]


# --------------------------------------------------------------------------- nchar, real and unlisted type codes


def nchar_real_writer(layout):
    w = SdfWriter(layout=layout)
    w.add_table("T", [Column("code", "nchar", size=10), Column("weight", "real"), Column("id", "int"),
                      # an unlisted type code with SysColumnFixed clear: variable in engine files
                      Column("raw", 300, size=5, fixed=False)]).add_rows(
        [["ab", 1234.123, 1, b"\x01\x02\x03"], ["\u00e9\u4e2d   ", -0.5, 2, None], [None, None, 3, b""]])
    return w


def test_nchar_and_real_columns(tmp_path):
    path, _ = write(tmp_path, nchar_real_writer("engine"))
    db = _sdfreader.SqlceDatabase(path)
    assert schema_of(db, "T") == [(1, "code", "nvarchar/nchar", 10, None, None),
                                  (2, "weight", "float/real", 4, None, None), (3, "id", "int", 4, None, None),
                                  (4, "raw", "unknown", 5, None, None)]
    schema = db.table_schema("T")
    assert [c.type_code for c in schema] == [7, 16, 3, UNKNOWN_CODE]
    # exports and pandas know the columns by their type: nchar is text and real a float there
    assert [(_values.sql_type(c), c.column_type.sql_name, _values.type_info(c)) for c in schema] == [
        ("nchar(5)", "nchar", ("TEXT", "string")), ("real", "real", ("REAL", "Float64")),
        ("int", "int", ("INTEGER", "Int32")), ("unknown", "unknown", ("BLOB", None))]
    rows = db.read_table("T")
    assert rows == [
        # nchar keeps its padding spaces: they are the value as stored
        {"code": "ab   ", "weight": 1234.123046875, "id": 1, "raw": b"\x01\x02\x03"},
        {"code": "\u00e9\u4e2d   ", "weight": -0.5, "id": 2, "raw": None},
        {"code": None, "weight": None, "id": 3, "raw": b""},
    ]
    assert type(rows[0]["weight"]) is float


def test_plain_files_keep_codes_7_and_16_unknown(tmp_path):
    path, _ = write(tmp_path, nchar_real_writer("plain"))
    db = _sdfreader.SqlceDatabase(path)
    assert [c.type_name for c in db.table_schema("T")] == ["unknown", "unknown", "int", "unknown"]
    assert [c.type_code for c in db.table_schema("T")] == [UNKNOWN_CODE, UNKNOWN_CODE, 3, UNKNOWN_CODE]
    first = db.read_table("T")[0]  # the plain rules read fixed bytes; raw does not fit them
    assert (first["code"], first["weight"], first["id"]) == ("ab   ".encode("utf-16-le"),
                                                            struct.pack("<f", 1234.123), 1)


# --------------------------------------------------------------------------- the row count a table stores


def test_stored_row_count_is_what_the_file_stores(tmp_path):
    w = small_engine_writer()
    w.add_table("Claimed", [Column("id", "int")], row_count=7).add_rows([[1]])
    w.add_table("Empty", [Column("id", "int")])
    path, built = write(tmp_path, w)
    db = _sdfreader.SqlceDatabase(path)
    assert db.stored_row_count("T") == len(db.read_table("T")) == 3
    assert db.stored_row_count("Claimed") == 7  # the file's own number, not the rows read
    assert len(db.read_table("Claimed")) == 1
    assert db.stored_row_count("Empty") == 0


def test_no_stored_row_count_without_a_table_header_page(tmp_path):
    w = small_engine_writer()
    built = w.build()
    header = built.pages[built.header_pages["T"]]
    header[6] = (header[6] & 0x0F) | CLASS_DATA << 4  # page class 4 instead of 3
    path = tmp_path / "db.sdf"
    built.write(path)
    db = _sdfreader.SqlceDatabase(str(path))
    assert db.stored_row_count("T") is None
    assert db.read_table("T") == SMALL_ROWS


# --------------------------------------------------------------------------- detection


def appended(*pages):
    """Appends map-like pages (each made from the built file and its own page number) and
    names the last one as the root."""
    def add(built):
        for page in pages:
            built.pages.append(page(built, len(built.pages)))
        return len(built.pages) - 1
    return add


# What header offset 44 names in a plain file; none of them is a valid page map.
ROOTS = {
    "zero": lambda built: 0,
    "garbage": lambda built: 0xDEADBEEF,
    "past-the-end": lambda built: len(built.pages),
    "data-page": lambda built: built.catalog_pages[0],
    "root-of-class-2": appended(lambda b, n: map_page(CLASS_MAP, 1, [n + 1], 1)),
    "root-of-page-id-5": appended(lambda b, n: map_page(CLASS_MAP_ROOT, 5, [n + 1], 1)),
    "root-without-entries": appended(lambda b, n: map_page(CLASS_MAP_ROOT, 1, [], 0)),
    "root-naming-a-data-page": appended(lambda b, n: map_page(CLASS_MAP_ROOT, 1, [b.catalog_pages[0]], 1)),
    "root-naming-itself": appended(lambda b, n: map_page(CLASS_MAP_ROOT, 1, [n], 1)),
    "second-level-of-page-id-3": appended(lambda b, n: map_page(CLASS_MAP, 3, [1], 1),
                                          lambda b, n: map_page(CLASS_MAP_ROOT, 1, [n - 1], 1)),
}


@pytest.mark.parametrize("root", ROOTS.values(), ids=ROOTS.keys())
def test_file_without_a_valid_map_is_read_with_the_plain_rules(tmp_path, root):
    dataset = DATASETS["all_types"]()
    built = dataset.writer.build()
    root_page = root(built)
    header = built.pages[0]
    header[ROOT_OFFSET:ROOT_OFFSET + 4] = struct.pack("<I", root_page & 0xFFFFFFFF)
    path = tmp_path / "db.sdf"
    built.write(path)
    db = _sdfreader.SqlceDatabase(str(path))
    assert db.list_tables() == ["AllTypes"]
    assert canonical_rows(db.read_table("AllTypes")) == canonical_rows(dataset.expected["AllTypes"])
    assert db.stored_row_count("AllTypes") is None


@pytest.mark.parametrize("mode", [None, 3, 4])
@pytest.mark.parametrize("layout", ["plain", "engine"])
@pytest.mark.parametrize("name", sorted(DATASETS))
def test_every_dataset_reads_alike_in_each_layout_and_mode(tmp_path, name, layout, mode):
    # One walk, three consumers: whole-table reads, iterators and the native count.
    dataset = DATASETS[name]()
    writer = dataset.writer if layout == "plain" else engine_twin(dataset.writer)
    path, _ = write(tmp_path, writer, password=PASSWORD if mode else None, mode=mode)
    db = _sdfreader.SqlceDatabase(path, PASSWORD) if mode else _sdfreader.SqlceDatabase(path)
    for table, expected in dataset.expected.items():
        assert canonical_rows(db.read_table(table)) == canonical_rows(expected), table
        assert canonical_rows(db.iterate_table(table)) == canonical_rows(expected), table
        assert db.count_rows(table) == len(expected), table
    assert db.damage() == []
