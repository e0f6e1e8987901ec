"""The README's examples run as written: every fenced python and sh block not marked
"not run", in a folder holding a copy of examples/, with `sdfreader` on the PATH."""

from __future__ import annotations

import os
import re
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from test_cli import environment

REPO = Path(__file__).resolve().parents[2]
_BLOCK = re.compile(r"(<!-- not run[^>]*-->\s*)?^ *```(python|sh)\n(.*?)^ *```", re.MULTILINE | re.DOTALL)


def blocks() -> list[tuple[str, str]]:
    text = (REPO / "README.md").read_text(encoding="utf-8")
    return [(m.group(2), m.group(3)) for m in _BLOCK.finditer(text) if not m.group(1)]


def test_the_readme_marks_what_it_does_not_run() -> None:
    text = (REPO / "README.md").read_text(encoding="utf-8")
    setup = text.split("## Set-up for development", 1)[1].split("\n## ", 1)[0]
    assert len(re.findall(r"```sh\n", setup)) == 2 and setup.count("<!-- not run") == 2
    assert [kind for kind, _ in blocks()][:2] == ["python", "python"]


@pytest.mark.parametrize(("kind", "code"), blocks(), ids=lambda v: v if v in ("python", "sh") else "")
def test_every_readme_example_runs_as_written(tmp_path: Path, kind: str, code: str) -> None:
    if "read_sdf" in code:
        pytest.importorskip("pandas")
    for needs, module in (("to_arrow", "pyarrow"), ("to_polars", "polars"), ("query", "duckdb"), ("parquet", "pyarrow"), ("read_many", "pyarrow"),
                          ("sdfreader.dask", "dask.dataframe"), ("sdfreader.dask", "pyarrow")):
        if needs in code:
            pytest.importorskip(module)
    if "sqlite3 " in code and shutil.which("sqlite3") is None:
        pytest.skip("the sqlite3 shell is not installed")
    shutil.copytree(REPO / "examples", tmp_path / "examples")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    shim = bin_dir / "sdfreader"  # the console script, as an installed package provides it
    shim.write_text(f'#!/bin/sh\nexec "{sys.executable}" -m sdfreader "$@"\n')
    shim.chmod(shim.stat().st_mode | stat.S_IXUSR)
    env = environment({"PATH": f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}"})
    run = [sys.executable, "-c", code] if kind == "python" else ["bash", "-e", "-o", "pipefail", "-c", code]
    result = subprocess.run(run, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
                            stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_command_list_runs_after_set_up_step_one(tmp_path: Path) -> None:
    """A newcomer runs step 1's export, then the command list, in the same folder."""
    text = (REPO / "README.md").read_text(encoding="utf-8")
    setup = text.split("## Set-up", 1)[1].split("\n## ", 1)[0]
    step_one = re.search(r"&& (sdfreader export [^\n]*)", setup)
    assert step_one is not None
    commands = text.split("## Command line", 1)[1].split("\n## ", 1)[0]
    listed = next(code for kind, code in blocks() if kind == "sh" and code in commands)
    pytest.importorskip("duckdb")  # the list runs a query
    pytest.importorskip("pyarrow")
    if shutil.which("sqlite3") is None:
        pytest.skip("the sqlite3 shell is not installed")
    test_every_readme_example_runs_as_written(tmp_path, "sh", step_one.group(1) + "\n" + listed)
