"""What opening each kind of path gives: the exception a Python caller catches, and
the command's exit status and message; and a file cut at an arbitrary byte, read
up to its last whole page."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Callable

import pytest

import _sdfreader
import sdfreader

from support.sdf_writer import Column, SdfWriter
from test_cli import run

PASSWORD = "sesame"
ROWS = [[i, f"name {i}" * 20] for i in range(300)]  # several pages


def build(path: Path, password: str | None = None) -> None:
    w = SdfWriter()
    w.add_table("Log", [Column("id", "int"), Column("name", "nvarchar", size=200)]).add_rows(ROWS)
    w.write(path, password=password)


@pytest.fixture(scope="module")
def paths(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("paths")
    build(folder / "plain.sdf")
    build(folder / "locked.sdf", PASSWORD)
    data = (folder / "plain.sdf").read_bytes()
    (folder / "cut.sdf").write_bytes(data[:-1000])  # ends 3096 bytes into its last page
    (folder / "short.sdf").write_bytes(data[:100])
    (folder / "zeros.sdf").write_bytes(bytes(2 * 4096))
    (folder / "folder.sdf").mkdir()
    (folder / "wrong.txt").write_text("not it\n")
    return {p.name.split(".")[0]: p for p in folder.iterdir()} | {"missing": folder / "missing.sdf"}


# (path kind, password, exception types it must be, message, exit status, message of the command)
CASES = [
    ("missing", None, (sdfreader.SdfFileNotFoundError, FileNotFoundError, RuntimeError), "no such file: {path}",
     1, "{path}: no such file"),
    ("folder", None, (sdfreader.SdfIsADirectoryError, IsADirectoryError, RuntimeError),
     "is a directory, not a .sdf file: {path}", 1, "{path}: is a directory, not a .sdf file"),
    ("short", None, (RuntimeError,), "file is smaller than one page, not a valid .sdf: {path}",
     1, "{path}: file is smaller than one page, not a valid .sdf"),
    ("zeros", None, (sdfreader.NotADatabaseError, RuntimeError), "not a .sdf database file: {path}",
     1, "{path}: not a .sdf database file"),
    ("locked", None, (sdfreader.PasswordRequiredError, RuntimeError), "file is password-protected, password required",
     1, "{path}: file is password-protected, password required "
        "(use --password-file, --ask-password or SDFREADER_PASSWORD)"),
    ("locked", "guess", (sdfreader.InvalidPasswordError, ValueError), "password verification failed",
     1, "{path}: password verification failed"),
]


@pytest.mark.parametrize(("kind", "password", "types", "message", "status", "said"), CASES,
                         ids=["missing", "directory", "short", "not-a-database", "no-password", "wrong-password"])
def test_each_path_kind_has_its_exception_and_exit_status(paths: dict[str, Path], kind: str, password: Any,
                                                          types: tuple[type, ...], message: str, status: int,
                                                          said: str) -> None:
    path = paths[kind]
    with pytest.raises(types[0]) as caught:
        sdfreader.open(path, password)
    assert all(isinstance(caught.value, t) for t in types)
    assert str(caught.value) == message.format(path=path)
    options = ["--password-file", str(paths["wrong"])] if password else []
    result = run("tables", path, *options)
    assert (result.returncode, result.stderr.decode()) == (status, f"sdfreader: {said.format(path=path)}\n")


@pytest.mark.parametrize("lookup", [
    lambda db: db["nope"], lambda db: db.rows("nope"), lambda db: db.read("nope"), lambda db: db.schema("nope"),
    lambda db: db.count_rows("nope"), lambda db: db.table_name("nope"), lambda db: db.constraints("nope"),
], ids=["getitem", "rows", "read", "schema", "count_rows", "table_name", "constraints"])
def test_an_unknown_table_is_one_error_from_every_lookup(paths: dict[str, Path], lookup: Callable[[Any], Any]) -> None:
    with sdfreader.open(paths["plain"]) as db:
        with pytest.raises(sdfreader.TableNotFoundError) as caught:
            lookup(db)
    assert isinstance(caught.value, KeyError) and isinstance(caught.value, IndexError)
    assert str(caught.value) == "no such table: nope" and caught.value.table == "nope"


def test_a_file_cut_inside_a_page_is_read_up_to_its_last_whole_page(paths: dict[str, Path]) -> None:
    cut = paths["cut"]
    with pytest.raises(RuntimeError, match="^file size is not a multiple of page size, not a valid .sdf: "):
        _sdfreader.SqlceDatabase(str(cut))  # the native reader's refusal stays
    native = _sdfreader.SqlceDatabase(str(cut), allow_truncated=True)
    assert [(f.kind, f.message) for f in native.damage()][:1] == [("truncated", "3096 bytes past the last whole page")]
    with sdfreader.open(cut) as db:
        rows = list(db.rows("Log"))
        kinds = [f.kind for f in db.damage()]
    assert 0 < len(rows) < len(ROWS) and rows[0] == {"id": 0, "name": ROWS[0][1]}
    assert kinds[0] == "truncated"

    done = run("rows", cut, "Log", "--format", "jsonl")
    assert done.returncode == 3
    assert "sdfreader: {}: warning: truncated: 3096 bytes past the last whole page".format(cut) in \
        done.stderr.decode().splitlines()
    assert len(done.stdout.decode().splitlines()) == len(rows)
    assert run("rows", cut, "Log", "--allow-damaged").returncode == 0
    piped = run("rows", "-", "Log", "--format", "jsonl", stdin=cut.read_bytes())  # read into memory first
    assert (piped.returncode, piped.stdout) == (3, done.stdout)


INTERRUPT_WHILE_LOADING = """
import sys
class Interrupt:  # Ctrl-C while the command's modules load
    def find_spec(self, name, path=None, target=None):
        if name == "sdfreader.cli":
            raise KeyboardInterrupt
sys.meta_path.insert(0, Interrupt())
from sdfreader.__main__ import main
sys.exit(main(["tables", "x.sdf"]))
"""


def test_ctrl_c_at_start_up_is_one_line_and_status_130(monkeypatch: pytest.MonkeyPatch) -> None:
    import subprocess
    import sys

    from test_cli import environment

    loading = subprocess.run([sys.executable, "-c", INTERRUPT_WHILE_LOADING], capture_output=True, env=environment(),
                             timeout=300)
    assert (loading.returncode, loading.stderr) == (130, b"sdfreader: interrupted\n")

    from sdfreader.cli import _main

    def interrupted() -> None:
        raise KeyboardInterrupt

    monkeypatch.setattr(_main, "build_parser", interrupted)  # Ctrl-C while the options are read
    assert _main.main(["tables", "x.sdf"]) == 130
