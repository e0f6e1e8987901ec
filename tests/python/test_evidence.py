"""Evidence handling of the commands that report on a file's content: recover and export take
the source file's SHA-256 before and after reading, record both, and fail, writing nothing and
claiming nothing, when the file changed while it was read."""

from __future__ import annotations

import hashlib
import json
import sqlite3
from pathlib import Path

import pytest

import sdfreader
from sdfreader import _export, cli

from support.sdf_writer import Column, SdfWriter

PASSWORD = "Beweis 42"


def digest(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.fixture(params=[None, 3], ids=["plain", "mode3"])
def source(request, tmp_path):
    """An engine file holding one deleted row on an orphan page, and its password (or None)."""
    w = SdfWriter(layout="engine")
    w.add_table("Users", [Column("Id", "int"), Column("Name", "nvarchar", size=20)]).add_row([1, "ann"])
    w.add_orphan_page("Users", [[2, "bob"]])
    path = tmp_path / "evidence.sdf"
    mode = request.param
    w.write(path, PASSWORD if mode else None, mode)
    if mode:
        password_file = tmp_path / "password.txt"
        password_file.write_text(PASSWORD)
        return path, ["--password-file", str(password_file)]
    return path, []


def run(args: list[str], capsys) -> tuple[int, str]:
    status = cli.main([str(a) for a in args])
    return status, capsys.readouterr().err


def append_a_byte(path: Path) -> None:
    with open(path, "ab") as f:
        f.write(b"\0")


def change_after_writing(path: Path, monkeypatch) -> None:
    """The export's tables are read and written; then the source changes, before the manifest."""
    writing = _export.write_tables

    def write_then_change(*args, **kwargs):
        entries = writing(*args, **kwargs)
        append_a_byte(path)
        return entries

    monkeypatch.setattr(_export, "write_tables", write_then_change)


def test_recover_records_the_digest_before_and_after(source, tmp_path, capsys):
    path, extra = source
    out = tmp_path / "found.sqlite"
    status, err = run(["recover", path, *extra, "--format", "sqlite", "-o", out], capsys)
    assert status == 0, err
    assert f"SHA-256 {digest(path)}, unchanged after reading" in err
    with sqlite3.connect(out) as connection:
        assert connection.execute("SELECT sha256_before, sha256_after FROM recovery_evidence").fetchone() == \
            (digest(path), digest(path))
        assert connection.execute('SELECT "Id", "Name" FROM Users').fetchall() == [(2, "bob")]


def test_export_manifest_records_the_digest_before_and_after(source, tmp_path, capsys):
    path, extra = source
    status, err = run(["export", path, *extra, "-o", tmp_path / "out"], capsys)
    assert status == 0, err
    manifest = json.loads((tmp_path / "out" / "manifest.json").read_text())
    assert (manifest["source"]["sha256"], manifest["source"]["sha256_after"]) == (digest(path), digest(path))


@pytest.mark.parametrize("fmt", ["jsonl", "sqlite"])
def test_recover_fails_when_the_file_changes_while_read(source, tmp_path, capsys, monkeypatch, fmt):
    path, extra = source
    before = digest(path)
    reading = sdfreader.Database.recover

    def recover_then_change(self, *args, **kwargs):
        records = list(reading(self, *args, **kwargs))
        append_a_byte(path)
        return iter(records)

    monkeypatch.setattr(sdfreader.Database, "recover", recover_then_change)
    out = tmp_path / f"found.{fmt}"
    status, err = run(["recover", path, *extra, "--format", fmt, "-o", out], capsys)
    assert status == 1
    assert f"the file changed while it was read (SHA-256 {before} before, {digest(path)} after)" in err
    assert "unchanged" not in err and not out.exists()


@pytest.mark.parametrize("fmt", ["csv", "sqlite"])
def test_export_fails_and_writes_nothing_when_the_file_changes_while_read(source, tmp_path, capsys, monkeypatch,
                                                                         fmt):
    path, extra = source
    before = digest(path)
    change_after_writing(path, monkeypatch)
    out = tmp_path / ("out.sqlite" if fmt == "sqlite" else "out")
    status, err = run(["export", path, *extra, "--format", fmt, "-o", out], capsys)
    assert status == 1
    assert f"the file changed while it was read (SHA-256 {before} before, {digest(path)} after)" in err
    assert "manifest:" not in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["evidence.sdf"] + (["password.txt"] if extra else [])


def test_export_through_the_package_raises_when_the_file_changes(source, tmp_path, monkeypatch):
    path, extra = source
    change_after_writing(path, monkeypatch)
    password = PASSWORD if extra else None
    with sdfreader.open(path, password) as db, pytest.raises(sdfreader.SourceChangedError) as caught:
        _export.export(db, str(tmp_path / "out"), "csv")
    assert (caught.value.path, caught.value.after) == (str(path), digest(path))
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("fmt", ["jsonl", "csv", "table"])
def test_recover_never_writes_over_the_source(source, capsys, fmt):
    path, extra = source
    before = path.read_bytes()
    status, err = run(["recover", path, *extra, "--format", fmt, "-o", path], capsys)
    assert status == 1 and "output would replace the source file" in err
    assert "unchanged" not in err and path.read_bytes() == before


def test_recover_writes_over_an_older_output_whole(source, tmp_path, capsys):
    path, extra = source
    out = tmp_path / "found.jsonl"
    out.write_text("an older report\n")
    status, err = run(["recover", path, *extra, "--format", "jsonl", "-o", out], capsys)
    assert status == 0, err
    assert [json.loads(line)["Name"] for line in out.read_text().splitlines()] == ["bob"]
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []
