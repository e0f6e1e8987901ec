"""One table of many files as one Arrow table: columns matched by name and widened,
the path of each row, a password per file, and what became of every file."""

from __future__ import annotations

import decimal
import json
import os
from pathlib import Path
from typing import Any

import pytest

import sdfreader

from support.sdf_writer import Column, SdfWriter, raw_datetime
from test_realfiles import REALFILES

pa = pytest.importorskip("pyarrow")

PASSWORD = "fleet key"
D = decimal.Decimal

# Three releases of one application's Orders table: the second widens id and
# note and adds "paid"; the third (encrypted) spells the names in other case.
RELEASES = {
    "v1": ([Column("id", "tinyint"), Column("note", "nvarchar", size=20), Column("total", "money")],
           [[1, "first", D("10.5")], [2, None, None]]),
    "v2": ([Column("id", "int"), Column("note", "ntext"), Column("total", "numeric", precision=12, scale=6),
            Column("paid", "bit")],
           [[70000, "second", D("0.000001"), True]]),
    "v3": ([Column("ID", "smallint"), Column("Total", "money"), Column("Paid", "bit")],
           [[-3, D("-1.25"), False], [4, None, None]]),
}


def write_release(folder: Path, name: str, table: str = "Orders", password: Any = None) -> str:
    columns, rows = RELEASES[name]
    w = SdfWriter()
    w.add_table(table, columns).add_rows(rows)
    path = str(folder / f"{name}.sdf")
    w.write(path, *((password, 3) if password else ()))
    return path


@pytest.fixture(scope="module")
def releases(tmp_path_factory: pytest.TempPathFactory) -> list[str]:
    folder = tmp_path_factory.mktemp("releases")
    return [write_release(folder, "v1"), write_release(folder, "v2"), write_release(folder, "v3", password=PASSWORD)]


def test_files_of_several_releases_read_as_one_table_by_name(releases: list[str]) -> None:
    v1, v2, v3 = releases
    for passwords in ({v3: PASSWORD}, {os.path.relpath(v3): PASSWORD}, lambda p: PASSWORD if p == v3 else None):
        table = sdfreader.read_many(releases, "orders", passwords=passwords)
        assert table.schema.remove_metadata() == pa.schema([
            ("id", pa.int32()), ("note", pa.large_string()), ("total", pa.decimal128(21, 6)), ("paid", pa.bool_()),
            ("source_path", pa.string())])
        assert table.to_pylist() == [
            {"id": 1, "note": "first", "total": D("10.5"), "paid": None, "source_path": v1},
            {"id": 2, "note": None, "total": None, "paid": None, "source_path": v1},
            {"id": 70000, "note": "second", "total": D("0.000001"), "paid": True, "source_path": v2},
            {"id": -3, "note": None, "total": D("-1.25"), "paid": False, "source_path": v3},
            {"id": 4, "note": None, "total": None, "paid": None, "source_path": v3},
        ]
        assert [(r.path, r.status, r.rows) for r in sdfreader.file_reports(table)] == [
            (v1, "read", 2), (v2, "read", 1), (v3, "read", 2)]
    chosen = sdfreader.read_many(os.path.join(os.path.dirname(v1), "v[12].sdf"), "Orders", columns=["PAID", "id"],
                                 path_column="file")
    assert chosen.column_names == ["paid", "id", "file"]
    assert chosen.to_pydict() == {"paid": [None, None, True], "id": [1, 2, 70000], "file": [v1, v1, v2]}
    bare = sdfreader.read_many([v1], "Orders", path_column=None)
    assert bare.column_names == ["id", "note", "total"] and bare.schema.field("id").type == pa.uint8()


def test_the_stream_knows_its_schema_first_and_gives_each_file_in_turn(releases: list[str]) -> None:
    reader = sdfreader.read_many_batches(releases, "Orders", passwords=PASSWORD, batch_size=1)
    assert reader.schema.names == ["id", "note", "total", "paid", "source_path"]
    assert [r.status for r in reader.reports] == ["pending"] * 3  # no row read yet
    seen = []
    for batch in reader:
        assert batch.schema == reader.schema
        seen.append((batch.num_rows, batch.column("source_path")[0].as_py()))
    assert seen == [(1, releases[0]), (1, releases[0]), (1, releases[1]), (1, releases[2]), (1, releases[2])]
    assert [r.status for r in reader.reports] == ["read"] * 3
    assert reader.to_reader().read_all().num_rows == 5


def conflict_file(folder: Path, name: str, column: Column, value: Any) -> str:
    w = SdfWriter()
    w.add_table("Orders", [column]).add_rows([[value]])
    path = str(folder / f"{name}.sdf")
    w.write(path)
    return path


@pytest.mark.parametrize("first, second, types", [
    (Column("id", "int"), Column("ID", "nvarchar", size=10), ("string", "int32")),
    (Column("id", "bit"), Column("id", "int"), ("int32", "bool")),
    (Column("id", "float"), Column("id", "bigint"), ("int64", "double")),
    (Column("id", "numeric", precision=38, scale=0), Column("id", "numeric", precision=38, scale=10),
     ("decimal128(38, 10)", "decimal128(38, 0)")),
    (Column("id", "uniqueidentifier"), Column("id", "binary", size=16), ("binary", "extension<arrow.uuid>")),
])
def test_columns_that_cannot_be_one_raise_naming_the_file_and_column(
        tmp_path: Path, first: Column, second: Column, types: tuple[str, str]) -> None:
    a = conflict_file(tmp_path, "a", first, None)
    b = conflict_file(tmp_path, "b", second, None)
    with pytest.raises(sdfreader.SchemaConflictError) as caught:
        sdfreader.read_many([a, b], "Orders")
    assert str(caught.value) == f"column id is {types[0]} in {b} but {types[1]} in {a}: {b}"


@pytest.fixture(scope="module")
def troubled(tmp_path_factory: pytest.TempPathFactory, releases: list[str]) -> dict[str, str]:
    folder = tmp_path_factory.mktemp("troubled")
    damaged = SdfWriter()
    damaged.add_table("Orders", [Column("id", "int"), Column("when", "datetime")]).add_rows(
        [[1, raw_datetime(850_000_000, 0)], [2, None]])
    damaged.write(folder / "damaged.sdf")
    other = SdfWriter()
    other.add_table("Customers", [Column("id", "int")]).add_rows([[1]])
    other.write(folder / "other.sdf")
    (folder / "junk.sdf").write_bytes(b"\0" * 100)
    return {"good": releases[0], "locked": releases[2], "damaged": str(folder / "damaged.sdf"),
            "other": str(folder / "other.sdf"), "junk": str(folder / "junk.sdf")}


def test_a_file_that_fails_is_named_or_skipped_and_reported(troubled: dict[str, str]) -> None:
    good, locked, junk = troubled["good"], troubled["locked"], troubled["junk"]
    with pytest.raises(sdfreader.InvalidPasswordError, match=f"^password verification failed: {locked}$"):
        sdfreader.read_many([good, locked], "Orders", passwords="wrong")
    with pytest.raises(RuntimeError, match=f"{junk}$"):
        sdfreader.read_many([good, junk], "Orders")
    table = sdfreader.read_many([locked, good, junk], "Orders", passwords="wrong", on_error="skip")
    assert table.column("source_path").to_pylist() == [good, good]
    reports = sdfreader.file_reports(table)
    assert [(r.status, r.rows) for r in reports] == [("failed", 0), ("read", 2), ("failed", 0)]
    assert reports[0].error == "InvalidPasswordError: password verification failed"
    assert reports[2].error and junk in reports[2].error


def test_damage_and_missing_tables_are_reported_never_dropped(troubled: dict[str, str]) -> None:
    files = [troubled["damaged"], troubled["other"], troubled["good"]]
    table = sdfreader.read_many(files, "Orders")
    assert table.column("when").to_pylist() == [None, None, None, None]  # a datetime past year 9999 is NULL
    damaged, missing, good = sdfreader.file_reports(table)
    assert (damaged.status, damaged.rows, missing.status, good.status) == ("damaged", 2, "missing table", "read")
    assert [(d["kind"], d["table"], d["row"]) for d in damaged.damage] == [
        (f.kind, f.table, f.row) for f in sdfreader.open(troubled["damaged"]).verify()]
    assert damaged.damage and json.loads(table.schema.metadata[b"sdfreader.files"])[1]["status"] == "missing table"
    with pytest.raises(IndexError, match=f"^no such table: Orders: {troubled['other']}$"):
        sdfreader.read_many(files, "Orders", on_missing_table="raise")


@pytest.mark.parametrize("call, error", [
    (lambda f: sdfreader.read_many(f, "Orders", columns=["nope"]), "^no such column in any file: nope$"),
    (lambda f: sdfreader.read_many(f, "Orders", path_column="NOTE"),
     "^the path column's name is a column of the table \\(choose another path_column\\): NOTE$"),
    (lambda f: sdfreader.read_many(f, "Orders", on_error="ignore"), "^on_error must be one of raise, skip: ignore$"),
    (lambda f: sdfreader.read_many(f, "Orders", on_missing_table="null"),
     "^on_missing_table must be one of skip, raise: null$"),
])
def test_bad_arguments(releases: list[str], call: Any, error: str) -> None:
    with pytest.raises(ValueError, match=error):
        call(releases[:1])


def test_a_pattern_that_matches_nothing(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError, match=f"^no file matches: {tmp_path}/\\*.sdf$"):
        sdfreader.read_many(str(tmp_path / "*.sdf"), "Orders")


# Files written by the engine that share table names: an IDE's code-browsing
# databases of several releases (config_files gains and renames columns from one
# release to the next; files spells a column difftime in one and diffTime in another),
# and two applications whose Users tables hold Id as int in one and uniqueidentifier in the other.
IDE_FILES = ["coldspace_vsdlllib_test_2162k.sdf", "conganhbl_test_35sp2.sdf", "liuxincheng_phonebook.sdf",
             "mohdahsan_spellcheck_dictionary.sdf", "wkddngus5_linkedlist_test_stale86.sdf",
             "woolaboo_test_1593k_35sp2.sdf", "zyj8691_datastruct_test_2162k.sdf"]


def expected_of(name: str) -> dict[str, Any]:
    return json.loads((REALFILES / "expected" / name.replace(".sdf", ".json")).read_text(encoding="utf-8"))


@pytest.mark.skipif(not (REALFILES / "expected").is_dir(), reason=f"real-files folder not found: {REALFILES}")
@pytest.mark.parametrize("table", ["config_files", "files", "configs"])
def test_real_files_of_several_releases_union_by_name(table: str) -> None:
    files = [str(REALFILES / name) for name in IDE_FILES]
    result = sdfreader.read_many(files, table)
    names = {}
    for name in IDE_FILES:
        for column in expected_of(name)["tables"][table]["columns"]:
            names.setdefault(column[1].casefold(), column[1])
    assert result.column_names == list(names.values()) + ["source_path"]
    counts = result.group_by("source_path").aggregate([("source_path", "count")]).to_pydict()
    got = dict(zip(counts["source_path"], counts["source_path_count"]))
    assert got == {str(REALFILES / n): expected_of(n)["tables"][table]["rows"] for n in IDE_FILES
                   if expected_of(n)["tables"][table]["rows"]}
    for path in files:  # each file's rows are its own rows, its missing columns NULL
        own = sdfreader.open(path).to_arrow(table)
        mine = result.filter(pa.compute.equal(result.column("source_path"), path))
        for column in result.column_names[:-1]:
            found = sdfreader._table.resolve_name(column, own.column_names)
            expected = own.column(found).to_pylist() if found else [None] * own.num_rows
            assert mine.column(column).to_pylist() == expected, (path, column)


@pytest.mark.skipif(not (REALFILES / "expected").is_dir(), reason=f"real-files folder not found: {REALFILES}")
def test_real_files_whose_columns_conflict() -> None:
    files = [str(REALFILES / "aymanprocessor_truckbalance.sdf"), str(REALFILES / "aleksey_usingedmx_example.sdf")]
    with pytest.raises(sdfreader.SchemaConflictError,
                       match=f"^column Id is extension<arrow.uuid> in {files[1]} but int32 in {files[0]}: {files[1]}$"):
        sdfreader.read_many(files, "Users")


@pytest.mark.skipif(not (REALFILES / "expected").is_dir(), reason=f"real-files folder not found: {REALFILES}")
def test_real_files_of_several_releases_through_dask() -> None:
    pytest.importorskip("dask.dataframe")
    import sdfreader.dask

    files = [str(REALFILES / name) for name in IDE_FILES]
    frame = sdfreader.dask.read_sdf(files, "config_files").compute()
    union = sdfreader.read_many(files, "config_files")
    assert list(frame.columns) == union.column_names
    assert frame.groupby("source_path").size().to_dict() == {
        str(REALFILES / n): expected_of(n)["tables"]["config_files"]["rows"] for n in IDE_FILES
        if expected_of(n)["tables"]["config_files"]["rows"]}
    assert frame["options"].astype(object).where(frame["options"].notna(), None).tolist() == \
        union.column("options").to_pylist()
