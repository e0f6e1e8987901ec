"""The native module's opening that decides what the header and the catalog tell: one header
read, a wrong password in every mode, no database at all, strict mode, max_value_bytes and one
damage log per database; the constructors keep their documented behaviour beside it."""

from __future__ import annotations

from pathlib import Path

import pytest

import _sdfreader

from support.sdf_writer import Column, SdfWriter


def table_file(tmp_path: Path, name: str = "db.sdf", **write) -> Path:
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("photo", "image")]).add_rows([[1, b"x" * 9000], [2, b"small"]])
    path = tmp_path / name
    w.write(path, **write)
    return path


@pytest.mark.parametrize("mode", [2, 3, 4])
def test_a_wrong_password_is_a_wrong_password_in_every_mode(tmp_path: Path, mode: int) -> None:
    path = table_file(tmp_path, password="right", mode=mode)
    with pytest.raises(_sdfreader.InvalidPasswordError, match="^password verification failed$"):
        _sdfreader.SqlceDatabase.open(str(path), "wrong")
    with pytest.raises(_sdfreader.InvalidPasswordError):
        _sdfreader.SqlceDatabase.open_bytes(path.read_bytes(), "wrong")
    db = _sdfreader.SqlceDatabase.open(str(path), "right")
    assert (int(db.get_encryption_mode()), [r["id"] for r in db.read_table("T")]) == (mode, [1, 2])
    with pytest.raises(RuntimeError, match="^file is password-protected, password required$"):
        _sdfreader.SqlceDatabase.open(str(path))


def test_a_password_for_a_file_that_is_not_encrypted_is_not_used(tmp_path: Path) -> None:
    path = table_file(tmp_path)
    with pytest.raises(_sdfreader.UnsupportedEncryptionModeError):  # the constructor keeps its refusal
        _sdfreader.SqlceDatabase(str(path), "pw")
    db = _sdfreader.SqlceDatabase.open(str(path), "pw")
    assert (db.get_encryption_mode(), db.page_count) == (_sdfreader.EncryptionMode.NONE, path.stat().st_size // 4096)


@pytest.mark.parametrize("content", [b"SQLite format 3\x00" + bytes(8192 - 16), bytes(4096)], ids=["sqlite", "zeros"])
def test_a_file_that_holds_no_database_is_refused(tmp_path: Path, content: bytes) -> None:
    path = tmp_path / "x.sdf"
    path.write_bytes(content)
    assert _sdfreader.SqlceDatabase(str(path)).list_tables() == []  # the constructor keeps opening it
    with pytest.raises(_sdfreader.NotADatabaseError) as info:
        _sdfreader.SqlceDatabase.open(str(path))
    assert str(info.value) == f"not a .sdf database file: {path}" and isinstance(info.value, RuntimeError)
    with pytest.raises(_sdfreader.NotADatabaseError, match="^not a .sdf database file: piped$"):
        _sdfreader.SqlceDatabase.open_bytes(content, name="piped")


@pytest.mark.parametrize(("size", "message"), [
    (4095, "file is smaller than one page, not a valid .sdf: piped"),
    (4097, "file size is not a multiple of page size, not a valid .sdf: piped"),
], ids=["short", "odd"])
def test_an_image_that_is_not_whole_pages_is_refused_as_a_file_is(size: int, message: str) -> None:
    with pytest.raises(RuntimeError) as info:
        _sdfreader.SqlceDatabase.open_bytes(bytes(size), name="piped")
    assert str(info.value) == message


def test_long_values_over_the_limit_are_none_and_reported_once_in_the_one_log(tmp_path: Path) -> None:
    path = table_file(tmp_path)
    with pytest.raises(ValueError, match="^max_value_bytes must not be negative: -1$"):
        _sdfreader.SqlceDatabase.open(str(path), max_value_bytes=-1)
    db = _sdfreader.SqlceDatabase.open(str(path), max_value_bytes=100)
    assert (db.max_value_bytes, db.strict) == (100, False)
    for rows in (db.read_table("T"), list(db.iterate_table("T"))):
        assert rows[0]["photo"] is None and rows[1]["photo"].read() == b"small"
    [finding] = db.damage()
    assert (finding.kind, finding.table, finding.row, finding.message) == (
        "over limit", "T", 0, "column photo: long value of 9000 bytes is over max_value_bytes (100), not read")
    db.report("bad value", "column id: made up", table="T", row=1)
    assert [f.kind for f in db.damage()] == ["over limit", "bad value"]
    with pytest.raises(ValueError, match="^unknown damage kind: nonsense$"):
        db.report("nonsense", "x")
    assert _sdfreader.SqlceDatabase(str(path)).read_table("T")[0]["photo"].length == 9000


def test_strict_mode_raises_at_the_first_finding_with_it(tmp_path: Path) -> None:
    w = SdfWriter(layout="engine")
    w.add_table("T", [Column("id", "int")], row_count=5).add_rows([[1], [2], [3]])
    path = tmp_path / "counted.sdf"
    w.write(path)
    db = _sdfreader.SqlceDatabase.open(str(path), strict=True)
    rows = db.iterate_table("T")
    assert [next(rows)["id"] for _ in range(3)] == [1, 2, 3]
    with pytest.raises(_sdfreader.DamagedFileError, match="^table T: row count mismatch: read 3 rows") as info:
        next(rows)
    assert isinstance(info.value, RuntimeError) and info.value.finding.table == "T"
    with pytest.raises(_sdfreader.DamagedFileError):
        db.read_table("T")
    with pytest.raises(_sdfreader.DamagedFileError):
        db.check_strict()
    lenient = _sdfreader.SqlceDatabase.open(str(path))
    assert len(lenient.read_table("T")) == 3 and lenient.check_strict() is None
