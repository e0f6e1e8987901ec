"""Recovery on files the test writer leaves as the engine leaves them: one table of cases (where
a record lies x what it is x encryption), each with the values and the provenance expected;
the census of those pages; and live reads that recovery leaves as they are."""

from __future__ import annotations

import struct
from typing import Any, NamedTuple, Optional

import pytest

import _sdfreader

from support.sdf_writer import (
    PAGE_SIZE,
    Column,
    Deleted,
    SdfWriter,
    catalog_constraint_record,
    catalog_index_record,
)

PASSWORD = "Spuren 1987"
ENCRYPTIONS = [None, 2, 3, 4]  # header mode of an encrypted copy; None: not encrypted
CARVING = pytest.mark.xfail(strict=True, reason="carving the free space of record pages is not built yet")

USERS = [Column("Id", "int", identity=True), Column("Name", "nvarchar", size=50),
         Column("Password", "nvarchar", size=50)]
LOG = [Column("Msg", "nvarchar", size=40), Column("N", "int")]  # no key: compared whole

# The unmapped pages of the cases, by status, owner and, where the owner has two, page version.
USERS_COPY, LOG_COPY, ORDERS_COPY = ("stale", "Users"), ("stale", "Log"), ("stale", "Orders")
USERS_ORPHAN, USERS_SHORT, LOG_ORPHAN = ("orphan", "Users", 7), ("orphan", "Users", 5), ("orphan", "Log")
GONE, OLD_PERSON, OLD_ITEM, OLD_TAG = ("orphan", "Gone"), ("orphan", "Person"), ("orphan", "Item"), ("orphan", "Tag")


def engine_writer() -> SdfWriter:
    w = SdfWriter(layout="engine")
    users = w.add_table("Users", USERS, identity=(20, 1, 1))
    users.add_row([1, "ann", "new"])
    users.add_row([4, "dee", "d"], deleted=True)  # its slot freed, its bytes between live rows
    users.add_row([2, "bob", "b"])
    users.add_row([3, "cy", "c"])
    users.add_row([5, "eve", "e"], deleted=True)  # the last slot: dropped from the directory
    w.add_table("Log", LOG).add_rows([["a", 1], ["b", 2]])
    # A primary key of two columns, no identity.
    w.add_table("Orders", [Column("Region", "nvarchar", size=10), Column("No", "int"), Column("Qty", "int")]) \
        .add_rows([["EU", 1, 7], ["US", 2, 3]])
    w.add_catalog_record(catalog_index_record("Orders", "PK_Orders", [0, 1], unique=True, null_option=1,
                                              positional=True))
    w.add_catalog_record(catalog_constraint_record("Orders", "PK_Orders", 0, key=[0, 1], index="PK_Orders"))
    w.add_table("Person", [Column("PersonID", "int"), Column("FirstName", "nvarchar", size=20),
                           Column("LastName", "nvarchar", size=20)]).add_row([1, "Jane", "Doe"])
    item_columns = [Column("Sku", "int"), Column("Label", "nvarchar", size=20)]
    w.add_table("Item", item_columns).add_row([7, "seven"])
    tag_columns = [Column("Word", "nvarchar", size=20), Column("Uses", "int")]
    w.add_table("Tag", tag_columns).add_row(["live", 3])

    w.add_older_copy("Users", [[1, "ann", "old"], Deleted([8, "hal", "h"]), [2, "bob", "b"], [6, "fay", "f"]])
    w.add_older_copy("Log", [["a", 1], ["z", 26]])
    w.add_older_copy("Orders", [["EU", 1, 5], ["US", 1, 5]])
    w.add_orphan_page("Users", [[7, "gus", "g"], [3, "cy", "c"], [1, "ann", "orph"], [6, "fay", "f"],
                                [500, "far", "x"], [9, "nu\0l", "n"], Deleted([10, "ivy", "i"])], version=7)
    w.add_orphan_page("Log", [["y", 25]], version=7)
    w.add_orphan_page("Users", [[11, "kim", None]], version=5, stored=2)  # before Password was added
    gone = w.add_dropped_table("Gone", [Column("K", "int"), Column("V", "nvarchar", size=20)], catalog="stale")
    gone.add_rows([[1, "one"], [2, "two"]])
    # Dropped and created again: the old table has its own schema, older than the live one.
    person = w.add_dropped_table("Person", [Column("PersonID", "int"), Column("FirstName", "nvarchar", size=20)],
                                 catalog="orphan", catalog_version=200)
    person.add_row([1, "John"])
    # Dropped and created again, one column record of the old table lost: the live one lends its schema.
    item = w.add_dropped_table("Item", item_columns, catalog="orphan", catalog_version=300)
    item.lost_from_catalog = ["Label"]
    item.add_row([8, "eight"])
    tag = w.add_dropped_table("Tag", tag_columns, catalog="stale", catalog_version=400)
    tag.lost_from_catalog = ["Word"]
    tag.add_row(["old", 1])
    return w


def plain_writer() -> SdfWriter:
    w = SdfWriter()
    users = w.add_table("Users", USERS)
    users.add_row([1, "ann", "new"])
    users.add_row([4, "dee", "d"], deleted=True)
    users.add_row([2, "bob", "b"])
    # A table no catalog record names any more: its page's owner is no table.
    w.add_dropped_table("Gone", [Column("K", "int")], catalog=None).add_rows([[1], [2]])
    return w


class Case(NamedTuple):
    table: str
    values: dict[str, Any]
    status: str
    source: str
    unmapped: Optional[tuple]  # (status, owner[, version]) of its page; None: a live page of the table
    slot: Optional[int]      # slot sources; carved ones are found by their offset
    changed: tuple[str, ...] = ()
    confidence: str = "plausible"
    copy_of: Optional[str] = None  # the case first found with the same values
    schema: Optional[str] = None   # dropped tables: where the schema came from
    fault: Optional[str] = None    # a fault of the reader this case shows, until it is mended
    stored: Optional[int] = None   # the columns the record stores; None: every column


def users(i: int, name: str, password: str) -> dict[str, Any]:
    return {"Id": i, "Name": name, "Password": password}


OWN = "catalog records outside the live catalog"
CASES = {
    "older version on an older copy": Case("Users", users(1, "ann", "old"), "older_version", "stale_slot",
                                           USERS_COPY, 0, ("Password",)),
    "live row on an older copy": Case("Users", users(2, "bob", "b"), "dup_live", "stale_slot", USERS_COPY, 2),
    "row deleted since the older copy": Case("Users", users(6, "fay", "f"), "deleted", "stale_slot", USERS_COPY, 3),
    "keyless live row on an older copy": Case("Log", {"Msg": "a", "N": 1}, "dup_live", "stale_slot", LOG_COPY, 0),
    "keyless row on an older copy": Case("Log", {"Msg": "z", "N": 26}, "not_live", "stale_slot", LOG_COPY, 1),
    "older version by a key of two columns": Case("Orders", {"Region": "EU", "No": 1, "Qty": 5}, "older_version",
                                                  "stale_slot", ORDERS_COPY, 0, ("Qty",)),
    "key of two columns no live row has": Case("Orders", {"Region": "US", "No": 1, "Qty": 5}, "deleted",
                                               "stale_slot", ORDERS_COPY, 1),
    "deleted row on an orphan page": Case("Users", users(7, "gus", "g"), "deleted", "orphan_slot", USERS_ORPHAN, 0),
    "live row on an orphan page": Case("Users", users(3, "cy", "c"), "dup_live", "orphan_slot", USERS_ORPHAN, 1),
    "older version on an orphan page": Case("Users", users(1, "ann", "orph"), "older_version", "orphan_slot",
                                            USERS_ORPHAN, 2, ("Password",)),
    "a row found again": Case("Users", users(6, "fay", "f"), "deleted", "orphan_slot", USERS_ORPHAN, 3,
                              copy_of="row deleted since the older copy"),
    "identity beyond the next value": Case("Users", users(500, "far", "x"), "deleted", "orphan_slot",
                                           USERS_ORPHAN, 4, confidence="implausible"),
    "NUL in text": Case("Users", users(9, "nu\0l", "n"), "deleted", "orphan_slot", USERS_ORPHAN, 5,
                        confidence="suspect"),
    "row stored before a column was added": Case("Users", users(11, "kim", None), "deleted", "orphan_slot",
                                                 USERS_SHORT, 0, stored=2),
    "keyless row on an orphan page": Case("Log", {"Msg": "y", "N": 25}, "not_live", "orphan_slot", LOG_ORPHAN, 0),
    "dropped table": Case("Gone", {"K": 2, "V": "two"}, "dropped_table", "orphan_slot", GONE, 1, schema=OWN),
    "dropped and re-created table": Case("Person", {"PersonID": 1, "FirstName": "John"}, "dropped_table",
                                         "orphan_slot", OLD_PERSON, 0, schema=OWN),
    "re-created table, first column record lost": Case("Tag", {"Word": "old", "Uses": 1}, "dropped_table",
                                                       "orphan_slot", OLD_TAG, 0,
                                                       schema="borrowed from the live table Tag"),
    "re-created table, last column record lost": Case(
        "Item", {"Sku": 8, "Label": "eight"}, "dropped_table", "orphan_slot", OLD_ITEM, 0,
        schema="borrowed from the live table Item"),
    # Carved from the free space of record pages.
    "deleted slot of a live page": Case("Users", users(4, "dee", "d"), "deleted", "live_hole", None, None),
    "trimmed slot of a live page": Case("Users", users(5, "eve", "e"), "deleted", "live_tail", None, None),
    "deleted slot of an older copy": Case("Users", users(8, "hal", "h"), "deleted", "stale_hole", USERS_COPY, None),
    "trimmed slot of an orphan page": Case("Users", users(10, "ivy", "i"), "deleted", "orphan_tail",
                                           USERS_ORPHAN, None),
}


def open_db(path: str, mode: Optional[int]) -> Any:
    return _sdfreader.SqlceDatabase(path, PASSWORD) if mode else _sdfreader.SqlceDatabase(path)


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """written(layout, mode) -> (path, BuiltFile, every record recovered), each file once."""
    folder = tmp_path_factory.mktemp("recover")
    files: dict[tuple[str, Optional[int]], tuple] = {}

    def get(layout: str, mode: Optional[int]):
        if (layout, mode) not in files:
            built = (engine_writer() if layout == "engine" else plain_writer()).build()
            path = str(folder / f"{layout}-{mode}.sdf")
            built.write(path, PASSWORD if mode else None, mode)
            files[(layout, mode)] = (path, built, list(open_db(path, mode).recover(include_duplicates=True)))
        return files[(layout, mode)]

    return get


def slot_place(page: bytes, slot: int) -> tuple[int, int]:
    """Page offset of a slot's record and its length (link word included), from the slot entry."""
    entry = struct.unpack_from("<I", page, PAGE_SIZE - 4 - 4 * slot)[0]
    return 24 + (entry & 0xFFF), entry >> 12 & 0xFFF


def unmapped(built, key: tuple):
    """The unmapped page of (status, owner) or (status, owner, page version)."""
    (page,) = [p for p in built.unmapped if (p.status, p.owner, p.version)[:len(key)] == key]
    return page


def expected_place(case: Case, built) -> dict[str, Any]:
    """Where the writer put the case's record: page, page id, page version, slot, offset, length."""
    if case.slot is not None:
        page = unmapped(built, case.unmapped)
        offset, length = slot_place(built.pages[page.number], case.slot)
        return {"page": page.number, "page_id": page.page_id, "page_version": page.version, "slot": case.slot,
                "offset": offset, "length": length}
    (record,) = [r for r in built.deleted_records[case.table] if r.values == tuple(case.values.values())]
    version = struct.unpack_from("<Q", built.pages[record.page], 8)[0]
    return {"page": record.page, "page_id": built.page_ids[record.page], "page_version": version, "slot": None,
            "offset": record.offset, "length": record.length}


def find(records: list, case: Case, place: dict[str, Any]):
    key = ("page", "slot") if case.slot is not None else ("page", "offset")
    found = [r for r in records if r.source == case.source and all(getattr(r, k) == place[k] for k in key)]
    assert len(found) == 1, f"{len(found)} records of source {case.source} at {[place[k] for k in key]}"
    return found[0]


def case_params() -> list[Any]:
    def marks(case: Case) -> list[Any]:
        if case.fault:
            return [pytest.mark.xfail(strict=True, reason=case.fault)]
        return [CARVING] if case.slot is None else []

    return [pytest.param(name, mode, id=f"{name}-{'plain' if mode is None else f'mode{mode}'}", marks=marks(case))
            for name, case in CASES.items() for mode in ENCRYPTIONS]


@pytest.mark.parametrize("name, mode", case_params())
def test_recovered_record(written, name, mode):
    case = CASES[name]
    _, built, records = written("engine", mode)
    place = expected_place(case, built)
    record = find(records, case, place)
    assert (record.table, record.values, record.status, record.source) == \
        (case.table, case.values, case.status, case.source)
    assert {k: getattr(record, k) for k in place} == place
    assert (tuple(record.changed_columns), record.confidence) == (case.changed, case.confidence)
    assert record.stored_columns == (case.stored or len(case.values))
    assert bool(record.failed_checks) == (case.confidence != "plausible")
    if case.copy_of is None:
        assert record.copy_of is None
    else:
        first = find(records, CASES[case.copy_of], expected_place(CASES[case.copy_of], built))
        assert record.copy_of == first.id
    assert (record.schema_source is not None and case.schema in record.schema_source) if case.schema \
        else record.schema_source is None


@pytest.mark.parametrize("mode", ENCRYPTIONS)
def test_nothing_but_the_cases_is_recovered_from_slots(written, mode):
    """Every record of a slot is one of the cases: nothing invented, nothing of a deleted slot."""
    _, built, records = written("engine", mode)
    slot_records = sorted((r.page, r.slot) for r in records if r.slot is not None)
    expected = [(unmapped(built, c.unmapped).number, c.slot) for c in CASES.values() if c.slot is not None]
    # The dropped table's first row, the only record no case names.
    expected = sorted(expected + [(unmapped(built, GONE).number, 0)])
    assert slot_records == expected


@CARVING
@pytest.mark.parametrize("mode", [None, 3])
def test_plain_layout_deleted_slot_is_carved(written, mode):
    path, built, records = written("plain", mode)
    (gone,) = built.deleted_records["Users"]
    (record,) = [r for r in records if r.source == "live_hole"]
    assert (record.page, record.offset, record.length, record.status) == (gone.page, gone.offset, gone.length,
                                                                         "deleted")
    assert record.values == {"Id": 4, "Name": "dee", "Password": "d"}


@pytest.mark.parametrize("layout, mode", [("engine", m) for m in ENCRYPTIONS] + [("plain", None), ("plain", 3)])
def test_census_names_every_unmapped_page(written, layout, mode):
    path, built, _ = written(layout, mode)
    census = {p.page: (p.page_id, p.status, p.version) for p in open_db(path, mode).pages()}
    for page in built.unmapped:
        assert census[page.number] == (page.page_id, page.status, page.version)
    live = [n for pages in built.table_pages.values() for n in pages]
    assert {census[n][1] for n in live} == {"live"}


@pytest.mark.parametrize("mode", [None, 3])
def test_plain_table_no_catalog_names_gives_no_record(written, mode):
    """Its page is an orphan, but without a schema its rows cannot be read."""
    path, built, records = written("plain", mode)
    assert [(p.status, p.owner) for p in built.unmapped] == [("orphan", "Gone")]
    assert [r for r in records if r.slot is not None] == []


@pytest.mark.parametrize("layout, mode", [("engine", None), ("engine", 3), ("plain", None), ("plain", 4)])
def test_live_reads_show_only_live_rows_before_and_after_recovery(written, layout, mode):
    path, _, _ = written(layout, mode)
    writer = engine_writer() if layout == "engine" else plain_writer()
    expected = {t.name: [dict(zip([c.name for c in t.columns], row)) for row in t.live_rows] for t in writer.tables}
    db = open_db(path, mode)
    state = lambda: {t: (db.read_table(t), db.count_rows(t)) for t in db.list_tables()}  # noqa: E731
    before = state()
    assert before == {name: (rows, len(rows)) for name, rows in expected.items()}
    list(db.recover(include_duplicates=True))
    assert state() == before
    assert [f.message for f in db.damage()] == []


def split_row_writer(old_map: bool) -> SdfWriter:
    """A row of an older copy too long for one page, continued on the older copy of the next
    page; both live pages were rewritten since (one row each)."""
    w = SdfWriter(layout="engine")
    t = w.add_table("T", [Column("Id", "int", identity=True), Column("Txt", "nvarchar", size=4000)],
                    identity=(50, 1, 1), rows_per_page=1)
    t.add_rows([[1, "a" * 1500], [2, "b" * 1500], [3, "c"]])
    w.add_older_copy("T", [[1, "z" * 3000], [4, "d"]])
    if old_map:
        w.add_old_map()
    return w


@pytest.mark.parametrize("mode", [None, 3])
def test_fragment_of_an_older_copy_is_read_through_the_old_map_naming_it(tmp_path, mode):
    built = split_row_writer(old_map=True).build()
    path = str(tmp_path / "split.sdf")
    built.write(path, PASSWORD if mode else None, mode)
    first, second = built.unmapped
    (record,) = [r for r in open_db(path, mode).recover() if r.page == first.number and r.slot == 0]
    assert (record.values, record.status, record.confidence) == \
        ({"Id": 1, "Txt": "z" * 3000}, "older_version", "plausible")
    assert (record.fragments, record.old_maps) == ([(second.number, 0)], built.old_map_pages)


def test_fragment_whose_live_page_was_rewritten_is_not_glued_to_a_live_row(tmp_path):
    built = split_row_writer(old_map=False).build()
    path = str(tmp_path / "split.sdf")
    built.write(path)
    first = built.unmapped[0]
    (record,) = [r for r in open_db(path, None).recover() if r.page == first.number and r.slot == 0]
    assert record.values == {"Id": 1, "Txt": "z" * 3000} or \
        (record.confidence == "implausible" and "decode" in record.failed_checks)
