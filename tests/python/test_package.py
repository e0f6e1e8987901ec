"""The sdfreader package: re-exports, typing, Database, probe and pandas."""

from __future__ import annotations

import datetime
import decimal
import math
import os
import subprocess
import sys
import uuid
from pathlib import Path
from typing import Any

import pytest

import _sdfreader
import sdfreader

from support.sdf_writer import Column, SdfWriter

REPO = Path(__file__).resolve().parents[2]
PASSWORD = "correct horse"

COLUMNS = [
    Column("id", "int"), Column("tiny", "tinyint"), Column("small", "smallint"), Column("big", "bigint"),
    Column("flag", "bit"), Column("ratio", "float"), Column("price", "money"),
    Column("amount", "numeric", precision=38, scale=10), Column("when", "datetime"),
    Column("guid", "uniqueidentifier"), Column("code", "binary", size=2), Column("blob", "varbinary", size=8),
    Column("name", "nvarchar", size=20), Column("notes", "ntext"), Column("photo", "image"),
]
FULL_ROW = [1, 200, -7, 2**40, True, 2.5, 1.25, decimal.Decimal("1234567890123456789012345678.0123456789"),
            datetime.datetime(1800, 5, 17, 8, 30), uuid.UUID("12345678-1234-5678-1234-567812345678"),
            b"\x01\x02", b"\xff\x00", "Zoë", "ü" * 3000, bytes(range(256)) * 20]
NAN_ROW = [3, 0, 0, 0, False, float("nan"), 0.0, decimal.Decimal("0"), datetime.datetime(2000, 1, 1),
           uuid.UUID(int=1), b"\0\0", b"", "", "", b""]


@pytest.fixture(scope="module")
def files(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("package")
    w = SdfWriter()
    w.add_table("T", COLUMNS).add_rows([FULL_ROW, [2] + [None] * 14, NAN_ROW])
    w.add_table("Empty", COLUMNS)
    paths = {"plain": folder / "plain.sdf", "encrypted": folder / "encrypted.sdf", "rc4": folder / "rc4.sdf",
             "engine": folder / "engine.sdf"}
    w.write(paths["plain"])
    engine = SdfWriter(layout="engine")
    engine.add_table("T", COLUMNS).add_rows([FULL_ROW, [2] + [None] * 14, NAN_ROW])
    engine.add_table("Empty", COLUMNS)
    engine.write(paths["engine"])
    w.write(paths["encrypted"], password=PASSWORD, mode=3)
    w.write(paths["rc4"], mode=1)
    return paths


def test_every_public_name_of_the_module_is_reexported() -> None:
    public = [name for name in dir(_sdfreader) if not name.startswith("_")]
    assert public  # the module is the built one, not an empty stand-in
    for name in public:
        assert name in sdfreader.__all__
        assert getattr(sdfreader, name) is getattr(_sdfreader, name)
    assert all(hasattr(sdfreader, name) for name in sdfreader.__all__)


def test_the_package_is_marked_typed() -> None:
    assert (Path(sdfreader.__file__).parent / "py.typed").is_file()


def test_the_stub_matches_the_built_module(tmp_path: Path) -> None:
    pytest.importorskip("mypy")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(_sdfreader.__file__))
    if (REPO / "python" / "_sdfreader.pyi").is_file():  # source tree; an installed stub is found by mypy itself
        env["MYPYPATH"] = str(REPO / "python")
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "_sdfreader"], capture_output=True, text=True,
                            env=env, cwd=tmp_path, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    # stubtest passes silently when it finds no stub for a module named with "_": show that mypy reads this one
    probe = "import _sdfreader\nn: int = _sdfreader.SqlceDatabase('x').list_tables()\n"
    typed = subprocess.run([sys.executable, "-m", "mypy", "-c", probe], capture_output=True, text=True,
                           env=env, cwd=tmp_path, timeout=600)
    assert 'expression has type "list[str]", variable has type "int"' in typed.stdout, typed.stdout + typed.stderr


def test_database_is_a_context_manager_that_closes_once_and_for_all(files: dict[str, Path]) -> None:
    with sdfreader.open(files["plain"]) as db:  # any os.PathLike
        assert not db.closed and db.path == str(files["plain"])
        rows = db.rows("T")
        assert next(rows)["id"] == 1
    assert db.closed
    db.close()  # again: nothing happens
    message = f"database is closed: {files['plain']}"
    for use in (db.tables, lambda: db.schema("T"), lambda: db.rows("T"), lambda: db.read("T"),
                lambda: db.encryption_mode, lambda: next(rows), lambda: db.__enter__()):
        with pytest.raises(ValueError) as excinfo:
            use()
        assert str(excinfo.value) == message


def test_rows_are_lazy_and_equal_read(files: dict[str, Path]) -> None:
    with sdfreader.open(str(files["plain"])) as db:
        with pytest.raises(IndexError, match="^no such table: Nope$"):
            db.rows("Nope")  # at the call, not at the first step
        rows = db.rows("T")
        assert iter(rows) is rows and not isinstance(rows, list)
        def same(value: Any) -> Any:  # NaN is not equal to itself
            return "NaN" if isinstance(value, float) and math.isnan(value) else value

        assert [{k: same(v) for k, v in r.items()} for r in rows] == [
            {k: same(v) for k, v in r.items()} for r in db.read("T")]
        assert [r["id"] for r in db.read("T")] == [1, 2, 3] and db.read("Empty") == []
        assert db.tables() == ["Empty", "T"]
        assert [c.name for c in db.schema("T")] == [c.name for c in COLUMNS]
        assert db.count_rows("T") == 3


@pytest.mark.parametrize(("kind", "password", "error", "message"), [
    ("plain", None, None, "NONE"),
    ("plain", "ignored for a plain file", None, "NONE"),
    ("encrypted", PASSWORD, None, "AES128_SHA256"),
    ("encrypted", None, RuntimeError, "file is password-protected, password required"),
    ("encrypted", "", RuntimeError, "file is password-protected, password required"),
    ("encrypted", "wrong", _sdfreader.InvalidPasswordError, "password verification failed"),
], ids=["plain", "plain-with-password", "encrypted", "no-password", "empty-password", "wrong-password"])
def test_opening_with_and_without_a_password(
    files: dict[str, Path], kind: str, password: str | None, error: type[Exception] | None, message: str
) -> None:
    if error is not None:
        with pytest.raises(error) as excinfo:
            sdfreader.open(files[kind], password=password)
        assert str(excinfo.value) == message
        return
    with sdfreader.open(files[kind], password=password) as db:
        assert db.encryption_mode == getattr(sdfreader.EncryptionMode, message)
        assert db.read("T")[0]["name"] == "Zoë"


def test_probe_needs_no_password(files: dict[str, Path], tmp_path: Path) -> None:
    for kind, mode, readable in [("plain", "NONE", True), ("encrypted", "AES128_SHA256", True), ("rc4", "RC4_SHA1", False)]:
        info = sdfreader.probe(files[kind])
        size = files[kind].stat().st_size
        assert (info.path, info.size, info.page_count) == (str(files[kind]), size, size // 4096)
        assert info.encryption_mode == getattr(sdfreader.EncryptionMode, mode)
        assert (info.encrypted, info.readable, info.whole_pages) == (mode != "NONE", readable, True)
    odd = tmp_path / "odd.sdf"
    odd.write_bytes(files["plain"].read_bytes()[:5000])
    assert (sdfreader.probe(odd).page_count, sdfreader.probe(odd).whole_pages) == (1, False)
    odd.write_bytes(b"\0" * 4095)
    with pytest.raises(RuntimeError, match="^file is smaller than one page, not a valid .sdf: "):
        sdfreader.probe(odd)


def test_stored_row_count_is_the_files_own_and_none_for_plain_files(files: dict[str, Path]) -> None:
    with sdfreader.open(files["engine"]) as db:
        assert (db.stored_row_count("T"), db.stored_row_count("Empty")) == (3, 0)
    with sdfreader.open(files["plain"]) as db:
        assert db.stored_row_count("T") is None


def test_column_formatters_write_what_the_value_formatters_write(files: dict[str, Path]) -> None:
    from sdfreader import _values

    with sdfreader.open(files["plain"]) as db:
        schema, rows = db.schema("T"), db.read("T")
    odd = [True, 7, "7", b"7", None, float("nan")]  # values a column of another type might hold
    for column in schema:
        text, json = _values.text_formatter(column), _values.json_formatter(column)
        for value in [row[column.name] for row in rows] + odd:
            if column.name == "price" and type(value) is float and math.isfinite(value):  # money: four decimals
                assert text(value) == json(value) == _values.money_text(value), value
                continue
            assert text(value) == _values.text_value(value), (column.name, value)
            assert json(value) == _values.json_value(value), (column.name, value)


def test_to_pandas_uses_nullable_dtypes_and_reads_long_values(files: dict[str, Path]) -> None:
    pd = pytest.importorskip("pandas")
    with sdfreader.open(files["plain"]) as db:
        frame = db.to_pandas("T")
        empty = db.to_pandas("Empty")
        picked = db.to_pandas("T", columns=["name", "id"])
        with pytest.raises(ValueError, match="^no such column: nope$"):
            db.to_pandas("T", columns=["nope"])
    dtypes = {"id": "Int32", "tiny": "UInt8", "small": "Int16", "big": "Int64", "flag": "boolean", "ratio": "Float64",
              "price": "Float64", "amount": "object", "when": "datetime64[us]", "guid": "object", "code": "object",
              "blob": "object", "name": "string", "notes": "string", "photo": "object"}
    assert {k: str(v) for k, v in frame.dtypes.items()} == dtypes
    assert {k: str(v) for k, v in empty.dtypes.items()} == dtypes and len(empty) == 0
    assert list(picked.columns) == ["name", "id"] and picked["name"].tolist() == ["Zoë", pd.NA, ""]
    full, null, nan = (frame.iloc[i].to_dict() for i in range(3))
    assert full == dict(zip([c.name for c in COLUMNS], FULL_ROW))  # long values read, decimals exact
    assert all(pd.isna(v) for k, v in null.items() if k != "id")
    assert math.isnan(nan["ratio"]) and not frame["ratio"].isna().iloc[2]  # NaN stays a number, not NULL
    with_password = sdfreader.read_sdf(files["encrypted"], "T", password=PASSWORD)
    pd.testing.assert_frame_equal(with_password, frame)


def test_to_pandas_without_pandas_says_what_to_install(files: dict[str, Path], monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "pandas", None)
    with sdfreader.open(files["plain"]) as db, pytest.raises(ImportError, match=r"pip install 'sdfreader\[pandas\]'"):
        db.to_pandas("T")


def test_database_is_a_read_only_mapping_of_tables(files: dict[str, Path]) -> None:
    from collections.abc import Mapping

    with sdfreader.open(files["plain"]) as db:
        assert isinstance(db, Mapping) and list(db) == ["Empty", "T"] and len(db) == 2
        assert "t" in db and "T" in db and "U" not in db and 5 not in db
        table = db["t"]  # the engine compares names regardless of case
        assert table.name == "T" and table == db["T"] and dict(db.items())["T"] == table
        assert [c.name for c in table.schema()] == [c.name for c in COLUMNS]
        assert table.count() == 3 and table.stored_row_count() is None
        assert repr(table.read()) == repr(db.read("T")) and next(table.rows())["id"] == 1  # repr: NaN is in a row
        assert table.read(columns=["NAME", "id"]) == [{"name": "Zoë", "id": 1}, {"name": None, "id": 2},
                                                      {"name": "", "id": 3}]
        assert list(db.rows("T", columns=["id"])) == [{"id": 1}, {"id": 2}, {"id": 3}]
        with pytest.raises(KeyError, match="no such table: Tt"):
            db["Tt"]
        with pytest.raises(IndexError, match=r"^no such table: Emty \(did you mean Empty\?\)$"):
            db.schema("Emty")
        with pytest.raises(ValueError, match=r"^no such column: nam \(did you mean name\?\)$"):
            db.read("T", columns=["nam"])
        assert db.get("nope") is None and db.get("empty") == db["Empty"]
    with pytest.raises(ValueError, match="database is closed"):
        db["T"]
    assert bool(db)  # still an object, whatever its table count


def test_exact_names_win_over_names_equal_regardless_of_case(tmp_path: Path) -> None:
    w = SdfWriter()
    for name in ("abc", "ABC"):
        w.add_table(name, [Column("x", "int"), Column("X", "int")]).add_rows([[1 if name == "abc" else 2, 3]])
    path = tmp_path / "twins.sdf"
    w.write(path)
    with sdfreader.open(path) as db:
        assert db["abc"].read() == [{"x": 1, "X": 3}] and db["ABC"].read(columns=["X", "x"]) == [{"X": 3, "x": 2}]
        with pytest.raises(IndexError, match=r"^no such table: Abc \(did you mean ABC or abc\?\)$"):
            db.schema("Abc")


@pytest.mark.parametrize(("kind", "password"), [("plain", None), ("encrypted", PASSWORD), ("engine", None)])
def test_a_file_image_in_memory_reads_like_the_file(files: dict[str, Path], kind: str, password: str | None) -> None:
    data = files[kind].read_bytes()
    with sdfreader.open(files[kind], password) as on_disk, sdfreader.Database.from_bytes(data, password, "-") as in_memory:
        assert in_memory.path == "-" and in_memory.image == data
        assert in_memory.file_info().size == len(data) and in_memory.encryption_mode == on_disk.encryption_mode
        assert repr(in_memory.read("T")) == repr(on_disk.read("T"))  # repr: NaN is in a row
        assert in_memory.read("T")[0]["photo"].read() == FULL_ROW[-1]
    native = _sdfreader.SqlceDatabase.from_bytes(data, password or "")
    del data  # the pages were copied
    assert native.list_tables() == ["Empty", "T"] and len(native.read_table("T")) == 3
    if password:
        with pytest.raises(RuntimeError, match="^file is password-protected, password required$"):
            _sdfreader.SqlceDatabase.from_bytes(files[kind].read_bytes())
        with pytest.raises(_sdfreader.InvalidPasswordError):
            _sdfreader.SqlceDatabase.from_bytes(files[kind].read_bytes(), "wrong")
    with pytest.raises(RuntimeError, match="^file is smaller than one page, not a valid .sdf: x$"):
        _sdfreader.FileProbe.from_bytes(b"\0" * 10, "x")
