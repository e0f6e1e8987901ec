"""The sdfreader command run as a user runs it: a separate process on files the writer makes."""

from __future__ import annotations

import base64
import csv
import datetime
import decimal
import hashlib
import io
import json
import math
import os
import pty
import select
import sqlite3
import subprocess
import sys
import uuid
from pathlib import Path
from typing import Any

import pytest

import _sdfreader
import sdfreader

from support.sdf_writer import Column, SdfWriter

PASSWORD = "Zebra-Kite 4711 ü"
REPO = Path(__file__).resolve().parents[2]
ALL_TYPES = "All Types"
GERMAN = "Kunden Übersicht"

COLUMNS = [
    Column("id", "int"), Column("tiny", "tinyint"), Column("small", "smallint"), Column("big", "bigint"),
    Column("flag", "bit"), Column("ratio", "float"), Column("price", "money"),
    Column("amount", "numeric", precision=19, scale=4), Column("when", "datetime"),
    Column("guid", "uniqueidentifier"), Column("code", "binary", size=4), Column("blob", "varbinary", size=64),
    Column("name", "nvarchar", size=200), Column("notes", "ntext"), Column("photo", "image"),
]
PHOTO = bytes((i * 7919) % 256 for i in range(9000))  # spans three long-value pages
NOTES = "Ωmega und Grüße; " * 300  # 5100 UTF-16 bytes: a page chain
ROWS = [
    [1, 255, -32768, -(2**63), True, 0.1, 12.3456, decimal.Decimal("-123456789012345.6789"),
     datetime.datetime(2024, 2, 29, 23, 59, 59, 997000), uuid.UUID("00112233-4455-6677-8899-aabbccddeeff"),
     b"\x00\x01\xfe\xff", b"\x00,\n\"", 'Grüße, "Zitat"\r\nzweite Zeile\tmit Tab \\ und Komma', NOTES, PHOTO],
    [2] + [None] * 14,
    [3, 0, 0, 0, False, float("nan"), -0.5, decimal.Decimal("-0.0000"), datetime.datetime(1753, 1, 1),
     uuid.UUID(int=0), b"\0\0\0\0", b"", "", "", b""],
    [4, 7, 1, 2**63 - 1, True, float("inf"), 0.0, decimal.Decimal("1E-4"), datetime.datetime(9999, 12, 31, 0, 0, 1),
     uuid.UUID("ffffffff-0000-1111-2222-333333333333"), b"abcd", b"x" * 64, "日本語テキスト", "short ntext",
     b"\x89PNG\r\n"],
]


def build(path: Path, password: str | None = None) -> None:
    w = SdfWriter()
    w.add_table(ALL_TYPES, COLUMNS).add_rows(ROWS)
    german = w.add_table(GERMAN, [Column("Nr", "int"), Column("Straße", "nvarchar", size=60),
                                  Column("Name mit Leerzeichen", "nvarchar", size=60)])
    german.add_rows([[1, "Hauptstraße 5", "Jürgen Groß"], [2, "Am Ölberg", None]])
    w.add_table("Empty", [Column("id", "int"), Column("label", "nvarchar", size=10)])
    w.add_table("Log", [Column("id", "int"), Column("message", "nvarchar", size=100)]).add_rows(
        [[i, f"event {i:05d}: everything is fine"] for i in range(3000)])
    w.write(path, password=password, mode=4 if password else None)


@pytest.fixture(scope="module")
def files(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("cli")
    result = {"plain": folder / "plain.sdf", "encrypted": folder / "encrypted.sdf", "pwfile": folder / "pw.txt"}
    build(result["plain"])
    build(result["encrypted"], PASSWORD)
    result["pwfile"].write_text(PASSWORD + "\n", encoding="utf-8")
    return result


def source(files: dict[str, Path], kind: str) -> list[str]:
    """FILE and the password option for a kind of file."""
    path = str(files[kind])
    return [path, "--password-file", str(files["pwfile"])] if kind == "encrypted" else [path]


def environment(extra: dict[str, str] | None = None) -> dict[str, str]:
    """This environment, without a password, with the module and the package on the path."""
    result = {k: v for k, v in os.environ.items() if k != "SDFREADER_PASSWORD"}
    paths = [os.path.dirname(_sdfreader.__file__), os.path.dirname(os.path.dirname(sdfreader.__file__))]
    result["PYTHONPATH"] = os.pathsep.join(paths + [result.get("PYTHONPATH", "")])
    result.update(extra or {})
    return result


def command(*args: Any) -> list[str]:
    return [sys.executable, "-m", "sdfreader", *map(str, args)]


def run(*args: Any, stdin: bytes | None = None, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[bytes]:
    # a session of its own: no test can reach the terminal pytest runs in
    return subprocess.run(command(*args), input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                          capture_output=True, env=environment(env), timeout=300, start_new_session=True)


def ok(result: subprocess.CompletedProcess[bytes]) -> str:
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout.decode("utf-8")


def expected(files: dict[str, Path], kind: str, table: str) -> list[dict[str, Any]]:
    db = _sdfreader.SqlceDatabase(str(files[kind]), *([PASSWORD] if kind == "encrypted" else []))
    rows = db.read_table(table)
    return [{k: v.read() if isinstance(v, _sdfreader.LazyLob) else v for k, v in row.items()} for row in rows]


def types(files: dict[str, Path], table: str) -> dict[str, str]:
    return {c.name: c.type_name for c in _sdfreader.SqlceDatabase(str(files["plain"])).table_schema(table)}


def decode(type_name: str, cell: Any, kind: str) -> Any:
    """One value read back from an output: kind "text" (CSV cell), "tsv" (TSV cell,
    NULL already None), "json" or "sqlite"."""
    if cell is None or (kind == "text" and cell == ""):
        return None
    if kind == "tsv":
        kind = "text"
    if type_name in ("tinyint", "smallint", "int", "bigint"):
        return int(cell)
    if type_name == "bit":
        return {"true": True, "false": False}[cell] if kind == "text" else bool(cell)
    if type_name in ("float/real", "money"):
        return float(cell)  # text "NaN", "Infinity" included
    if type_name == "numeric/decimal":
        return decimal.Decimal(cell)
    if type_name == "datetime":
        return datetime.datetime.fromisoformat(cell)
    if type_name == "uniqueidentifier":
        return uuid.UUID(cell)
    if type_name in ("binary", "varbinary", "image"):
        if kind == "json":
            return base64.b64decode(cell["$base64"])
        return cell if kind == "sqlite" else base64.b64decode(cell)
    return cell


def comparable(value: Any, text_cell: bool) -> Any:
    """NaN equal to itself; for CSV, an empty text or binary value reads back as NULL."""
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    if text_cell and value in ("", b""):
        return None
    return value


def assert_rows_equal(got: list[dict[str, Any]], want: list[dict[str, Any]], text_cell: bool = False) -> None:
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert list(g) == list(w)
        assert {k: comparable(v, text_cell) for k, v in g.items()} == {k: comparable(v, text_cell) for k, v in w.items()}


def unescape_tsv(cell: str) -> str | None:
    if cell == "\\N":
        return None
    out, i = [], 0
    while i < len(cell):
        if cell[i] == "\\":
            out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}[cell[i + 1]])
            i += 2
        else:
            out.append(cell[i])
            i += 1
    return "".join(out)


def parse(output: str, fmt: str, column_types: dict[str, str]) -> list[dict[str, Any]]:
    if fmt in ("csv", "tsv"):
        if fmt == "csv":
            records = list(csv.reader(io.StringIO(output, newline="")))
        else:
            records = [[unescape_tsv(c) for c in line.split("\t")] for line in output.split("\n")[:-1]]
        header, body = records[0], records[1:]
        kind = "text" if fmt == "csv" else "tsv"
        return [{n: decode(column_types[n], c, kind) for n, c in zip(header, record)} for record in body]
    objects = json.loads(output, parse_float=decimal.Decimal) if fmt == "json" else [
        json.loads(line, parse_float=decimal.Decimal) for line in output.splitlines()]
    return [{n: decode(column_types[n], v, "json") for n, v in obj.items()} for obj in objects]


@pytest.mark.parametrize("fmt", ["csv", "tsv", "jsonl", "json"])
@pytest.mark.parametrize(("table", "kind"), [(ALL_TYPES, "plain"), (ALL_TYPES, "encrypted"), (GERMAN, "plain"),
                                             ("Empty", "plain")])
def test_rows_output_reads_back_as_the_table(files: dict[str, Path], kind: str, fmt: str, table: str) -> None:
    output = ok(run("rows", *source(files, kind), table, "--format", fmt))
    got = parse(output, fmt, types(files, table))
    assert_rows_equal(got, expected(files, kind, table), text_cell=fmt == "csv")
    if fmt in ("csv", "tsv"):
        assert output.splitlines()[0] == ("," if fmt == "csv" else "\t").join(types(files, table))


def test_csv_follows_rfc_4180_and_keeps_null_apart_from_empty_text(files: dict[str, Path]) -> None:
    output = ok(run("rows", files["plain"], ALL_TYPES, "-c", "id", "-c", "name", "-c", "blob"))
    assert output.startswith("id,name,blob\r\n")
    assert '1,"Grüße, ""Zitat""\r\nzweite Zeile\tmit Tab \\ und Komma",ACwKIg==\r\n' in output  # embedded CRLF kept
    assert "\r\n2,,\r\n" in output  # NULL: empty field
    assert '\r\n3,"",""\r\n' in output  # empty text and empty binary: quoted empty field


def test_rows_selects_columns_in_the_order_given_and_stops_at_the_limit(files: dict[str, Path]) -> None:
    output = ok(run("rows", files["plain"], GERMAN, "-c", "Name mit Leerzeichen", "-c", "Nr", "--limit", "1",
                    "--format", "jsonl"))
    assert output == '{"Name mit Leerzeichen": "Jürgen Groß", "Nr": 1}\n'
    assert ok(run("rows", files["plain"], "Log", "--limit", "0", "--format", "json")) == "[]\n"


@pytest.mark.parametrize("kind", ["plain", "encrypted"])
def test_info_reports_file_facts_and_row_counts(files: dict[str, Path], kind: str) -> None:
    report = json.loads(ok(run("info", *source(files, kind), "--format", "json")))
    size = files[kind].stat().st_size
    assert (report["size"], report["page_count"]) == (size, size // 4096)
    assert report["encryption_mode"] == ("AES256_SHA512" if kind == "encrypted" else "NONE")
    assert {t["name"]: t["rows"] for t in report["tables"]} == {ALL_TYPES: 4, GERMAN: 2, "Empty": 0, "Log": 3000}
    text = ok(run("info", *source(files, kind)))
    assert f"size:        {size} bytes ({size // 4096} pages)" in text
    assert "  Log" in text and "3000 rows" in text and "Kunden Übersicht" in text


def test_info_without_password_shows_the_header_facts_only(files: dict[str, Path]) -> None:
    text = ok(run("info", files["encrypted"]))
    assert "encryption:  AES256_SHA512" in text
    assert "password-protected" in text and ALL_TYPES not in text


@pytest.mark.parametrize("kind", ["plain", "encrypted"])
def test_tables_and_schema(files: dict[str, Path], kind: str) -> None:
    assert ok(run("tables", *source(files, kind))).splitlines() == [ALL_TYPES, "Empty", GERMAN, "Log"]
    schema = json.loads(ok(run("schema", *source(files, kind), "-t", ALL_TYPES, "--format", "json")))
    native = _sdfreader.SqlceDatabase(str(files["plain"])).table_schema(ALL_TYPES)
    assert [t["table"] for t in schema] == [ALL_TYPES]
    assert [(c["ordinal"], c["name"], c["type_name"], c["declared_size"], c["precision"], c["scale"])
            for c in schema[0]["columns"]] == [
        (c.ordinal, c.name, c.type_name, c.declared_size, c.precision, c.scale) for c in native]
    text = ok(run("schema", *source(files, kind), "-t", GERMAN))
    assert text.splitlines() == [
        f'Table "{GERMAN}"',
        " # | Column               | Type         | Nullable | Default | Identity",
        "---+----------------------+--------------+----------+---------+----------",
        " 1 | Nr                   | int          |          |         |",
        " 2 | Straße               | nvarchar(60) |          |         |",
        " 3 | Name mit Leerzeichen | nvarchar(60) |          |         |"]


def test_schema_sql_is_accepted_by_sqlite(files: dict[str, Path]) -> None:
    script = ok(run("schema", files["plain"], "--format", "sql"))
    connection = sqlite3.connect(":memory:")
    connection.executescript(script)
    columns = {row[1]: row[2] for row in connection.execute(f'PRAGMA table_info("{ALL_TYPES}")')}
    assert columns == {"id": "INTEGER", "tiny": "INTEGER", "small": "INTEGER", "big": "INTEGER", "flag": "INTEGER",
                       "ratio": "REAL", "price": "REAL", "amount": "TEXT", "when": "TEXT", "guid": "TEXT",
                       "code": "BLOB", "blob": "BLOB", "name": "TEXT", "notes": "TEXT", "photo": "BLOB"}
    assert [row[1] for row in connection.execute(f'PRAGMA table_info("{GERMAN}")')] == [
        "Nr", "Straße", "Name mit Leerzeichen"]


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def read_back(out: Path, fmt: str, entry: dict[str, Any], column_types: dict[str, str]) -> list[dict[str, Any]]:
    if fmt == "sqlite":
        connection = sqlite3.connect(out)
        cursor = connection.execute(f'SELECT * FROM "{entry["sqlite_table"]}"')
        names = [d[0] for d in cursor.description]
        return [{n: decode(column_types[n], v, "sqlite") for n, v in zip(names, row)} for row in cursor]
    with open(out / entry["file"], encoding="utf-8", newline="") as f:
        return parse(f.read(), fmt, column_types)


@pytest.mark.parametrize("kind", ["plain", "encrypted"])
@pytest.mark.parametrize(("fmt", "target"), [("csv", "out"), ("jsonl", "out.jsonl"), ("sqlite", "out.sqlite")])
def test_export_reads_back_as_every_table_with_a_true_manifest(
    files: dict[str, Path], tmp_path: Path, kind: str, fmt: str, target: str
) -> None:
    out = tmp_path / target  # the format follows the extension
    ok(run("export", *source(files, kind), "-o", out))
    manifest_path = Path(f"{out}.manifest.json") if fmt == "sqlite" else out / "manifest.json"
    manifest = json.loads(manifest_path.read_text(encoding="utf-8"))
    assert manifest["format"] == fmt
    assert manifest["source"]["sha256"] == sha256(files[kind])
    assert [e["table"] for e in manifest["tables"]] == [ALL_TYPES, "Empty", GERMAN, "Log"]
    for entry in manifest["tables"]:
        want = expected(files, kind, entry["table"])
        assert entry["rows_written"] == len(want)
        assert entry["sha256"] == sha256(manifest_path.parent / entry["file"])
        got = read_back(out, fmt, entry, types(files, entry["table"]))
        assert_rows_equal(got, want, text_cell=fmt == "csv")


def test_export_never_overwrites_without_the_flag(files: dict[str, Path], tmp_path: Path) -> None:
    for out in (tmp_path / "folder", tmp_path / "one.db"):
        ok(run("export", files["plain"], "-o", out, "-t", GERMAN, "--quiet"))
        before = {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}
        again = run("export", files["plain"], "-o", out, "-t", GERMAN)
        assert again.returncode == 1
        assert again.stderr.decode().count("\n") == 1 and "--overwrite" in again.stderr.decode()
        assert {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()} == before
        ok(run("export", files["plain"], "-o", out, "-t", GERMAN, "--overwrite", "--quiet"))
    assert sqlite3.connect(tmp_path / "one.db").execute(f'SELECT count(*) FROM "{GERMAN}"').fetchone() == (2,)


def test_export_format_option_overrides_the_extension(files: dict[str, Path], tmp_path: Path) -> None:
    ok(run("export", files["plain"], "-o", tmp_path / "x.sqlite", "--format", "jsonl", "-t", "Empty", "-q"))
    assert sorted(p.name for p in (tmp_path / "x.sqlite").iterdir()) == ["Empty.jsonl", "manifest.json"]


def test_export_refuses_to_replace_its_source(files: dict[str, Path], tmp_path: Path) -> None:
    copy = tmp_path / "copy.sdf"
    copy.write_bytes(files["plain"].read_bytes())
    result = run("export", copy, "-o", copy, "--format", "sqlite", "--overwrite")
    assert result.returncode == 1 and "replace the source" in result.stderr.decode()
    assert copy.read_bytes() == files["plain"].read_bytes()


@pytest.mark.parametrize("kind", ["plain", "encrypted"])
def test_blob_writes_long_values_intact(files: dict[str, Path], tmp_path: Path, kind: str) -> None:
    ok(run("blob", *source(files, kind), ALL_TYPES, "photo", "--row", "0", "-o", tmp_path / "photo.bin"))
    assert (tmp_path / "photo.bin").read_bytes() == PHOTO
    ok(run("blob", *source(files, kind), ALL_TYPES, "notes", "--row", "0", "-o", tmp_path / "notes.txt"))
    assert (tmp_path / "notes.txt").read_bytes() == NOTES.encode("utf-8")
    raw = run("blob", *source(files, kind), ALL_TYPES, "notes", "--row", "0", "--raw", "-o", "-")
    assert raw.returncode == 0 and raw.stdout == NOTES.encode("utf-16-le")
    again = run("blob", *source(files, kind), ALL_TYPES, "photo", "--row", "3", "-o", tmp_path / "photo.bin")
    assert again.returncode == 1 and (tmp_path / "photo.bin").read_bytes() == PHOTO


@pytest.mark.parametrize(("args", "message"), [
    (["rows", "{plain}", "Nope"], "sdfreader: {plain}: no such table: Nope"),
    (["schema", "{plain}", "-t", "Nope"], "sdfreader: {plain}: no such table: Nope"),
    (["export", "{plain}", "-o", "{tmp}/out", "-t", "Log", "-t", "Nope"], "sdfreader: {plain}: no such table: Nope"),
    (["blob", "{plain}", "Nope", "photo", "--row", "0", "-o", "{tmp}/x"], "sdfreader: {plain}: no such table: Nope"),
    (["rows", "{plain}", ALL_TYPES, "-c", "nope"], f"sdfreader: {{plain}}: table {ALL_TYPES}: no such column: nope"),
    (["blob", "{plain}", ALL_TYPES, "photo", "--row", "1", "-o", "{tmp}/x"],
     f"sdfreader: {{plain}}: table {ALL_TYPES}: row 1, column photo: value is NULL"),
    (["rows", "{tmp}/missing.sdf", "T"], "sdfreader: {tmp}/missing.sdf: no such file"),
    (["info", "{tmp}/short.sdf"], "sdfreader: {tmp}/short.sdf: file is smaller than one page, not a valid .sdf"),
    (["tables", "{encrypted}"], "sdfreader: {encrypted}: file is password-protected, password required "
                                "(use --password-file, --ask-password or SDFREADER_PASSWORD)"),
    (["tables", "{encrypted}", "--password-file", "{tmp}/wrong.txt"],
     "sdfreader: {encrypted}: password verification failed"),
    (["rows", "{encrypted}", "Log", "--password-file", "{tmp}/empty.txt"], "sdfreader: password file is empty: {tmp}/empty.txt"),
    (["rows", "{encrypted}", "Log", "--ask-password"],
     "sdfreader: {encrypted}: --ask-password needs a terminal (use --password-file - for standard input)"),
], ids=["rows-table", "schema-table", "export-table", "blob-table", "column", "null-blob", "missing-file",
        "short-file", "no-password", "wrong-password", "empty-password-file", "no-terminal"])
def test_errors_are_one_line_and_exit_1(files: dict[str, Path], tmp_path: Path, args: list[str], message: str) -> None:
    (tmp_path / "short.sdf").write_bytes(b"\0" * 100)
    (tmp_path / "wrong.txt").write_text("not the password\n")
    (tmp_path / "empty.txt").write_text("\n")
    names = {"plain": files["plain"], "encrypted": files["encrypted"], "tmp": tmp_path}
    result = run(*[a.format(**names) for a in args])
    assert (result.returncode, result.stdout, result.stderr.decode()) == (1, b"", message.format(**names) + "\n")
    assert not (tmp_path / "out").exists() and not (tmp_path / "x").exists()


def test_wrong_password_from_the_environment_fails_too(files: dict[str, Path]) -> None:
    result = run("rows", files["encrypted"], "Log", env={"SDFREADER_PASSWORD": "guess"})
    assert (result.returncode, result.stderr.decode()) == (1, f"sdfreader: {files['encrypted']}: password verification failed\n")


@pytest.mark.parametrize("args", [
    [], ["rows"], ["rows", "f.sdf"], ["rows", "f.sdf", "T", "--limit", "-1"], ["rows", "f.sdf", "T", "--format", "xml"],
    ["export", "f.sdf"], ["blob", "f.sdf", "T", "C", "-o", "x"], ["tables", "f.sdf", "--password-file", "p", "--ask-password"],
], ids=["no-command", "no-file", "no-table", "negative-limit", "bad-format", "no-output", "no-row", "two-passwords"])
def test_bad_usage_exits_2_with_one_line(args: list[str]) -> None:
    result = run(*args)
    assert result.returncode == 2
    assert result.stderr.decode().count("\n") == 1 and "error:" in result.stderr.decode()


@pytest.mark.parametrize("how", ["file", "stdin", "environment"])
def test_the_password_never_appears_in_any_output(files: dict[str, Path], tmp_path: Path, how: str) -> None:
    if how == "file":
        options, stdin, env = ["--password-file", str(files["pwfile"])], None, None
    elif how == "stdin":
        options, stdin, env = ["--password-file", "-"], PASSWORD.encode() + b"\n", None
    else:
        options, stdin, env = [], None, {"SDFREADER_PASSWORD": PASSWORD}
    enc = str(files["encrypted"])
    commands = [["info", enc], ["tables", enc], ["schema", enc, "--format", "json"],
                ["rows", enc, ALL_TYPES, "--format", "jsonl"], ["blob", enc, ALL_TYPES, "name", "--row", "0", "-o", "-"]]
    commands += [["export", enc, "-o", str(tmp_path / target)] for target in ("csv", "x.jsonl", "x.sqlite")]
    outputs = []
    for command in commands:
        result = run(*command, *options, stdin=stdin, env=env)
        assert result.returncode == 0, result.stderr.decode()
        outputs += [result.stdout, result.stderr]
    outputs += [p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()]
    for secret in (PASSWORD.encode("utf-8"), PASSWORD.encode("utf-16-le")):
        assert not any(secret in output for output in outputs)


def read_terminal(leader: int, until: bytes | None = None) -> bytes:
    """What a process wrote to its terminal: up to ``until``, or until the terminal closes."""
    seen = b""
    while until is None or until not in seen:
        ready, _, _ = select.select([leader], [], [], 120)
        assert ready, f"nothing more on the terminal after {seen!r}"
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # every process holding the terminal has ended
            break
        if not chunk:
            break
        seen += chunk
    return seen


def test_ask_password_prompts_on_the_terminal_without_echo(files: dict[str, Path]) -> None:
    leader, follower = pty.openpty()
    process = subprocess.Popen(command("tables", files["encrypted"], "--ask-password"), stdin=follower,
                               stdout=subprocess.PIPE, stderr=follower, env=environment(), start_new_session=True)
    os.close(follower)
    shown = read_terminal(leader, until=b": ")
    os.write(leader, PASSWORD.encode("utf-8") + b"\n")
    stdout, _ = process.communicate(timeout=300)
    shown += read_terminal(leader)
    os.close(leader)
    assert process.returncode == 0 and stdout.decode().splitlines() == [ALL_TYPES, "Empty", GERMAN, "Log"]
    assert shown.startswith(f"Password for {files['encrypted']}: ".encode())
    assert PASSWORD.encode("utf-8") not in shown


def test_export_shows_a_progress_bar_only_on_a_terminal(files: dict[str, Path], tmp_path: Path) -> None:
    pytest.importorskip("tqdm")

    def stderr_on_a_terminal(*args: Any) -> bytes:
        leader, follower = pty.openpty()
        process = subprocess.Popen(command(*args), stdout=subprocess.DEVNULL, stderr=follower, env=environment())
        os.close(follower)
        seen = read_terminal(leader)
        os.close(leader)
        assert process.wait(timeout=300) == 0
        return seen

    shown = stderr_on_a_terminal("export", files["plain"], "-o", tmp_path / "a", "-t", "Log")
    assert b"Log" in shown and b"rows" in shown and b"\r" in shown
    assert stderr_on_a_terminal("export", files["plain"], "-o", tmp_path / "b", "-t", "Log", "--quiet") == b""
    piped = run("export", files["plain"], "-o", tmp_path / "c", "-t", "Log")
    assert piped.stderr.decode().splitlines() == [f"Log: 3000 rows -> {tmp_path / 'c' / 'Log.csv'}",
                                                  f"manifest: {tmp_path / 'c' / 'manifest.json'}"]


def test_a_closed_pipe_ends_the_command_quietly(files: dict[str, Path]) -> None:
    process = subprocess.Popen(command("rows", files["plain"], "Log"), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment())
    assert process.stdout is not None and process.stderr is not None
    # closed before the rows come: a reader that stops after a line may get all of a small
    # table at once, written before it goes away
    process.stdout.close()  # like `| head -0`
    assert process.stderr.read() == b""
    assert process.wait(timeout=60) == 1


def test_stored_row_counts_are_reported_when_the_reader_knows_them(
    files: dict[str, Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsysbinary: pytest.CaptureFixture[bytes]
) -> None:
    from sdfreader import cli

    stored = {ALL_TYPES: 5, GERMAN: 2, "Empty": 0, "Log": 3000}
    monkeypatch.setattr(sdfreader.Database, "stored_row_count", lambda self, table: stored[table])
    assert cli.main(["info", str(files["plain"])]) == 0
    assert f"  {ALL_TYPES}         4 rows (the file stores 5)\n" in capsysbinary.readouterr().out.decode()
    assert cli.main(["export", str(files["plain"]), "-o", str(tmp_path / "out"), "-q"]) == 0
    manifest = json.loads((tmp_path / "out" / "manifest.json").read_text(encoding="utf-8"))
    assert {e["table"]: (e["rows_written"], e["rows_stored"]) for e in manifest["tables"]} == {
        ALL_TYPES: (4, 5), GERMAN: (2, 2), "Empty": (0, 0), "Log": (3000, 3000)}
    assert capsysbinary.readouterr().err.decode() == (
        f"sdfreader: {files['plain']}: table {ALL_TYPES}: read 4 rows, the file stores 5\n")


def test_an_export_probes_the_file_once(
    files: dict[str, Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    from sdfreader import _opening, cli

    probed: list[str] = []
    monkeypatch.setattr(_opening, "FileProbe", lambda path: probed.append(path) or _sdfreader.FileProbe(path))
    monkeypatch.setenv("SDFREADER_PASSWORD", PASSWORD)
    assert cli.main(["export", str(files["encrypted"]), "-o", str(tmp_path / "out"), "-q"]) == 0
    assert probed == [str(files["encrypted"])]


def test_the_example_is_current_and_the_readme_command_works(tmp_path: Path) -> None:
    pytest.importorskip("cryptography")  # the script also writes the encrypted example
    subprocess.run([sys.executable, str(REPO / "scripts" / "make_example.py"), "--output-dir", str(tmp_path / "fresh")],
                   check=True, capture_output=True, timeout=300)
    for name in ("shop.sdf", "shop-encrypted.sdf"):
        assert (tmp_path / "fresh" / name).read_bytes() == (REPO / "examples" / name).read_bytes(), (
            "examples/ is stale: run python scripts/make_example.py")
    ok(run("export", REPO / "examples" / "shop.sdf", "-o", tmp_path / "out"))
    manifest = json.loads((tmp_path / "out" / "manifest.json").read_text(encoding="utf-8"))
    assert {e["table"]: e["rows_written"] for e in manifest["tables"]} == {
        "Customers": 16, "Order Lines": 131, "Orders": 60, "Products": 11}
    ok(run("rows", REPO / "examples" / "shop-encrypted.sdf", "Orders", "--limit", "1", env={"SDFREADER_PASSWORD": "example"}))


def test_mode_2_files_open_with_their_password_and_refuse_a_wrong_one(tmp_path: Path) -> None:
    path = tmp_path / "mode2.sdf"
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("name", "nvarchar", size=20)]).add_rows([[1, "eins"], [2, None]])
    w.write(path, password=PASSWORD, mode=2)
    assert ok(run("rows", path, "T", "--format", "jsonl", env={"SDFREADER_PASSWORD": PASSWORD})) == (
        '{"id": 1, "name": "eins"}\n{"id": 2, "name": null}\n')
    refused = run("tables", path, env={"SDFREADER_PASSWORD": "not it"})
    assert (refused.returncode, refused.stdout) == (1, b"")
    assert refused.stderr.decode() == f"sdfreader: {path}: password verification failed\n"
