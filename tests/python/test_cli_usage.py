"""The command line as users of neighbouring tools expect it: options, inputs that
cannot be read at random, errors about outputs, clean-up, value forms and the
everyday features (table view, SQL dump, counts, CSV options, blobs, completion)."""

from __future__ import annotations

import csv
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import threading
from pathlib import Path
from typing import Any

import _sdfreader
import pytest

import sdfreader
from sdfreader import _export, _row_writer, _values, cli

from support.sdf_writer import Column, SdfWriter
from test_cli import ALL_TYPES, GERMAN, PASSWORD, PHOTO, command, environment, expected, files, ok, run  # noqa: F401

SECRET = "Hunter2-not-shown"


def refused(result: subprocess.CompletedProcess[bytes]) -> str:
    assert result.returncode in (1, 2) and result.stdout == b""
    text = result.stderr.decode()
    assert text.count("\n") == 1, text
    return text


# --- options ------------------------------------------------------------------


@pytest.mark.parametrize("args", [
    ["--password", SECRET], [f"--password={SECRET}"], ["--pass", SECRET], ["--password-f", SECRET],
], ids=["password", "password-equals", "unknown-prefix", "abbreviated-option"])
def test_a_password_on_the_command_line_is_refused_without_being_shown(files: dict[str, Path], args: list[str]) -> None:
    result = run("tables", files["encrypted"], *args)
    text = refused(result)
    assert result.returncode == 2 and SECRET not in text
    if "--password" in args[0] and args[0] != "--password-f":
        assert "--password-file" in text and "--ask-password" in text and "SDFREADER_PASSWORD" in text


def test_usage_errors_point_to_the_subcommands_help(files: dict[str, Path]) -> None:
    text = refused(run("rows", files["plain"], "Log", "--bogus"))
    assert text == "sdfreader rows: error: unrecognized arguments: --bogus (see 'sdfreader rows --help')\n"
    assert "(see 'sdfreader export --help')" in refused(run("export", files["plain"], "-o", "x", "--format", "xml"))
    helptext = ok(run("rows", "--help"))
    assert "(default: csv)" in helptext and "TABLE" in helptext and "regardless of case" in helptext
    assert "regardless of case" in ok(run("blob", "--help")).split("COLUMN", 2)[-1]


# --- inputs that cannot be read at random -----------------------------------------


def piped(*args: Any, data: bytes, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run(command(*args), input=data, capture_output=True, env=environment(env), timeout=300)


@pytest.mark.parametrize("name", ["-", "/dev/stdin"])
def test_standard_input_is_read_into_memory(files: dict[str, Path], name: str) -> None:
    plain = files["plain"].read_bytes()
    assert ok(piped("tables", name, data=plain)).splitlines() == [ALL_TYPES, "Empty", GERMAN, "Log"]
    encrypted = files["encrypted"].read_bytes()
    assert ok(piped("rows", name, GERMAN, "--format", "jsonl", data=encrypted, env={"SDFREADER_PASSWORD": PASSWORD})) == (
        '{"Nr": 1, "Straße": "Hauptstraße 5", "Name mit Leerzeichen": "Jürgen Groß"}\n'
        '{"Nr": 2, "Straße": "Am Ölberg", "Name mit Leerzeichen": null}\n')
    info = json.loads(ok(piped("info", name, "--format", "json", data=plain)))
    assert (info["file"], info["size"], len(info["tables"])) == (name, len(plain), 4)
    assert "password-protected" in ok(piped("info", name, data=encrypted))


def test_a_fifo_is_read_into_memory_and_export_takes_its_digest(files: dict[str, Path], tmp_path: Path) -> None:
    fifo = tmp_path / "pipe.sdf"
    os.mkfifo(fifo)
    data = files["plain"].read_bytes()
    writer = threading.Thread(target=fifo.write_bytes, args=(data,))
    writer.start()
    ok(run("export", fifo, "-o", tmp_path / "out", "-t", "log", "-q"))
    writer.join()
    manifest = json.loads((tmp_path / "out" / "manifest.json").read_text(encoding="utf-8"))
    assert manifest["source"]["sha256"] == __import__("hashlib").sha256(data).hexdigest()
    assert manifest["tables"][0]["rows_written"] == 3000


@pytest.mark.parametrize(("data", "message"), [
    (b"\0" * 100, "sdfreader: -: file is smaller than one page, not a valid .sdf\n"),
    # read up to its last whole page (a file cut short), where no database is found
    (b"\0" * 5000, "sdfreader: -: not a .sdf database file\n"),
], ids=["short", "not-whole-pages"])
def test_standard_input_that_is_no_sdf_file_fails_as_a_file_would(data: bytes, message: str) -> None:
    assert refused(piped("tables", "-", data=data)) == message


def test_standard_input_cannot_hold_both_file_and_password(files: dict[str, Path]) -> None:
    text = refused(piped("tables", "-", "--password-file", "-", data=files["encrypted"].read_bytes()))
    assert "standard input cannot hold both" in text


# --- errors about outputs and clean-up --------------------------------------------


def test_closed_or_full_standard_output_is_named_in_the_error(files: dict[str, Path]) -> None:
    closed = subprocess.run(command("tables", files["plain"]), capture_output=False, stderr=subprocess.PIPE,
                            env=environment(), timeout=300, preexec_fn=lambda: os.close(1))
    assert (closed.returncode, closed.stderr) == (1, b"sdfreader: cannot write to standard output: it is closed\n")
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            result = subprocess.run(command("rows", files["plain"], "Log"), stdout=full, stderr=subprocess.PIPE,
                                    env=environment(), timeout=300)
        assert (result.returncode, result.stderr.decode()) == (
            1, "sdfreader: cannot write to standard output: No space left on device\n")


def fail_on_row(monkeypatch: pytest.MonkeyPatch, n: int, failure: Any) -> None:
    """Make the n-th row written by any writer fail with ``failure`` (an exception or a callable):
    RowWriter's at that row, the native CSV writer's at its first progress report reaching it,
    from inside the native write."""
    original = _row_writer.RowWriter.row
    native_export = _sdfreader.SqlceDatabase.export_csv
    seen = [0]

    def reach(count: int) -> None:
        seen[0] += count
        if seen[0] - count < n <= seen[0]:
            if isinstance(failure, BaseException):
                raise failure
            failure()

    def row(self: _row_writer.RowWriter, values: Any) -> None:
        reach(1)
        original(self, values)

    def export_csv(self: Any, *args: Any, progress: Any = None, **kwargs: Any) -> Any:
        def report(count: int) -> None:
            reach(count)
            if progress is not None:
                progress(count)

        return native_export(self, *args, progress=report, **kwargs)

    monkeypatch.setattr(_row_writer.RowWriter, "row", row)
    monkeypatch.setattr(_sdfreader.SqlceDatabase, "export_csv", export_csv)


def leftovers(folder: Path) -> list[str]:
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


@pytest.mark.parametrize(("failure", "status", "message"), [
    (OSError(28, "No space left on device"), 1, "sdfreader: {out}/Log.csv: cannot write output: No space left on device"),
    (KeyboardInterrupt(), 130, "sdfreader: interrupted"),
    (lambda: os.kill(os.getpid(), signal.SIGTERM), 143, "sdfreader: terminated"),
], ids=["disk-full", "ctrl-c", "sigterm"])
def test_a_failed_or_interrupted_export_removes_what_it_created(
    files: dict[str, Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str],
    failure: Any, status: int, message: str,
) -> None:
    (tmp_path / "kept").mkdir()
    fail_on_row(monkeypatch, 2500, failure)  # in the second table written
    out = tmp_path / "new" / "deeper"
    assert cli.main(["export", str(files["plain"]), "-o", str(out), "-t", GERMAN, "-t", "Log", "-q"]) == status
    assert capsys.readouterr().err == message.format(out=out) + "\n"
    assert leftovers(tmp_path) == ["kept"]


def test_a_full_sqlite_output_is_named_and_removed(
    files: dict[str, Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    def full(value: Any) -> Any:
        raise sqlite3.OperationalError("database or disk is full")

    monkeypatch.setattr(_values, "sqlite_value", full)
    out = tmp_path / "x.sqlite"
    assert cli.main(["export", str(files["plain"]), "-o", str(out), "-t", "Log", "-q"]) == 1
    assert capsys.readouterr().err == f"sdfreader: {out}: cannot write output: database or disk is full\n"
    assert leftovers(tmp_path) == []


def test_an_output_that_cannot_be_created_is_named_not_its_temporary_file(
    files: dict[str, Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    real_open = os.open

    def read_only(path: Any, flags: int, *args: Any) -> int:
        if str(path).endswith(".partial"):
            raise OSError(30, "Read-only file system", path)
        return real_open(path, flags, *args)

    monkeypatch.setattr(os, "open", read_only)
    assert cli.main(["export", str(files["plain"]), "-o", str(tmp_path / "o"), "-t", GERMAN, "-q"]) == 1
    assert capsys.readouterr().err == f"sdfreader: {tmp_path / 'o' / GERMAN}.csv: cannot write output: Read-only file system\n"
    assert leftovers(tmp_path) == []


# --- limits and standard output ------------------------------------------------------


def test_a_limit_of_any_size_and_export_to_standard_output(files: dict[str, Path]) -> None:
    assert len(ok(run("rows", files["plain"], "Log", "--limit", "9" * 25)).splitlines()) == 3001
    assert ok(run("export", files["plain"], "-o", "-", "-t", GERMAN)) == ok(run("rows", files["plain"], GERMAN))
    assert ok(run("export", files["plain"], "-o", "-", "-t", "empty", "--format", "jsonl")) == ""
    assert "name it with -t" in refused(run("export", files["plain"], "-o", "-"))
    assert "standard output" in refused(run("export", files["plain"], "-o", "-", "-t", "Log", "--format", "sqlite"))
    assert not Path("-").exists()


# --- value forms ---------------------------------------------------------------------


@pytest.mark.parametrize(("value", "text"), [
    (350000.0, "350000.0000"), (12.3456, "12.3456"), (-0.0001, "-0.0001"), (0.1, "0.1000"),
    (1234.123046875, "1234.1230"), (-214748.3648, "-214748.3648"),
    (900719925474.0991, "900719925474.0991"),  # the largest count a float holds exactly
], ids=["whole", "four-decimals", "negative", "tenth", "binary-fraction", "smallmoney-min", "exact-limit"])
def test_money_prints_its_four_decimal_value(value: float, text: str) -> None:
    assert _values.money_text(value) == text


@pytest.mark.parametrize(("value", "text"), [
    (1234.123046875, "1234.123"), (0.10000000149011612, "0.1"), (350000.0, "350000.0"), (-2.5, "-2.5"),
    (3.4028234663852886e38, "3.4028235e+38"), (1.401298464324817e-45, "1e-45"), (16777217.0, "16777216.0"),
], ids=["fraction", "tenth", "whole", "negative", "largest", "smallest", "past-24-bits"])
def test_a_real_prints_the_shortest_text_of_its_four_byte_value(value: float, text: str) -> None:
    single = _values._single(value)
    assert _values.real_text(single) == text
    assert _values._single(float(text)) == single


def test_value_forms_of_the_text_outputs(tmp_path: Path) -> None:
    path = tmp_path / "forms.sdf"
    w = SdfWriter(layout="engine")
    w.add_table("T", [Column("id", "int"), Column("price", "money"), Column("weight", "real"),
                      Column("text", "nvarchar", size=20)]).add_rows([
        [1, 350000.0, 1234.123046875, "a\u2028b\u2029c"], [2, None, None, None], [3, 0.5, 0.1, "\\N"], [4, 1.0, 2.0, ""]])
    w.write(path)
    assert ok(run("rows", path, "T", "--format", "tsv")) == (
        "id\tprice\tweight\ttext\n1\t350000.0000\t1234.123\ta\u2028b\u2029c\n2\t\\N\t\\N\t\\N\n"
        "3\t0.5000\t0.1\t\\\\N\n4\t1.0000\t2.0\t\n")
    jsonl = ok(run("rows", path, "T", "--format", "jsonl", "--limit", "1"))
    assert jsonl == '{"id": 1, "price": 350000.0000, "weight": 1234.123, "text": "a\\u2028b\\u2029c"}\n'
    assert "\u2028" not in jsonl and json.loads(jsonl)["text"] == "a\u2028b\u2029c"


# --- everyday features -----------------------------------------------------------------


def test_names_are_found_regardless_of_case_with_a_hint_when_none_matches(files: dict[str, Path]) -> None:
    assert ok(run("rows", files["plain"], "kunden übersicht", "-c", "nr", "--format", "jsonl", "--limit", "1")) == '{"Nr": 1}\n'
    assert refused(run("rows", files["plain"], "Logs")) == f"sdfreader: {files['plain']}: no such table: Logs (did you mean Log?)\n"
    assert refused(run("rows", files["plain"], "Log", "-c", "mesage")) == (
        f"sdfreader: {files['plain']}: table Log: no such column: mesage (did you mean message?)\n")


def test_rows_as_an_aligned_table(files: dict[str, Path]) -> None:
    lines = ok(run("rows", files["plain"], ALL_TYPES, "-c", "id", "-c", "name", "-c", "code", "--format", "table")).splitlines()
    assert lines[0].split() == ["id", "name", "code"] and set(lines[1]) == {"-", " "}
    widths = [len(part) for part in lines[1].split("  ")]
    assert widths[1] == 40  # the widest a column is shown
    assert lines[2].startswith(" 1  Grüße, \"Zitat\"\\r\\nzweite Zeile\\tmit Tab") and lines[2].count("…") == 1
    assert lines[3].split() == ["2", "NULL", "NULL"]
    assert lines[4].rstrip().endswith("0x00000000")
    assert all(len(line) <= sum(widths) + 4 for line in lines)


@pytest.mark.parametrize("table", [ALL_TYPES, GERMAN, "Empty"])
def test_rows_as_sql_load_into_sqlite_as_the_export_does(files: dict[str, Path], tmp_path: Path, table: str) -> None:
    script = ok(run("rows", files["plain"], table, "--format", "sql"))
    dumped = sqlite3.connect(":memory:")
    dumped.executescript(script)
    ok(run("export", files["plain"], "-o", tmp_path / "x.sqlite", "-t", table, "-q"))
    exported = sqlite3.connect(tmp_path / "x.sqlite")
    query = f'SELECT * FROM "{table}"'
    assert dumped.execute(query).fetchall() == exported.execute(query).fetchall()
    assert len(dumped.execute(query).fetchall()) == len(expected(files, "plain", table))


def test_tables_with_counts(files: dict[str, Path]) -> None:
    counts = {ALL_TYPES: 4, "Empty": 0, GERMAN: 2, "Log": 3000}
    assert ok(run("tables", files["plain"], "--counts")).splitlines() == [f"{n:<16}  {c}" for n, c in counts.items()]
    assert json.loads(ok(run("tables", files["encrypted"], "--counts", "--format", "json",
                             env={"SDFREADER_PASSWORD": PASSWORD}))) == [
        {"name": ALL_TYPES, "rows": 4}, {"name": "Empty", "rows": 0}, {"name": GERMAN, "rows": 2}, {"name": "Log", "rows": 3000}]


def test_csv_options_and_export_columns(files: dict[str, Path], tmp_path: Path) -> None:
    out = ok(run("rows", files["plain"], ALL_TYPES, "-c", "id", "-c", "name", "--no-header", "--delimiter", ";",
                 "--null", "NULL", "--limit", "3"))
    assert out == '1;"Grüße, ""Zitat""\r\nzweite Zeile\tmit Tab \\ und Komma"\r\n2;NULL\r\n3;\r\n'
    assert ok(run("rows", files["plain"], GERMAN, "--format", "tsv", "--null", "-", "--no-header")).endswith("\tAm Ölberg\t-\n")
    ok(run("export", files["plain"], "-o", tmp_path / "o", "-t", GERMAN, "-c", "name mit leerzeichen", "-c", "Nr",
           "--delimiter", "tab", "-q"))
    assert (tmp_path / "o" / f"{GERMAN}.csv").read_bytes().decode("utf-8") == (
        "Name mit Leerzeichen\tNr\r\nJürgen Groß\t1\r\n\t2\r\n")
    manifest = json.loads((tmp_path / "o" / "manifest.json").read_text(encoding="utf-8"))
    assert [c["name"] for c in manifest["tables"][0]["columns"]] == ["Name mit Leerzeichen", "Nr"]
    assert "applies to csv" in refused(run("rows", files["plain"], GERMAN, "--format", "json", "--delimiter", ";"))


def test_blobs_as_hex_skipped_or_in_files_beside_the_export(files: dict[str, Path], tmp_path: Path) -> None:
    hexed = ok(run("rows", files["plain"], ALL_TYPES, "-c", "code", "-c", "photo", "--blobs", "hex", "--limit", "1"))
    assert hexed.splitlines()[1] == f"0001feff,{PHOTO.hex()}"
    assert ok(run("rows", files["plain"], ALL_TYPES, "--blobs", "skip", "--limit", "0")).strip().split(",") == [
        "id", "tiny", "small", "big", "flag", "ratio", "price", "amount", "when", "guid", "name", "notes"]
    out = tmp_path / "o"
    for _ in range(2):  # the second time replaces the folder of values
        ok(run("export", files["plain"], "-o", out, "-t", ALL_TYPES, "--blobs", "files", "--overwrite", "-q"))
    with open(out / f"{ALL_TYPES}.csv", encoding="utf-8", newline="") as f:
        records = list(csv.DictReader(f))
    assert [r["photo"] for r in records] == [f"{ALL_TYPES}.blobs/photo/0.bin", "", f"{ALL_TYPES}.blobs/photo/2.bin",
                                             f"{ALL_TYPES}.blobs/photo/3.bin"]
    assert (out / records[0]["photo"]).read_bytes() == PHOTO and (out / records[2]["photo"]).read_bytes() == b""
    assert records[0]["code"] == "AAH+/w=="  # short binary values stay in the cell
    assert leftovers(out) == sorted(["manifest.json", f"{ALL_TYPES}.csv", f"{ALL_TYPES}.blobs", f"{ALL_TYPES}.blobs/photo"]
                                    + [f"{ALL_TYPES}.blobs/photo/{i}.bin" for i in (0, 2, 3)])
    assert "export" in refused(run("rows", files["plain"], ALL_TYPES, "--blobs", "files"))


def test_completion_scripts_and_the_manual_page_cover_every_command_and_option(tmp_path: Path) -> None:
    parser = cli._parser()
    subcommands = parser.subcommands  # type: ignore[attr-defined]
    options = {name: [f for a in sub._actions for f in a.option_strings if a.help != "==SUPPRESS=="]
               for name, sub in subcommands.items()}
    scripts = {shell: ok(run("completion", shell)) for shell in ("bash", "zsh", "fish")}
    manpage = ok(run("manpage"))
    for name, flags in options.items():
        for text in list(scripts.values()) + [manpage]:
            assert name in text
        for flag in flags:
            assert flag in scripts["bash"] and flag in scripts["zsh"], flag
            assert flag.lstrip("-") in scripts["fish"], flag
            assert flag.replace("-", "\\-") in manpage, flag
    for text in list(scripts.values()) + [manpage]:
        assert "--password " not in text and "\\-\\-password " not in text
    checked = subprocess.run(["bash", "-n"], input=scripts["bash"].encode(), capture_output=True)
    assert checked.returncode == 0, checked.stderr
    completed = subprocess.run(["bash", "-c", scripts["bash"] + "\nCOMP_WORDS=(sdfreader rows x.sdf T --for); COMP_CWORD=4; "
                                "_sdfreader; echo \"${COMPREPLY[@]}\"\nCOMP_WORDS=(sdfreader rows x.sdf T --format ''); "
                                "COMP_CWORD=5; _sdfreader; echo \"${COMPREPLY[@]}\""], capture_output=True, text=True)
    assert completed.stdout.splitlines() == ["--format", "csv tsv jsonl json table sql"]
    for shell in ("zsh", "fish"):
        if shutil.which(shell):
            assert subprocess.run([shell, "-n" if shell == "zsh" else "--no-execute"], input=scripts[shell].encode()).returncode == 0
    if shutil.which("man"):
        (tmp_path / "sdfreader.1").write_text(manpage, encoding="utf-8")
        rendered = subprocess.run(["man", "-l", str(tmp_path / "sdfreader.1")], capture_output=True, text=True,
                                  env=dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="100"))
        assert rendered.returncode == 0 and "warning" not in rendered.stderr, rendered.stderr
        assert "sdfreader export [options] FILE" in rendered.stdout and "--password-file" in rendered.stdout


def test_the_progress_bar_tells_which_table_of_how_many(files: dict[str, Path], tmp_path: Path) -> None:
    seen: list[str] = []

    class Bar:
        def update(self, n: int) -> None:
            pass

        def close(self) -> None:
            pass

    with sdfreader.open(files["plain"]) as db:
        _export.export(db, str(tmp_path / "o"), "csv", ["Log", "Empty"],
                       progress=lambda what, total: seen.append(what) or Bar())
    assert seen == ["table 1 of 2: Log", "table 2 of 2: Empty"]
