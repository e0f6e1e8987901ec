"""Two builds of the reader side by side: a wheel against a build from source, say.

    python bench/builds.py [--size tiny|small|full] [--reps N] PYTHON_A PYTHON_B

PYTHON_A and PYTHON_B are interpreters that each import a build of `_sdfreader` (a venv with a
wheel installed; for an in-tree build, a script that sets PYTHONPATH=build/<dir>:python and runs
python). Uses the files of bench/run.py (cached under bench/data/). Each repetition runs every
case once with A and once with B, each in a fresh child process, and the table shows medians of
CPU time (user + system) and their ratio A/B:
  open mode 4           opening the mode-4 file (key derivation, SHA-512; the catalog's pages)
  read_table mode 4     every row of the mode-4 file (AES on every page)
  read_table plain      every row of the unencrypted file
  to_arrow mode 4       the table's Arrow stream of the mode-4 file read into a pyarrow.Table
  to_arrow plain        the same of the unencrypted file (both only where both import pyarrow)
First it prints each build's build_info(), which tells the compiler and the engines it chose.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run as base  # noqa: E402  # the generated files, and the child that measures one operation

RUN = str(Path(base.__file__).resolve())
SIZES = {"tiny": 0.25, "small": 4, "full": 64}


def measure(python: str, op: str, path: Path, password: str | None) -> dict:
    env = dict(os.environ)
    if password:
        env["BENCH_PASSWORD"] = password
    result = subprocess.run([python, RUN, "--child", op, str(path)], check=True, capture_output=True, text=True,
                            env=env)
    return json.loads(result.stdout)


def has_pyarrow(python: str) -> bool:
    return subprocess.run([python, "-c", "import pyarrow"], capture_output=True).returncode == 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", choices=SIZES, default="small")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("python_a")
    parser.add_argument("python_b")
    args = parser.parse_args()

    for name, python in (("A", args.python_a), ("B", args.python_b)):
        info = subprocess.run([python, "-c", "import _sdfreader; print(_sdfreader.build_info())"], check=True,
                              capture_output=True, text=True).stdout.strip()
        print(f"{name}: {python}\n   {info}")
    files = base.typical_files(base.data_folder(Path(__file__).resolve().parent / "data"), SIZES[args.size])
    cases = [("open mode 4", "open", files["mode4"], base.PASSWORD, "open"),
             ("read_table mode 4", "read", files["mode4"], base.PASSWORD, "read"),
             ("read_table plain", "read", files["engine"], None, "read")]
    if all(has_pyarrow(python) for python in (args.python_a, args.python_b)):
        cases += [("to_arrow mode 4", "arrow", files["mode4"], base.PASSWORD, "read"),
                  ("to_arrow plain", "arrow", files["engine"], None, "read")]
    else:
        print("to_arrow cases skipped: pyarrow is not importable by both interpreters")
    times: dict = {(label, side): [] for label, *_ in cases for side in "AB"}
    for _ in range(args.reps):
        for label, op, path, password, key in cases:
            for side, python in (("A", args.python_a), ("B", args.python_b)):
                times[(label, side)].append(measure(python, op, path, password)[key])
    print(f"\n{'case':<20}{'A s':>10}{'B s':>10}{'A/B':>8}   (median CPU seconds of {args.reps} runs)")
    for label, *_ in cases:
        a, b = statistics.median(times[(label, "A")]), statistics.median(times[(label, "B")])
        print(f"{label:<20}{a:>10.4f}{b:>10.4f}{a / b if b else float('nan'):>8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
