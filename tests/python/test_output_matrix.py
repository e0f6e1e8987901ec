"""Every output of the command, on a table whose long values are NULL in one row,
read back by the program that consumes it: json.loads per line, csv, sqlite3, psql
and pyarrow."""

from __future__ import annotations

import base64
import csv
import decimal
import io
import json
import sqlite3
from pathlib import Path
from typing import Any, Optional

import pytest

from support.sdf_writer import Column, SdfWriter
from test_cli import ok, run
from test_postgresql import load, new_database

PIC = bytes(range(256)) * 20  # a long value over several pages
DOC = "Grüße, \"quoted\"\nsecond line"
ROWS = [
    [1, DOC, PIC, b"\x01\x02", decimal.Decimal("12.3456")],
    [2, None, None, None, None],
]
# (id, doc, pic, bin, price) as each output gives them back; "absent" where a column is left out
EXPECTED = [(1, DOC, PIC, b"\x01\x02", decimal.Decimal("12.3456")), (2, None, None, None, None)]
ABSENT = "absent"


@pytest.fixture(scope="module")
def media(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("matrix") / "media.sdf"
    w = SdfWriter()
    w.add_table("Media", [Column("id", "int"), Column("doc", "ntext"), Column("pic", "image"),
                          Column("bin", "varbinary", size=16), Column("price", "money")]).add_rows(ROWS)
    w.write(path)
    return path


def binary(cell: Any, blobs: str, folder: Optional[Path] = None) -> Any:
    """A binary value back from its written form."""
    if cell is None or cell == "":
        return None
    if isinstance(cell, dict):  # JSON's {"$base64": ...}, {"$hex": ...}, {"$file": ...}
        (form, text), = cell.items()
        return {"$base64": base64.b64decode, "$hex": bytes.fromhex,
                "$file": lambda p: (folder / p).read_bytes()}[form](text)
    if isinstance(cell, bytes):
        return cell
    if blobs == "files":
        assert folder is not None
        return (folder / cell).read_bytes()
    return bytes.fromhex(cell) if blobs == "hex" else base64.b64decode(cell)


def back(records: list[dict[str, Any]], blobs: str, folder: Optional[Path] = None,
         text_null: bool = False) -> list[tuple[Any, ...]]:
    """Rows as (id, doc, pic, bin, price); text_null: an empty cell is NULL (CSV)."""
    out = []
    for r in records:
        doc = r["doc"]
        price = r["price"]
        out.append((
            int(r["id"]), None if text_null and doc == "" else doc,
            binary(r["pic"], blobs, folder) if "pic" in r else ABSENT,
            binary(r["bin"], "base64" if blobs == "files" else blobs, folder) if "bin" in r else ABSENT,
            None if price is None or price == "" else decimal.Decimal(str(price)),
        ))
    return out


def expected(blobs: str) -> list[tuple[Any, ...]]:
    if blobs != "skip":
        return EXPECTED
    return [(i, doc, ABSENT, ABSENT, price) for i, doc, _, _, price in EXPECTED]


def read_text(fmt: str, text: str, blobs: str, folder: Optional[Path] = None) -> list[tuple[Any, ...]]:
    """What rows, query and export -o - print, read back by its consumer."""
    if fmt == "csv":
        return back(list(csv.DictReader(io.StringIO(text, newline=""))), blobs, folder, text_null=True)
    if fmt == "tsv":
        lines = text.split("\n")[:-1]
        names = lines[0].split("\t")
        unescape = {"\\N": None}
        cells = [[unescape.get(c, c.replace("\\n", "\n")) for c in line.split("\t")] for line in lines[1:]]
        return back([dict(zip(names, c)) for c in cells], blobs, folder)
    if fmt == "jsonl":
        return back([json.loads(line, parse_float=decimal.Decimal) for line in text.splitlines()], blobs, folder)
    if fmt == "json":
        return back(json.loads(text, parse_float=decimal.Decimal), blobs, folder)
    assert fmt == "sql"
    connection = sqlite3.connect(":memory:")
    connection.executescript(text)
    (table,), = connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")
    cursor = connection.execute(f'SELECT * FROM "{table}" ORDER BY id')
    names = [d[0] for d in cursor.description]
    return back([dict(zip(names, r)) for r in cursor], blobs)


# (command, format, --blobs): export -o - writes its folder formats (csv, jsonl) to standard output
PRINTED = [(command, fmt, blobs) for command in ("rows", "query", "export")
           for fmt in ("csv", "tsv", "jsonl", "json", "sql") for blobs in ("base64", "hex", "skip")
           if (fmt != "sql" or blobs == "base64") and (command != "export" or fmt in ("csv", "jsonl"))]


@pytest.mark.parametrize(("command", "fmt", "blobs"), PRINTED, ids=["-".join(case) for case in PRINTED])
def test_printed_rows_read_back(media: Path, command: str, fmt: str, blobs: str) -> None:
    if command == "query":
        pytest.importorskip("duckdb")
    args = {"rows": ["rows", media, "Media"], "query": ["query", media, "SELECT * FROM Media ORDER BY id"],
            "export": ["export", media, "-o", "-", "-t", "Media"]}[command]
    extra = ["--blobs", blobs] if blobs != "base64" else []
    text = ok(run(*args, "--format", fmt, *extra))
    assert read_text(fmt, text, blobs) == expected(blobs)


FOLDERS = [(fmt, blobs) for fmt in ("csv", "jsonl") for blobs in ("base64", "hex", "skip", "files")]


@pytest.mark.parametrize(("fmt", "blobs"), FOLDERS, ids=[f"{f}-{b}" for f, b in FOLDERS])
def test_exported_folders_read_back(media: Path, tmp_path: Path, fmt: str, blobs: str) -> None:
    out = tmp_path / "out"
    ok(run("export", media, "-o", out, "--format", fmt, "--blobs", blobs, "-q"))
    manifest = json.loads((out / "manifest.json").read_text(encoding="utf-8"))
    (entry,), = [manifest["tables"]]
    assert read_text(fmt, (out / entry["file"]).read_text(encoding="utf-8"), blobs, out) == expected(blobs)


def test_a_sqlite_export_reads_back(media: Path, tmp_path: Path) -> None:
    ok(run("export", media, "-o", tmp_path / "m.sqlite", "-q"))
    connection = sqlite3.connect(tmp_path / "m.sqlite")
    cursor = connection.execute("SELECT * FROM Media ORDER BY id")
    names = [d[0] for d in cursor.description]
    assert back([dict(zip(names, r)) for r in cursor], "base64") == EXPECTED


def test_a_parquet_export_reads_back(media: Path, tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    ok(run("export", media, "-o", tmp_path / "m.parquet", "-q"))  # the extension chooses the format
    records = pq.read_table(tmp_path / "m.parquet" / "Media.parquet").to_pylist()
    assert back(records, "base64") == EXPECTED


def test_a_postgresql_script_loads_under_psql_quiet(media: Path, tmp_path: Path, postgres: Any) -> None:
    ok(run("export", media, "-o", tmp_path / "m.sql", "-q"))  # the extension chooses the format
    database = load(postgres, tmp_path / "m.sql")
    text = postgres.psql(database, "SELECT id, encode(convert_to(doc, 'UTF8'), 'hex'), encode(pic, 'hex'), "
                                   "encode(bin, 'hex'), price FROM \"Media\" ORDER BY id")
    cells = [[None if c == "" else c for c in line.split("\t")] for line in text.splitlines()]
    records = [{"id": c[0], "doc": c[1] and bytes.fromhex(c[1]).decode("utf-8"), "pic": c[2], "bin": c[3],
                "price": c[4]} for c in cells]
    assert back(records, "hex") == EXPECTED


def test_an_identity_restarted_under_psql_quiet_prints_nothing(tmp_path: Path, postgres: Any) -> None:
    path = tmp_path / "counted.sdf"
    w = SdfWriter()  # no next value stored: the script sets it after the largest id
    w.add_table("Counted", [Column("id", "int", identity=True), Column("name", "nvarchar", size=10)]).add_rows(
        [[5, "a"], [9, "b"]])
    w.write(path)
    script = tmp_path / "counted.sql"
    ok(run("export", path, "-o", script, "-q"))
    database = new_database(postgres)
    assert postgres.psql(database, script=str(script)) == ""  # psql -q: no result row, no "DO"
    assert postgres.psql(database, "INSERT INTO \"Counted\" (name) VALUES ('c') RETURNING id") == "10\n"


# (output name, what is written there, or the refusal)
NAMES = [
    ("out", "csv folder"), ("out.csv", "csv folder"), ("x.jsonl", "jsonl folder"), ("x.ndjson", "jsonl folder"),
    ("x.parquet", "parquet folder"), ("x.sqlite", "sqlite file"), ("x.db", "sqlite file"), ("x.sql", "sql script"),
    ("x.json", "refused"), ("x.xlsx", "refused"),
]


@pytest.mark.parametrize(("name", "written"), NAMES, ids=[n for n, _ in NAMES])
def test_the_output_extension_chooses_the_format_or_is_refused(media: Path, tmp_path: Path, name: str,
                                                                written: str) -> None:
    if written == "parquet folder":
        pytest.importorskip("pyarrow")
    out = tmp_path / name
    result = run("export", media, "-o", out, "-q")
    if written == "refused":
        assert result.returncode == 1 and not out.exists()
        assert f"{out}: the extension {out.suffix} names no export format" in result.stderr.decode()
        return
    assert result.returncode == 0, result.stderr.decode()
    if written.endswith("folder"):
        assert sorted(p.name for p in out.iterdir()) == ["Media." + written.split()[0], "manifest.json"]
    elif written == "sqlite file":
        assert sqlite3.connect(out).execute("SELECT count(*) FROM Media").fetchone() == (2,)
    else:
        assert out.read_text(encoding="utf-8").startswith("-- PostgreSQL script written by sdfreader")


def test_parquet_to_standard_output_says_why_not(media: Path) -> None:
    result = run("export", media, "-o", "-", "-t", "Media", "--format", "parquet")
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.decode().startswith("sdfreader: -o -: Parquet cannot be written to standard output: ")


@pytest.mark.parametrize("args", [
    ["export", "{media}", "-o", "{tmp}/missing/x.sqlite"], ["export", "{media}", "-o", "{tmp}/missing/x.sql"],
    ["blob", "{media}", "Media", "pic", "--row", "0", "-o", "{tmp}/missing/pic.bin"],
], ids=["sqlite", "script", "blob"])
def test_no_file_output_makes_folders_on_its_way(media: Path, tmp_path: Path, args: list[str]) -> None:
    result = run(*[a.format(media=media, tmp=tmp_path) for a in args], "-q" if args[0] == "export" else "--raw")
    out = args[args.index("-o") + 1].format(tmp=tmp_path)
    assert result.returncode == 1 and not (tmp_path / "missing").exists()
    assert result.stderr.decode() == f"sdfreader: {out}: cannot write output: no such folder: {tmp_path / 'missing'}\n"


def broken_keys_file(path: Path) -> None:
    """A NOT NULL column holding NULL, a unique index with repeats, a child row naming a
    parent that is not there, a key that repeats, and a foreign key to that key."""
    from support.sdf_writer import catalog_constraint_record, catalog_index_record

    w = SdfWriter(layout="engine")
    w.add_table("Parent", [Column("Id", "int"), Column("Name", "nvarchar", size=20, nullable=False),
                           Column("Code", "int")]).add_rows([[1, "a", 7], [2, None, 7], [3, "c", 8]])
    w.add_table("Child", [Column("Id", "int"), Column("ParentId", "int")]).add_rows([[1, 2], [2, 99]])
    w.add_table("Twice", [Column("Id", "int")]).add_rows([[5], [5]])
    w.add_table("Refers", [Column("Id", "int"), Column("TwiceId", "int")]).add_rows([[1, 5]])
    for table in ("Parent", "Child", "Twice"):
        w.add_catalog_record(catalog_index_record(table, f"PK_{table}", [0], unique=True, null_option=1,
                                                  positional=True))
        w.add_catalog_record(catalog_constraint_record(table, f"PK_{table}", 0, key=[0], index=f"PK_{table}"))
    w.add_catalog_record(catalog_index_record("Parent", "IX_Code", [2], unique=True))
    w.add_catalog_record(catalog_constraint_record("Child", "FK_Child_Parent", 2, key=[1], target_table="Parent",
                                                   target_index="PK_Parent", on_delete=0, on_update=0))
    w.add_catalog_record(catalog_constraint_record("Refers", "FK_Refers_Twice", 2, key=[1], target_table="Twice",
                                                   target_index="PK_Twice", on_delete=0, on_update=0))
    w.write(path)


def test_a_sqlite_export_relaxes_only_the_constraints_the_rows_break(tmp_path: Path) -> None:
    path = tmp_path / "broken.sdf"
    broken_keys_file(path)
    out = tmp_path / "b.sqlite"
    result = run("export", path, "-o", out, "-q")
    assert result.returncode == 0, result.stderr.decode()
    said = result.stderr.decode().splitlines()
    connection = sqlite3.connect(out)
    assert connection.execute("SELECT * FROM Parent ORDER BY Id").fetchall() == [(1, "a", 7), (2, None, 7),
                                                                                (3, "c", 8)]
    assert connection.execute("SELECT * FROM Child ORDER BY Id").fetchall() == [(1, 2), (2, 99)]
    assert connection.execute("SELECT * FROM Twice").fetchall() == [(5,), (5,)]
    manifest = json.loads((tmp_path / "b.sqlite.manifest.json").read_text(encoding="utf-8"))
    notes = {e["table"]: e["schema_notes"] for e in manifest["tables"]}
    assert notes == {
        "Parent": ["table Parent: NOT NULL of column Name left out of the SQLite output: rows hold NULL",
                   "table Parent: uniqueness of index IX_Code left out of the SQLite output: rows repeat its values"],
        "Child": ["table Child: foreign key FK_Child_Parent left out of the SQLite output: "
                  "rows refer to rows that are not there"],
        "Twice": ["table Twice: primary key PK_Twice left out of the SQLite output: rows repeat its values"],
        "Refers": ["table Refers: foreign key FK_Refers_Twice left out of the SQLite output: "
                   "the key it refers to is left out"]}
    assert sorted(said) == sorted(f"sdfreader: {path}: {n}" for table in notes.values() for n in table)
    # what the rows keep stays in force: Parent's key, the index (made plain)
    with pytest.raises(sqlite3.IntegrityError):
        connection.execute("INSERT INTO Parent VALUES (1, 'again', 9)")
    indexes = {r[1]: r[2] for r in connection.execute("PRAGMA index_list(Parent)")}
    assert indexes["IX_Code"] == 0
    assert connection.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    assert connection.execute("PRAGMA foreign_key_check").fetchall() == []
