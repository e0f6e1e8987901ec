"""Damage reported, never silent: the native findings, the package's verify() and strict
mode, the command line's warnings and exit status 3; files that are no database; a wrong
mode-2 password; values that cannot become Python values; hostile names; threads."""

from __future__ import annotations

import datetime
import json
import os
import pty
import select
import struct
import subprocess
import sys
import threading
import uuid
from pathlib import Path

import pytest

import _sdfreader
import sdfreader

from support.sdf_writer import Column, Raw, SdfWriter, raw_datetime

REPO = Path(__file__).resolve().parents[2]
REALFILES = Path(os.environ.get("SDF_REALFILES", REPO.parent / "shared" / "realfiles"))
ENGINE_STAMP = struct.pack("<I", 0x003D0900)  # header offset 16 of files the engine 4.0 wrote


def run(*args: object, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[bytes]:
    full_env = {k: v for k, v in os.environ.items() if k != "SDFREADER_PASSWORD"}
    full_env.update({"PYTHONPATH": os.pathsep.join(sys.path), **(env or {})})
    return subprocess.run([sys.executable, "-m", "sdfreader", *map(str, args)], capture_output=True,
                          env=full_env, timeout=120)


def counted_file(tmp_path: Path, stored: int) -> str:
    """An engine file whose table T has 3 rows but stores the count `stored`."""
    w = SdfWriter(layout="engine")
    w.add_table("T", [Column("id", "int")], row_count=stored).add_rows([[1], [2], [3]])
    w.add_table("U", [Column("id", "int")]).add_rows([[7]])
    path = tmp_path / "counted.sdf"
    w.write(path)
    return str(path)


def test_row_count_other_than_the_stored_one_is_found_at_the_end_of_a_walk(tmp_path: Path) -> None:
    path = counted_file(tmp_path, stored=5)
    native = _sdfreader.SqlceDatabase(path)
    assert native.layout == "engine" and native.damage() == []
    assert len(native.read_table("T")) == 3
    [finding] = native.damage()
    assert (finding.kind, finding.message, finding.table, finding.row, finding.page) == (
        "row count mismatch", "read 3 rows, the file stores 5", "T", None, None)
    native.read_table("T")
    assert len(native.damage()) == 1  # reported once

    with sdfreader.open(path) as db:
        assert [(f.kind, f.table) for f in db.verify()] == [("row count mismatch", "T")]
    with sdfreader.open(path, strict=True) as db:
        assert [r["id"] for r in db.rows("U")] == [7]
        rows = db.rows("T")
        assert [next(rows)["id"] for _ in range(3)] == [1, 2, 3]
        with pytest.raises(sdfreader.DamagedFileError, match="table T: row count mismatch: read 3 rows") as info:
            next(rows)
        assert isinstance(info.value, RuntimeError) and info.value.finding.table == "T"
    counted_file(tmp_path, stored=3)  # the same file with the right count
    assert sdfreader.open(path).verify() == []


def test_cli_warns_once_and_exits_3_unless_damage_is_allowed(tmp_path: Path) -> None:
    path = counted_file(tmp_path, stored=5)
    done = run("rows", path, "T", "--format", "jsonl")
    assert done.returncode == 3
    assert done.stdout.decode().splitlines() == ['{"id": 1}', '{"id": 2}', '{"id": 3}']
    assert done.stderr.decode() == (
        f"sdfreader: {path}: warning: table T: row count mismatch: read 3 rows, the file stores 5\n")
    assert run("rows", path, "T", "--allow-damaged").returncode == 0
    assert run("rows", path, "U").returncode == 0  # the damage lies in a table not read

    out = tmp_path / "out"
    exported = run("export", path, "-o", out, "-q")
    assert exported.returncode == 3
    manifest = json.loads((out / "manifest.json").read_text(encoding="utf-8"))
    entries = {e["table"]: e for e in manifest["tables"]}
    assert (entries["T"]["complete"], entries["U"]["complete"]) == (False, True)
    assert entries["T"]["damage"] == ["table T: row count mismatch: read 3 rows, the file stores 5"]
    assert entries["U"]["damage"] == []


def stamped_engine_file() -> bytes:
    w = SdfWriter(layout="engine")
    w.add_table("T", [Column("id", "int"), Column("name", "nvarchar", size=50)]).add_rows(
        [[i, f"row {i}"] for i in range(400)])
    data = bytearray(w.build().to_bytes())
    data[16:20] = ENGINE_STAMP
    return bytes(data)


def test_truncated_engine_file_does_not_read_as_a_smaller_database(tmp_path: Path) -> None:
    data = stamped_engine_file()
    whole, cut = tmp_path / "whole.sdf", tmp_path / "cut.sdf"
    whole.write_bytes(data)
    cut.write_bytes(data[: len(data) // 4096 // 2 * 4096])  # head -c of half its pages
    assert sdfreader.open(whole).verify() == []
    with sdfreader.open(cut) as db:
        assert db.layout == "plain"
        kinds = [f.kind for f in db.damage()]
        assert kinds[0] == "layout"
    with pytest.raises(sdfreader.DamagedFileError, match="page map is unusable"):
        sdfreader.open(cut, strict=True)
    done = run("info", cut)
    assert done.returncode == 3 and "warning: layout:" in done.stderr.decode()


@pytest.mark.skipif(not (REALFILES / "zyj8691_datastruct_test_2162k.sdf").exists(), reason="real files absent")
@pytest.mark.parametrize("pages", [100, 400, 520])
def test_real_file_cut_short_reports_its_damage(tmp_path: Path, pages: int) -> None:
    data = (REALFILES / "zyj8691_datastruct_test_2162k.sdf").read_bytes()
    cut = tmp_path / "cut.sdf"
    cut.write_bytes(data[: pages * 4096])
    with sdfreader.open(cut) as db:
        assert db.verify(), "a file cut short must not read as a smaller database silently"
    assert run("info", cut).returncode == 3


@pytest.mark.parametrize("content", [
    b"SQLite format 3\x00" + bytes(4096 * 2 - 16),
    bytes(8192),
    bytes(4096),
], ids=["sqlite", "zeros", "lone-header"])
def test_a_file_that_is_no_database_is_refused(tmp_path: Path, content: bytes) -> None:
    path = tmp_path / "x.sdf"
    path.write_bytes(content)
    native = _sdfreader.SqlceDatabase(str(path))  # the native module keeps opening it
    assert (native.list_tables(), native.layout, native.catalog_record_count) == ([], "plain", 0)
    with pytest.raises(sdfreader.NotADatabaseError) as info:
        sdfreader.open(path)
    assert str(info.value) == f"not a .sdf database file: {path}" and isinstance(info.value, RuntimeError)
    done = run("tables", path)
    assert (done.returncode, done.stdout, done.stderr.decode()) == (
        1, b"", f"sdfreader: {path}: not a .sdf database file\n")
    exported = run("export", path, "-o", tmp_path / "out")
    assert exported.returncode == 1 and not (tmp_path / "out" / "manifest.json").exists()


@pytest.mark.skipif(not (REALFILES / "ftanvi_librarymaster_empty.sdf").exists(), reason="real files absent")
def test_a_database_without_tables_is_still_a_database() -> None:
    with sdfreader.open(REALFILES / "ftanvi_librarymaster_empty.sdf") as db:
        assert db.tables() == [] and db.layout == "engine"


def test_a_wrong_mode_2_password_is_a_wrong_password(tmp_path: Path) -> None:
    path = tmp_path / "mode2.sdf"
    w = SdfWriter()
    w.add_table("T", [Column("id", "int")]).add_rows([[1]])
    w.write(path, password="right", mode=2)
    with pytest.raises(_sdfreader.UnsupportedEncryptionModeError):  # the native module keeps its refusal
        _sdfreader.SqlceDatabase(str(path), "wrong")
    with pytest.raises(sdfreader.InvalidPasswordError, match="^password verification failed$"):
        sdfreader.open(path, "wrong")
    assert [r["id"] for r in sdfreader.open(path, "right").rows("T")] == [1]
    done = run("tables", path, env={"SDFREADER_PASSWORD": "wrong"})
    assert (done.returncode, done.stderr.decode()) == (1, f"sdfreader: {path}: password verification failed\n")
    w.write(path, password="right", mode=3)  # a wrong mode-3 password was always refused so
    with pytest.raises(sdfreader.InvalidPasswordError):
        sdfreader.open(path, "wrong")


BAD_TEXT = Raw("ok".encode("utf-16-le") + b"\x00\xd8")  # an unpaired high surrogate


def bad_values_file(tmp_path: Path) -> str:
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("when", "datetime"), Column("name", "nvarchar", size=20)]).add_rows([
        [1, datetime.datetime(2020, 1, 2), "fine"],
        [2, raw_datetime(850_000_000, 0), "fine"],
        [3, datetime.datetime(2020, 1, 3), BAD_TEXT],
    ])
    path = tmp_path / "bad.sdf"
    w.write(path)
    return str(path)


def test_values_that_cannot_become_python_values(tmp_path: Path) -> None:
    path = bad_values_file(tmp_path)
    native = _sdfreader.SqlceDatabase(path)
    with pytest.raises(ValueError, match="out of range"):
        native.read_table("T")  # the native default keeps raising
    with pytest.raises(ValueError, match="out of range"):
        list(native.iterate_table("T"))
    rows = native.read_table("T", on_bad_value="none")
    assert [(r["id"], r["when"], r["name"]) for r in rows] == [
        (1, datetime.datetime(2020, 1, 2), "fine"), (2, None, "fine"), (3, datetime.datetime(2020, 1, 3), None)]
    assert [(f.kind, f.table, f.row) for f in native.damage()] == [("bad value", "T", 1), ("bad value", "T", 2)]
    assert native.damage()[1].message == "column name: text is not valid UTF-16"
    raw = [r for r in native.iterate_table("T", on_bad_value="bytes")]
    assert raw[1]["when"] == struct.pack("<Ii", 0, 850_000_000)
    assert raw[2]["name"] == BAD_TEXT.data
    with pytest.raises(ValueError, match="on_bad_value"):
        native.read_table("T", on_bad_value="skip")

    with sdfreader.open(path) as db:  # the package reads on and reports
        assert [r["when"] for r in db.rows("T")][1] is None
        assert len(db.damage()) == 2
    done = run("rows", path, "T", "--format", "jsonl")
    assert done.returncode == 3 and done.stdout.decode().count("\n") == 3
    assert done.stderr.decode().count("warning: table T: row ") == 2


def test_long_values_tell_their_length_and_the_package_caps_them(tmp_path: Path) -> None:
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("photo", "image")]).add_rows(
        [[1, b"x" * 9000], [2, b"small"]])
    path = tmp_path / "lobs.sdf"
    w.write(path)
    [big, small] = [r["photo"] for r in _sdfreader.SqlceDatabase(str(path)).read_table("T")]
    assert (big.length, small.length) == (9000, 5)
    with sdfreader.open(path, max_value_bytes=100) as db:
        rows = list(db.rows("T"))
        assert rows[0]["photo"] is None and rows[1]["photo"].read() == b"small"
        [finding] = db.damage()
        assert (finding.kind, finding.table, finding.row) == ("over limit", "T", 0)
    done = run("rows", path, "T", "--format", "jsonl", "--max-value-bytes", "100")
    assert done.returncode == 3 and done.stdout.decode().splitlines()[0] == '{"id": 1, "photo": null}'


def test_a_page_list_repeating_one_page_is_refused(tmp_path: Path) -> None:
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("photo", "image")]).add_rows([[1, b"p" * 3 * 4080]])
    built = w.build()
    [lob_page, *_] = built.lob_pages
    page_id = built.page_ids[lob_page]
    ids = struct.pack("<Q", page_id | page_id << 20 | page_id << 40)  # the first page three times
    for page in built.pages:
        at = page.find(struct.pack("<II", 3 * 4080, 0))
        if at > 0:
            page[at + 8:at + 16] = ids
    path = tmp_path / "repeat.sdf"
    built.write(path)
    native = _sdfreader.SqlceDatabase(str(path))
    [row] = native.read_table("T")
    assert row["photo"].read() == ids  # its in-row bytes, not 12240 bytes of one page thrice
    [finding] = native.damage()
    assert finding.kind == "link loop" and "names a page twice" in finding.message


def test_threads_sharing_one_iterator_never_see_a_row_twice(tmp_path: Path) -> None:
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("guid", "uniqueidentifier"), Column("when", "datetime")]).add_rows(
        [[i, uuid.UUID(int=i), datetime.datetime(2000, 1, 1)] for i in range(3000)])
    path = tmp_path / "many.sdf"
    w.write(path)
    db = _sdfreader.SqlceDatabase(str(path))
    rows = db.iterate_table("T")
    seen: list[int] = []
    refused = []
    errors = []

    def take() -> None:
        while True:
            try:
                row = next(rows)
            except StopIteration:
                return
            except RuntimeError as exc:
                refused.append(str(exc))
                continue
            except Exception as exc:  # noqa: BLE001 - any other error is the failure under test
                errors.append(exc)
                return
            assert row["guid"] == uuid.UUID(int=row["id"])
            seen.append(row["id"])

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=take) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert errors == []
    assert sorted(seen) == list(range(3000))
    assert set(refused) <= {"row iterator is already in use by another thread"}

    def read_all(results: list[list[int]]) -> None:
        results.append([r["id"] for r in db.read_table("T")])

    results: list[list[int]] = []
    threads = [threading.Thread(target=read_all, args=(results,)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [list(range(3000))] * 4


def test_terminal_output_escapes_control_characters(tmp_path: Path) -> None:
    hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\u202etxt.exe\u2066x\u2069"
    w = SdfWriter()
    w.add_table(hostile, [Column("id", "int")]).add_rows([[1]])
    path = tmp_path / "hostile.sdf"
    w.write(path)
    piped = run("tables", path)
    assert piped.stdout.decode() == hostile + "\n"  # data written to a pipe stays as it is
    pid, fd = pty.fork()
    if pid == 0:  # the child runs the command on a terminal
        os.environ["PYTHONPATH"] = os.pathsep.join(sys.path)
        os.execv(sys.executable, [sys.executable, "-m", "sdfreader", "tables", str(path)])
    output = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    os.waitpid(pid, 0)
    assert b"\x1b" not in output and b"\x07" not in output
    assert output.decode().strip() == "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\\u202etxt.exe\\u2066x\\u2069"


def test_export_file_names_are_safe_and_distinct(tmp_path: Path) -> None:
    names = ["../../escape", "con", "CON.txt", "a/b\\c:d*?<>|", "x" * 255, "..", "Con"]
    w = SdfWriter()
    for i, name in enumerate(names):
        w.add_table(name, [Column("id", "int")]).add_rows([[i]])
    path = tmp_path / "names.sdf"
    w.write(path)
    out = tmp_path / "deep" / "out"
    done = run("export", path, "-o", out, "-q")
    assert done.returncode == 0, done.stderr
    manifest = json.loads((out / "manifest.json").read_text(encoding="utf-8"))
    files = {e["table"]: e["file"] for e in manifest["tables"]}
    assert set(files) == set(names)
    assert sorted(os.listdir(out)) == sorted(list(files.values()) + ["manifest.json"])
    assert len({f.casefold() for f in files.values()}) == len(names)
    for name, file in files.items():
        stem = file.rsplit(".", 1)[0]
        assert not set(stem) & set('/\\:*?"<>|') and not stem.startswith(".") and len(file.encode()) <= 200
        assert stem.split(".")[0].split("~")[0].lower() not in {"con", "prn", "aux", "nul"}
        assert (out / file).read_text(encoding="utf-8").splitlines()[1] == str(names.index(name))
    assert not (tmp_path / "escape.csv").exists() and not (tmp_path / "deep" / "escape.csv").exists()
