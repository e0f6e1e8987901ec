"""What the file stores about itself, compared with what is read: the catalog's record count,
table header pages, column ordinals, data-page counts, the header stamp, write counters and
every page's check value. Damaged real files (../shared/damaged, or SDF_DAMAGED), writer-made
files with one fault each, and the sound real files, which must read with no finding."""

from __future__ import annotations

import json
import os
import re
import struct
from pathlib import Path
from typing import Any, Optional

import pytest

import _sdfreader
import sdfreader
from sdfreader import cli

from support.sdf_writer import (
    CATALOG_TABLE_PAGE_ID,
    Column,
    SdfWriter,
    derive_key,
    encode_password,
    page_check_value,
)
from support.realfiles import REALFILES, expected_cases

REPO = Path(__file__).resolve().parents[2]
DAMAGED = Path(os.environ.get("SDF_DAMAGED", REPO.parent / "shared" / "damaged"))
PAGE = 4096


def read_everything(db: sdfreader.Database) -> dict[str, int]:
    """Every row of every table and every long value, as a user reading it all; the rows read
    per table."""
    counts = {}
    for table in db.tables():
        counts[table] = 0
        for row in db.rows(table):
            counts[table] += 1
            for value in row.values():
                if isinstance(value, _sdfreader.LazyLob):
                    value.read()
    return counts


def findings_of(db: sdfreader.Database) -> list[tuple[str, str, Optional[str], Optional[int]]]:
    return [(f.kind, f.message, f.table, f.page) for f in db.damage()]


# --- damaged real files -------------------------------------------------------

# Passwords of the originals (../shared/realfiles/README.md).
DAMAGED_PASSWORDS = {"S10": "electronicdiary"}

# file prefix -> the finding that names what was lost (kind, a pattern of its message, the
# table it names or None), and the tables whose rows the damage loses or changes; every other
# table of the original still reads all its rows.
DAMAGED_CASES = {
    "S01": (("inconsistent", r"^catalog: its header page counts 41 records, 9 were read", None),
            ["Customers", "Users", "Wieghts"]),
    "S02": (("inconsistent", r"^the catalog lists no column of ordinal 4 of its 9 columns", "Recipe"), ["Recipe"]),
    "S03": (("inconsistent", r"^catalog: the table header page of page id 1041 \(counting 7 rows\) belongs to no",
             None), ["Films"]),
    "S04": (("inconsistent", r"^the row stores 3 columns, the table has 0", "urers"), ["users"]),
    "S06": (("inconsistent", r"header page \(page id 1042\) is not in the page map", "TBLLocation"), ["TBLLocation"]),
    "S07": (("layout", r"^the header names no page map, but page 14 is the root of one", None), []),
    "S08": (("inconsistent", r"^page map: page ids \[2, 1029, 1031\] have a copy", None), ["word"]),
    "S09": (("inconsistent", r"^page map: page ids \[2, 1029, 1031, 1033\] have a copy", None), ["Recipe"]),
    "S10": (("inconsistent", r"^catalog: its header page counts 123 records, 88 were read", None),
            ["Absents", "Classes", "Courses", "Marks", "Parents", "Sections", "Teachers_Departments_Courses"]),
    "U01": (("layout", r"^the header names no page map, but page 40 is the root of one", None), []),
    "U02": (("layout", r"page map is unusable: read as a plain file", None), ["Profesor"]),
    "U03": (("inconsistent", r"^catalog: its header page counts 73 records, 72 were read", None), ["DataTypeTest"]),
    "U04": (("check value mismatch", r"^the page stores check value", None), ["configs"]),
    "V01": (("check value mismatch", r"^the page stores check value", "word"), ["word"]),
}


def damaged_cases() -> list[Any]:
    if not DAMAGED.is_dir():
        reason = f"damaged-files folder not found: {DAMAGED} (set SDF_DAMAGED)"
        return [pytest.param(None, None, id="no-damaged-files", marks=pytest.mark.skip(reason=reason))]
    files = {path.name.split("-")[0]: path for path in DAMAGED.glob("*.sdf")}
    return [pytest.param(files.get(key), case, id=key) for key, case in DAMAGED_CASES.items()]


def original_rows(damaged: Path) -> dict[str, int]:
    """The rows of each table of the file a damaged file was made from."""
    name = damaged.name.split("-", 1)[1].rsplit("-", 1)[0]
    expected = json.loads((REALFILES / "expected" / f"{name}.json").read_text(encoding="utf-8"))
    return {table: content["rows"] for table, content in expected["tables"].items()}


@pytest.mark.parametrize(("path", "case"), damaged_cases())
def test_damaged_file_names_what_was_lost(path: Optional[Path], case: Any, tmp_path: Path) -> None:
    if path is None:
        pytest.skip("the damaged file is missing")
    (kind, pattern, table), affected = case
    password = DAMAGED_PASSWORDS.get(path.name.split("-")[0])
    with sdfreader.open(path, password) as db:
        rows = read_everything(db)
        found = findings_of(db)
        tables = db.tables()
    assert any(k == kind and re.search(pattern, m) and t == table for k, m, t, _ in found), found
    # A finding about a table names one the file holds, never another.
    assert all(t is None or t in tables for _, _, t, _ in found), found
    if REALFILES.is_dir():
        for name, count in original_rows(path).items():
            if name not in affected:
                assert rows.get(name) == count, name

    args = ["export", str(path), "-o", str(tmp_path / "out"), "-q"]
    if password:
        (tmp_path / "pw").write_text(password)
        args += ["--password-file", str(tmp_path / "pw")]
    assert cli.main(args) == cli.EXIT_DAMAGED


# --- writer-made files with one fault each ------------------------------------


def engine_writer() -> SdfWriter:
    w = SdfWriter(layout="engine")
    w.add_table("A", [Column("id", "int"), Column("name", "nvarchar", size=40)]).add_rows(
        [[i, f"a{i}"] for i in range(300)])
    w.add_table("B", [Column("id", "int"), Column("note", "ntext")]).add_rows([[1, "x" * 3000], [2, None]])
    return w


def u32_at(page: bytearray, offset: int, value: int) -> None:
    page[offset:offset + 4] = struct.pack("<I", value)


def lose_table(w: SdfWriter, built: Any) -> None:
    w.tables[1].lost_from_catalog = True


def lose_column(w: SdfWriter, built: Any) -> None:
    w.tables[0].lost_from_catalog = ["name"]


def gap_in_ordinals(w: SdfWriter, built: Any) -> None:
    w.add_table("C", [Column("id", "int"), Column("v", "int", ordinal=3)]).add_rows([[1, None]])


def miscounted_data_pages(w: SdfWriter, built: Any) -> None:
    u32_at(built.pages[built.header_pages["A"]], 16, len(built.table_pages["A"]) + 1)


def miscounted_catalog(w: SdfWriter, built: Any) -> None:
    page = built.pages[built.page_of_pid[CATALOG_TABLE_PAGE_ID]]
    u32_at(page, 388, struct.unpack_from("<I", page, 388)[0] + 2)


def stamp_damaged(w: SdfWriter, built: Any) -> None:
    built.pages[0][18] = 0  # 0x003D0900 -> 0x00000900


def stamp_and_root_pointer_damaged(w: SdfWriter, built: Any) -> None:
    built.pages[0][18] = 0
    u32_at(built.pages[0], 44, 0)


def newer_unmapped_copy(w: SdfWriter, built: Any) -> None:
    [stale] = built.stale_pages
    built.pages[stale][8:16] = struct.pack("<Q", 7)


# fault -> (changes made before the build, changes to the built pages), then the finding:
# kind, a pattern of the message, the table it names; and the rows of A still read.
FAULTS = {
    "table lost from the catalog": (lose_table, None, "inconsistent",
                                    r"^catalog: the table header page of page id \d+ \(counting 2 rows\) belongs to no",
                                    None, 300),
    "column lost from the catalog": (lose_column, None, "inconsistent",
                                     r"^the row stores 2 columns, the table has 1: columns are missing", "A", 300),
    "catalog count other than read": (lose_column, None, "inconsistent",
                                      r"^catalog: its header page counts 6 records, 5 were read", None, 300),
    "ordinal gap": (gap_in_ordinals, None, "inconsistent", r"^the catalog lists no column of ordinal 2 of its 2", "C",
                    300),
    "data-page count": (None, miscounted_data_pages, "inconsistent",
                        r"^its header page counts \d+ data pages, the page map gives \d+", "A", 300),
    "catalog record count": (None, miscounted_catalog, "inconsistent",
                             r"^catalog: its header page counts 8 records, 6 were read", None, 300),
    "header stamp": (None, stamp_damaged, "layout", r"version stamp is not one the database engine writes", None, 300),
    "header stamp and root pointer": (None, stamp_and_root_pointer_damaged, "layout",
                                      r"^the header names no page map, but page \d+ is the root of one", None, 300),
    "newer unmapped copy": (None, newer_unmapped_copy, "inconsistent",
                            r"^page map: page ids \[\d+\] have a copy the map does not name written later", None, 300),
}


@pytest.mark.parametrize("fault", list(FAULTS))
def test_consistency_fault_is_found(fault: str, tmp_path: Path) -> None:
    before, after, kind, pattern, table, rows_of_a = FAULTS[fault]
    w = engine_writer()
    if fault == "newer unmapped copy":
        w.add_stale_copy("A")
    if before is not None:
        before(w, None)
    built = w.build()
    if after is not None:
        after(w, built)
    path = tmp_path / "fault.sdf"
    built.write(path)
    with sdfreader.open(path) as db:
        assert db.layout == "engine"
        rows = read_everything(db)
        found = findings_of(db)
    assert any(k == kind and re.search(pattern, m) and t == table for k, m, t, _ in found), found
    assert rows["A"] == rows_of_a
    with pytest.raises(sdfreader.DamagedFileError):
        with sdfreader.open(path, strict=True) as db:
            read_everything(db)
    assert cli.main(["export", str(path), "-o", str(tmp_path / "out"), "-q"]) == cli.EXIT_DAMAGED


@pytest.mark.parametrize("layout", ["plain", "engine"])
def test_sound_writer_file_gives_no_finding(layout: str, tmp_path: Path) -> None:
    w = engine_writer() if layout == "engine" else SdfWriter()
    if layout == "plain":
        w.add_table("A", [Column("id", "int")]).add_rows([[1], [2]])
    else:
        w.add_stale_copy("A")  # an older copy, written before the one the map names
    path = tmp_path / "sound.sdf"
    w.write(path)
    with sdfreader.open(path) as db:
        read_everything(db)
        assert db.damage() == []


# --- page check values ----------------------------------------------------------


def test_check_value_of_writer_pages_holds_and_a_changed_byte_is_found(tmp_path: Path) -> None:
    built = engine_writer().build()
    data = bytearray(built.to_bytes())
    assert all(struct.unpack_from("<H", data, n * PAGE + 2)[0] == page_check_value(data[n * PAGE:(n + 1) * PAGE])
               for n in range(len(data) // PAGE))
    stored = "a150".encode("utf-16-le")
    [page] = [p for p in built.table_pages["A"] if stored in data[p * PAGE:(p + 1) * PAGE]]
    at = data.index(stored, page * PAGE)
    data[at + 2] = ord("7")  # the value a150 of row 150 becomes a750: the row still reads
    path = tmp_path / "changed.sdf"
    path.write_bytes(bytes(data))
    with sdfreader.open(path) as db:
        read_everything(db)
        found = db.damage()
        assert [r["name"] for r in db.rows("A")][150] == "a750"
    assert [(f.kind, f.table, f.page) for f in found] == [("check value mismatch", "A", page)], found


@pytest.mark.parametrize("mode", [2, 3, 4])
def test_check_value_is_checked_after_decryption(mode: int, tmp_path: Path) -> None:
    built = engine_writer().build()
    data = bytearray(built.to_bytes("pw", mode))
    path = tmp_path / "sound.sdf"
    path.write_bytes(bytes(data))
    with sdfreader.open(path, "pw") as db:
        read_everything(db)
        assert db.damage() == []
    page = built.table_pages["A"][0]
    data[page * PAGE + 100] ^= 0x01  # garbles the decrypted block
    path.write_bytes(bytes(data))
    with sdfreader.open(path, "pw") as db:
        read_everything(db)
        assert [(f.kind, f.table, f.page) for f in db.damage() if f.kind == "check value mismatch"] == [
            ("check value mismatch", "A", page)]


def test_pages_without_check_values(tmp_path: Path) -> None:
    """A plain file need not keep check values: none is looked for. An engine file whose
    pages mostly fail is reported once, not page by page."""
    w = SdfWriter()
    w.add_table("A", [Column("id", "int")]).add_rows([[i] for i in range(2000)])
    path = tmp_path / "plain.sdf"
    w.write(path, check_values=False)
    with sdfreader.open(path) as db:
        assert read_everything(db) == {"A": 2000}
        assert db.damage() == []
    engine = engine_writer().build()
    engine.write(path, check_values=False)
    with sdfreader.open(path) as db:
        assert read_everything(db)["A"] == 300
        [finding] = db.damage()
    assert finding.kind == "check value mismatch" and finding.page is None
    assert re.match(r"the check values of \d+ of the \d+ pages read at opening", finding.message)


# --- the sound real files -------------------------------------------------------


@pytest.mark.parametrize("expected", expected_cases())
def test_real_file_reads_with_no_finding(expected: dict[str, Any]) -> None:
    with sdfreader.open(REALFILES / expected["file"], expected["password"] or None) as db:
        rows = read_everything(db)
        assert db.damage() == []
    assert rows == {table: content["rows"] for table, content in expected["tables"].items()}


def mapped_pages(data: bytes) -> set[int]:
    """The header, the page map and every page it names."""

    def entries(page: int) -> list[int]:
        words = struct.unpack_from("<509Q", data, page * PAGE + 16)
        return [(w >> (20 * k)) & 0xFFFFF for w in words for k in range(3)]

    root = struct.unpack_from("<I", data, 44)[0]
    pages = {0, root}
    for second in entries(root):
        if second:
            pages.add(second)
            pages.update(p for p in entries(second) if p)
    return pages


@pytest.mark.parametrize("expected", expected_cases())
def test_check_value_holds_on_every_live_page_of_real_files(expected: dict[str, Any]) -> None:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    data = (REALFILES / expected["file"]).read_bytes()
    mode = struct.unpack_from("<I", data, 184)[0]
    failed = []
    for n in sorted(mapped_pages(data)):
        page = data[n * PAGE:(n + 1) * PAGE]
        if n and mode and (struct.unpack_from("<I", page, 4)[0] & 0xF00000) > 0x200000:
            key = derive_key(mode, encode_password(expected["password"]), page[0:4])
            decryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
            page = page[:16] + decryptor.update(page[16:]) + decryptor.finalize()
        if struct.unpack_from("<H", page, 2)[0] != page_check_value(page):
            failed.append(n)
    assert failed == []


# --- refusals by a damaged header -------------------------------------------------


def header_damaged(data: bytes, offset: int, value: int) -> bytes:
    out = bytearray(data)
    out[offset] = value
    return bytes(out)


@pytest.mark.parametrize(("case", "password", "readable_as"), [
    ("mode of an unencrypted file", None, "NONE"),
    ("verifier of an encrypted file", "pw", "AES128_SHA256"),
    ("mode 3 turned 2", "pw", "AES128_SHA256"),
])
def test_header_that_looks_damaged_is_told_and_read_on_when_allowed(
        case: str, password: Optional[str], readable_as: str, tmp_path: Path) -> None:
    built = engine_writer().build()
    if case == "mode of an unencrypted file":
        data = header_damaged(built.to_bytes(), 184, 3)
    elif case == "verifier of an encrypted file":
        data = header_damaged(built.to_bytes("pw", 3), 100, 0)
    else:
        data = header_damaged(built.to_bytes("pw", 3), 184, 2)
    path = tmp_path / "header.sdf"
    path.write_bytes(data)
    with pytest.raises(sdfreader.DamagedHeaderError, match="the header looks damaged") as excinfo:
        sdfreader.open(path, password)
    assert excinfo.value.readable_as.name == readable_as
    if password:
        assert isinstance(excinfo.value, _sdfreader.InvalidPasswordError)
    with sdfreader.open(path, password, allow_damaged=True) as db:
        assert read_everything(db) == {"A": 300, "B": 2}
        header, *others = db.damage()
        assert header.kind == "layout" and "the header looks damaged" in header.message
        # the changed header byte, where the header is checked as stored
        assert [(f.kind, f.page) for f in others] in ([], [("check value mismatch", 0)])

    args = ["export", str(path), "-o", str(tmp_path / "out"), "-q"]
    if password:
        (tmp_path / "pw").write_text(password)
        args += ["--password-file", str(tmp_path / "pw")]
    assert cli.main(args) == 1
    assert cli.main(args + ["--allow-damaged"]) == 0


def test_wrong_password_is_no_damaged_header(tmp_path: Path) -> None:
    path = tmp_path / "enc.sdf"
    path.write_bytes(engine_writer().build().to_bytes("pw", 3))
    with pytest.raises(_sdfreader.InvalidPasswordError) as excinfo:
        sdfreader.open(path, "other")
    assert not isinstance(excinfo.value, sdfreader.DamagedHeaderError)
    with pytest.raises(RuntimeError, match="password required"):
        sdfreader.open(path)
